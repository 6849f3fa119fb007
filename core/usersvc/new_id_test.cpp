/*
 * Runs NewID many times against IsCanonicalV4, then checks that the checker itself can say no.
 */
#include "core/usersvc/new_id.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/usersvc/testkit/canonical_id.h"

namespace core::usersvc {
namespace {

using core::usersvc::testkit::IsCanonicalV4;

TEST(NewIDTest, CanonicalVersion4AndNeverRepeated) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = NewID();
    ASSERT_TRUE(IsCanonicalV4(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated: " << id;
  }
}

TEST(NewIDTest, TheCheckRejectsNearMisses) {
  const std::string good = NewID();
  ASSERT_TRUE(IsCanonicalV4(good));
  std::string upper = good;
  upper[0] = 'A';
  std::string version = good;
  version[14] = '1';
  std::string variant = good;
  variant[19] = 'c';
  // Each string breaks one rule: an upper-case digit, a version digit other than 4, a variant
  // outside 89ab, and a length of 35.
  for (const std::string& bad : {upper, version, variant, good.substr(1)}) {
    EXPECT_FALSE(IsCanonicalV4(bad)) << bad;
  }
}

}  // namespace
}  // namespace core::usersvc
