#include "core/usersvc/new_id.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace core::usersvc {
namespace {

// Canonical version-4 text: "-" at 9, 14, 19, 24 (1-based), "4" at 15, one of 8, 9, a,
// b at 20, lower-case hexadecimal digits elsewhere.
bool IsCanonicalV4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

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
  for (const std::string& bad : {upper, version, variant, good.substr(1)}) {
    EXPECT_FALSE(IsCanonicalV4(bad)) << bad;
  }
}

}  // namespace
}  // namespace core::usersvc
