/*
 * Compares the JSON quoting of strings with exact expected bytes. A named table covers the kinds
 * of input: plain text, escapes, valid characters of two to four bytes, and malformed UTF-8. A
 * second test moves each special piece through a longer plain text, because the quoting copies
 * plain runs in blocks and could go wrong where a run starts or ends.
 */
#include "platform/json/quote.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
namespace {

struct Case {
  std::string name;
  std::string text;
  // The full expected output, surrounding quotes included.
  std::string quoted;
};

std::vector<Case> Cases() {
  return {
      {"empty", "", R"("")"},
      {"plain ASCII", "user account", R"("user account")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"newline, return, tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other control bytes", std::string("\x00\x01\x08\x0c\x1f", 5),
       R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"HTML characters", "<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
      {"DEL is itself",
       "a\x7f"
       "b",
       "\"a\x7f"
       "b\""},
      {"two-byte text", "K\xc3\xb6ln", "\"K\xc3\xb6ln\""},
      {"three-byte text",
       "\xe2\x82\xac"
       "5",
       "\"\xe2\x82\xac"
       "5\""},
      {"four-byte text", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       R"("a\u2028b\u2029c")"},
      {"U+2027 and U+202A are themselves", "\xe2\x80\xa7\xe2\x80\xaa",
       "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"lone continuation byte",
       "a\x80"
       "b",
       R"("a\ufffdb")"},
      {"invalid lead bytes", "\xc0\xc1\xf5\xff", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong two-byte form of '/'", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte form", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate half", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated at the end", "ab\xe2\x82", R"("ab\ufffd\ufffd")"},
      {"truncated before ASCII",
       "\xe2\x82"
       "x",
       R"("\ufffd\ufffdx")"},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"escapes next to valid text", "\xc3\xa9<\xc3\xa9", "\"\xc3\xa9\\u003c\xc3\xa9\""},
  };
}

TEST(AppendQuotedTest, EscapesEachCase) {
  for (const Case& c : Cases()) {
    // Starts with text already in the output, to prove that the function appends and does not
    // overwrite.
    std::string out = "x";
    AppendQuoted(out, c.text);
    EXPECT_EQ(out, "x" + c.quoted) << c.name;
  }
}

// A plain leading run is copied whole: each byte that needs its escape, and one
// non-ASCII character, at every place of a longer text, so that the run ends there.
TEST(AppendQuotedTest, EscapesAtEveryPlaceOfALongText) {
  struct Special {
    std::string text;
    // The escaped piece alone, without the surrounding quotes that the check adds.
    std::string quoted;
  };
  const std::vector<Special> specials = {
      {"\"", "\\\""},           {"\\", "\\\\"},   {"<", "\\u003c"},
      {">", "\\u003e"},         {"&", "\\u0026"}, {"\n", "\\n"},
      {"\x1f", "\\u001f"},      {"\x7f", "\x7f"}, {"\xff", "\\ufffd"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  const std::string plain = "abcdefghijklmnopqrst";
  for (const Special& special : specials) {
    // The bound includes plain.size(), so the piece also comes last, with no plain text after it.
    // The 20 letters give 21 places for each piece.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + special.text + plain.substr(at);
      std::string out;
      AppendQuoted(out, text);
      EXPECT_EQ(out, "\"" + plain.substr(0, at) + special.quoted + plain.substr(at) + "\"")
          << special.quoted << " at " << at;
    }
  }
}

}  // namespace
}  // namespace platform::json
