#include "platform/http/fileserver/change_watch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::http::fileserver {
namespace {

// Entries made, removed or renamed, and the directory's own permissions, move and
// removal. IN_ATTRIB on a directory also reports status changes of its entries.
constexpr std::uint32_t kDirectoryMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Writes and truncation, status changes (mode, owner, times, link count), its own
// move and removal.
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change passes through this kernel, so that inotify hears
// of it. Network and FUSE file systems are changed from elsewhere unheard.
bool Trusted(decltype(statfs::f_type) type) {
  // ext2 and ext3 share ext4's number.
  switch (static_cast<unsigned long>(type)) {  // NOLINT(google-runtime-int): f_type's own type
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:  // changes made through the overlay, as a container makes them
      return true;
    default:
      return false;
  }
}

// No empty, "." or ".." element and no trailing "/": each prefix names one directory
// on the way, as path resolution walks it.
bool Plain(std::string_view path) {
  if (path.empty() || path.back() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t begin = path.front() == '/' ? 1 : 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    if (element.empty() || element == "." || element == "..") return false;
    begin = end + 1;
  }
  return true;
}

// The inotify instances this process holds open.
std::atomic<int> open_instances{0};

}  // namespace

ChangeWatch::~ChangeWatch() { Close(); }

ChangeWatch::Reach ChangeWatch::Watch(std::string_view path) {
  if (!Plain(path) || !Ready()) return Reach::kUnwatched;
  Reach reach = WatchDirectory(path.front() == '/' ? "/" : ".");
  for (std::size_t slash = path.find('/', 1);
       reach == Reach::kWatched && slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    reach = WatchDirectory(path.substr(0, slash));
  }
  if (reach != Reach::kWatched) return reach;
  // As it is: a link's own entry, which the caller's lstat then tells apart.
  if (Add(std::string(path), kFileMask | IN_DONT_FOLLOW)) return Reach::kWatched;
  return errno == ENOENT ? Reach::kMissing : Reach::kUnwatched;
}

bool ChangeWatch::Quiet() {
  if (!fd_.valid()) return false;
  int pending = 0;
  if (::ioctl(fd_.get(), FIONREAD, &pending) != 0) {
    StartAfresh();
    return false;
  }
  if (pending == 0) return true;
  DropEvents();
  return false;
}

void ChangeWatch::DropEvents() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      StartAfresh();
      return;
    }
    if (got <= 0) break;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      // A watch whose file is gone, or that was dropped, is retired by the kernel.
      if ((event.mask & IN_IGNORED) != 0 && watches_ > 0) --watches_;
      at += sizeof event + event.len;
    }
  }
  // A directory on the way may have been replaced: its path is watched anew.
  ForgetLooks();
}

void ChangeWatch::ForgetLooks() {
  directories_.clear();
  ++generation_;
}

void ChangeWatch::Close() {
  if (!fd_.valid()) return;
  fd_.Reset();
  open_instances.fetch_sub(1, std::memory_order_relaxed);
}

void ChangeWatch::StartAfresh() {
  Close();
  watches_ = 0;
  highest_watch_ = 0;
  ForgetLooks();
}

bool ChangeWatch::Ready() {
  if (refused_) return false;
  if (watches_ >= kMaxWatches || directories_.size() >= kMaxWatches) StartAfresh();
  if (fd_.valid()) return true;
  if (open_instances.fetch_add(1, std::memory_order_relaxed) >= kMaxInstances) {
    open_instances.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  fd_ = posix::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) {
    open_instances.fetch_sub(1, std::memory_order_relaxed);
    refused_ = true;
  }
  return !refused_;
}

bool ChangeWatch::Add(const std::string& path, std::uint32_t mask) {
  // IN_MASK_ADD: a watch on the same inode never loses what it asked for before.
  const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), mask | IN_MASK_ADD);
  if (watch < 0) return false;
  if (watch > highest_watch_) {
    highest_watch_ = watch;
    ++watches_;
  }
  return true;
}

ChangeWatch::Reach ChangeWatch::WatchDirectory(std::string_view path) {
  // Most calls find the directory known: a path with a link or on an untrusted file
  // system on its way asks on every request, and must cost no allocation for it.
  const auto known = std::find_if(directories_.begin(), directories_.end(),
                                  [&](const Directory& d) { return d.path == path; });
  if (known != directories_.end()) return known->watched ? Reach::kWatched : Reach::kUnwatched;

  std::string owned(path);
  // A link, followed, would watch the target but not the way to it.
  if (!Add(owned, kDirectoryMask | IN_ONLYDIR | IN_DONT_FOLLOW)) {
    // A directory not there is not remembered: making it is an event of its parent.
    if (errno == ENOENT) return Reach::kMissing;
    directories_.push_back({std::move(owned), false});
    return Reach::kUnwatched;
  }
  struct statfs system {};
  const bool trusted = ::statfs(owned.c_str(), &system) == 0 && Trusted(system.f_type);
  directories_.push_back({std::move(owned), trusted});
  return trusted ? Reach::kWatched : Reach::kUnwatched;
}

}  // namespace platform::http::fileserver
