// The stored form of a password: a salted one-way hash (Argon2id).
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace core::usersvc {

// Hashes `password` with Argon2id (libsodium's crypto_pwhash_str) at the interactive
// limits, with a fresh random salt, into `out`: text that carries the algorithm, its
// limits, the salt and the hash, so that crypto_pwhash_str_verify can check a password
// against it later. Fails only when the memory the hash needs cannot be had. The
// password itself is neither kept nor logged. Safe on any thread.
[[nodiscard]] platform::Error HashPassword(std::string_view password, std::string& out);

}  // namespace core::usersvc
