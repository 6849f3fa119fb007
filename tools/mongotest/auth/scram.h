// The server side of SCRAM (RFC 5802; SCRAM-SHA-256 per RFC 7677) as MongoDB runs it:
// the password behind SCRAM-SHA-1 is the hex MD5 of "user:mongo:password", the one
// behind SCRAM-SHA-256 the password itself.
//
//   ScramConversation talk(user.ForHash(Hash::kSha256), user.name, NewServerNonce());
//   talk.Start(client_first, server_first);   // then
//   talk.Finish(client_final, server_final);  // talk.authenticated() on success
//
// The server keeps only the derived keys, never the password.
#pragma once

#include <string>
#include <string_view>

#include "tools/mongotest/auth/crypto.h"
#include "tools/mongotest/error/command_error.h"

namespace mongotest {

struct ScramCredential {
  crypto::Hash hash = crypto::Hash::kSha256;
  std::string salt;
  int iterations = 0;
  std::string stored_key;
  std::string server_key;
};

// Derives the keys from the password that the mechanism hashes (see above).
ScramCredential MakeCredential(crypto::Hash hash, std::string_view scram_password, std::string salt,
                               int iterations);

// A user with credentials for both mechanisms, as MongoDB creates one by default.
struct User {
  std::string name;
  ScramCredential sha1;
  ScramCredential sha256;

  const ScramCredential& ForHash(crypto::Hash hash) const {
    return hash == crypto::Hash::kSha1 ? sha1 : sha256;
  }
};
User MakeUser(std::string name, std::string_view password);

// A fresh random nonce, base64.
std::string NewServerNonce();

// MongoDB gives one answer for every authentication failure.
inline CommandError AuthenticationFailed() {
  return CommandError(ErrorCode::kAuthenticationFailed, "Authentication failed.");
}

class ScramConversation {
 public:
  ScramConversation(const ScramCredential& credential, std::string user_name,
                    std::string server_nonce)
      : credential_(credential),
        user_name_(std::move(user_name)),
        server_nonce_(std::move(server_nonce)) {}

  // Reads client-first ("n,,n=user,r=nonce") and answers server-first.
  CommandError Start(std::string_view client_first, std::string& server_first);
  // Reads client-final ("c=...,r=...,p=proof"), checks the proof, answers "v=...".
  CommandError Finish(std::string_view client_final, std::string& server_final);

  bool authenticated() const { return authenticated_; }
  bool started() const { return !combined_nonce_.empty(); }

 private:
  ScramCredential credential_;
  std::string user_name_;
  std::string server_nonce_;
  std::string gs2_header_;
  std::string client_first_bare_;
  std::string server_first_;
  std::string combined_nonce_;
  bool authenticated_ = false;
};

}  // namespace mongotest
