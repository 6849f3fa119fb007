#include "platform/http/fileserver/namespace_watch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/http/fileserver/testkit/temp_dir.h"

namespace platform::http::fileserver {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::Write;

// A tree with a file two directories down, and a directory beside it that no path leads
// through. It is the working directory while it lives, and its paths are relative, so
// that the directories above it, which others change, are not watched.
class Tree {
 public:
  Tree() : before_(fs::current_path()) {
    fs::current_path(dir_.path());
    fs::create_directories(fs::path("a") / "b");
    Write(file, "x");
    fs::create_directory(outside);
    Write(outside / "other.js", "y");
  }
  ~Tree() { fs::current_path(before_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path file = fs::path("a") / "b" / "app.js";
  const fs::path outside = "outside";

 private:
  fs::path before_;
  TempDir dir_;
};

// Every change that may alter what a path on the way names is reported, once.
TEST(NamespaceWatch, ReportsEveryChangeOnTheWay) {
  struct Case {
    const char* name;
    std::function<void(const Tree& tree)> change;
  };
  const Case cases[] = {
      {"a file made beside it", [](const Tree& t) { Write(t.file.parent_path() / "new", "n"); }},
      {"the file removed", [](const Tree& t) { fs::remove(t.file); }},
      {"another file renamed onto it",
       [](const Tree& t) { fs::rename(t.outside / "other.js", t.file); }},
      {"the file renamed away", [](const Tree& t) { fs::rename(t.file, t.outside / "moved"); }},
      {"a hard link made beside it",
       [](const Tree& t) { fs::create_hard_link(t.file, t.file.parent_path() / "linked"); }},
      {"the file's mode changed",
       [](const Tree& t) { fs::permissions(t.file, fs::perms::owner_read); }},
      {"a directory on the way renamed", [](const Tree&) { fs::rename("a", "renamed"); }},
      {"a directory on the way replaced by a link",
       [](const Tree& t) {
         fs::rename(fs::path("a") / "b", t.outside / "b");
         fs::create_directory_symlink(fs::path("..") / t.outside / "b", fs::path("a") / "b");
       }},
      {"a directory on the way closed", [](const Tree&) { fs::permissions("a", fs::perms::none); }},
  };
  for (const Case& c : cases) {
    const Tree tree;
    NamespaceWatch watch;
    ASSERT_TRUE(watch.WatchWayTo(tree.file.string())) << c.name;
    EXPECT_FALSE(watch.Changed()) << c.name << ": nothing changed yet";

    c.change(tree);
    EXPECT_TRUE(watch.Changed()) << c.name;
    EXPECT_FALSE(watch.Changed()) << c.name << ": reported twice";
    std::error_code ignored;  // so that the tree can be removed
    fs::permissions(fs::path("a"), fs::perms::owner_all, ignored);
  }
}

// After a change every directory on the way is watched again, so that one put in the
// place of a watched one is watched too.
TEST(NamespaceWatch, WatchesADirectoryPutInThePlaceOfAWatchedOne) {
  const Tree tree;
  const fs::path b = tree.file.parent_path();
  NamespaceWatch watch;
  ASSERT_TRUE(watch.WatchWayTo(tree.file.string()));
  fs::rename(b, tree.outside / "old-b");
  fs::create_directory(b);
  ASSERT_TRUE(watch.Changed());

  ASSERT_TRUE(watch.WatchWayTo(tree.file.string()));
  EXPECT_FALSE(watch.Changed());
  Write(tree.file, "made in the new directory");
  EXPECT_TRUE(watch.Changed()) << "the new directory is not watched";
}

// Changes away from the way are no concern of the watch, beyond the directories it
// watches: what it reports is what a path on the way may have met.
TEST(NamespaceWatch, VouchesOnlyForAWayItCanWatch) {
  const Tree tree;
  fs::create_directory_symlink(tree.file.parent_path(), fs::path("linked"));
  struct Case {
    const char* name;
    fs::path path;
    bool vouched;
  };
  const Case cases[] = {
      {"a file two directories down", tree.file, true},
      {"a path below a missing directory", fs::path("missing") / "deeper" / "x", true},
      {"a path below a file", tree.file / "child", true},
      {"a path through a linked directory", fs::path("linked") / "app.js", false},
  };
  for (const Case& c : cases) {
    NamespaceWatch watch;
    EXPECT_EQ(watch.WatchWayTo(c.path.string()), c.vouched) << c.name;
    EXPECT_EQ(watch.WatchWayTo(c.path.string()), c.vouched) << c.name << ", asked again";
  }
}

// A change below a missing directory: made with the directory, whose parent reports it.
TEST(NamespaceWatch, ReportsAMissingDirectoryMadeOnTheWay) {
  const Tree tree;
  const fs::path missing = fs::path("missing");
  NamespaceWatch watch;
  ASSERT_TRUE(watch.WatchWayTo((missing / "x").string()));
  fs::create_directory(missing);
  EXPECT_TRUE(watch.Changed());
}

}  // namespace
}  // namespace platform::http::fileserver
