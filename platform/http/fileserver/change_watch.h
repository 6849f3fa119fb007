// ChangeWatch: tells a thread's file cache, with one cheap question to the kernel,
// that nothing it looked at has changed since, so that a file served again needs no
// new look at its path.
//
//   ChangeWatch watch;
//   if (watch.Watch("public/app.js") == ChangeWatch::Reach::kWatched) {
//     struct stat now; ::lstat("public/app.js", &now);  // looked at after the watch
//     const std::uint64_t seen = watch.generation();
//     ...
//     if (seen == watch.generation() && watch.Quiet()) { /* `now` still holds */ }
//   }
//
// It is an inotify instance that watches every directory on a path's way (the working
// directory first, for a relative path) for entries made, removed or renamed and for
// changes of their own permissions, and the file at its end for writes, truncation,
// changes of its status (mode, owner, times, link count) and its own move or removal.
// Reading is no event. The kernel queues an event in the very call that makes the
// change, before that call returns, so a change that took place before a request was
// received is pending by the time the request is served: Quiet, asked then, cannot
// miss it.
//
// Any pending event at all, or a lost one, ends what was looked at so far: the events
// are read and dropped, `generation` moves on, and whatever was looked at under the
// old generation must be looked at again. That keeps the bookkeeping trivial and errs
// only towards looking again. The watches themselves stay: closing an instance waits
// for the kernel to retire its watches (about 0.3 ms here), which a thread that serves
// requests must not do per change.
//
// Only what the kernel reports for every change is watched. A path stays unwatched
// (kUnwatched) when a directory on its way is a symbolic link (a change at the
// target's side of the link would not be reported), when a directory lies on a file
// system whose changes may come from elsewhere (NFS, SMB, FUSE: only local file
// systems and tmpfs are trusted), when its text is not plain ("//", "." or ".."
// elements, a trailing "/"), or when the kernel refuses another instance or watch.
// Mounting something over a watched directory is not reported either; no running
// server meets that.
//
// One instance per thread, not to be shared; it holds one inotify descriptor while it
// watches anything. The kernel allows each user few of those (128 by default), shared
// with every other program of that user, so a process holds at most kMaxInstances at
// once: a thread past them looks at its paths as if nothing could be watched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

class ChangeWatch {
 public:
  // Watches held at most; past it, the instance starts afresh.
  static constexpr std::size_t kMaxWatches = 256;
  // Open inotify instances of the whole process at most.
  static constexpr int kMaxInstances = 32;

  enum class Reach {
    kWatched,    // every directory on the way and the last element itself
    kMissing,    // every directory up to an element that does not exist
    kUnwatched,  // no promise about this path
  };

  ChangeWatch() = default;
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Watches `path` (a file system path, relative to the working directory or
  // absolute). The watches are in place when this returns: look at the path after it,
  // never before, or a change in between would go unseen. The last element is watched
  // as it is, not through a link: the caller checks with lstat that it is not one.
  Reach Watch(std::string_view path);

  // True when the instance watches and no event is pending: nothing watched under the
  // current generation has changed. Otherwise drops the pending events, moves on to a
  // new generation and gives false. One ioctl while nothing changes.
  bool Quiet();

  // Moves on with every batch of events dropped and every fresh start; never 0, so
  // that 0 can stand for "not watched".
  [[nodiscard]] std::uint64_t generation() const { return generation_; }

 private:
  struct Directory {
    std::string path;
    bool watched;  // false: a link, or on a file system that is not trusted
  };

  // Drops every watch: the next Watch opens a new instance.
  void StartAfresh();
  // Reads and drops the pending events, counting the watches the kernel retired.
  void DropEvents();
  // Moves on to a new generation, with no directory known as watched.
  void ForgetLooks();
  // The instance, opened when needed; false when the kernel refuses one or the
  // process holds kMaxInstances.
  bool Ready();
  void Close();
  // Adds a watch; false with errno set when the kernel refuses it.
  bool Add(const std::string& path, std::uint32_t mask);
  Reach WatchDirectory(std::string_view path);

  posix::UniqueFd fd_;
  std::uint64_t generation_ = 1;
  std::vector<Directory> directories_;  // looked at under this generation
  std::size_t watches_ = 0;             // live, as far as the events told
  int highest_watch_ = 0;               // inotify numbers a new watch above every earlier one
  bool refused_ = false;                // the kernel gave no instance: stop asking
};

}  // namespace platform::http::fileserver
