/*
 * Runs AcceptedCodingsOf over a table of header values and compares the order it gives, flattened
 * to text by Names, with the expected one. A second test pins the strings for each coding, which
 * end up in a header field and in file names.
 */
#include "platform/http/fileserver/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http::fileserver {
namespace {

// Reads only the first `count` entries: the array's defaults name both codings even when none is
// accepted.
std::string Names(const AcceptedCodings& accepted) {
  std::string names;
  for (std::size_t i = 0; i < accepted.count; ++i) {
    if (!names.empty()) names += ",";
    names += CodingName(accepted.best_first[i]);
  }
  return names;
}

TEST(AcceptedCodings, FollowTheQValuesWithBrFirstOnATie) {
  struct Case {
    std::vector<std::string> values;  // one "Accept-Encoding" field each
    std::string accepted;             // best first
  };
  // The first two rows differ: no field at all, then one field with an empty value. In "*;q=0.5,
  // gzip", br takes 500 from "*" while gzip has its own 1000, so gzip leads.
  const std::vector<Case> cases = {
      {{}, ""},
      {{""}, ""},
      {{"identity"}, ""},
      {{"gzip"}, "gzip"},
      {{"br"}, "br"},
      {{"gzip, br"}, "br,gzip"},
      {{"gzip, deflate, br, zstd"}, "br,gzip"},
      {{"br;q=0.5, gzip"}, "gzip,br"},
      {{"br;q=0.5, gzip;q=0.5"}, "br,gzip"},
      {{"gzip;q=0.8, br;q=0.9"}, "br,gzip"},
      {{"br;q=0, gzip"}, "gzip"},
      {{"br;q=0.000, gzip;q=0.001"}, "gzip"},
      {{"BR; Q=1.0, GZip"}, "br,gzip"},
      {{"x-gzip"}, "gzip"},
      {{"*"}, "br,gzip"},
      {{"*;q=0.5, gzip"}, "gzip,br"},
      {{"*, br;q=0"}, "gzip"},
      {{"*;q=0"}, ""},
      {{"gzip", "br"}, "br,gzip"},
      {{"br;level=9;q=0.4 , gzip;q=0.3"}, "br,gzip"},
      // Malformed q-values make their element count as not written.
      {{"br;q=2, gzip"}, "gzip"},
      {{"br;q=1.5, gzip"}, "gzip"},
      {{"br;q=0.1234"}, ""},
      {{"br;q=, gzip;q=abc"}, ""},
      {{"*, br;q=x"}, "br,gzip"},
      {{",, br ,"}, "br"},
  };
  for (const Case& c : cases) {
    RequestHeader request;
    std::string shown;
    for (const std::string& value : c.values) {
      // Insert keeps fields of the same name side by side, which the row with two values needs;
      // set would leave only the last.
      request.insert(field::accept_encoding, value);
      shown += "[" + value + "]";
    }
    EXPECT_EQ(Names(AcceptedCodingsOf(request)), c.accepted) << shown;
  }
}

TEST(AcceptedCodings, NameTheFieldValueAndTheFileSuffix) {
  EXPECT_EQ(CodingName(Coding::kBr), "br");
  EXPECT_EQ(CodingSuffix(Coding::kBr), ".br");
  EXPECT_EQ(CodingName(Coding::kGzip), "gzip");
  EXPECT_EQ(CodingSuffix(Coding::kGzip), ".gz");
}

}  // namespace
}  // namespace platform::http::fileserver
