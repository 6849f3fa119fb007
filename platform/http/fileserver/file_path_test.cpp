/*
 * Checks joining on fixed strings, and the working directory against what the standard library
 * reports.
 */
#include "platform/http/fileserver/file_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http::fileserver {
namespace {

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(JoinPath("public", ""), "public");
  EXPECT_EQ(JoinPath("public", "css/site.css"), "public/css/site.css");
  // The first ".." cancels "x" and the second cancels "public", so only "secret" is left.
  EXPECT_EQ(JoinPath("public", "x/../../secret"), "secret");
  EXPECT_EQ(JoinPath("public", "sub/"), "public/sub");
}

TEST(WorkingDirectory, IsWhereRelativePathsStand) {
  const std::optional<std::string> cwd = WorkingDirectory();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(*cwd, std::filesystem::current_path().string());
}

}  // namespace
}  // namespace platform::http::fileserver
