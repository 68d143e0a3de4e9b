/*
 * Takes the current time from the system clock, formats it as fixed-width text, and parses and
 * compares such timestamps. The dated text runs month, day, year, hour, minute, second,
 * hundredths, the order the parser expects, so its output can be read back. Comparison works on
 * the numeric fields from year down to hundredths, and the operators and elapsed checks build on
 * it.
 */
#include "grammar/votime.h"

#include <stdio.h>
#include <string.h>

#include "foundation/bos.h"

// Leaves hundredths as it was, since the clock reading is copied only down to seconds.
void VoTime::captureCurrentTimeStamp() {
  os_time now;
  memset(&now, 0, sizeof now);
  bosdate(&now);
  day = now.day;
  month = now.month;
  year = now.year;
  hour = now.hour;
  minute = now.minute;
  second = now.second;
}

// The buffer needs VOTIME_TEXT_LENGTH + 1 bytes for the terminator. The remainders hold each
// number to two digits, so the width never varies.
int VoTime::getCurrentTimeStamp(char *buffer) {
  VoTime now;
  now.captureCurrentTimeStamp();
  snprintf(buffer, VOTIME_TEXT_LENGTH + 1, "%02u:%02u:%02u.00", (unsigned)now.hour % 100u,
           (unsigned)now.minute % 100u, (unsigned)now.second % 100u);
  return VOTIME_TEXT_LENGTH;
}

int VoTime::getCurrentDayTimeStamp(char *buffer) {
  VoTime now;
  now.captureCurrentTimeStamp();
  snprintf(buffer, VOTIME_DAY_TEXT_LENGTH + 1, "%02u:%02u:%04u:%02u:%02u:%02u.00",
           (unsigned)now.month % 100u, (unsigned)now.day % 100u, (unsigned)now.year % 10000u,
           (unsigned)now.hour % 100u, (unsigned)now.minute % 100u, (unsigned)now.second % 100u);
  return VOTIME_DAY_TEXT_LENGTH;
}

// A decimal field read the way atoi reads one (leading white space, a sign,
// digits up to the first other character; no digits is 0), in the C locale,
// but with the value kept whole: anything beyond the limit, or negative,
// fails instead of wrapping.
static int readField(const char *text, uint32_t limit, uint16_t *out) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (uint32_t)(*p - '0');
    // Checking after each digit stops a long number before it can wrap: with a limit of 59, "75"
    // passes at 7 and fails at 75.
    if (value > limit) return 1;
  }
  // "-0" is still accepted as 0.
  if (negative && value != 0) return 1;
  *out = (uint16_t)value;
  return 0;
}

// Returns 1 on null text, a missing separator or an out-of-range field, leaving the object in its
// default state; fields reach it only once all seven have parsed.
int VoTime::initialize(const char *text) {
  *this = VoTime();
  if (text == nullptr) return 1;
  struct Field {
    char before;  // separator in front of the field; 0 for the first
    uint32_t limit;
    uint16_t VoTime::*target;
  } fields[] = {{0, VOTIME_MAX_MONTH, &VoTime::month},
                {':', VOTIME_MAX_DAY, &VoTime::day},
                {':', VOTIME_MAX_YEAR, &VoTime::year},
                {':', VOTIME_MAX_HOUR, &VoTime::hour},
                {':', VOTIME_MAX_MINUTE, &VoTime::minute},
                {':', VOTIME_MAX_SECOND, &VoTime::second},
                {'.', VOTIME_MAX_HUNDREDTHS, &VoTime::hundredths}};
  VoTime parsed;
  const char *at = text;
  for (const Field &f : fields) {
    if (f.before != 0) {
      // The search skips whatever follows the previous field's digits, so "3x:4" reads as 3 and 4.
      at = strchr(at, f.before);
      if (at == nullptr) return 1;
      at++;
    }
    if (readField(at, f.limit, &(parsed.*f.target)) != 0) return 1;
  }
  *this = parsed;
  return 0;
}

int VoTime::compareDate(const VoTime &other) const {
  const uint16_t a[] = {year, month, day}, b[] = {other.year, other.month, other.day};
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

int VoTime::compareAll(const VoTime &other) const {
  int c = compareDate(other);
  if (c != 0) return c;
  const uint16_t a[] = {hour, minute, second, hundredths},
                 b[] = {other.hour, other.minute, other.second, other.hundredths};
  for (int i = 0; i < 4; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

bool VoTime::operator==(const VoTime &other) const { return compareAll(other) == 0; }
bool VoTime::operator<(const VoTime &other) const { return compareAll(other) < 0; }
bool VoTime::operator>(const VoTime &other) const { return compareAll(other) > 0; }

// Compares clock hours, not minutes: 10:59 to 11:00 on one day counts, as does any later date.
bool VoTime::anHourElapsed(const VoTime &earlier) const {
  int c = compareDate(earlier);
  return c > 0 || (c == 0 && hour > earlier.hour);
}

bool VoTime::aDayElapsed(const VoTime &earlier) const { return compareDate(earlier) > 0; }
