#include "platform/http/fileserver/namespace_watch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <array>
#include <cerrno>

namespace platform::http::fileserver {
namespace {

// A directory's own moves and removal, and the making, removal, renaming and attribute
// changes of its entries. Only a directory that is no link is watched.
constexpr std::uint32_t kChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::size_t kRemembered = 1024;
constexpr std::uint32_t kWatchMask = kChanges | IN_ONLYDIR | IN_DONT_FOLLOW;

// File systems changed only through this kernel, which reports every change to inotify.
bool IsLocal(const std::string& directory) {
  struct statfs status {};
  if (::statfs(directory.c_str(), &status) != 0) return false;
  switch (static_cast<unsigned long>(status.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

NamespaceWatch::NamespaceWatch() : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool NamespaceWatch::Changed() {
  if (!inotify_.valid()) return false;  // nothing was trusted
  int pending = 0;
  if (::ioctl(inotify_.get(), FIONREAD, &pending) != 0) {
    inotify_.Reset();  // trust nothing from now on
    ways_.clear();
    return true;
  }
  if (pending == 0) return false;
  // What changed does not matter, only that something did. Events that keep coming
  // while this reads are left for the next call.
  alignas(struct inotify_event) std::array<char, 4096> events;
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = ::read(inotify_.get(), events.data(), events.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) inotify_.Reset();
    break;
  }
  ways_.clear();
  return true;
}

bool NamespaceWatch::WatchWayTo(std::string_view path) {
  if (!inotify_.valid()) return false;
  const bool absolute = path.starts_with('/');
  // Each element but the last ends a directory on the way.
  std::size_t start = absolute ? 1 : 0;
  Way way = Look(absolute ? "/" : ".");
  while (way == Way::kDirectory) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) return true;
    const std::string_view element = path.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    way = Look(std::string(path.substr(0, slash)));
  }
  return way == Way::kEnds;
}

NamespaceWatch::Way NamespaceWatch::Look(const std::string& prefix) {
  const auto known = ways_.find(prefix);
  if (known != ways_.end()) return known->second;
  const Way way = Watch(prefix);
  // A memo only: paths that name nothing must not make it grow without end.
  if (ways_.size() >= kRemembered) ways_.clear();
  ways_.emplace(prefix, way);
  return way;
}

NamespaceWatch::Way NamespaceWatch::Watch(const std::string& prefix) {
  if (::inotify_add_watch(inotify_.get(), prefix.c_str(), kWatchMask) >= 0) {
    return IsLocal(prefix) ? Way::kDirectory : Way::kUnvouched;
  }
  // The way ends where nothing is, or at a file that is no directory: the watch of the
  // directory before reports a change there. A link, or a failure, is not vouched for.
  struct stat status {};
  if (::lstat(prefix.c_str(), &status) != 0) return errno == ENOENT ? Way::kEnds : Way::kUnvouched;
  return S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode) ? Way::kUnvouched : Way::kEnds;
}

}  // namespace platform::http::fileserver
