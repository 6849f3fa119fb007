#include "platform/http/fileserver/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform::http::fileserver {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

OpenFiles::Opened Failed(int error) { return {nullptr, nullptr, {}, error}; }

}  // namespace

OpenFiles::Lookup OpenFiles::Begin() {
  if (watch_.Changed()) {
    // Nothing a path named is vouched for any more: a file kept is checked by a stat
    // of its path again, and what named nothing is forgotten.
    for (Kept& kept : kept_) {
      if (kept.fd) {
        kept.watched = false;
      } else {
        kept = Kept{};
      }
    }
  }
  return Lookup(*this);
}

OpenFiles::Kept* OpenFiles::Find(const std::string& path) {
  for (Kept& candidate : kept_) {
    if ((candidate.fd || candidate.error != 0) && candidate.path == path) return &candidate;
  }
  return nullptr;
}

OpenFiles::Opened OpenFiles::Open(const std::string& path, int flags) {
  Kept* kept = Find(path);
  if (kept != nullptr && kept->watched) {
    if (!kept->fd) return Failed(kept->error);
    Opened out{kept->fd, kept->mapping, {}, 0};
    if (::fstat(kept->fd->get(), &out.status) == 0 && SameTime(out.status.st_ctim, kept->changed)) {
      return out;
    }
  } else if (kept != nullptr) {
    // Watched first, so that a change after the stat is reported. A path that ends in
    // a link is followed, and never vouched for; any other must name the file itself.
    const bool watched = !kept->ends_in_link && watch_.WatchWayTo(path);
    Opened out{kept->fd, kept->mapping, {}, 0};
    const int stated =
        kept->ends_in_link ? ::stat(path.c_str(), &out.status) : ::lstat(path.c_str(), &out.status);
    if (stated == 0 && S_ISREG(out.status.st_mode) && out.status.st_dev == kept->device &&
        out.status.st_ino == kept->inode && SameTime(out.status.st_ctim, kept->changed)) {
      kept->watched = watched;
      return out;
    }
  }
  return OpenAnew(path, flags, kept);
}

// Another file by now, or one not kept: open the path as it is, and answer with what
// the descriptor itself tells.
OpenFiles::Opened OpenFiles::OpenAnew(const std::string& path, int flags, Kept* kept) {
  if (kept != nullptr) *kept = Kept{};
  // The watch vouches for the directories on the way; a link at the path's end would
  // lead past them, so it is followed only by an open that is not kept as watched.
  bool watched = watch_.WatchWayTo(path);
  posix::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW));
  const bool ends_in_link = !fd.valid() && errno == ELOOP;
  if (ends_in_link) {
    watched = false;
    fd = posix::UniqueFd(::open(path.c_str(), flags));
  }
  Opened out;
  if (!fd.valid() || ::fstat(fd.get(), &out.status) != 0) {
    const int error = errno;
    if (watched && (error == ENOENT || error == ENOTDIR)) {
      Kept& slot = kept != nullptr ? *kept : kept_[std::exchange(next_, (next_ + 1) % kKept)];
      slot = Kept{.path = path, .fd = nullptr, .mapping = nullptr, .error = error, .watched = true};
    }
    return Failed(error);
  }
  out.fd = std::make_shared<posix::UniqueFd>(std::move(fd));
  if (S_ISREG(out.status.st_mode)) {
    if (static_cast<std::uint64_t>(out.status.st_size) <= kMapped) {
      // Where the file system cannot map, the bytes are read instead.
      if (auto mapping = posix::FileMapping::Of(out.fd->get(), kMapped)) {
        out.mapping = std::make_shared<const posix::FileMapping>(std::move(*mapping));
      }
    }
    // A file that replaced a kept one takes its slot; a new one the oldest.
    Kept& slot = kept != nullptr ? *kept : kept_[std::exchange(next_, (next_ + 1) % kKept)];
    slot = Kept{.path = path,
                .fd = out.fd,
                .mapping = out.mapping,
                .watched = watched,
                .ends_in_link = ends_in_link,
                .device = out.status.st_dev,
                .inode = out.status.st_ino,
                .changed = out.status.st_ctim};
  }
  return out;
}

}  // namespace platform::http::fileserver
