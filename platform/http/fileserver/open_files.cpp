#include "platform/http/fileserver/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace platform::http::fileserver {
namespace {

bool SameFile(const struct stat& now, dev_t device, ino_t inode, const struct timespec& changed) {
  return S_ISREG(now.st_mode) && now.st_dev == device && now.st_ino == inode &&
         now.st_ctim.tv_sec == changed.tv_sec && now.st_ctim.tv_nsec == changed.tv_nsec;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void OpenFiles::KeepBytes(Kept& kept, const struct stat& status) {
  if (kept.bytes || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kKeptBytes) {
    return;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (status.st_ctim.tv_sec + kSettledSeconds >= now.tv_sec) return;  // changed lately

  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n =
        ::pread(kept.fd->get(), bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
  // The bytes belong to the status only if the file did not change while they were read.
  struct stat after {};
  if (::fstat(kept.fd->get(), &after) != 0 || after.st_size != status.st_size ||
      !SameTime(after.st_ctim, status.st_ctim)) {
    return;
  }
  kept.bytes = std::move(bytes);
}

OpenFiles& OpenFiles::ForThisThread() {
  thread_local OpenFiles files;
  return files;
}

OpenFiles::Opened OpenFiles::Open(const std::string& path, int flags) {
  Opened out;
  Kept* kept = nullptr;
  for (Kept& candidate : kept_) {
    if (candidate.fd && candidate.path == path) {
      kept = &candidate;
      break;
    }
  }

  // The path is looked at with stat first, whether a file is kept for it or not: stat
  // fails where open would, with the same errno, and a failed stat costs the kernel
  // less than a failed open, which the single-page fallback meets on every route.
  if (::stat(path.c_str(), &out.status) != 0) {
    out.error = errno;
    if (kept != nullptr) *kept = Kept{};
    return out;
  }
  if (kept != nullptr && SameFile(out.status, kept->device, kept->inode, kept->changed)) {
    KeepBytes(*kept, out.status);
    out.fd = kept->fd;
    out.bytes = kept->bytes;
    return out;
  }

  // Another file by now, or one not kept: open the path as it is.
  if (kept != nullptr) *kept = Kept{};
  posix::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid() || ::fstat(fd.get(), &out.status) != 0) {
    out.error = errno;
    return out;
  }
  out.fd = std::make_shared<posix::UniqueFd>(std::move(fd));
  if (S_ISREG(out.status.st_mode)) {
    // A file that replaced a kept one takes its slot; a new one the oldest.
    Kept& slot = kept != nullptr ? *kept : kept_[next_];
    if (kept == nullptr) next_ = (next_ + 1) % kKept;
    slot = Kept{path, out.fd, out.status.st_dev, out.status.st_ino, out.status.st_ctim, {}};
    KeepBytes(slot, out.status);
    out.bytes = slot.bytes;
  }
  return out;
}

}  // namespace platform::http::fileserver
