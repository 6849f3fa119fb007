/*
 * Gives the authentication code its hashes, keyed hashes, key derivation and random bytes through
 * OpenSSL, and Base64 written out by hand. Inputs and results are byte strings that may hold zero
 * bytes; only Md5Hex and Base64Encode return printable text. A failure in OpenSSL throws
 * std::runtime_error, while malformed Base64 is an ordinary result, nullopt. No state is kept
 * between calls.
 */
#include "tools/mongotest/auth/crypto.h"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace mongotest::crypto {
namespace {

const EVP_MD* Md(Hash hash) { return hash == Hash::kSha1 ? EVP_sha1() : EVP_sha256(); }

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Digest(Hash hash, std::string_view data) {
  // Room for the largest digest OpenSSL has; `length` then says how much was filled, 20 bytes for
  // SHA-1 or 32 for SHA-256.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, Md(hash), nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return {reinterpret_cast<const char*>(out.data()), length};
}

std::string Hmac(Hash hash, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (HMAC(Md(hash), key.data(), static_cast<int>(key.size()), Bytes(data), data.size(), out.data(),
           &length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return {reinterpret_cast<const char*>(out.data()), length};
}

std::string Pbkdf2(Hash hash, std::string_view password, std::string_view salt, int iterations) {
  // The derived key is exactly as long as the hash's digest, and the size of `out` is what tells
  // OpenSSL how much to derive.
  std::string out(static_cast<std::size_t>(EVP_MD_get_size(Md(hash))), '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), Bytes(salt),
                        static_cast<int>(salt.size()), iterations, Md(hash),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

std::string Md5Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 failed");
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f" and the 16 bytes of an MD5 become 32
    // characters.
    text.push_back(kHex[out[i] >> 4]);
    text.push_back(kHex[out[i] & 0xF]);
  }
  return text;
}

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Each group of three bytes, a partial one included, takes four characters: 4 bytes give (4 + 2)
  // / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t block = 0;
    // Missing bytes are shifted in as zeros to keep the present ones in the top places. "M" (0x4D)
    // alone gives the block 0x4D0000.
    for (std::size_t j = 0; j < 3; ++j) {
      block <<= 8;
      if (j < n) block |= static_cast<unsigned char>(bytes[i + j]);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // n bytes need n + 1 digits and the rest is padding: for "M" the digits are 19 and 16, hence
      // "TQ==".
      out.push_back(j <= n ? kAlphabet[(block >> (18 - 6 * j)) & 0x3F] : '=');
    }
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Unpadded text is refused here; empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    uint32_t block = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      block <<= 6;
      if (c == '=') {
        // Padding only at the very end, in the last one or two places.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++padding;
        continue;
      }
      // No digit may follow padding within the group, so "TQ=A" is refused.
      if (padding > 0) return std::nullopt;
      const std::size_t at = kAlphabet.find(c);
      if (at == std::string_view::npos) return std::nullopt;
      block |= static_cast<uint32_t>(at);
    }
    out.push_back(static_cast<char>((block >> 16) & 0xFF));
    // Each "=" stands for one byte less: "TQ==" yields one byte, a group with a single "=" two.
    if (padding < 2) out.push_back(static_cast<char>((block >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(block & 0xFF));
  }
  return out;
}

}  // namespace mongotest::crypto
