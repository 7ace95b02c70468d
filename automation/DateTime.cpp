#include "automation/DateTime.h"

#include <time.h>

#include <cmath>

namespace velka {

namespace {

constexpr int64_t kUnixEpochDay = 25569;  // 1 January 1970 as a day number

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1 March of year 0 based eras of 400 years (146097 days each).
int64_t DaysFromCivilNormalised(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;                                   // 0..399
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0..146096
    return era * 146097 + doe - 719468;                                  // days since 1970-01-01
}

double DateFromTm(const struct tm& t) {
    int64_t days = DaysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return CombineDateTime(days, (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0);
}

constexpr std::u16string_view kMonths[12] = {u"January",   u"February", u"March",    u"April",
                                             u"May",       u"June",     u"July",     u"August",
                                             u"September", u"October",  u"November", u"December"};
constexpr std::u16string_view kWeekdays[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                              u"Thursday", u"Friday", u"Saturday"};

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year += FloorDiv(month - 1, 12);
    month = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
    // Day overflow carries through plain addition from the first of the month.
    return DaysFromCivilNormalised(year, month, 1) + (day - 1) + kUnixEpochDay;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    int64_t z = days - kUnixEpochDay + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

bool DateFromParts(int64_t year, int64_t month, int64_t day, double& serial) {
    // Guard the arithmetic against absurd inputs before normalising.
    if (year < -1000000 || year > 1000000 || month < -12000000 || month > 12000000 ||
        day < -400000000 || day > 400000000) {
        return false;
    }
    int64_t days = DaysFromCivil(year, month, day);
    if (days < int64_t(kMinDateSerial) || days > int64_t(kMaxDateSerial)) return false;
    serial = double(days);
    return true;
}

double TimeFromParts(int64_t hour, int64_t minute, int64_t second) {
    return double(hour * 3600 + minute * 60 + second) / 86400.0;
}

double CombineDateTime(int64_t days, double timeOfDay) {
    return days >= 0 ? double(days) + timeOfDay : double(days) - timeOfDay;
}

double TimelineFromSerial(double serial) {
    if (serial >= 0) return serial;
    double whole = std::trunc(serial);
    return whole + (whole - serial);
}

double SerialFromTimeline(double t) {
    if (t >= 0) return t;
    // In doubles: a sum far outside the dates (which the caller then refuses) has a day
    // count no integer type holds.
    double days = std::floor(t);
    return days - (t - days);
}

double AddToDate(double serial, double days) {
    return SerialFromTimeline(TimelineFromSerial(serial) + days);
}

void SplitDaysSeconds(double serial, int64_t& days, int32_t& seconds) {
    // Values no date can have are pinned to the ends of the range rather than overflowing.
    if (!(serial >= kMinDateSerial)) serial = std::isnan(serial) ? 0.0 : kMinDateSerial;
    if (serial > kMaxDateSerial) serial = kMaxDateSerial;
    double whole = std::trunc(serial);
    double frac = std::fabs(serial - whole);
    days = int64_t(whole);
    int64_t secs = std::llround(frac * 86400.0);
    if (secs >= 86400) {
        days += 1;
        secs -= 86400;
    }
    seconds = int32_t(secs);
}

DateTimeParts SplitDate(double serial) {
    DateTimeParts p;
    int64_t days;
    int32_t secs;
    SplitDaysSeconds(serial, days, secs);
    CivilFromDays(days, p.year, p.month, p.day);
    p.hour = secs / 3600;
    p.minute = (secs / 60) % 60;
    p.second = secs % 60;
    int64_t m = ((days % 7) + 7) % 7;  // day 0 was a Saturday
    p.weekday = int((m + 6) % 7) + 1;
    p.dayOfYear = int(days - DaysFromCivil(p.year, 1, 1)) + 1;
    return p;
}

bool IsValidDateSerial(double serial) {
    return std::isfinite(serial) && serial >= kMinDateSerial && serial < 2958466.0;
}

int WeekdayOf(double serial, int firstDayOfWeek) {
    int wd = SplitDate(serial).weekday;
    if (firstDayOfWeek < 1 || firstDayOfWeek > 7) firstDayOfWeek = 1;
    return ((wd - firstDayOfWeek + 7) % 7) + 1;
}

int ExpandTwoDigitYear(int year) {
    if (year < 0 || year > 99) return year;
    return year < 30 ? 2000 + year : 1900 + year;
}

std::u16string_view MonthNameEn(int month, bool abbreviate) {
    if (month < 1 || month > 12) return {};
    std::u16string_view n = kMonths[month - 1];
    return abbreviate ? n.substr(0, 3) : n;
}

std::u16string_view WeekdayNameEn(int weekday, bool abbreviate) {
    if (weekday < 1 || weekday > 7) return {};
    std::u16string_view n = kWeekdays[weekday - 1];
    return abbreviate ? n.substr(0, 3) : n;
}

double LocalNowSerial() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return DateFromTm(t);
}

double LocalSecondsSinceMidnight() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm t;
    localtime_r(&secs, &t);
    return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + ts.tv_nsec / 1e9;
}

double SerialFromUnixTime(int64_t unixSeconds, bool local) {
    time_t secs = time_t(unixSeconds);
    struct tm t;
    if (local) {
        localtime_r(&secs, &t);
    } else {
        gmtime_r(&secs, &t);
    }
    return DateFromTm(t);
}

}  // namespace velka
