#include "core/detail/host_text.h"

namespace core::detail {

std::string HostWithoutCredentials(std::string_view host) {
  // The connection-string form percent-encodes "@" and "/" inside credentials, so the
  // credentials end at the last "@" of the part before the path.
  const std::string_view authority = host.substr(0, host.find('/'));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(host);
  return std::string(host.substr(at + 1));
}

}  // namespace core::detail
