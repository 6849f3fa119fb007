/*
 * Plays published exchanges through the conversation, then messages that are each wrong in one
 * place. Fixed salts and server nonces make the replies reproducible, so they are compared as
 * whole strings. The remaining tests cover the creation of a user and the base64 codec that the
 * conversation relies on.
 */
#include "tools/mongotest/auth/scram.h"

#include <gtest/gtest.h>

namespace mongotest {
namespace {

using crypto::Hash;

// One exchange: the client texts are fed in, the server texts are the expected replies, and the
// salt and server nonce replace values otherwise drawn at random.
struct Vector {
  const char* name;
  Hash hash;
  const char* salt_base64;
  const char* server_nonce;
  const char* client_first;
  const char* server_first;
  const char* client_final;
  const char* server_final;
};

// The worked examples of RFC 5802 section 5 and RFC 7677 section 3 (user "user",
// password "pencil", 4096 iterations).
const Vector kVectors[] = {
    {"RFC 5802 SCRAM-SHA-1", Hash::kSha1, "QSXCR+Q6sek8bf92", "3rfcNHYJY1ZVvWVs7j",
     "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {"RFC 7677 SCRAM-SHA-256", Hash::kSha256, "W22ZaJ0SNY7soEsUEjb6gQ==",
     "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
     "Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

// The salt must be canonical base64, because the decoded optional is dereferenced directly.
ScramCredential CredentialFor(const Vector& v) {
  return MakeCredential(v.hash, "pencil", *crypto::Base64Decode(v.salt_base64), 4096);
}

TEST(ScramConversation, AnswersTheRfcExamples) {
  for (const Vector& v : kVectors) {
    ScramConversation conversation(CredentialFor(v), "user", v.server_nonce);
    std::string server_first;
    // A CommandError converts to true when it holds an error, so false here means the step
    // succeeded.
    ASSERT_FALSE(conversation.Start(v.client_first, server_first)) << v.name;
    EXPECT_EQ(server_first, v.server_first) << v.name;
    std::string server_final;
    ASSERT_FALSE(conversation.Finish(v.client_final, server_final)) << v.name;
    EXPECT_EQ(server_final, v.server_final) << v.name;
    EXPECT_TRUE(conversation.authenticated()) << v.name;
  }
}

TEST(ScramConversation, RefusesWrongProofsNoncesUsersAndBindings) {
  const Vector& v = kVectors[1];
  const std::string good_final = v.client_final;
  const std::string nonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
  // The wrong proof differs only in its first four characters and still decodes to 32 bytes, so
  // the key comparison refuses it, not the length check. "eSws" is the encoding of "y,,", while
  // the client had sent "n,,".
  const struct {
    const char* what;
    std::string client_first;
    std::string client_final;
  } cases[] = {
      {"proof of another password", v.client_first,
       "c=biws,r=" + nonce + ",p=AAAAZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ="},
      {"nonce not the server's", v.client_first,
       "c=biws,r=rOprNGfwEbeRWgbNEkqO,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ="},
      {"channel binding changed", v.client_first,
       "c=eSws,r=" + nonce + ",p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ="},
      {"proof not base64", v.client_first, "c=biws,r=" + nonce + ",p=***"},
      {"no proof", v.client_first, "c=biws,r=" + nonce},
      {"unknown user", "n,,n=someone,r=rOprNGfwEbeRWgbNEkqO", good_final},
      {"channel binding required", "p=tls-unique,,n=user,r=rOprNGfwEbeRWgbNEkqO", good_final},
  };
  for (const auto& c : cases) {
    ScramConversation conversation(CredentialFor(v), "user", v.server_nonce);
    std::string server_first;
    std::string server_final;
    CommandError err = conversation.Start(c.client_first, server_first);
    // The last two cases already fail in Start; the others get through it and fail here.
    if (!err) err = conversation.Finish(c.client_final, server_final);
    // Code and message are the same in every case, so the answer does not tell an unknown user
    // from a wrong proof.
    EXPECT_EQ(err.code, 18) << c.what;
    EXPECT_EQ(err.message, "Authentication failed.") << c.what;
    EXPECT_FALSE(conversation.authenticated()) << c.what;
  }
}

TEST(MakeUser, DerivesSha1FromMongoDbsHashedPassword) {
  // SCRAM-SHA-1 in MongoDB runs over hex(MD5("user:mongo:password")).
  const User user = MakeUser("user", "pencil");
  // MakeUser draws a random salt, so the expected keys are derived again from the salt and count
  // it returned.
  const ScramCredential expected = MakeCredential(Hash::kSha1, crypto::Md5Hex("user:mongo:pencil"),
                                                  user.sha1.salt, user.sha1.iterations);
  EXPECT_EQ(user.sha1.stored_key, expected.stored_key);
  EXPECT_EQ(user.sha1.iterations, 10000);
  EXPECT_EQ(user.sha256.iterations, 15000);
  EXPECT_EQ(crypto::Md5Hex("user:mongo:pencil").size(), 32u);
}

TEST(Base64, RoundTripsAndRefusesBadText) {
  // Lengths 0 to 4 go through every padding. The last string needs its explicit length, since its
  // first byte is zero.
  for (const std::string& bytes :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(crypto::Base64Decode(crypto::Base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(crypto::Base64Encode("abcd"), "YWJjZA==");
  // In turn: a length that is no multiple of four, data after padding, three padding signs, a
  // character outside the alphabet, and leading padding.
  for (const char* bad : {"YWJ", "YW=j", "Y===", "YWJj*A==", "=WJj"}) {
    EXPECT_FALSE(crypto::Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace mongotest
