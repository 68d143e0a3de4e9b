/*
 * Writes 16-, 32- and 64-bit values at odd offsets of a byte array and checks that the bytes land
 * most significant first and that reads from inside a value give its matching part.
 */
#include "runtime/bigend.h"

#include <gtest/gtest.h>

namespace {

TEST(BigendTest, BytesAreMostSignificantFirstAtAnyAlignment) {
  uint8_t buf[12] = {0};
  BIGEND_Put16(buf + 1, 0x0102);
  BIGEND_Put32(buf + 3, 0xA0B0C0D0u);
  EXPECT_EQ(buf[1], 0x01);
  EXPECT_EQ(buf[2], 0x02);
  EXPECT_EQ(buf[3], 0xA0);
  EXPECT_EQ(buf[6], 0xD0);
  EXPECT_EQ(BIGEND_Get16(buf + 1), 0x0102);
  EXPECT_EQ(BIGEND_Get32(buf + 3), 0xA0B0C0D0u);
  BIGEND_Put64(buf + 3, 0x0102030405060708ull);
  EXPECT_EQ(buf[3], 0x01);
  EXPECT_EQ(buf[10], 0x08);
  EXPECT_EQ(BIGEND_Get64(buf + 3), 0x0102030405060708ull);
  EXPECT_EQ(BIGEND_Get32(buf + 7), 0x05060708u);
}

}  // namespace
