#include "platform/http/fileserver/precompressed.h"

#include <array>
#include <utility>

namespace platform::http::fileserver {
namespace {

bool NotOlder(const struct stat& form, const struct stat& original) {
  const timespec& a = form.st_mtim;
  const timespec& b = original.st_mtim;
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

bool Counts(const struct stat& form, const struct stat& original) {
  return S_ISREG(form.st_mode) && NotOlder(form, original);
}

}  // namespace

Precompressed FindPrecompressed(OpenFiles::Lookup& files, const std::string& path,
                                const struct stat& original, const AcceptedCodings& accepted,
                                int flags) {
  Precompressed found;
  std::array<bool, 2> tried{};
  for (std::size_t i = 0; i < accepted.count; ++i) {
    const Coding coding = accepted.best_first[i];
    tried[static_cast<std::size_t>(coding)] = true;
    OpenFiles::Opened form = files.Open(path + std::string(CodingSuffix(coding)), flags);
    if (form.error != 0 || !Counts(form.status, original)) continue;
    found.file = std::move(form);
    found.coding = coding;
    found.exists = true;
    return found;
  }
  // None is sent; whether one exists still decides "Vary".
  for (const Coding coding : {Coding::kBr, Coding::kGzip}) {
    if (tried[static_cast<std::size_t>(coding)]) continue;
    const OpenFiles::Opened form = files.Open(path + std::string(CodingSuffix(coding)), flags);
    if (form.error == 0 && Counts(form.status, original)) {
      found.exists = true;
      break;
    }
  }
  return found;
}

}  // namespace platform::http::fileserver
