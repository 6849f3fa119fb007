#include "platform/http/fileserver/precompressed.h"

#include <fcntl.h>

#include <array>
#include <utility>

namespace platform::http::fileserver {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool NotOlder(const struct stat& form, const struct stat& original) {
  const timespec& a = form.st_mtim;
  const timespec& b = original.st_mtim;
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

bool Counts(const struct stat& form, const struct stat& original) {
  return S_ISREG(form.st_mode) && NotOlder(form, original);
}

}  // namespace

Precompressed FindPrecompressed(const std::string& path, const struct stat& original,
                                const AcceptedCodings& accepted) {
  Precompressed found;
  std::array<bool, 2> tried{};
  for (std::size_t i = 0; i < accepted.count; ++i) {
    const Coding coding = accepted.best_first[i];
    tried[static_cast<std::size_t>(coding)] = true;
    posix::UniqueFd fd(::open((path + std::string(CodingSuffix(coding))).c_str(), kOpenFlags));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !Counts(status, original)) continue;
    found.fd = std::move(fd);
    found.status = status;
    found.coding = coding;
    found.exists = true;
    return found;
  }
  // None is sent; whether one exists still decides "Vary".
  for (const Coding coding : {Coding::kBr, Coding::kGzip}) {
    if (tried[static_cast<std::size_t>(coding)]) continue;
    struct stat status {};
    if (::stat((path + std::string(CodingSuffix(coding))).c_str(), &status) == 0 &&
        Counts(status, original)) {
      found.exists = true;
      break;
    }
  }
  return found;
}

}  // namespace platform::http::fileserver
