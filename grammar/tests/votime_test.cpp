/*
 * Checks VoTime as a plain record of seven 16-bit fields: parsing it from text, ordering two
 * readings, telling whether the hour or the day has moved on, and reading the current time. The
 * parse and order tests work on fixed values. The tests that read the real clock run in the
 * UtcClock fixture and take their expected fields from readAround, which vouches for the second in
 * which the call ran. The day text is finally fed back into initialize, which ties writing and
 * parsing together.
 */
#include "grammar/votime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

// Runs the test body's clock readings under TZ=UTC and puts TZ back.
class UtcClock : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    // An unset TZ and an empty one are different states, so the flag is kept apart from the text
    // and TearDown can unset the variable again.
    had_ = tz != nullptr;
    // Copied, since the pointer from getenv need not survive the setenv below.
    if (had_) saved_ = tz;
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ by itself; tzset makes the new value count.
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_ = false;
  std::string saved_;
};

VoTime make(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s = 0,
            uint16_t hs = 0) {
  VoTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.hundredths = hs;
  return t;
}

TEST(VoTime, NewReadingIsAllZero) {
  VoTime t;
  EXPECT_EQ(t, make(0, 0, 0, 0, 0));
  EXPECT_EQ(sizeof(VoTime), 7 * sizeof(uint16_t));
}

struct ParseCase {
  const char *text;
  int rc;
  // The members follow the order of the text, month first, whereas make takes the year first. The
  // zero defaults are what a failing row expects in the reading.
  uint16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
};

TEST(VoTime, InitializeTable) {
  const ParseCase cases[] = {
      {"12:31:2099:23:59:59.99", 0, 12, 31, 2099, 23, 59, 59, 99},
      {"01:02:2003:04:05:06.07", 0, 1, 2, 2003, 4, 5, 6, 7},
      {"00:00:0000:00:00:00.00", 0, 0, 0, 0, 0, 0, 0, 0},  // zeros are accepted
      {"12:31:2100:23:59:59.99", 0, 12, 31, 2100, 23, 59, 59, 99},
      {"12:31:2101:23:59:59.99", 1},  // year beyond 2100
      {"13:01:2000:00:00:00.00", 1},
      {"12:32:2000:00:00:00.00", 1},
      {"12:31:2000:24:00:00.00", 1},
      {"12:31:2000:23:60:00.00", 1},
      {"12:31:2000:23:59:60.00", 1},
      {"12:31:2000:23:59:59.100", 1},
      {"12:31:2000:23:59:59", 1},  // no '.' before the hundredths
      {"12:31:2000:23:59", 1},     // a missing ':'
      {"", 1},
      // Values that a 16-bit narrowing would bring back into range.
      {"65537:01:2000:00:00:00.00", 1},
      {"01:65568:2000:00:00:00.00", 1},
      {"01:01:67636:00:00:00.00", 1},
      {"01:01:2000:00:00:00.65635", 1},
      {"99999999999999999999:01:2000:00:00:00.00", 1},
      {"-65535:01:2000:00:00:00.00", 1},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    VoTime t;
    // Starting from 0xFFFF proves that the zeros expected after a failure were written by
    // initialize. The month 65537 must fail although its low 16 bits are 1, and the year 67636
    // although its low bits give 2100.
    t.day = t.month = t.year = t.hour = t.minute = t.second = t.hundredths = 0xFFFF;
    ASSERT_EQ(t.initialize(c.text), c.rc);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.hundredths, c.hundredths);
  }
}

TEST(VoTime, InitializeNullFails) {
  VoTime t = make(1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(t.initialize(nullptr), 1);
  EXPECT_EQ(t, VoTime());
}

TEST(VoTime, OrderAndElapsed) {
  VoTime a = make(2020, 5, 6, 10, 59, 30, 50);
  VoTime same = a;
  EXPECT_TRUE(a == same);
  EXPECT_FALSE(a < same);
  EXPECT_FALSE(a > same);
  // Each field decides in its turn, the earlier ones first.
  const VoTime later[] = {make(2021, 1, 1, 0, 0),       make(2020, 6, 1, 0, 0),
                          make(2020, 5, 7, 0, 0),       make(2020, 5, 6, 11, 0),
                          make(2020, 5, 6, 10, 59, 31), make(2020, 5, 6, 10, 59, 30, 51)};
  // In each entry one field is greater and all fields after it are lower, so weighing the month
  // before the year, say, would put 2021-01 before 2020-05 and fail.
  for (const VoTime &l : later) {
    EXPECT_TRUE(a < l);
    EXPECT_TRUE(l > a);
    EXPECT_FALSE(l < a);
    EXPECT_FALSE(a == l);
  }
  // 10:59 to 11:00 is an hour by the clock, not a day.
  VoTime eleven = make(2020, 5, 6, 11, 0);
  // Only 29.5 seconds lie between the two readings, so what counts is the change of the hour, not
  // the time that has passed.
  EXPECT_TRUE(eleven.anHourElapsed(a));
  EXPECT_FALSE(eleven.aDayElapsed(a));
  EXPECT_FALSE(a.anHourElapsed(eleven));
  EXPECT_FALSE(make(2020, 5, 6, 10, 0).anHourElapsed(a));
  // 23:30 to 00:10 of the next day: both.
  VoTime late = make(2020, 12, 31, 23, 30), early = make(2021, 1, 1, 0, 10);
  // Just 40 minutes apart, but month, day and hour all drop to lower numbers, so the year has to
  // be taken into account.
  EXPECT_TRUE(early.anHourElapsed(late));
  EXPECT_TRUE(early.aDayElapsed(late));
  EXPECT_FALSE(late.aDayElapsed(early));
}

// Reads the clock around a call until the second does not change in between.
template <typename F>
struct tm readAround(F call) {
  // When the second ticks over during the call, either value could be right, so the call is made
  // again. It must therefore bear being repeated.
  for (;;) {
    time_t before = time(nullptr);
    call();
    time_t after = time(nullptr);
    if (before == after) {
      struct tm tm;
      localtime_r(&before, &tm);
      return tm;
    }
  }
}

TEST_F(UtcClock, CaptureKeepsHundredths) {
  VoTime t;
  t.hundredths = 42;
  struct tm tm = readAround([&] { t.captureCurrentTimeStamp(); });
  EXPECT_EQ(t.year, tm.tm_year + 1900);
  EXPECT_EQ(t.month, tm.tm_mon + 1);
  EXPECT_EQ(t.day, tm.tm_mday);
  EXPECT_EQ(t.hour, tm.tm_hour);
  EXPECT_EQ(t.minute, tm.tm_min);
  EXPECT_EQ(t.second, tm.tm_sec);
  EXPECT_EQ(t.hundredths, 42);
}

TEST_F(UtcClock, TextForms) {
  char text[32];
  memset(text, 0xFF, sizeof text);
  int n = 0;
  struct tm tm = readAround([&] { n = VoTime::getCurrentTimeStamp(text); });
  char expected[96];
  snprintf(expected, sizeof expected, "%02d:%02d:%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The count leaves out the terminator: "hh:mm:ss.00" is 11 characters, and the zero byte is the
  // twelfth.
  EXPECT_EQ(n, 11);
  EXPECT_STREQ(text, expected);
  EXPECT_EQ((unsigned char)text[12], 0xFF);  // nothing beyond the 12 bytes

  memset(text, 0xFF, sizeof text);
  tm = readAround([&] { n = VoTime::getCurrentDayTimeStamp(text); });
  snprintf(expected, sizeof expected, "%02d:%02d:%04d:%02d:%02d:%02d.00", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_EQ(n, 22);
  EXPECT_STREQ(text, expected);
  EXPECT_EQ((unsigned char)text[23], 0xFF);

  // The day form parses back to the same reading.
  VoTime parsed, now;
  // The text ends in ".00", so now keeps its hundredths at zero.
  ASSERT_EQ(parsed.initialize(text), 0);
  now.year = (uint16_t)(tm.tm_year + 1900);
  now.month = (uint16_t)(tm.tm_mon + 1);
  now.day = (uint16_t)tm.tm_mday;
  now.hour = (uint16_t)tm.tm_hour;
  now.minute = (uint16_t)tm.tm_min;
  now.second = (uint16_t)tm.tm_sec;
  EXPECT_EQ(parsed, now);
}

}  // namespace
