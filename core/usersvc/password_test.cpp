/*
 * Hands what HashPassword returns to libsodium's own verifier, since the fresh salt makes each
 * result differ and leaves no fixed text to compare with.
 */
#include "core/usersvc/password.h"

#include <sodium.h>

#include <string>

#include <gtest/gtest.h>

namespace core::usersvc {
namespace {

bool Verifies(const std::string& hashed, const std::string& password) {
  // The hash is read up to its terminating zero, while the password goes with its length so that
  // zero bytes inside it count.
  return crypto_pwhash_str_verify(hashed.c_str(), password.data(), password.size()) == 0;
}

TEST(HashPasswordTest, Argon2idWithAFreshSaltThatVerifies) {
  std::string first;
  std::string second;
  ASSERT_FALSE(HashPassword("s3cret", first));
  ASSERT_FALSE(HashPassword("s3cret", second));
  EXPECT_TRUE(first.starts_with("$argon2id$")) << first;
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  EXPECT_NE(first, second);
  EXPECT_TRUE(Verifies(first, "s3cret"));
  EXPECT_TRUE(Verifies(second, "s3cret"));
  EXPECT_FALSE(Verifies(first, "S3cret"));
  EXPECT_FALSE(Verifies(first, ""));
  // The interactive limits, so that the demo users cost little at start-up.
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(first.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
}

TEST(HashPasswordTest, PasswordsWithZeroBytesAndNonAsciiText) {
  // The length of 5 is needed: without it the string would end at the zero byte and hold only "a",
  // the very password refused below.
  const std::string password("a\0b\xc3\xa9", 5);
  std::string hashed;
  ASSERT_FALSE(HashPassword(password, hashed));
  EXPECT_TRUE(Verifies(hashed, password));
  EXPECT_FALSE(Verifies(hashed, "a"));
}

}  // namespace
}  // namespace core::usersvc
