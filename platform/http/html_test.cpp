/*
 * Runs HtmlEscape over a table of inputs and expected texts. Text that is already escaped is
 * escaped once more, so applying the function twice differs from applying it once.
 */
#include "platform/http/html.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

TEST(HtmlEscape, ReplacesEveryCharacterThatMarkupReads) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text/é", "plain text/é"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"\"double\" 'single'", "&#34;double&#34; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(HtmlEscape(text), expected) << text;
  }
}

}  // namespace
}  // namespace platform::http
