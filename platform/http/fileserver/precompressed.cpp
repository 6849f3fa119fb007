#include "platform/http/fileserver/precompressed.h"

#include <array>
#include <utility>

namespace platform::http::fileserver {
namespace {

// To the whole second, as "Last-Modified" tells it: brotli gives its output the
// source's time without the fraction, and such a form is as new as the file.
bool NotOlder(const struct stat& form, const struct stat& original) {
  return form.st_mtim.tv_sec >= original.st_mtim.tv_sec;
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
