#include "server/HtmlEscape.h"

namespace velka {

void AppendHtmlEscaped(std::string& out, std::string_view s, std::string_view apostrophe) {
    for (char c : s) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append(apostrophe);
                break;
            default:
                out.push_back(c);
        }
    }
}

}  // namespace velka
