/*
 * Checks the listing page against its exact text and ReadDirectory against a real temporary
 * directory. The page tests need no file system, as they hand made-up entries straight to
 * DirectoryListing.
 */
#include "platform/http/fileserver/listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform::http::fileserver {
namespace {

// Byte order puts "<" (0x3C) before "Z" (0x5A), "Z" before "a" (0x61), and the UTF-8 name,
// starting with 0xC3, last. The input is out of order, so the expected page also proves the sort.
TEST(DirectoryListing, SortsByBytesAndEscapesBothWays) {
  const std::string page = DirectoryListing({
      {"b.txt", false},
      {"Z", false},
      {"sub", true},
      {"a b&c.html", false},
      {"<x>\"'.txt", false},
      {"q?#%.txt", false},
      {"c:d", false},
      {"\xC3\xA9t\xC3\xA9", false},
  });
  EXPECT_EQ(page,
            "<pre>\n"
            "<a href=\"%3Cx%3E%22%27.txt\">&lt;x&gt;&#34;&#39;.txt</a>\n"
            "<a href=\"Z\">Z</a>\n"
            "<a href=\"a%20b%26c.html\">a b&amp;c.html</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"q%3F%23%25.txt\">q?#%.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
            "</pre>\n");
}

TEST(DirectoryListing, EmptyDirectoryIsAnEmptyPre) {
  EXPECT_EQ(DirectoryListing({}), "<pre>\n</pre>\n");
}

TEST(ReadDirectory, ListsEntriesAndMarksDirectories) {
  std::string dir_template = (std::filesystem::temp_directory_path() / "listing.XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string holds the real name afterwards.
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;
  std::ofstream(dir / "file.txt") << "x";
  std::filesystem::create_directory(dir / "inner");
  std::filesystem::create_symlink("inner", dir / "link");

  std::vector<DirectoryEntry> entries;
  const Error error = ReadDirectory(UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)), entries);
  // Removed before the first assertion on the result, since a failing ASSERT returns at once and
  // would leave the directory behind.
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(error.ok()) << error.message();
  // ReadDirectory promises no order, so the entries are sorted before they are checked by index.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].name, "file.txt");
  EXPECT_FALSE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "inner");
  EXPECT_TRUE(entries[1].is_directory);
  EXPECT_EQ(entries[2].name, "link");
  EXPECT_FALSE(entries[2].is_directory) << "a link is listed as a link, not followed";
}

// The open succeeds here, so the failure comes from fdopendir, which refuses a descriptor of
// anything but a directory.
TEST(ReadDirectory, FailsOnAFileThatIsNoDirectory) {
  std::vector<DirectoryEntry> entries;
  EXPECT_FALSE(ReadDirectory(UniqueFd(::open("/dev/null", O_RDONLY)), entries).ok());
}

}  // namespace
}  // namespace platform::http::fileserver
