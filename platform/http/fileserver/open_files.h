// OpenFiles: descriptors of the regular files an event loop served lately, kept open so
// that serving the same file again costs a stat of its path instead of open, fstat and
// close, which made a small file's answer markedly dearer.
//
//   OpenFiles files;  // one per event loop, made with the loop's handler
//   OpenFiles::Opened file = files.Open(path, O_RDONLY | O_CLOEXEC);
//   if (file.error != 0) return Fail(file.error);
//   ::pread(file.fd->get(), ...);  // never read() or lseek(): others share the offset
//
// Every Open stats the path, so that it answers for the path as it is at that moment
// and fails exactly where open would. A kept descriptor is handed out only when the
// stat names the same file by device and inode (the kept descriptor holds that inode,
// so its number cannot pass to another file meanwhile) with the same change time, so
// that a file whose permissions changed is opened anew; the status handed out is the
// fresh stat's, so size and times are of this moment, and the bytes are always read
// through the descriptor. Only regular files are kept, at most kKept.
//
// Not to be shared between threads. A descriptor handed out stays open while its holder
// keeps it, also after the cache let it go; one that is not a regular file is never
// kept, so its holder owns it alone. A kept descriptor of a file deleted since keeps
// that file's storage until the next Open of the same path or until other files push
// it out.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

class OpenFiles {
 public:
  static constexpr std::size_t kKept = 16;

  // An open file and its status of this moment, or the errno of the stat, open or
  // fstat that failed (then `fd` is empty).
  struct Opened {
    std::shared_ptr<posix::UniqueFd> fd;
    struct stat status {};
    int error = 0;
  };

  // Opens `path` with `flags` (read-only flags; the same on every call for a path), or
  // hands out the descriptor kept for it when the path still names that file.
  Opened Open(const std::string& path, int flags);

 private:
  struct Kept {
    std::string path;
    std::shared_ptr<posix::UniqueFd> fd;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};  // st_ctim: a chmod moves it, and must meet open again
  };

  std::array<Kept, kKept> kept_;
  std::size_t next_ = 0;  // the slot that the next newly opened file takes
};

}  // namespace platform::http::fileserver
