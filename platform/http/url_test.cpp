#include "platform/http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

TEST(CleanPath, ResolvesDotsMergesSlashesAndKeepsATrailingSlash) {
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
    EXPECT_EQ(CleanPath(in), want) << "\"" << in << "\"";
    EXPECT_EQ(IsCanonicalPath(in), in == want) << "\"" << in << "\"";
  }
}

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
  EXPECT_EQ(EscapePath("/\xe2\x82\xac"), "/%E2%82%AC");
  const std::string odd = "/a b?c#d%e\"<>\x01\xff";
  EXPECT_EQ(UnescapePath(EscapePath(odd)), odd);
}

TEST(CanonicalHeaderKey, CapitalisesEachWord) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("X-FORWARDED-FOR"), "X-Forwarded-For");
  EXPECT_EQ(CanonicalHeaderKey("WWW-Authenticate"), "Www-Authenticate");
  EXPECT_EQ(CanonicalHeaderKey("etag"), "Etag");
  EXPECT_EQ(CanonicalHeaderKey("a--b"), "A--B");
  EXPECT_EQ(CanonicalHeaderKey("has space"), "has space");
  EXPECT_EQ(CanonicalHeaderKey(""), "");
}

TEST(AppendCanonicalFieldName, GivesWhatCanonicalHeaderKeyGives) {
  using boost::beast::http::field;
  const std::vector<std::pair<field, std::string>> cases = {
      {field::content_type, "Content-Type"},  // Beast's spelling, copied from the table
      {field::etag, "ETag"},                  // Beast's spelling is not the canonical one
      {field::www_authenticate, "WWW-Authenticate"},
      {field::etag, "etag"},  // set by name in another spelling
      {field::unknown, "x-custom-thing"},
      {field::unknown, "has space"},
  };
  for (const auto& [known, name] : cases) {
    std::string out = "prefix ";
    AppendCanonicalFieldName(out, known, name);
    EXPECT_EQ(out, "prefix " + CanonicalHeaderKey(name)) << name;
  }
}

}  // namespace
}  // namespace platform::http
