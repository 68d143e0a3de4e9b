// The packed-decimal codec between the middleware's form (digit count,
// scale, digits, sign) and the framework's (fixed precision and scale).
#include "driver/twlbcd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PackedDecimal, MiddlewareToFramework) {
  const struct {
    Bytes source;
    int32_t p, s;
    Bytes expected;  // empty: does not fit
  } cases[] = {
      {{3, 1, 0x12, 0x5C}, 5, 2, {0x01, 0x25, 0x0C}},                  // 12.5 as 12.50 in 5 digits
      {{4, 2, 0x01, 0x25, 0x0C}, 10, 2, {0, 0, 0, 0x01, 0x25, 0x0C}},  // 12.50 in 11 digits
      {{1, 0, 0x0C}, 3, 0, {0x00, 0x0C}},                              // zero
      {{3, 0, 0x12, 0x3D}, 3, 0, {0x12, 0x3D}},                        // -123
      {{2, 0xFE, 0x01, 0x2C}, 5, 1, {0x12, 0x00, 0x0C}},               // 1200.0 (negative scale)
      {{3, 3, 0x12, 0x3C}, 5, 2, {}},        // 0.123: one fraction digit too many
      {{4, 0, 0x01, 0x23, 0x4C}, 3, 0, {}},  // 1234 beyond 3 digits
      {{3, 0, 0x1A, 0x3C}, 3, 0, {}},        // not a digit
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.source));
    Bytes out((size_t)twlDecimalBytes(c.p), 0xEE);
    int rc = CONV_TSPBCDToDecimal(out.data(), c.p, c.s, c.source.data());
    if (c.expected.empty()) {
      EXPECT_EQ(rc, 1);
      continue;
    }
    ASSERT_EQ(rc, 0);
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected);
  }
  // The source stays as it was.
  Bytes source = {3, 1, 0x12, 0x5C};
  Bytes out(4);
  ASSERT_EQ(CONV_TSPBCDToDecimal(out.data(), 5, 2, source.data()), 0);
  EXPECT_EQ(source, (Bytes{3, 1, 0x12, 0x5C}));
}

TEST(PackedDecimal, FrameworkToMiddleware) {
  const struct {
    Bytes source;
    int32_t p, s;
    Bytes expected;
  } cases[] = {
      {{0x00, 0x01, 0x25, 0x0C}, 6, 2, {3, 1, 0x12, 0x5C}},  // 12.50: the trailing zero goes
      {{0x00, 0x00, 0x0C}, 4, 0, {1, 0, 0x0C}},              // zero
      {{0x00, 0x00, 0x0D}, 4, 2, {1, 0, 0x0C}},              // negative zero is zero
      {{0x01, 0x20, 0x0D}, 4, 0, {2, 0xFE, 0x01, 0x2D}},     // -1200: scale -2
      {{0x12, 0x34, 0x5C}, 4, 4, {5, 4, 0x12, 0x34, 0x5C}},  // 1.2345
      {{0x00, 0x00, 0x1C}, 4, 6, {1, 6, 0x1C}},              // 0.000001: scale beyond the digits
      {{0x12, 0x34, 0x5C}, 5, 5, {5, 5, 0x12, 0x34, 0x5C}},  // 0.12345: no integer digit
      {{0x00, 0x00, 0x0C}, 5, 5, {1, 0, 0x0C}},              // zero of NUMERIC(5,5)
      {{0x12, 0x34, 0x5D}, 4, 5, {5, 5, 0x12, 0x34, 0x5D}},  // -0.12345 with p | 1 = s
      {{0x1C}, 1, 1, {1, 1, 0x1C}},                          // 0.1 of NUMERIC(1,1)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.source));
    Bytes out((size_t)twlPackedBytes(c.p | 1), 0xEE);
    ASSERT_EQ(CONV_DecimalToTSPBCD(out.data(), c.source.data(), c.p, c.s), 0);
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected);
  }
  Bytes bad = {0x0A, 0x0C};
  Bytes out(8);
  EXPECT_EQ(CONV_DecimalToTSPBCD(out.data(), bad.data(), 2, 0), 1);
}

TEST(PackedDecimal, RoundTrip) {
  Bytes middleware = {7, 3, 0x98, 0x76, 0x54, 0x3D};  // -9876.543
  Bytes framework((size_t)twlDecimalBytes(12));
  ASSERT_EQ(CONV_TSPBCDToDecimal(framework.data(), 12, 3, middleware.data()), 0);
  Bytes back((size_t)twlPackedBytes(13));
  ASSERT_EQ(CONV_DecimalToTSPBCD(back.data(), framework.data(), 12, 3), 0);
  back.resize(middleware.size());
  EXPECT_EQ(back, middleware);
}

}  // namespace
