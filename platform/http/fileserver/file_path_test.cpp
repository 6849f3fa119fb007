#include "platform/http/fileserver/file_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http::fileserver {
namespace {

TEST(CleanPath, ResolvesElementsLexically) {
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

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(JoinPath("public", ""), "public");
  EXPECT_EQ(JoinPath("public", "css/site.css"), "public/css/site.css");
  EXPECT_EQ(JoinPath("public", "x/../../secret"), "secret");
  EXPECT_EQ(JoinPath("public", "sub/"), "public/sub");
}

TEST(AbsolutePath, StandsOnTheWorkingDirectory) {
  const std::optional<std::string> cwd = WorkingDirectory();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(AbsolutePath("public/a/../b"), *cwd + "/public/b");
  EXPECT_EQ(AbsolutePath("/x//y/"), "/x/y");
}

TEST(IsWithin, LooksAtWholeElements) {
  EXPECT_TRUE(IsWithin("/srv/public", "/srv/public"));
  EXPECT_TRUE(IsWithin("/srv/public", "/srv/public/a/b"));
  EXPECT_FALSE(IsWithin("/srv/public", "/srv/publicity"));
  EXPECT_FALSE(IsWithin("/srv/public", "/srv"));
  EXPECT_FALSE(IsWithin("", "/srv/public")) << "an unknown root contains nothing";
  EXPECT_TRUE(IsWithin("/", "/etc"));
}

}  // namespace
}  // namespace platform::http::fileserver
