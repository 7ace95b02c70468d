#pragma once
// The Server object of ASP pages: text encoders, page-relative path mapping, CreateObject,
// and the two folders the page engine works in (the site root and the current folder,
// which follows included files while they run).

#include <string>
#include <string_view>

#include "automation/Dispatch.h"

namespace velka {

// Removes trailing '/' (and '\', read as a separator); the top folder "/" stays itself.
std::string TrimTrailingSeparators(std::string_view folder);

// The folder part of a path: everything before its last '/' ('\' counts too); the whole
// path when it has none.
std::string FolderOfPath(std::string_view path);

// Finds the path as it exists on disk: a component that does not exist as written is
// looked up ignoring case, and a unique match wins. Components after the first one that
// cannot be found stay as written.
std::string ResolvePathCase(std::string_view path);

// The URL encoding of Server.URLEncode, byte by byte.
std::string UrlEncodeText(std::string_view text);
// The HTML encoding of Server.HTMLEncode, byte by byte.
std::string HtmlEncodeText(std::string_view text);

class CServerObject final : public TableDispatch {
public:
    CServerObject() = default;

    // Host operations (not visible to scripts).
    void SetCurrentFolder(std::string_view folder) { current_ = TrimTrailingSeparators(folder); }
    void SetRootFolder(std::string_view folder) { root_ = TrimTrailingSeparators(folder); }
    const std::string& CurrentFolder() const noexcept { return current_; }
    const std::string& RootFolder() const noexcept { return root_; }
    // Maps a page-relative or site-absolute name to a file path; never fails.
    std::string MapPath(std::string_view name) const;
    // MapPath before letter case is matched against the disk.
    std::string MapPathAsWritten(std::string_view name) const;

    std::u16string TypeName() const override { return u"IServer"; }

protected:
    std::span<const MemberInfo> Members() const override;
    void InvokeMember(DispId id, uint8_t kind, std::span<Value> args, Value& result) override;

private:
    std::string root_;
    std::string current_;
};

}  // namespace velka
