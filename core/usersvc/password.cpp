#include "core/usersvc/password.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace core::usersvc {
namespace {

// sodium_init is safe to call from several threads and more than once; calling it
// once per process keeps that cost out of each hash.
void InitSodium() {
  static const int result = sodium_init();
  if (result < 0) throw platform::Failure("libsodium could not be initialised");
}

}  // namespace

platform::Error HashPassword(std::string_view password, std::string& out) {
  InitSodium();
  std::array<char, crypto_pwhash_STRBYTES> hashed{};
  if (crypto_pwhash_str(hashed.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return platform::Error("password hash: out of memory");
  }
  out.assign(hashed.data());
  return {};
}

}  // namespace core::usersvc
