/*
 * Turns 32-bit millisecond and microsecond amounts into sleeps, unit counts and rates, keeping no
 * state between calls. The busy wait polls the wall clock and passes each elapsed time through the
 * period conversion, so the target is compared in whole units.
 */
#include "runtime/tmlib.h"

#include <time.h>

int TM_MilliSleep(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = (time_t)(ms / 1000);
  // The remainder stays below one second, as nanosleep requires: 2500 ms gives 2 s and 500000000
  // ns.
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  return nanosleep(&ts, nullptr);
}

long double TM_ClockPrecision(void) { return 1.0L; }

uint32_t TM_TimePeriod_Format(uint32_t microseconds, int32_t unit) {
  switch (unit) {
    case TM_UNIT_MICROSECONDS: return microseconds;
    case TM_UNIT_MILLISECONDS: return microseconds / 1000u;
    case TM_UNIT_SECONDS: return microseconds / 1000000u;
    case TM_UNIT_MINUTES: return microseconds / 60000000u;
    case TM_UNIT_HOURS: return (uint32_t)((uint64_t)microseconds / 3600000000ull);
    default: return microseconds;
  }
}

// Multiplies before dividing so that fractions survive: count 3 over period 2000000 gives 1.
uint32_t TM_DateRate_Compute(int64_t count, uint32_t period) {
  if (period == 0 || count <= 0) return 0;
  // count * 1000000 in 128-bit free form: divide first where it would overflow.
  const __int128 rate = (__int128)count * 1000000 / period;
  if (rate > (__int128)UINT32_MAX) return UINT32_MAX;
  return (uint32_t)rate;
}

int32_t TM_BusySleep(const struct timeval *start, uint32_t amount, int32_t unit) {
  if (start == nullptr) return 0;
  for (;;) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    int64_t us = (int64_t)(now.tv_sec - start->tv_sec) * 1000000 + (now.tv_usec - start->tv_usec);
    // A wall clock set back would otherwise turn into a huge unsigned elapsed time.
    if (us < 0) us = 0;
    if (us > (int64_t)UINT32_MAX) us = UINT32_MAX;
    if (TM_TimePeriod_Format((uint32_t)us, unit) >= amount) return 0;
  }
}
