// OpenFiles: descriptors of the regular files a thread served lately, kept open so that
// serving the same file again costs one question to the kernel instead of open, fstat
// and close.
//
//   OpenFiles::Opened file = OpenFiles::ForThisThread().Open(path, O_RDONLY | O_CLOEXEC);
//   if (file.error != 0) return Fail(file.error);
//   ::pread(file.fd->get(), ...);  // never read() or lseek(): others share the offset
//
// Every Open answers for the path as it is at that moment, so that changes to the files
// show at once and opening fails exactly when it would without the cache:
// - A kept descriptor is handed out only when the path still names the same file, by
//   device and inode, with the same change time, which every write, chmod, chown,
//   rename onto it and link count change moves; anything else opens the path anew.
// - The first time a file is served again, its path is watched (ChangeWatch) before it
//   is looked at; from then on, while no change is reported anywhere on the thread's
//   watched paths, the file is vouched for by one ioctl, without a look at its path.
//   A path the watch cannot vouch for (a link on its way or at its end, a network file
//   system) is looked at with stat each time.
// - A path that names no file costs one stat, which fails as open would (ENOENT for a
//   missing one); asked for again, it is watched the same way, and while it stays
//   missing, the same ioctl answers for it.
// Only regular files are kept, at most kKept per thread, and kMissing missing paths.
//
// One instance per thread (ForThisThread); not to be shared between threads. A
// descriptor handed out stays open while its holder keeps it, also after the cache let
// it go; one that is not a regular file is never kept, so its holder owns it alone and
// may take it over. A kept descriptor of a file deleted since keeps that file's storage until the
// next Open of the same path or until other files push it out.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/fileserver/change_watch.h"
#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

class OpenFiles {
 public:
  static constexpr std::size_t kKept = 16;
  static constexpr std::size_t kMissing = 16;

  // An open file and its status of this moment, or the errno of the open or fstat that
  // failed (then `fd` is empty).
  struct Opened {
    std::shared_ptr<posix::UniqueFd> fd;
    struct stat status {};
    int error = 0;
  };

  static OpenFiles& ForThisThread();

  // Opens `path` with `flags` (read-only flags; the same on every call for a path), or
  // hands out the descriptor kept for it when the path still names that file.
  Opened Open(const std::string& path, int flags);
  // Open(path), or when nothing exists there (ENOENT), Open(fallback), telling which in
  // `fell_back`: one question to the watch answers for both, as both serve one request.
  Opened OpenOr(const std::string& path, const std::string& fallback, int flags, bool& fell_back);

 private:
  struct Kept {
    std::string path;
    std::shared_ptr<posix::UniqueFd> fd;
    struct stat status {};
    std::uint64_t watched = 0;  // the watch's generation that vouches for it; 0: none
    bool link = false;          // the path ends in a link: the watch cannot vouch for it
  };
  // A path that named no file (ENOENT).
  struct Missing {
    std::string path;
    std::uint64_t watched = 0;
    bool link = false;  // a dangling link: the watch cannot vouch for it
  };

  // Open, where `asked` tells that the watch was found quiet earlier for this request.
  Opened Look(const std::string& path, int flags, bool& asked);
  // True when the watch still vouches for what was seen under `generation`; asks it
  // only when `asked` is false, and then sets `asked` to its answer.
  bool Vouched(std::uint64_t generation, bool& asked);
  Missing* FindMissing(const std::string& path);
  void RememberMissing(const std::string& path, Missing* known, std::uint64_t watched, bool link);

  ChangeWatch watch_;
  std::array<Kept, kKept> kept_;
  std::size_t next_ = 0;  // the slot that the next newly opened file takes
  std::array<Missing, kMissing> missing_;
  std::size_t next_missing_ = 0;
};

}  // namespace platform::http::fileserver
