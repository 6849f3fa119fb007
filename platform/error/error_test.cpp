/*
 * Checks that an Error's text decides whether it is a failure, that its kind follows from that,
 * and that Must carries both through a thrown Failure.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorTest, KindIsNoneExactlyForSuccess) {
  struct Case {
    Error error;
    bool ok;
    ErrorKind kind;
  };
  // An empty text overrides the kind passed in, so kUnavailable with "" ends up as kNone.
  const Case cases[] = {
      {Error(), true, ErrorKind::kNone},
      {Error(""), true, ErrorKind::kNone},
      {Error(ErrorKind::kUnavailable, ""), true, ErrorKind::kNone},
      {Error("broken"), false, ErrorKind::kOther},
      {Error(ErrorKind::kDuplicateKey, "E11000"), false, ErrorKind::kDuplicateKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.ok(), c.ok) << c.error.message();
    EXPECT_EQ(static_cast<bool>(c.error), !c.ok) << c.error.message();
    EXPECT_EQ(c.error.kind(), c.kind) << c.error.message();
  }
}

TEST(ErrorTest, EqualityTakesTheKindIntoAccount) {
  EXPECT_EQ(Error("x"), Error(ErrorKind::kOther, "x"));
  EXPECT_NE(Error(ErrorKind::kServer, "x"), Error(ErrorKind::kUnavailable, "x"));
  // The constructor has already reset the kind to kNone, so both members match a default Error.
  EXPECT_EQ(Error(ErrorKind::kServer, ""), Error());
}

TEST(ErrorTest, FailureCarriesTheErrorWhole) {
  try {
    Must(Error(ErrorKind::kAuthentication, "Authentication failed."));
    // Reached only if Must returns; an exception of another type would pass the handler below and
    // fail the test too.
    FAIL() << "Must did not throw";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "Authentication failed.");
    EXPECT_EQ(failure.error().kind(), ErrorKind::kAuthentication);
  }
  EXPECT_NO_THROW(Must(Error()));
}

}  // namespace
}  // namespace platform
