#include "core/detail/host_text.h"

#include <array>

namespace core::detail {
namespace {

constexpr std::array<std::string_view, 2> kSchemes = {"mongodb://", "mongodb+srv://"};

// The length of the scheme `host` begins with; 0 for a bare host text.
std::size_t SchemeLength(std::string_view host) {
  for (const std::string_view scheme : kSchemes) {
    if (host.starts_with(scheme)) return scheme.size();
  }
  return 0;
}

}  // namespace

std::string ConnectionString(std::string_view host) {
  if (SchemeLength(host) > 0) return std::string(host);
  return std::string(kSchemes[0]) + std::string(host);
}

std::string HostWithoutCredentials(std::string_view host) {
  const std::size_t scheme = SchemeLength(host);
  const std::string_view rest = host.substr(scheme);
  // The connection-string form percent-encodes "@" and "/" inside credentials, so the
  // credentials end at the last "@" of the part before the path.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(host);
  return std::string(host.substr(0, scheme)) + std::string(rest.substr(at + 1));
}

}  // namespace core::detail
