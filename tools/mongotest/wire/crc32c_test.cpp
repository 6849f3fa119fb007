/*
 * Checks the CRC against published values and against the same input split over two calls.
 */
#include "tools/mongotest/wire/crc32c.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace mongotest::wire {
namespace {

// A view without the literal's closing zero, which would change the sum.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The check values of RFC 3720 (iSCSI), appendix B.4, and the catalogue's "123456789".
TEST(Crc32c, GivesTheKnownCheckValues) {
  const std::vector<uint8_t> zeros(32, 0x00);
  const std::vector<uint8_t> ones(32, 0xFF);
  std::vector<uint8_t> ascending(32);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    // Only a view, so the vectors above have to outlive the cases.
    std::span<const uint8_t> bytes;
    uint32_t want;
  };
  const Case cases[] = {
      {"nothing", {}, 0x00000000u},          {"123456789", Bytes("123456789"), 0xE3069283u},
      {"32 zero bytes", zeros, 0x8A9136AAu}, {"32 bytes of ones", ones, 0x62A8AB43u},
      {"0 to 31", ascending, 0x46DD794Eu},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc32c(c.bytes), c.want) << c.name;
}

TEST(Crc32c, GoesOnFromThePartBefore) {
  const std::span<const uint8_t> all = Bytes("123456789");
  // The inner call sums "1234" and the outer one goes on with "56789"; this is how a message's
  // header and body are summed apart.
  EXPECT_EQ(Crc32c(all.subspan(4), Crc32c(all.first(4))), Crc32c(all));
}

}  // namespace
}  // namespace mongotest::wire
