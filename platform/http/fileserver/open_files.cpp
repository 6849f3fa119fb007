#include "platform/http/fileserver/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::http::fileserver {

OpenFiles::Opened OpenFiles::Open(const std::string& path, int flags) {
  Opened out;
  if (::stat(path.c_str(), &out.status) != 0) {
    out.error = errno;
    return out;
  }
  Kept* kept = nullptr;
  for (Kept& candidate : kept_) {
    if (candidate.fd && candidate.path == path) {
      kept = &candidate;
      break;
    }
  }
  if (kept != nullptr && S_ISREG(out.status.st_mode) && out.status.st_dev == kept->device &&
      out.status.st_ino == kept->inode && out.status.st_ctim.tv_sec == kept->changed.tv_sec &&
      out.status.st_ctim.tv_nsec == kept->changed.tv_nsec) {
    out.fd = kept->fd;
    return out;
  }

  // Another file by now, or one not kept: open the path as it is, and answer with what
  // the descriptor itself tells.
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
    slot = Kept{path, out.fd, out.status.st_dev, out.status.st_ino, out.status.st_ctim};
  }
  return out;
}

}  // namespace platform::http::fileserver
