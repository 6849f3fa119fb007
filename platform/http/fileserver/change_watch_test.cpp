/*
 * Runs ChangeWatch against real files and real inotify events in a temporary directory, and skips
 * each test where that directory is not on a local file system. Files are made before Watch is
 * called, since making one under a watched directory is itself an event; only then is something
 * changed, and Quiet and generation asked what was noticed. The last two tests run into the
 * limits: watches in one instance, and open instances in the process, a count that all ChangeWatch
 * objects share.
 */
#include "platform/http/fileserver/change_watch.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/fileserver/testkit/temp_dir.h"

namespace platform::http::fileserver {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::Write;
using Reach = ChangeWatch::Reach;

// Moves into a directory for the test's relative paths, and back at the end.
class InDirectory {
 public:
  // `before_` is read in the initialiser, ahead of the move in the body. Declare this after the
  // TempDir: destruction in reverse order then leaves the directory before `dir` is destroyed.
  explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path before_;
};

// The watch trusts only file systems that every change passes through; a temporary
// directory elsewhere leaves nothing to test.
bool OnALocalFileSystem(const fs::path& dir) {
  struct statfs system {};
  if (::statfs(dir.c_str(), &system) != 0) return false;
  const auto type = static_cast<unsigned long>(system.f_type);  // NOLINT(google-runtime-int)
  return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == XFS_SUPER_MAGIC ||
         type == BTRFS_SUPER_MAGIC || type == OVERLAYFS_SUPER_MAGIC;
}

TEST(ChangeWatch, TellsWhatItCanVouchFor) {
  const TempDir dir;
  if (!OnALocalFileSystem(dir.path())) GTEST_SKIP() << "the temporary directory is not local";
  fs::create_directories(dir.path() / "public" / "assets");
  Write(dir.path() / "public" / "assets" / "app.js", "x");
  fs::create_directory_symlink("public/assets", dir.path() / "linked");
  fs::create_symlink("assets/app.js", dir.path() / "public" / "app.js");
  const struct {
    std::string path;
    Reach reach;
  } cases[] = {
      {"public/assets/app.js", Reach::kWatched},
      {"public/app.js", Reach::kWatched},  // the link's own entry: lstat tells the rest
      {"public/missing", Reach::kMissing},
      {"public/missing/deeper/still", Reach::kMissing},
      {"linked/app.js", Reach::kUnwatched},  // a link on the way
      {"public/assets/app.js/child", Reach::kUnwatched},
      {"public//assets/app.js", Reach::kUnwatched},
      {"public/./assets/app.js", Reach::kUnwatched},
      {"public/assets/../assets/app.js", Reach::kUnwatched},
      {"public/assets/", Reach::kUnwatched},
      {"", Reach::kUnwatched},
  };
  // Relative paths walk from the working directory, as the server's do.
  const InDirectory in(dir.path());
  ChangeWatch watch;
  // One watch takes all the cases, so later ones find "." and "public" already known.
  // "public/missing/deeper/still" stops at "public/missing" with ENOENT, hence kMissing; for
  // "public/assets/app.js/child" the file is asked for as a directory, which fails with another
  // error, hence kUnwatched. The last five are turned down by their text alone, before the kernel
  // is asked.
  for (const auto& c : cases) EXPECT_EQ(watch.Watch(c.path), c.reach) << c.path;
  EXPECT_TRUE(watch.Quiet()) << "looking is no change";
}

// Every kind of change on a watched path is heard by the next Quiet, which then starts
// afresh; a change elsewhere is not.
TEST(ChangeWatch, HearsEveryChangeOnTheWay) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> change;
    bool heard;
  };
  const Case cases[] = {
      {"the file written", [](const fs::path& r) { Write(r / "public/sub/app.js", "y"); }, true},
      {"the file truncated", [](const fs::path& r) { fs::resize_file(r / "public/sub/app.js", 0); },
       true},
      {"the file's mode changed",
       [](const fs::path& r) { fs::permissions(r / "public/sub/app.js", fs::perms::owner_read); },
       true},
      {"the file's times set",
       [](const fs::path& r) {
         fs::last_write_time(r / "public/sub/app.js", fs::file_time_type::clock::now());
       },
       true},
      {"a second name linked to the file",
       [](const fs::path& r) { fs::create_hard_link(r / "public/sub/app.js", r / "elsewhere"); },
       true},
      {"the file replaced",
       [](const fs::path& r) {
         // Making "new" is already an event in the watched "public/sub", and the rename adds more.
         // All are pending together, and one Quiet must drop the lot, or the second Quiet below
         // would still find some.
         Write(r / "public/sub/new", "z");
         fs::rename(r / "public/sub/new", r / "public/sub/app.js");
       },
       true},
      {"the file removed", [](const fs::path& r) { fs::remove(r / "public/sub/app.js"); }, true},
      {"the missing file made", [](const fs::path& r) { Write(r / "public/sub/missing", "m"); },
       true},
      {"its directory renamed",
       [](const fs::path& r) { fs::rename(r / "public/sub", r / "public/moved"); }, true},
      {"its directory's mode changed",
       [](const fs::path& r) { fs::permissions(r / "public/sub", fs::perms::owner_all); }, true},
      {"the top directory replaced",
       [](const fs::path& r) {
         fs::rename(r / "public", r / "old");
         fs::create_directory(r / "public");
       },
       true},
      {"a file beside the top directory made", [](const fs::path& r) { Write(r / "other", "o"); },
       true},
      {"a file outside written", [](const fs::path& r) { Write(r / "outside/file", "o"); }, false},
      {"the file read",
       [](const fs::path& r) {
         std::string text;
         std::ifstream(r / "public/sub/app.js") >> text;
       },
       false},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    if (!OnALocalFileSystem(dir.path())) GTEST_SKIP() << "the temporary directory is not local";
    fs::create_directories(dir.path() / "public" / "sub");
    fs::create_directories(dir.path() / "outside");
    Write(dir.path() / "public/sub/app.js", "x");
    Write(dir.path() / "outside/file", "x");
    const InDirectory in(dir.path());
    ChangeWatch watch;
    ASSERT_EQ(watch.Watch("public/sub/app.js"), Reach::kWatched) << c.name;
    ASSERT_EQ(watch.Watch("public/sub/missing"), Reach::kMissing) << c.name;
    // Everything so far was made before Watch, so nothing may be pending here; a leftover event
    // would make even the unheard cases look heard.
    ASSERT_TRUE(watch.Quiet()) << c.name;
    const std::uint64_t generation = watch.generation();

    c.change(dir.path());
    // Quiet empties the queue when it finds events, so its first answer is the one that tells
    // about the change. The generation is compared only afterwards, because it is Quiet that moves
    // it, not the change itself.
    EXPECT_EQ(!watch.Quiet(), c.heard) << c.name;
    EXPECT_EQ(watch.generation() != generation, c.heard) << c.name;
    // The events were dropped: until the next change, the new generation holds.
    const std::uint64_t after = watch.generation();
    EXPECT_TRUE(watch.Quiet()) << c.name << ": still unquiet after the change was heard";
    EXPECT_EQ(watch.generation(), after) << c.name;
  }
}

TEST(ChangeWatch, StartsAfreshPastItsNumberOfWatches) {
  const TempDir dir;
  if (!OnALocalFileSystem(dir.path())) GTEST_SKIP() << "the temporary directory is not local";
  for (std::size_t i = 0; i <= ChangeWatch::kMaxWatches; ++i) {
    Write(dir.path() / std::to_string(i), "x");
  }
  const InDirectory in(dir.path());
  ChangeWatch watch;
  const std::uint64_t first = watch.generation();
  for (std::size_t i = 0; i <= ChangeWatch::kMaxWatches; ++i) {
    ASSERT_EQ(watch.Watch(std::to_string(i)), Reach::kWatched) << i;
  }
  // The working directory takes one watch, so file i brings the count to i + 2, and file 254 to
  // 256. The call for file 255 finds the limit reached, opens a new instance and moves the
  // generation from 1 to 2, though no file changed.
  EXPECT_NE(watch.generation(), first) << "every file stayed watched";
  EXPECT_TRUE(watch.Quiet());
}

// The kernel's instances are few and shared by all of a user's programs: the process
// takes at most its share, and one given back may be taken again.
TEST(ChangeWatch, HoldsAtMostItsNumberOfInstances) {
  const TempDir dir;
  if (!OnALocalFileSystem(dir.path())) GTEST_SKIP() << "the temporary directory is not local";
  Write(dir.path() / "file", "x");
  const std::string path = (dir.path() / "file").string();
  std::vector<std::unique_ptr<ChangeWatch>> watches;
  // Constructing a ChangeWatch opens nothing; its first Watch does. With a limit of 32, the 33rd
  // object is refused and ends the loop as the last element, and the bound leaves room for just
  // that one extra.
  while (watches.size() <= static_cast<std::size_t>(ChangeWatch::kMaxInstances)) {
    watches.push_back(std::make_unique<ChangeWatch>());
    if (watches.back()->Watch(path) != Reach::kWatched) break;
  }
  ASSERT_EQ(watches.back()->Watch(path), Reach::kUnwatched) << "no instance was refused";
  // At most, not equal: the kernel's own limit for the user may refuse an instance before the
  // process holds 32.
  EXPECT_LE(watches.size() - 1, static_cast<std::size_t>(ChangeWatch::kMaxInstances));

  watches.front().reset();
  // A new object asks, since one that the kernel itself refused remembers that and does not ask
  // again.
  ChangeWatch again;
  EXPECT_EQ(again.Watch(path), Reach::kWatched) << "the instance given back";
}

}  // namespace
}  // namespace platform::http::fileserver
