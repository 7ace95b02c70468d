#include "asp/ServerObject.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "automation/ClassRegistry.h"
#include "automation/Coerce.h"
#include "automation/ScriptError.h"
#include "automation/Text.h"
#include "server/HtmlEscape.h"

namespace velka {
namespace {

enum : DispId {
    kScriptTimeout = 1,
    kUrlEncode,
    kCreateObject,
    kMapPath,
    kHtmlEncode,
    kUrlPathEncode,
    kExecute,
    kGetLastError,
    kTransfer,
    kSetCurrentPath,
};

constexpr MemberInfo kMembers[] = {
    {u"ScriptTimeout", kScriptTimeout, MemberKind::Property},
    {u"URLEncode", kUrlEncode, MemberKind::Method},
    {u"CreateObject", kCreateObject, MemberKind::Method},
    {u"MapPath", kMapPath, MemberKind::Method},
    {u"HTMLEncode", kHtmlEncode, MemberKind::Method},
    {u"URLPathEncode", kUrlPathEncode, MemberKind::Method},
    {u"Execute", kExecute, MemberKind::Method},
    {u"GetLastError", kGetLastError, MemberKind::Method},
    {u"Transfer", kTransfer, MemberKind::Method},
    {u"SetCurrentPath", kSetCurrentPath, MemberKind::Method},
};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsUrlSafeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
        case '/':
        case ':':
        case '_':
        case '~':
            return true;
        default:
            return false;
    }
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of `folder` whose name equals `name` ignoring case; empty when there is
// none or more than one.
std::string UniqueCaseMatch(const std::string& folder, std::string_view name) {
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return {};
    std::string found;
    int matches = 0;
    while (dirent* e = ::readdir(dir)) {
        if (EqualsIgnoringCase(e->d_name, name)) {
            if (++matches > 1) break;
            found = e->d_name;
        }
    }
    ::closedir(dir);
    return matches == 1 ? found : std::string();
}

std::string TextArg(std::span<Value> args, size_t i) {
    CheckArgCount(args, i + 1, i + 1);
    return Utf16ToUtf8(ToBStr(args[i], BoolText::Numeric).view());
}

}  // namespace

std::string TrimTrailingSeparators(std::string_view folder) {
    size_t n = folder.size();
    while (n > 0 && IsSeparator(folder[n - 1]))
        --n;
    if (n == 0 && !folder.empty()) return "/";
    return std::string(folder.substr(0, n));
}

std::string FolderOfPath(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, slash));
}

std::string ResolvePathCase(std::string_view path) {
    std::string whole(path);
    if (whole.empty() || whole.front() != '/' || Exists(whole)) return whole;
    std::string out;  // without a trailing '/'; empty stands for the top folder
    bool resolving = true;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        std::string_view part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        std::string candidate = out + "/" + std::string(part);
        if (resolving && !Exists(candidate)) {
            std::string match = UniqueCaseMatch(out, part);
            if (match.empty()) {
                resolving = false;
            } else {
                candidate = out + "/" + match;
            }
        }
        out = std::move(candidate);
    }
    if (out.empty()) return "/";
    if (path.back() == '/') out.push_back('/');
    return out;
}

std::string UrlEncodeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (IsUrlSafeChar(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string HtmlEncodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlEscaped(out, text, "&apos;");
    return out;
}

std::string CServerObject::MapPath(std::string_view name) const {
    return ResolvePathCase(MapPathAsWritten(name));
}

std::string CServerObject::MapPathAsWritten(std::string_view name) const {
    // Backslashes count as separators; repeated separators collapse.
    std::string n;
    n.reserve(name.size());
    for (char c : name) {
        if (IsSeparator(c)) {
            if (!n.empty() && n.back() == '/') continue;
            n.push_back('/');
        } else {
            n.push_back(c);
        }
    }
    const std::string& base = (!n.empty() && n.front() == '/') ? root_ : current_;
    std::string joined = base;
    joined.push_back('/');
    size_t lead = n.find_first_not_of('/');
    if (lead != std::string::npos) joined.append(n, lead);

    // Rebuild from the parts; ".." never climbs above the top folder.
    std::vector<std::string_view> parts;
    std::string_view j(joined);
    size_t pos = 0;
    while (pos <= j.size()) {
        size_t next = j.find_first_of("/\\", pos);
        if (next == std::string_view::npos) next = j.size();
        std::string_view part = j.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty()) {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string result;
    for (std::string_view p : parts) {
        result.push_back('/');
        result.append(p);
    }
    if (result.empty()) result = "/";
    return result;
}

std::span<const MemberInfo> CServerObject::Members() const {
    return kMembers;
}

void CServerObject::InvokeMember(DispId id, uint8_t kind, std::span<Value> args, Value& result) {
    switch (id) {
        case kScriptTimeout:
            // Pages have no time limit: writes are accepted and forgotten.
            if (kind & (kInvokePropertyPut | kInvokePropertyPutRef)) return;
            CheckArgCount(args, 0, 0);
            result = Value::Long(0);
            return;
        case kUrlEncode:
        case kUrlPathEncode:
            result = Value(Utf8ToBStr(UrlEncodeText(TextArg(args, 0))));
            return;
        case kHtmlEncode:
            result = Value(Utf8ToBStr(HtmlEncodeText(TextArg(args, 0))));
            return;
        case kMapPath:
            result = Value(Utf8ToBStr(MapPath(TextArg(args, 0))));
            return;
        case kCreateObject: {
            std::u16string progId = ToBStr(ArgOr(args, 0, Value())).str();
            CheckArgCount(args, 1, 1);
            Ref<IDispatch> obj = ClassRegistry::Instance().Create(progId);
            result = obj ? Value(std::move(obj)) : Value::Nothing();
            return;
        }
        case kExecute:
        case kTransfer:
            CheckArgCount(args, 1, 1);
            return;
        case kGetLastError:
            CheckArgCount(args, 0, 0);
            result = Value::Nothing();
            return;
        case kSetCurrentPath:
            current_ = TextArg(args, 0);
            return;
        default:
            throw ScriptError(ErrMemberNotFound);
    }
}

}  // namespace velka
