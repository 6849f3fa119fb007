/*
 * Checks the path functions against tables of inputs and expected results, plus single cases for
 * decoding and escaping. The canonical-path table serves two functions at once, which ties the
 * copy-free check to the function that builds the path.
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

TEST(CleanPath, ResolvesElementsLexically) {
  // In "a/b/../../../c" the first two ".." use up "b" and "a", the third has nothing to cancel and
  // stays, and "c" follows it: "../c".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"},
      {"/../a", "/a"},    // nothing above the root
      {"../a/..", ".."},  // a relative path keeps what climbs above its start
      {"a/../..", ".."},
      {"/a/b/../../..", "/"},
      {"public/", "public"},
      {"public/../../etc", "../etc"},
      {"/srv/public/x/..", "/srv/public"},
      {"a/...", "a/..."},  // three dots are a name
      {"../../a/b/..", "../../a"},
      {"a/b/../../../c", "../c"},
      {"/a/bb/c/../../d", "/a/d"},
      {"//a//..//b//", "/b"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(CleanPath(input), expected) << "CleanPath(\"" << input << "\")";
  }
}

TEST(CanonicalPath, ResolvesDotsMergesSlashesAndKeepsATrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"api", "/api"},
      {"/api", "/api"},
      {"/api/", "/api/"},
      {"//api", "/api"},
      {"/a//b/", "/a/b/"},
      {"/./a", "/a"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/x/../api", "/api"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/a/b/../../c", "/c"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/...", "/..."},
      {"/a/b/..", "/a"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(CanonicalPath(in), want) << "\"" << in << "\"";
    // A path counts as canonical exactly when the table leaves it unchanged, so each row also
    // tests the scan: "/api/" must pass and "//api" must fail.
    EXPECT_EQ(IsCanonicalPath(in), in == want) << "\"" << in << "\"";
  }
}

// Hex digits of either case decode, '+' stays a plus sign, and decoded dots are left unresolved.
// The rejected inputs have no digit, one digit and two characters that are not hex.
TEST(UnescapePath, DecodesEscapesAndRejectsMalformedOnes) {
  EXPECT_EQ(UnescapePath("/a%20b"), "/a b");
  EXPECT_EQ(UnescapePath("/%2e%2E/x"), "/../x");
  EXPECT_EQ(UnescapePath("/a+b"), "/a+b");
  EXPECT_EQ(UnescapePath("/%e2%82%ac"), "/\xe2\x82\xac");
  EXPECT_EQ(UnescapePath("/100%"), std::nullopt);
  EXPECT_EQ(UnescapePath("/%4"), std::nullopt);
  EXPECT_EQ(UnescapePath("/%zz"), std::nullopt);
}

TEST(EscapePath, EscapesWhatAPathCannotHoldAndRoundTrips) {
  EXPECT_EQ(EscapePath("/a b/c"), "/a%20b/c");
  EXPECT_EQ(EscapePath("/a?b#c%"), "/a%3Fb%23c%25");
  EXPECT_EQ(EscapePath("/-_.~$&+,:;=@"), "/-_.~$&+,:;=@");
  // One three-byte character becomes three escapes, since escaping goes byte by byte.
  EXPECT_EQ(EscapePath("/\xe2\x82\xac"), "/%E2%82%AC");
  // Holds a percent sign, a control byte and 0xFF, which is never valid UTF-8, to show that the
  // round trip depends on no encoding.
  const std::string odd = "/a b?c#d%e\"<>\x01\xff";
  EXPECT_EQ(UnescapePath(EscapePath(odd)), odd);
}

}  // namespace
}  // namespace platform::http
