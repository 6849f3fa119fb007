/*
 * Derives a user's SCRAM keys and checks a client's proof against them. Start has to accept the
 * first client message before Finish can succeed: it stores the exact text of the header, the bare
 * message and its own reply, and Finish builds the signed message from those strings. A refusal at
 * any step gives the same error and leaves the caller's output string untouched.
 */
#include "tools/mongotest/auth/scram.h"

#include <optional>
#include <vector>

#include <openssl/crypto.h>

#include <fmt/format.h>

namespace mongotest {
namespace {

using crypto::Hash;

// MongoDB's defaults for new users.
constexpr int kSha1Iterations = 10000;
constexpr int kSha256Iterations = 15000;

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The views point into `text`, which must outlive them.
std::vector<std::string_view> SplitAttributes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// The value of "k=value", or nothing when the attribute has another name.
std::optional<std::string_view> Attribute(std::string_view part, char name) {
  // "r=" passes with an empty value, so a caller that needs a nonempty one must test for it.
  if (part.size() < 2 || part[0] != name || part[1] != '=') return std::nullopt;
  return part.substr(2);
}

// A saslname: "=2C" stands for ",", "=3D" for "="; any other "=" is malformed.
std::optional<std::string> DecodeName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out.push_back(text[i]);
      continue;
    }
    // At the end of the text the code is shorter than two characters and matches neither case, so
    // "a=" and "a=2" are refused.
    const std::string_view code = text.substr(i + 1, 2);
    if (code == "2C")
      out.push_back(',');
    else if (code == "3D")
      out.push_back('=');
    else
      return std::nullopt;
    // The loop's own ++i steps over the third character: in "a=2Cb" i goes from 1 to 3, then to 4,
    // at "b".
    i += 2;
  }
  return out;
}

// The result is as long as `a`; bytes beyond the end of `b` would stay unchanged, so Finish
// compares the lengths first.
std::string Xor(std::string_view a, std::string_view b) {
  std::string out(a);
  for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) {
    out[i] = static_cast<char>(out[i] ^ b[i]);
  }
  return out;
}

}  // namespace

ScramCredential MakeCredential(Hash hash, std::string_view scram_password, std::string salt,
                               int iterations) {
  const std::string salted = crypto::Pbkdf2(hash, scram_password, salt, iterations);
  ScramCredential credential;
  credential.hash = hash;
  credential.salt = std::move(salt);
  credential.iterations = iterations;
  // The client key itself is not kept, only its hash: enough to check a proof, not to compute one.
  credential.stored_key = crypto::Digest(hash, crypto::Hmac(hash, salted, "Client Key"));
  credential.server_key = crypto::Hmac(hash, salted, "Server Key");
  return credential;
}

User MakeUser(std::string name, std::string_view password) {
  User user;
  const std::string sha1_password = crypto::Md5Hex(name + ":mongo:" + std::string(password));
  user.sha1 = MakeCredential(Hash::kSha1, sha1_password, crypto::RandomBytes(16), kSha1Iterations);
  user.sha256 = MakeCredential(Hash::kSha256, password, crypto::RandomBytes(28), kSha256Iterations);
  // Moved last, because the SHA-1 password above is built from the name.
  user.name = std::move(name);
  return user;
}

// 24 bytes encode to 32 characters without padding, and base64 has no comma that could end the r=
// attribute.
std::string NewServerNonce() { return crypto::Base64Encode(crypto::RandomBytes(24)); }

CommandError ScramConversation::Start(std::string_view client_first, std::string& server_first) {
  // gs2-header: a channel-binding flag ("n" or "y"; "p=" asks for binding we do not
  // offer), an optional authzid, then the bare message.
  const std::size_t first_comma = client_first.find(',');
  if (first_comma == std::string_view::npos) return AuthenticationFailed();
  const std::size_t second_comma = client_first.find(',', first_comma + 1);
  if (second_comma == std::string_view::npos) return AuthenticationFailed();
  const std::string_view flag = client_first.substr(0, first_comma);
  if (flag != "n" && flag != "y") return AuthenticationFailed();
  // Keeps both commas, because the client's c= value encodes the whole header: "n,,n=user,r=abc"
  // splits into "n,," and "n=user,r=abc".
  gs2_header_ = std::string(client_first.substr(0, second_comma + 1));
  client_first_bare_ = std::string(client_first.substr(second_comma + 1));

  const auto parts = SplitAttributes(client_first_bare_);
  if (parts.size() < 2) return AuthenticationFailed();
  const auto name = Attribute(parts[0], 'n');
  const auto nonce = Attribute(parts[1], 'r');
  if (!name || !nonce || nonce->empty()) return AuthenticationFailed();
  const auto user = DecodeName(*name);
  if (!user || *user != user_name_) return AuthenticationFailed();

  // Set only after the checks have passed; started() tests it for being nonempty, so a refused
  // first message does not open Finish.
  combined_nonce_ = std::string(*nonce) + server_nonce_;
  server_first_ = fmt::format("r={},s={},i={}", combined_nonce_,
                              crypto::Base64Encode(credential_.salt), credential_.iterations);
  server_first = server_first_;
  return {};
}

CommandError ScramConversation::Finish(std::string_view client_final, std::string& server_final) {
  if (!started() || authenticated_) return AuthenticationFailed();
  // Everything before the proof is signed as it stands: "c=biws,r=abc,p=xyz" leaves
  // "c=biws,r=abc".
  const std::size_t proof_at = client_final.rfind(",p=");
  if (proof_at == std::string_view::npos) return AuthenticationFailed();
  const std::string_view without_proof = client_final.substr(0, proof_at);
  const auto proof = crypto::Base64Decode(client_final.substr(proof_at + 3));

  const auto parts = SplitAttributes(without_proof);
  if (parts.size() < 2 || !proof) return AuthenticationFailed();
  const auto binding = Attribute(parts[0], 'c');
  const auto nonce = Attribute(parts[1], 'r');
  // The client must repeat its header ("n,," encodes to "biws") and the nonce ending in the
  // server's part, so a final message made for another server nonce fails.
  if (!binding || !nonce || *binding != crypto::Base64Encode(gs2_header_) ||
      *nonce != combined_nonce_) {
    return AuthenticationFailed();
  }

  const Hash hash = credential_.hash;
  const std::string auth_message =
      fmt::format("{},{},{}", client_first_bare_, server_first_, without_proof);
  const std::string client_signature = crypto::Hmac(hash, credential_.stored_key, auth_message);
  if (proof->size() != client_signature.size()) return AuthenticationFailed();
  // The proof is the client key XORed with this signature, so a second XOR gives the key back, and
  // its hash must equal stored_key.
  const std::string client_key = Xor(*proof, client_signature);
  const std::string stored_key = crypto::Digest(hash, client_key);
  // The sizes must match before the bytes are read; CRYPTO_memcmp takes the same time wherever
  // they differ.
  if (stored_key.size() != credential_.stored_key.size() ||
      CRYPTO_memcmp(stored_key.data(), credential_.stored_key.data(), stored_key.size()) != 0) {
    return AuthenticationFailed();
  }
  authenticated_ = true;
  // Lets the client verify in turn that the server holds server_key.
  server_final =
      "v=" + crypto::Base64Encode(crypto::Hmac(hash, credential_.server_key, auth_message));
  return {};
}

}  // namespace mongotest
