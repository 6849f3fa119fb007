// The primitives SCRAM needs, on OpenSSL: hashes, HMAC, PBKDF2, random bytes and
// base64. Byte strings travel as std::string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mongotest::crypto {

enum class Hash { kSha1, kSha256 };

std::string Digest(Hash hash, std::string_view data);
std::string Hmac(Hash hash, std::string_view key, std::string_view data);
std::string Pbkdf2(Hash hash, std::string_view password, std::string_view salt, int iterations);
// Lower-case hex of the MD5 of `data`.
std::string Md5Hex(std::string_view data);
std::string RandomBytes(std::size_t count);

std::string Base64Encode(std::string_view bytes);
// Empty optional when `text` is not canonical base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace mongotest::crypto
