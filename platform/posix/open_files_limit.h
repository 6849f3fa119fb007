// RaiseOpenFilesLimit: lifts the process's soft limit of open descriptors to its hard
// limit. A server holds one for each connection and each file its event loops keep
// open, and the loops of a large machine keep more at rest than the usual soft default
// of 1024 allows; that default protects programs that pass descriptors to select(),
// which nothing in this one does.
//
//   platform::posix::RaiseOpenFilesLimit();  // first thing in main
#pragma once

#include <sys/resource.h>

namespace platform::posix {

inline void RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Where the kernel refuses (a hard limit above fs.nr_open), the limit stays as it was.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace platform::posix
