#include "platform/http/fileserver/open_files.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace platform::http::fileserver {
namespace {

bool SameFile(const struct stat& now, dev_t device, ino_t inode, const struct timespec& changed) {
  return S_ISREG(now.st_mode) && now.st_dev == device && now.st_ino == inode &&
         now.st_ctim.tv_sec == changed.tv_sec && now.st_ctim.tv_nsec == changed.tv_nsec;
}

}  // namespace

OpenFiles& OpenFiles::ForThisThread() {
  thread_local OpenFiles files;
  return files;
}

OpenFiles::Opened OpenFiles::Open(const std::string& path, int flags) {
  Opened out;
  std::size_t slot = next_;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    Kept& kept = kept_[i];
    if (!kept.fd || kept.path != path) continue;
    if (::stat(path.c_str(), &out.status) == 0 &&
        SameFile(out.status, kept.device, kept.inode, kept.changed)) {
      out.fd = kept.fd;
      return out;
    }
    kept = Kept{};  // another file, or none, by now: open the path as it is
    slot = i;
    break;
  }

  posix::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid() || ::fstat(fd.get(), &out.status) != 0) {
    out.error = errno;
    return out;
  }
  out.fd = std::make_shared<posix::UniqueFd>(std::move(fd));
  if (S_ISREG(out.status.st_mode)) {
    kept_[slot] = Kept{path, out.fd, out.status.st_dev, out.status.st_ino, out.status.st_ctim};
    if (slot == next_) next_ = (next_ + 1) % kKept;
  }
  return out;
}

}  // namespace platform::http::fileserver
