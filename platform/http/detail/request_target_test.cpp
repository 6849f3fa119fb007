/*
 * Two tables drive the target splitter and the version check, one expectation per row, and a
 * failure prints the input that caused it. The splitter's rows pair targets with methods, because
 * "example.com:443" is accepted for CONNECT and refused for GET.
 */
#include "platform/http/detail/request_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http::detail {
namespace {

TEST(SplitTarget, TakesPathAndQueryOfEachForm) {
  struct Case {
    std::string target;
    verb method;
    bool ok;
    std::string path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"/a/b?x=1&y", verb::get, true, "/a/b", "x=1&y"},
      {"/a%20b", verb::get, true, "/a%20b", ""},
      {"/?", verb::get, true, "/", ""},
      {"*", verb::options, true, "*", ""},
      {"http://example.com/describe/x?q=1", verb::get, true, "/describe/x", "q=1"},
      {"http://example.com?q=1", verb::get, true, "", "q=1"},
      {"http://example.com", verb::get, true, "", ""},
      {"example.com:443", verb::connect, true, "", ""},
      {"example.com:443", verb::get, false, "", ""},
      {"relative/path", verb::get, false, "", ""},
  };
  for (const Case& c : cases) {
    // The views in the result point into c.target, which stays alive in the table.
    const Target target = SplitTarget(c.target, c.method);
    EXPECT_EQ(target.ok, c.ok) << c.target;
    EXPECT_EQ(target.path, c.path) << c.target;
    EXPECT_EQ(target.query, c.query) << c.target;
  }
}

TEST(NamesAnotherVersion, TellsAnotherVersionFromAMalformedLine) {
  struct Case {
    std::string received;
    bool another_version;
  };
  // HTTP/1.1 counts as true because the function judges the form alone. In "GET / HTTP/20" the
  // last eight characters are " HTTP/20" and a '/' stands before them, not a space, so it fails.
  for (const Case& c :
       {Case{"GET / HTTP/2.0\r\nHost: x\r\n\r\n", true}, Case{"GET /a HTTP/3.1\r\n", true},
        Case{"GET / HTTP/1.1\r\n", true}, Case{"GET / HTTP/x.0\r\n", false},
        Case{"GET /\r\n", false}, Case{"GET / HTTP/20\r\n", false}, Case{"HTTP/2.0\r\n", false},
        Case{"", false}}) {
    EXPECT_EQ(NamesAnotherVersion(c.received), c.another_version) << c.received;
  }
}

}  // namespace
}  // namespace platform::http::detail
