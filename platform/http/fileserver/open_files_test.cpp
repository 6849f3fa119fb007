#include "platform/http/fileserver/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/http/fileserver/testkit/temp_dir.h"

namespace platform::http::fileserver {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::Write;

constexpr int kFlags = O_RDONLY | O_CLOEXEC;

// What the kernel reads of `bytes` when it writes them to a pipe, as it reads a
// mapping sent to a socket; errno where it fails.
struct KernelRead {
  std::string text;
  int error = 0;
};
KernelRead ReadInKernel(std::span<const char> bytes) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {"", errno};
  const posix::UniqueFd out(pipe_ends[0]);
  const posix::UniqueFd in(pipe_ends[1]);
  KernelRead read;
  const ssize_t written = ::write(in.get(), bytes.data(), bytes.size());
  if (written < 0) {
    read.error = errno;
    return read;
  }
  read.text.resize(static_cast<std::size_t>(written));
  if (::read(out.get(), read.text.data(), read.text.size()) != written) read.error = EIO;
  return read;
}

// The whole file behind an opened file, as the responder sends it: from the mapping
// where there is one, else read by offset.
std::string Contents(const OpenFiles::Opened& file) {
  const auto size = static_cast<std::size_t>(file.status.st_size);
  if (file.mapping && size <= file.mapping->bytes().size()) {
    return ReadInKernel(file.mapping->bytes().first(size)).text;
  }
  std::string text(size, '\0');
  const ssize_t n = ::pread(file.fd->get(), text.data(), text.size(), 0);
  text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return text;
}

TEST(OpenFiles, AnUnchangedFileIsServedFromTheKeptDescriptor) {
  const TempDir dir;
  const std::string path = (dir.path() / "app.js").string();
  Write(path, "first");
  OpenFiles files;
  const OpenFiles::Opened first = files.Begin().Open(path, kFlags);
  ASSERT_EQ(first.error, 0);
  const OpenFiles::Opened again = files.Begin().Open(path, kFlags);
  ASSERT_EQ(again.error, 0);
  EXPECT_EQ(again.fd, first.fd) << "the same file was opened once more";
  EXPECT_EQ(Contents(again), "first");
}

// A small file is mapped, and its mapping shows writes made since; a file cut short
// behind the mapping fails the kernel's read of the lost pages instead of raising
// SIGBUS, which reading them in user space would.
TEST(OpenFiles, ASmallFileIsMappedAndItsMappingIsSafeToSendWhenCutShort) {
  const TempDir dir;
  const fs::path path = dir.path() / "index.html";
  const std::string page(OpenFiles::kMapped, 'a');
  Write(path, page);
  OpenFiles files;
  const OpenFiles::Opened file = files.Begin().Open(path.string(), kFlags);
  ASSERT_EQ(file.error, 0);
  ASSERT_TRUE(file.mapping) << "a small file was not mapped";
  const std::span<const char> mapped = file.mapping->bytes().first(page.size());

  Write(path, std::string(page.size(), 'b'));  // truncated, then written again
  EXPECT_EQ(ReadInKernel(mapped).text, std::string(page.size(), 'b'));

  fs::resize_file(path, 0);
  EXPECT_EQ(ReadInKernel(mapped).error, EFAULT);

  Write(dir.path() / "large.js", std::string(OpenFiles::kMapped + 1, 'c'));
  EXPECT_FALSE(files.Begin().Open((dir.path() / "large.js").string(), kFlags).mapping)
      << "a file larger than a mapping was mapped";
}

// How often a path was opened before the change: once it is opened and kept, and from
// the second time on its kept descriptor is handed out.
constexpr int kOpensBefore[] = {1, 2};

// Each change to the served file shows on the next Open, as without the cache.
TEST(OpenFiles, ChangesShowAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> change;
    int error;             // what the next Open reports
    const char* contents;  // what it reads when it opens the file
  };
  const Case cases[] = {
      {"rewritten in place, same size",
       [](const fs::path&, const fs::path& f) { Write(f, "FIRST"); }, 0, "FIRST"},
      {"rewritten in place, longer",
       [](const fs::path&, const fs::path& f) { Write(f, "first and more"); }, 0, "first and more"},
      {"truncated", [](const fs::path&, const fs::path& f) { fs::resize_file(f, 2); }, 0, "fi"},
      {"replaced by another file",
       [](const fs::path& d, const fs::path& f) {
         Write(d / "new", "other");
         fs::rename(d / "new", f);
       },
       0, "other"},
      {"replaced by a link to another file",
       [](const fs::path&, const fs::path& f) {
         Write(f.parent_path() / "target", "linked");
         fs::remove(f);
         fs::create_symlink("target", f);
       },
       0, "linked"},
      {"removed", [](const fs::path&, const fs::path& f) { fs::remove(f); }, ENOENT, nullptr},
      {"its directory renamed",
       [](const fs::path& d, const fs::path&) { fs::rename(d / "sub", d / "moved"); }, ENOENT,
       nullptr},
      {"its directory replaced by another",
       [](const fs::path& d, const fs::path&) {
         fs::rename(d / "sub", d / "old");
         fs::create_directory(d / "sub");
         Write(d / "sub" / "app.js", "new tree");
       },
       0, "new tree"},
      {"its directory replaced by a file",
       [](const fs::path& d, const fs::path&) {
         fs::remove_all(d / "sub");
         Write(d / "sub", "x");
       },
       ENOTDIR, nullptr},
  };
  for (const int opens : kOpensBefore) {
    for (const Case& c : cases) {
      const TempDir dir;
      fs::create_directory(dir.path() / "sub");
      const fs::path file = dir.path() / "sub" / "app.js";
      Write(file, "first");
      OpenFiles files;
      for (int i = 0; i < opens; ++i) {
        ASSERT_EQ(files.Begin().Open(file.string(), kFlags).error, 0) << c.name;
      }

      c.change(dir.path(), file);
      const OpenFiles::Opened next = files.Begin().Open(file.string(), kFlags);
      EXPECT_EQ(next.error, c.error) << c.name << ", opened " << opens << " times before";
      if (c.contents != nullptr && next.error == 0) {
        EXPECT_EQ(Contents(next), c.contents) << c.name << ", opened " << opens << " times before";
        EXPECT_EQ(next.status.st_size, static_cast<off_t>(std::string(c.contents).size()))
            << c.name;
      }
    }
  }
}

// A path that named no file, asked for again and again as the single-page fallback
// asks, names the file as soon as one is made there.
TEST(OpenFiles, AMissingPathShowsTheFileMadeThere) {
  struct Case {
    const char* name;
    const char* path;  // below the directory
    std::function<void(const fs::path& dir)> make;
  };
  const Case cases[] = {
      {"the file made", "users", [](const fs::path& d) { Write(d / "users", "made"); }},
      {"its directory and the file made", "users/7",
       [](const fs::path& d) {
         fs::create_directory(d / "users");
         Write(d / "users" / "7", "made");
       }},
      {"a file renamed onto it", "users",
       [](const fs::path& d) {
         Write(d / "new", "made");
         fs::rename(d / "new", d / "users");
       }},
  };
  for (const int opens : kOpensBefore) {
    for (const Case& c : cases) {
      const TempDir dir;
      const std::string path = (dir.path() / c.path).string();
      OpenFiles files;
      for (int i = 0; i < opens; ++i)
        ASSERT_EQ(files.Begin().Open(path, kFlags).error, ENOENT) << c.name;

      c.make(dir.path());
      const OpenFiles::Opened next = files.Begin().Open(path, kFlags);
      ASSERT_EQ(next.error, 0) << c.name << ", asked " << opens << " times before";
      EXPECT_EQ(Contents(next), "made") << c.name;
    }
  }
}

// A change behind a link on the way, or at the path's end, shows at once.
TEST(OpenFiles, ChangesBehindALinkShowAtOnce) {
  const TempDir dir;
  fs::create_directory(dir.path() / "real");
  Write(dir.path() / "real" / "app.js", "first");
  fs::create_directory_symlink("real", dir.path() / "linked");
  fs::create_symlink("real/app.js", dir.path() / "app.js");
  OpenFiles files;
  for (const fs::path& path : {dir.path() / "linked" / "app.js", dir.path() / "app.js"}) {
    Write(dir.path() / "real" / "app.js", "first");
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Contents(files.Begin().Open(path.string(), kFlags)), "first");
    Write(dir.path() / "real" / "app.js", "again");
    EXPECT_EQ(Contents(files.Begin().Open(path.string(), kFlags)), "again") << path;
  }
}

// A change beside a kept file leaves it to be checked by its path again; a change to
// it after that shows as at first. So does a file made behind a link on the way.
TEST(OpenFiles, ChangesShowAfterAnEarlierChangeAndBehindLinks) {
  const TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink("real", dir.path() / "linked");
  const fs::path file = dir.path() / "app.js";
  Write(file, "first");
  OpenFiles files;
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Contents(files.Begin().Open(file.string(), kFlags)), "first");
  Write(dir.path() / "beside.js", "x");
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Contents(files.Begin().Open(file.string(), kFlags)), "first");
  Write(dir.path() / "new", "second");
  fs::rename(dir.path() / "new", file);
  EXPECT_EQ(Contents(files.Begin().Open(file.string(), kFlags)), "second");

  const fs::path behind = dir.path() / "linked" / "users";
  for (int i = 0; i < 2; ++i) ASSERT_EQ(files.Begin().Open(behind.string(), kFlags).error, ENOENT);
  Write(dir.path() / "real" / "users", "made");
  const OpenFiles::Opened made = files.Begin().Open(behind.string(), kFlags);
  ASSERT_EQ(made.error, 0);
  EXPECT_EQ(Contents(made), "made");
}

// A path that names no file fails with the errno that open itself gives, each time.
TEST(OpenFiles, APathThatNamesNoFileFailsAsOpenDoes) {
  const TempDir dir;
  Write(dir.path() / "file", "x");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  fs::create_symlink("loop", dir.path() / "loop");
  const std::string paths[] = {
      (dir.path() / "missing").string(),        (dir.path() / "missing" / "child").string(),
      (dir.path() / "file" / "child").string(), (dir.path() / "dangling").string(),
      (dir.path() / "loop").string(),           (dir.path() / std::string(300, 'n')).string(),
  };
  OpenFiles files;
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), kFlags);
    const int expected = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    ASSERT_NE(expected, 0) << path;
    EXPECT_EQ(files.Begin().Open(path, kFlags).error, expected) << path;
    EXPECT_EQ(files.Begin().Open(path, kFlags).error, expected) << path << ", asked again";
  }
}

TEST(OpenFiles, AFileMadeUnreadableIsRefusedAsByOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const TempDir dir;
  const fs::path file = dir.path() / "secret.txt";
  Write(file, "x");
  OpenFiles files;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(files.Begin().Open(file.string(), kFlags).error, 0);
  fs::permissions(file, fs::perms::none);
  EXPECT_EQ(files.Begin().Open(file.string(), kFlags).error, EACCES);
}

TEST(OpenFiles, DirectoriesAreOpenedEachTimeAndOwnedByTheCaller) {
  const TempDir dir;
  OpenFiles files;
  const OpenFiles::Opened first = files.Begin().Open(dir.path().string(), kFlags);
  ASSERT_EQ(first.error, 0);
  EXPECT_TRUE(S_ISDIR(first.status.st_mode));
  EXPECT_EQ(first.fd.use_count(), 1) << "a directory was kept";
  const OpenFiles::Opened second = files.Begin().Open(dir.path().string(), kFlags);
  EXPECT_NE(second.fd, first.fd);
}

// More files than it keeps: the oldest make room, and every one still reads right.
TEST(OpenFiles, KeepsAtMostItsNumberOfFiles) {
  const TempDir dir;
  OpenFiles files;
  const std::size_t count = OpenFiles::kKept + 4;
  for (std::size_t i = 0; i < count; ++i) Write(dir.path() / std::to_string(i), std::to_string(i));
  const auto open = [&](std::size_t i) {
    return files.Begin().Open((dir.path() / std::to_string(i)).string(), kFlags);
  };

  const OpenFiles::Opened oldest = open(0);
  OpenFiles::Opened newest;
  for (std::size_t i = 1; i < count; ++i) {
    newest = open(i);
    ASSERT_EQ(newest.error, 0);
    EXPECT_EQ(Contents(newest), std::to_string(i));
  }
  EXPECT_EQ(open(count - 1).fd, newest.fd) << "the newest file is kept";
  const OpenFiles::Opened reopened = open(0);
  EXPECT_NE(reopened.fd, oldest.fd) << "the oldest file is still kept";
  EXPECT_EQ(Contents(reopened), "0");
}

}  // namespace
}  // namespace platform::http::fileserver
