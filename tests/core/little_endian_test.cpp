#include "core/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Known bytes, read at an odd offset (no alignment needed), and written back the same.
TEST(LittleEndian, FieldsReadAndWriteLowByteFirst) {
  const std::uint8_t stored[] = {0xEE, 0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(ESLReadLE16(stored + 1), 0x8201u);
  EXPECT_EQ(ESLReadLE32(stored + 1), 0xF4038201u);
  EXPECT_EQ(ESLReadLE64(stored + 1), 0x88070605F4038201ull);

  std::uint8_t written[9] = {};
  ESLWriteLE64(written + 1, 0x88070605F4038201ull);
  EXPECT_EQ(0, std::memcmp(written + 1, stored + 1, 8));
  ESLWriteLE32(written + 1, 0x01020304u);
  ESLWriteLE16(written + 5, 0xA0B0u);
  const std::uint8_t expected[] = {0x00, 0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0, 0x07, 0x88};
  EXPECT_EQ(0, std::memcmp(written, expected, 9));
}

}  // namespace
