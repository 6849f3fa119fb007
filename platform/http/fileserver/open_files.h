// OpenFiles: what the paths an event loop served lately named, so that serving the same
// file again costs an fstat of a kept descriptor instead of a walk of its path and
// open, fstat and close, and a path that names nothing is not walked again.
//
//   OpenFiles files;  // one per event loop, made with the loop's handler
//   OpenFiles::Lookup lookup = files.Begin();  // once per request
//   OpenFiles::Opened file = lookup.Open(path, O_RDONLY | O_CLOEXEC);
//   if (file.error != 0) return Fail(file.error);
//   ::pread(file.fd->get(), ...);  // never read() or lseek(): others share the offset
//   // or, for a small file, hand file.mapping's bytes to the kernel (file_mapping.h)
//
// Each Open answers for the path as it is at the start of the request, as open and
// fstat of the path would, and fails where open would. What a path names is trusted
// without a walk only where a NamespaceWatch vouches for it (see namespace_watch.h):
// otherwise the path is stat'ed, and its kept descriptor handed out only when the stat
// names the same device and inode (the kept descriptor holds that inode, so its number
// cannot pass to another file meanwhile). Either way a kept descriptor is handed out
// only while its file's change time is the same, so that a file whose permissions
// changed meets open again; the status handed out is of this moment (the fstat or stat
// of this Open), and the bytes are always the kept file's as they are now (read through
// the descriptor, or its mapping, which shows the page cache). Only regular
// files, and paths that name nothing (ENOENT, ENOTDIR) where the watch vouches for
// them, are kept, at most kKept.
//
// A kept file of at most kMapped bytes is also mapped, once, so that a small answer's
// bytes go from the page cache to the socket without a read per answer.
//
// Not to be shared between threads. A descriptor handed out stays open while its holder
// keeps it, also after the cache let it go; one that is not a regular file is never
// kept, so its holder owns it alone. A kept descriptor of a file deleted since keeps
// that file's storage until the next request or until other paths push it out.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/http/fileserver/namespace_watch.h"
#include "platform/posix/file_mapping.h"
#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

class OpenFiles {
 public:
  static constexpr std::size_t kKept = 32;
  static constexpr std::size_t kMapped = 16 * 1024;

  // An open file and its status of this moment, or the errno of the open or fstat that
  // failed (then `fd` is empty). `mapping`, where there is one, maps the file's first
  // kMapped bytes, of which the first st_size are the file's.
  struct Opened {
    std::shared_ptr<posix::UniqueFd> fd;
    std::shared_ptr<const posix::FileMapping> mapping;
    struct stat status {};
    int error = 0;
  };

  // The look-ups of one request, all as of its start.
  class Lookup {
   public:
    // Opens `path` with `flags` (read-only flags; the same on every call for a path), or
    // hands out what is kept for it when the path still names that.
    Opened Open(const std::string& path, int flags) { return files_->Open(path, flags); }

   private:
    friend class OpenFiles;
    explicit Lookup(OpenFiles& files) : files_(&files) {}
    OpenFiles* files_;
  };

  // Takes in the changes reported since the last request, and hands out the look-ups
  // of this one.
  Lookup Begin();

 private:
  struct Kept {
    std::string path;
    std::shared_ptr<posix::UniqueFd> fd;                // empty where the path names nothing
    std::shared_ptr<const posix::FileMapping> mapping;  // of a file kMapped or smaller
    int error = 0;                                      // then: what open said
    bool watched = false;       // what the path names is vouched for by watch_
    bool ends_in_link = false;  // opened through a link at the path's end
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};  // st_ctim: a chmod moves it, and must meet open again
  };

  Opened Open(const std::string& path, int flags);
  Opened OpenAnew(const std::string& path, int flags, Kept* kept);
  Kept* Find(const std::string& path);

  NamespaceWatch watch_;
  std::array<Kept, kKept> kept_;
  std::size_t next_ = 0;  // the slot that the next newly kept path takes
};

}  // namespace platform::http::fileserver
