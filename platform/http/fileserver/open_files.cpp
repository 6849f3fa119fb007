#include "platform/http/fileserver/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::http::fileserver {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat& now, const struct stat& kept) {
  return S_ISREG(now.st_mode) && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino &&
         SameTime(now.st_ctim, kept.st_ctim);
}

}  // namespace

OpenFiles& OpenFiles::ForThisThread() {
  thread_local OpenFiles files;
  return files;
}

bool OpenFiles::Vouched(std::uint64_t generation, bool& asked) {
  if (generation == 0 || generation != watch_.generation()) return false;
  if (!asked) asked = watch_.Quiet();
  return asked;
}

OpenFiles::Missing* OpenFiles::FindMissing(const std::string& path) {
  for (Missing& candidate : missing_) {
    if (candidate.path == path) return &candidate;
  }
  return nullptr;
}

void OpenFiles::RememberMissing(const std::string& path, Missing* known, std::uint64_t watched,
                                bool link) {
  if (known == nullptr) {
    known = &missing_[next_missing_];
    next_missing_ = (next_missing_ + 1) % kMissing;
    known->path = path;
  }
  known->watched = watched;
  known->link = link;
}

OpenFiles::Opened OpenFiles::Open(const std::string& path, int flags) {
  bool asked = false;
  return Look(path, flags, asked);
}

OpenFiles::Opened OpenFiles::OpenOr(const std::string& path, const std::string& fallback, int flags,
                                    bool& fell_back) {
  // A change between the two looks is one the request did not wait for: answering it
  // from before that change is as right as from after.
  bool asked = false;
  Opened opened = Look(path, flags, asked);
  fell_back = opened.error == ENOENT;
  if (fell_back) opened = Look(fallback, flags, asked);
  return opened;
}

OpenFiles::Opened OpenFiles::Look(const std::string& path, int flags, bool& asked) {
  Opened out;
  Kept* kept = nullptr;
  for (Kept& candidate : kept_) {
    if (candidate.fd && candidate.path == path) {
      kept = &candidate;
      break;
    }
  }
  Missing* missing = kept != nullptr ? nullptr : FindMissing(path);

  // Nothing on the watched paths changed since the file, or the absence, was seen.
  if (kept != nullptr && Vouched(kept->watched, asked)) {
    return {kept->fd, kept->status, 0};
  }
  if (missing != nullptr && Vouched(missing->watched, asked)) {
    out.error = ENOENT;
    return out;
  }

  // Seen before: watch the path first, so that this look is the last one needed until
  // something changes.
  ChangeWatch::Reach reach = ChangeWatch::Reach::kUnwatched;
  if ((kept != nullptr && !kept->link) || (missing != nullptr && !missing->link)) {
    reach = watch_.Watch(path);
  }
  const std::uint64_t generation = watch_.generation();

  // The path is looked at with stat, whether a file is kept for it or not: stat fails
  // where open would, with the same errno, and a failed stat costs the kernel less
  // than a failed open, which the single-page fallback meets on every route. Under a
  // watch, lstat tells the watched entry from a link, through which stat then looks.
  bool link = false;
  int looked = 0;
  if (reach == ChangeWatch::Reach::kWatched) {
    looked = ::lstat(path.c_str(), &out.status);
    link = looked == 0 && S_ISLNK(out.status.st_mode);
  }
  if (reach != ChangeWatch::Reach::kWatched || link) looked = ::stat(path.c_str(), &out.status);
  if (looked != 0) {
    out.error = errno;
    if (kept != nullptr) *kept = Kept{};
    if (out.error == ENOENT) {
      RememberMissing(path, missing, reach == ChangeWatch::Reach::kMissing ? generation : 0, link);
    }
    return out;
  }
  if (missing != nullptr) *missing = Missing{};

  if (kept != nullptr && SameFile(out.status, kept->status)) {
    if (reach == ChangeWatch::Reach::kWatched) kept->link = link;
    kept->watched = reach == ChangeWatch::Reach::kWatched && !link ? generation : 0;
    out.fd = kept->fd;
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
    slot = Kept{path, out.fd, out.status};
  }
  return out;
}

}  // namespace platform::http::fileserver
