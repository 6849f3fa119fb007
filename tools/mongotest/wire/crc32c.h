// CRC-32C (Castagnoli), the checksum an OP_MSG may carry in its last four bytes.
//
//   uint32_t sum = Crc32c(header_bytes);
//   sum = Crc32c(body_bytes, sum);   // the same as one call over both
#pragma once

#include <cstdint>
#include <span>

namespace mongotest::wire {

// The CRC-32C of `bytes`, continuing from `crc` (the CRC of the bytes before them; 0
// for none).
[[nodiscard]] uint32_t Crc32c(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace mongotest::wire
