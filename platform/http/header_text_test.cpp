#include "platform/http/header_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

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
    // By its enum alone, a known field's name is that of Beast's spelling.
    if (known == field::unknown) continue;
    std::string by_enum = "prefix ";
    AppendCanonicalFieldName(by_enum, known);
    EXPECT_EQ(by_enum, "prefix " + CanonicalHeaderKey(boost::beast::http::to_string(known)))
        << name;
  }
}

}  // namespace
}  // namespace platform::http
