#include "automation/Coerce.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "automation/DateTime.h"
#include "automation/Dispatch.h"
#include "automation/ScriptError.h"
#include "automation/Text.h"

namespace velka {

namespace {

// Objects whose default value is again an object are followed this many times at most.
constexpr int kMaxDefaultDepth = 16;

BStr Ascii(const char* s, size_t n) {
    BStr out = BStr::Uninitialized(n);
    char16_t* p = out.MutableData();
    for (size_t i = 0; i < n; ++i)
        p[i] = char16_t(static_cast<unsigned char>(s[i]));
    return out;
}

BStr FormatInt(int64_t v) {
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return Ascii(buf, size_t(end - buf));
}

// Rounds to the nearest integer, halves to even (the mode the FPU is in).
inline double RoundEven(double d) {
    return std::nearbyint(d);
}

inline bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
           c == 0xA0 || c == 0x3000;
}

inline bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

enum class ParseResult { Ok, NotNumber, Overflow };

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "&H1F", "&O17": up to 32 bits, where the top bit makes the number negative as in a Long.
ParseResult ParseRadix(std::u16string_view s, size_t i, bool negative, double& out) {
    if (i + 1 >= s.size() + 0 || s[i] != u'&') return ParseResult::NotNumber;
    char16_t kind = s[i + 1];
    int base;
    if (kind == u'h' || kind == u'H') {
        base = 16;
    } else if (kind == u'o' || kind == u'O') {
        base = 8;
    } else {
        return ParseResult::NotNumber;
    }
    i += 2;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0 || d >= base) break;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > 0xFFFFFFFFull) return ParseResult::Overflow;
        ++digits;
    }
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    if (digits == 0 || i != s.size()) return ParseResult::NotNumber;
    double r = v > 0x7FFFFFFFull ? double(int64_t(v) - 0x100000000ll) : double(v);
    out = negative ? -r : r;
    return ParseResult::Ok;
}

// A number as the en-US automation parser reads it: blanks around, a sign in front (or
// behind, or parentheses), a "$", digits with thousands commas, a decimal point, an exponent.
ParseResult ParseNumber(std::u16string_view s, double& out) {
    size_t i = 0, n = s.size();
    while (i < n && IsBlank(s[i]))
        ++i;
    while (n > i && IsBlank(s[n - 1]))
        --n;
    if (i == n) return ParseResult::NotNumber;
    s = s.substr(0, n);

    bool negative = false, haveSign = false, parens = false, dollar = false;
    for (;;) {
        if (i >= n) return ParseResult::NotNumber;
        char16_t c = s[i];
        if ((c == u'-' || c == u'+') && !haveSign && !parens) {
            haveSign = true;
            negative = c == u'-';
        } else if (c == u'(' && !haveSign && !parens) {
            parens = true;
            negative = true;
        } else if (c == u'$' && !dollar) {
            dollar = true;
        } else {
            break;
        }
        ++i;
        while (i < n && IsBlank(s[i]))
            ++i;
    }
    if (s[i] == u'&') {
        if (dollar || parens) return ParseResult::NotNumber;
        return ParseRadix(s, i, negative, out);
    }

    char buf[400];
    size_t b = 0;
    auto put = [&](char c) {
        if (b + 1 < sizeof buf) buf[b++] = c;
    };
    size_t intDigits = 0, fracDigits = 0;
    int droppedIntDigits = 0;  // integer digits beyond the buffer
    for (; i < n; ++i) {
        char16_t c = s[i];
        if (IsDigit(c)) {
            if (b == 0 && c == u'0') {
                // leading zeros carry nothing
            } else if (b + 40 < sizeof buf) {
                put(char(c));
            } else {
                ++droppedIntDigits;
            }
            ++intDigits;
        } else if (c == u',' && intDigits > 0) {
            // thousands separator
        } else {
            break;
        }
    }
    if (i < n && s[i] == u'.') {
        put('.');
        ++i;
        for (; i < n && IsDigit(s[i]); ++i) {
            if (b + 20 < sizeof buf) put(char(s[i]));
            ++fracDigits;
        }
    }
    if (intDigits + fracDigits == 0) return ParseResult::NotNumber;
    int64_t exponent = droppedIntDigits;
    if (i < n && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        size_t j = i + 1;
        bool expNeg = false;
        if (j < n && (s[j] == u'+' || s[j] == u'-')) {
            expNeg = s[j] == u'-';
            ++j;
        }
        if (j >= n || !IsDigit(s[j])) return ParseResult::NotNumber;
        int64_t e = 0;
        for (; j < n && IsDigit(s[j]); ++j) {
            if (e < 100000) e = e * 10 + (s[j] - u'0');
        }
        exponent += expNeg ? -e : e;
        i = j;
    }
    // What may follow: a trailing sign, the closing parenthesis, a trailing "$".
    while (i < n && IsBlank(s[i]))
        ++i;
    if (i < n && (s[i] == u'-' || s[i] == u'+') && !haveSign && !parens) {
        negative = s[i] == u'-';
        haveSign = true;
        ++i;
    }
    if (parens) {
        if (i >= n || s[i] != u')') return ParseResult::NotNumber;
        ++i;
    }
    while (i < n && IsBlank(s[i]))
        ++i;
    if (i < n && s[i] == u'$' && !dollar) ++i;
    if (i != n) return ParseResult::NotNumber;

    b = std::min(b, sizeof buf - 16);
    b += size_t(std::snprintf(buf + b, sizeof buf - b, "e%lld", static_cast<long long>(exponent)));
    buf[b] = 0;
    double v = std::strtod(buf, nullptr);
    if (std::isinf(v)) return ParseResult::Overflow;
    out = negative ? -v : v;
    if (out == 0) out = 0;  // no negative zero
    return ParseResult::Ok;
}

double StringToDouble(const BStr& s) {
    double d;
    switch (ParseNumber(s.view(), d)) {
        case ParseResult::Ok:
            return d;
        case ParseResult::Overflow:
            throw ScriptError(ErrOverflow);
        default:
            throw ScriptError(ErrTypeMismatch);
    }
}

// Whether a text that parses as a number is in the &H / &O form.
bool IsRadixText(std::u16string_view s) {
    for (char16_t c : s) {
        if (c == u'&') return true;
        if (IsDigit(c) || c == u'.') return false;
    }
    return false;
}

// Currency amount (scaled by 10000) from a double, rounding half to even.
int64_t CurrencyFromDouble(double d) {
    double scaled = RoundEven(d * 10000.0);
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
        throw ScriptError(ErrOverflow);
    }
    return int64_t(scaled);
}

// Integer part of a Currency amount, rounding half to even.
int64_t RoundCurrency(int64_t scaled) {
    int64_t q = scaled / 10000, r = scaled % 10000;
    if (r > 5000 || (r == 5000 && (q & 1))) ++q;
    if (r < -5000 || (r == -5000 && (q & 1))) --q;
    return q;
}

int64_t ToInt64Checked(const Value& v, int64_t lo, int64_t hi) {
    const Value& x = v.Deref();
    int64_t r;
    switch (x.Type()) {
        case Vt::Empty:
            return 0;
        case Vt::Boolean:
            r = x.AsBool() ? -1 : 0;
            break;
        case Vt::Byte:
            r = x.AsByte();
            break;
        case Vt::Integer:
            r = x.AsInteger();
            break;
        case Vt::Long:
            r = x.AsLong();
            break;
        case Vt::Currency:
            r = RoundCurrency(x.AsCurrency());
            break;
        case Vt::Null:
            throw ScriptError(ErrInvalidUseOfNull);
        case Vt::String:
            if (hi == INT16_MAX) {
                // "&HFFFF" fills the sixteen bits of an Integer and reads as -1 there.
                double d = StringToDouble(x.AsString());
                if (d >= 32768 && d <= 65535 && IsRadixText(x.AsString().view()))
                    return int64_t(d) - 65536;
            }
            [[fallthrough]];
        default: {
            double d = RoundEven(ToDouble(x));
            if (!(d >= double(lo) && d <= double(hi))) throw ScriptError(ErrOverflow);
            return int64_t(d);
        }
    }
    if (r < lo || r > hi) throw ScriptError(ErrOverflow);
    return r;
}

// ---- Date text -----------------------------------------------------------------------

struct DateToken {
    enum Kind { Number, Month, AmPm, Weekday } kind;
    int64_t value;
    int digits;
};

int MatchMonth(std::u16string_view word) {
    if (word.size() < 3) return 0;
    for (int m = 1; m <= 12; ++m) {
        std::u16string_view full = MonthNameEn(m);
        if (word.size() <= full.size() && EqualsText(word, full.substr(0, word.size()))) {
            // Full names and their prefixes of three letters or more ("Sept", "Janu").
            return m;
        }
    }
    return 0;
}

bool MatchWeekday(std::u16string_view word) {
    if (word.size() < 3) return false;
    for (int d = 1; d <= 7; ++d) {
        std::u16string_view full = WeekdayNameEn(d);
        if (word.size() <= full.size() && EqualsText(word, full.substr(0, word.size())))
            return true;
    }
    return false;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

int CurrentYear() {
    return SplitDate(LocalNowSerial()).year;
}

bool IsYearLike(const DateToken& t) {
    return t.digits >= 3 || t.value > 31;
}

int YearOf(const DateToken& t) {
    return t.digits <= 2 ? ExpandTwoDigitYear(int(t.value)) : int(t.value);
}

bool ParseDateText(std::u16string_view s, double& out) {
    DateToken toks[8];
    int ntok = 0;
    int hour = -1, minute = 0, second = 0;
    int ampm = 0;  // 1 AM, 2 PM
    bool haveTime = false;
    size_t i = 0, n = s.size();
    while (i < n) {
        char16_t c = s[i];
        if (IsBlank(c) || c == u'/' || c == u'-' || c == u',' || c == u'.') {
            ++i;
            continue;
        }
        if (IsDigit(c)) {
            int64_t v = 0;
            int digits = 0;
            while (i < n && IsDigit(s[i])) {
                if (digits < 9) v = v * 10 + (s[i] - u'0');
                ++digits;
                ++i;
            }
            if (digits > 4) return false;
            if (i < n && s[i] == u':') {
                // A time: h:mm[:ss]
                if (haveTime) return false;
                haveTime = true;
                hour = int(v);
                int parts[2] = {0, 0};
                int count = 0;
                while (i < n && s[i] == u':' && count < 2) {
                    ++i;
                    int64_t p = 0;
                    int pd = 0;
                    while (i < n && IsDigit(s[i])) {
                        if (pd < 4) p = p * 10 + (s[i] - u'0');
                        ++pd;
                        ++i;
                    }
                    if (pd == 0 || pd > 2) return false;
                    parts[count++] = int(p);
                }
                if (i < n && s[i] == u':') return false;
                minute = parts[0];
                second = parts[1];
                continue;
            }
            if (ntok == 8) return false;
            toks[ntok++] = {DateToken::Number, v, digits};
            continue;
        }
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            size_t start = i;
            while (i < n && ((s[i] >= u'a' && s[i] <= u'z') || (s[i] >= u'A' && s[i] <= u'Z')))
                ++i;
            std::u16string_view word = s.substr(start, i - start);
            if (EqualsText(word, u"am") || EqualsText(word, u"a")) {
                if (ampm) return false;
                ampm = 1;
            } else if (EqualsText(word, u"pm") || EqualsText(word, u"p")) {
                if (ampm) return false;
                ampm = 2;
            } else if (int m = MatchMonth(word)) {
                if (ntok == 8) return false;
                toks[ntok++] = {DateToken::Month, m, 0};
            } else if (MatchWeekday(word)) {
                // The weekday adds nothing to the date.
            } else {
                return false;
            }
            // "a.m." / "p.m."
            if ((word == u"a" || word == u"A" || word == u"p" || word == u"P") && i + 1 < n &&
                s[i] == u'.' && (s[i + 1] == u'm' || s[i + 1] == u'M')) {
                i += 2;
                if (i < n && s[i] == u'.') ++i;
            }
            continue;
        }
        return false;
    }

    // "3 PM": a lone number right before AM/PM is the hour.
    if (ampm && !haveTime) {
        if (ntok == 0 || toks[ntok - 1].kind != DateToken::Number) return false;
        hour = int(toks[ntok - 1].value);
        haveTime = true;
        --ntok;
    }
    if (ampm) {
        if (hour < 1 || hour > 12) {
            if (hour == 0 && ampm == 1) {
                // "0:30 AM" reads as half past midnight
            } else {
                return false;
            }
        }
        if (ampm == 1 && hour == 12) hour = 0;
        if (ampm == 2 && hour != 12) hour += 12;
    }
    if (haveTime && (hour < 0 || hour > 23 || minute > 59 || second > 59)) return false;

    int month = 0, year = 0, day = 0;
    int monthTokens = 0, numbers = 0;
    DateToken nums[3];
    for (int k = 0; k < ntok; ++k) {
        if (toks[k].kind == DateToken::Month) {
            ++monthTokens;
            month = int(toks[k].value);
        } else {
            if (numbers == 3) return false;
            nums[numbers++] = toks[k];
        }
    }
    if (monthTokens > 1) return false;
    bool haveDate = true;
    if (monthTokens == 1) {
        if (numbers == 0) {
            return false;
        } else if (numbers == 1) {
            if (IsYearLike(nums[0])) {
                year = YearOf(nums[0]);
                day = 1;
            } else {
                day = int(nums[0].value);
                year = CurrentYear();
            }
        } else if (numbers == 2) {
            if (IsYearLike(nums[0]) && !IsYearLike(nums[1])) {
                year = YearOf(nums[0]);
                day = int(nums[1].value);
            } else {
                day = int(nums[0].value);
                year = YearOf(nums[1]);
            }
        } else {
            return false;
        }
    } else if (numbers == 0) {
        if (!haveTime) return false;
        haveDate = false;
    } else if (numbers == 1) {
        return false;
    } else if (numbers == 2) {
        if (IsYearLike(nums[0])) {
            year = YearOf(nums[0]);
            month = int(nums[1].value);
            day = 1;
        } else if (IsYearLike(nums[1]) && nums[0].value <= 12) {
            month = int(nums[0].value);
            year = YearOf(nums[1]);
            day = 1;
        } else {
            month = int(nums[0].value);
            day = int(nums[1].value);
            year = CurrentYear();
            if (month > 12 && day <= 12) std::swap(month, day);
        }
    } else {
        if (IsYearLike(nums[0])) {
            year = YearOf(nums[0]);
            month = int(nums[1].value);
            day = int(nums[2].value);
        } else {
            month = int(nums[0].value);
            day = int(nums[1].value);
            year = YearOf(nums[2]);
            if (month > 12 && day <= 12) std::swap(month, day);
        }
    }

    int64_t days = 0;
    if (haveDate) {
        if (month < 1 || month > 12 || year < kMinDateYear || year > kMaxDateYear) return false;
        if (day < 1 || day > DaysInMonth(year, month)) return false;
        days = DaysFromCivil(year, month, day);
    }
    double tod = haveTime ? TimeFromParts(hour, minute, second) : 0.0;
    out = CombineDateTime(days, tod);
    return true;
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------

BStr FormatDouble(double d) {
    if (std::isnan(d)) return BStr(u"-1.#IND");
    if (std::isinf(d)) return BStr(d > 0 ? u"1.#INF" : u"-1.#INF");
    if (d == 0) return BStr(u"0");
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%.15G", d);
    return Ascii(buf, size_t(n));
}

BStr FormatSingle(float f) {
    if (std::isnan(f)) return BStr(u"-1.#IND");
    if (std::isinf(f)) return BStr(f > 0 ? u"1.#INF" : u"-1.#INF");
    if (f == 0) return BStr(u"0");
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%.7G", double(f));
    return Ascii(buf, size_t(n));
}

BStr FormatCurrency(int64_t scaled) {
    char buf[40];
    bool negative = scaled < 0;
    uint64_t mag = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    uint64_t whole = mag / 10000, frac = mag % 10000;
    int n = std::snprintf(buf, sizeof buf, "%s%llu", negative ? "-" : "",
                          static_cast<unsigned long long>(whole));
    if (frac) {
        char f[8];
        std::snprintf(f, sizeof f, "%04u", unsigned(frac));
        int len = 4;
        while (f[len - 1] == '0')
            --len;
        buf[n++] = '.';
        for (int k = 0; k < len; ++k)
            buf[n++] = f[k];
    }
    return Ascii(buf, size_t(n));
}

BStr FormatDate(double date) {
    if (!IsValidDateSerial(date)) throw ScriptError(ErrInvalidCall);
    int64_t days;
    int32_t secs;
    SplitDaysSeconds(date, days, secs);
    char buf[64];
    int n = 0;
    if (days != 0) {
        int y, m, d;
        CivilFromDays(days, y, m, d);
        n = std::snprintf(buf, sizeof buf, "%d/%d/%04d", m, d, y);
    }
    if (days == 0 || secs != 0) {
        int h = secs / 3600, mi = (secs / 60) % 60, s = secs % 60;
        int h12 = h % 12 == 0 ? 12 : h % 12;
        n += std::snprintf(buf + n, sizeof buf - size_t(n), "%s%d:%02d:%02d %s", n ? " " : "", h12,
                           mi, s, h < 12 ? "AM" : "PM");
    }
    return Ascii(buf, size_t(n));
}

BStr ToBStr(const Value& v, BoolText boolText) {
    const Value& x = v.Deref();
    switch (x.Type()) {
        case Vt::Empty:
            return BStr();
        case Vt::String:
            return x.AsString();
        case Vt::Null:
            throw ScriptError(boolText == BoolText::Words ? ErrInvalidUseOfNull : ErrTypeMismatch);
        case Vt::Boolean:
            if (boolText == BoolText::Words) return BStr(x.AsBool() ? u"True" : u"False");
            return BStr(x.AsBool() ? u"-1" : u"0");
        case Vt::Byte:
            return FormatInt(x.AsByte());
        case Vt::Integer:
            return FormatInt(x.AsInteger());
        case Vt::Long:
            return FormatInt(x.AsLong());
        case Vt::Single:
            return FormatSingle(x.AsSingle());
        case Vt::Double:
            return FormatDouble(x.AsDouble());
        case Vt::Currency:
            return FormatCurrency(x.AsCurrency());
        case Vt::Date:
            return FormatDate(x.AsDate());
        case Vt::Object: {
            Value d = DefaultValue(x);
            return ToBStr(d, boolText);
        }
        default:
            throw ScriptError(ErrTypeMismatch);
    }
}

// ---- Numbers ---------------------------------------------------------------------------

double ToDouble(const Value& v) {
    const Value& x = v.Deref();
    switch (x.Type()) {
        case Vt::Empty:
            return 0;
        case Vt::Null:
            throw ScriptError(ErrInvalidUseOfNull);
        case Vt::Boolean:
            return x.AsBool() ? -1 : 0;
        case Vt::Byte:
            return x.AsByte();
        case Vt::Integer:
            return x.AsInteger();
        case Vt::Long:
            return x.AsLong();
        case Vt::Single:
            return x.AsSingle();
        case Vt::Double:
            return x.AsDouble();
        case Vt::Currency:
            return double(x.AsCurrency()) / 10000.0;
        case Vt::Date:
            return x.AsDate();
        case Vt::String:
            return StringToDouble(x.AsString());
        case Vt::Object:
            return ToDouble(DefaultValue(x));
        default:
            throw ScriptError(ErrTypeMismatch);
    }
}

float ToSingle(const Value& v) {
    const Value& x = v.Deref();
    switch (x.Type()) {
        case Vt::Single:
            return x.AsSingle();
        default: {
            double d = ToDouble(x);
            if (std::fabs(d) > double(FLT_MAX)) {
                // Values just past the largest float still round to it.
                if (std::fabs(d) >= 3.4028235677973366e38) throw ScriptError(ErrOverflow);
                return d < 0 ? -FLT_MAX : FLT_MAX;
            }
            return float(d);
        }
    }
}

int32_t ToLong(const Value& v) {
    return int32_t(ToInt64Checked(v, INT32_MIN, INT32_MAX));
}
int16_t ToInteger(const Value& v) {
    return int16_t(ToInt64Checked(v, INT16_MIN, INT16_MAX));
}
uint8_t ToByte(const Value& v) {
    return uint8_t(ToInt64Checked(v, 0, 255));
}

int64_t ToCurrency(const Value& v) {
    const Value& x = v.Deref();
    switch (x.Type()) {
        case Vt::Currency:
            return x.AsCurrency();
        case Vt::Empty:
            return 0;
        case Vt::Boolean:
            return x.AsBool() ? -10000 : 0;
        case Vt::Byte:
            return int64_t(x.AsByte()) * 10000;
        case Vt::Integer:
            return int64_t(x.AsInteger()) * 10000;
        case Vt::Long:
            return int64_t(x.AsLong()) * 10000;
        default:
            return CurrencyFromDouble(ToDouble(x));
    }
}

bool ToBool(const Value& v) {
    const Value& x = v.Deref();
    switch (x.Type()) {
        case Vt::Empty:
            return false;
        case Vt::Null:
            throw ScriptError(ErrInvalidUseOfNull);
        case Vt::Boolean:
            return x.AsBool();
        case Vt::Byte:
            return x.AsByte() != 0;
        case Vt::Integer:
            return x.AsInteger() != 0;
        case Vt::Long:
            return x.AsLong() != 0;
        case Vt::Currency:
            return x.AsCurrency() != 0;
        case Vt::Single:
        case Vt::Double:
        case Vt::Date:
            return ToDouble(x) != 0;
        case Vt::String: {
            std::u16string_view s = x.AsString().view();
            size_t a = 0, b = s.size();
            while (a < b && IsBlank(s[a]))
                ++a;
            while (b > a && IsBlank(s[b - 1]))
                --b;
            std::u16string_view t = s.substr(a, b - a);
            if (EqualsText(t, u"True") || EqualsText(t, u"#TRUE#")) return true;
            if (EqualsText(t, u"False") || EqualsText(t, u"#FALSE#")) return false;
            return StringToDouble(x.AsString()) != 0;
        }
        case Vt::Object:
            return ToBool(DefaultValue(x));
        default:
            throw ScriptError(ErrTypeMismatch);
    }
}

double ToDate(const Value& v) {
    const Value& x = v.Deref();
    double d;
    switch (x.Type()) {
        case Vt::Date:
            return x.AsDate();
        case Vt::Null:
            throw ScriptError(ErrInvalidUseOfNull);
        case Vt::String:
            if (ParseDateText(x.AsString().view(), d)) return d;
            // A number in text form is read as a day count.
            if (ParseNumber(x.AsString().view(), d) != ParseResult::Ok) {
                throw ScriptError(ErrTypeMismatch);
            }
            break;
        case Vt::Object:
            return ToDate(DefaultValue(x));
        default:
            d = ToDouble(x);
            break;
    }
    if (!IsValidDateSerial(d)) throw ScriptError(ErrOverflow);
    return d;
}

Value ToNumeric(const Value& v) {
    const Value& x = v.Deref();
    switch (x.Type()) {
        case Vt::Empty:
            return Value::Integer(0);
        case Vt::Null:
            return Value::Null();
        case Vt::Boolean:
            return Value::Integer(x.AsBool() ? -1 : 0);
        case Vt::Byte:
        case Vt::Integer:
        case Vt::Long:
        case Vt::Single:
        case Vt::Double:
        case Vt::Currency:
        case Vt::Date:
            return x;
        case Vt::String:
            return Value::Double(StringToDouble(x.AsString()));
        case Vt::Object:
            return ToNumeric(DefaultValue(x));
        default:
            throw ScriptError(ErrTypeMismatch);
    }
}

Value DefaultValue(const Value& v) {
    const Value* cur = &v.Deref();
    if (!cur->IsObject()) return *cur;
    Value result;
    for (int depth = 0; depth < kMaxDefaultDepth; ++depth) {
        IDispatch* obj = cur->AsObject();
        if (!obj) throw ScriptError(ErrObjectVariableNotSet);
        Ref<IDispatch> keep(obj);  // the object may be released by the call's result
        Value next;
        obj->Invoke(kDispIdValue, kInvokePropertyGet | kInvokeMethod, {}, next);
        if (next.IsByRef()) next = Value(next.Deref());
        result = std::move(next);
        if (!result.IsObject()) return result;
        cur = &result;
    }
    throw ScriptError(ErrTypeMismatch);
}

bool TryParseNumber(std::u16string_view text, double& out) {
    return ParseNumber(text, out) == ParseResult::Ok;
}

bool TryParseDate(std::u16string_view text, double& out) {
    return ParseDateText(text, out);
}

}  // namespace velka
