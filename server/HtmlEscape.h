#pragma once
// HTML escaping of names and texts: in HTML the server and the page engine compose
// themselves (folder listings, error reports) and in Server.HTMLEncode.

#include <string>
#include <string_view>

namespace velka {

// Appends `s` with & < > " and ' written as character references; `apostrophe` is the
// reference used for ' (pages' Server.HTMLEncode writes "&apos;").
void AppendHtmlEscaped(std::string& out, std::string_view s, std::string_view apostrophe = "&#39;");

}  // namespace velka
