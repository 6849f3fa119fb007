/*
 * Pins down the path functions with literal inputs and exact results; only the AbsolutePath test
 * depends on the process, whose working directory it reads.
 */
#include "platform/http/fileserver/file_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::http::fileserver {
namespace {

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(JoinPath("public", ""), "public");
  EXPECT_EQ(JoinPath("public", "css/site.css"), "public/css/site.css");
  // The first ".." cancels x and the second cancels public: JoinPath does not keep the result
  // under dir, which is for IsWithin to test.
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
  // At index 11, just past the root's text, stands "i" and not a slash.
  EXPECT_FALSE(IsWithin("/srv/public", "/srv/publicity"));
  EXPECT_FALSE(IsWithin("/srv/public", "/srv"));
  EXPECT_FALSE(IsWithin("", "/srv/public")) << "an unknown root contains nothing";
  EXPECT_TRUE(IsWithin("/", "/etc"));
}

}  // namespace
}  // namespace platform::http::fileserver
