// Text made safe to stand in an HTML page, for the small pages the server writes itself
// (redirects, directory listings).
//
//   HtmlEscape("<a href=\"x\">")  == "&lt;a href=&#34;x&#34;&gt;"
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// `text` with &, <, >, " and ' replaced by character references, so that it can stand
// in element content and in a quoted attribute alike.
std::string HtmlEscape(std::string_view text);

}  // namespace platform::http
