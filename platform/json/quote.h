// JSON text for a string: quoted and escaped so that it is safe inside HTML.
//
//   std::string out;
//   json::AppendQuoted(out, "a<b");   // out == R"("a\u003cb")"
//
// The escapes: '"' and '\\' after a backslash; \n, \r, \t; every other byte below 0x20
// and '<', '>', '&' as \u00XX with lower-case hex digits; U+2028 and U+2029 as \u2028
// and \u2029 (JavaScript ends a line at them); each byte that is not part of valid
// UTF-8 as \ufffd. Everything else, 0x7F and all valid non-ASCII text included, is
// copied as it is.
//
// A pure function, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// Appends `text` in double quotes, escaped as above, to `out`.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace platform::json
