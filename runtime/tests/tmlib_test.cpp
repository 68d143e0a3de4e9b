/*
 * Checks the time library's conversions against fixed values and its sleeps against the steady
 * clock. The sleep checks set lower bounds only, so a slow machine does not fail them.
 */
#include "runtime/tmlib.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(TmlibTest, PeriodFormatRoundsDown) {
  // Units 1 to 4 divide down to milliseconds, seconds, minutes and hours; units outside 0 to 4
  // return the input. 3599999999 is one microsecond short of an hour, hence 0.
  struct Case {
    uint32_t us;
    int32_t unit;
    uint32_t want;
  } cases[] = {
      {90000000u, 0, 90000000u},  {90000000u, 1, 90000u}, {90000000u, 2, 90u},
      {90000000u, 3, 1u},         {90000000u, 4, 0u},     {90000000u, 5, 90000000u},
      {90000000u, -1, 90000000u}, {999u, 1, 0u},          {4294967295u, 4, 1u},
      {4294967295u, 3, 71u},      {3599999999u, 4, 0u},
  };
  for (auto &c : cases)
    EXPECT_EQ(TM_TimePeriod_Format(c.us, c.unit), c.want) << c.us << "/" << c.unit;
}

TEST(TmlibTest, RateIsPerSecondAndLimited) {
  EXPECT_EQ(TM_DateRate_Compute(10, 0), 0u);
  EXPECT_EQ(TM_DateRate_Compute(10, 1000000), 10u);
  EXPECT_EQ(TM_DateRate_Compute(3, 2000000), 1u);
  // 5000 events in one microsecond make 5000000000 a second, which is capped at the largest 32-bit
  // value.
  EXPECT_EQ(TM_DateRate_Compute(5000, 1), 4294967295u);
  EXPECT_EQ(TM_DateRate_Compute(4294967295LL, 1000000), 4294967295u);
  EXPECT_EQ(TM_DateRate_Compute(-5, 10), 0u);
  EXPECT_EQ(TM_ClockPrecision(), 1.0L);
}

TEST(TmlibTest, SleepsLastAtLeastTheirAmount) {
  auto t0 = Clock::now();
  EXPECT_EQ(TM_MilliSleep(120), 0);
  EXPECT_GE(msSince(t0), 120);

  struct timeval start;
  gettimeofday(&start, nullptr);
  t0 = Clock::now();
  EXPECT_EQ(TM_BusySleep(&start, 30, TM_UNIT_MILLISECONDS), 0);
  EXPECT_GE(msSince(t0), 29);
}

}  // namespace
