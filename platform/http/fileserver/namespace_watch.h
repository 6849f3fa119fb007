// NamespaceWatch: tells whether what a path names may have changed since it was last
// asked, so that OpenFiles can trust what a path named before without walking it again.
//
//   NamespaceWatch watch;
//   if (watch.Changed()) ForgetEverything();     // once per request, before any look-up
//   const bool trusted = watch.WatchWayTo(path); // before the path is resolved
//   ... resolve `path`; keep the result only when `trusted`
//
// It counts as a change when an entry of a watched directory is made, removed or
// renamed, when a watched directory is moved or removed, and when the mode or owner
// of one or of an entry in one changes (a chmod may close the way). It is built on
// inotify, which reports these on a local file system as the change is made, before
// the call that makes it returns: asked at the start of a request, Changed() has seen
// every change made before the request was read. A lost event (the kernel's queue
// overflowed) is itself an event, so it too counts as a change.
//
// It does not watch writes or times, and inotify misses some writes (one through a
// shared mmap), so it is never asked about a file's bytes, size or times: only about
// which file or directory a path names, or that it names nothing.
//
// WatchWayTo is false, and the path's result must not be kept, where the watch cannot
// vouch for it: a directory on the way that is a symbolic link (a change behind it is
// reported to the directory it leads to, which may be unwatched), a file system whose
// changes may be made by another machine (NFS, FUSE and any not known to be local),
// a directory that cannot be watched (no permission, the user's limit of watches), or
// no inotify at all. A file system mounted over a watched directory raises no event:
// such a mount is seen from the next change on.
//
// Not thread-safe: one per event loop.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

class NamespaceWatch {
 public:
  NamespaceWatch();

  // True when something may have changed since the last call: every directory is then
  // looked at again by the next WatchWayTo.
  bool Changed();

  // Watches each directory that leads to `path`, from the working directory (or the
  // root, for an absolute path) to the path's last element, which is left out; the
  // walk ends at the first element that is missing or not a directory, whose parent's
  // watch reports it when that changes. False when the watch cannot vouch for the way.
  bool WatchWayTo(std::string_view path);

 private:
  // What a prefix of a path was found to be.
  enum class Way {
    kDirectory,  // a directory, watched
    kEnds,       // nothing, or a file that is no directory: the way ends there
    kUnvouched,  // a link, a directory that cannot be watched, or one not known local
  };
  Way Look(const std::string& prefix);
  Way Watch(const std::string& prefix);

  posix::UniqueFd inotify_;
  // What each prefix was found to be since the last change; after one each is looked
  // at again, since it may name another directory by then.
  std::unordered_map<std::string, Way> ways_;
};

}  // namespace platform::http::fileserver
