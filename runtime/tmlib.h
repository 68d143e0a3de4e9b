/* Time functions: millisecond sleeps and period arithmetic. */
#ifndef TARNW_RUNTIME_TMLIB_H
#define TARNW_RUNTIME_TMLIB_H

#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Units of TM_TimePeriod_Format and TM_BusySleep. */
enum {
  TM_UNIT_MICROSECONDS = 0,
  TM_UNIT_MILLISECONDS = 1,
  TM_UNIT_SECONDS = 2,
  TM_UNIT_MINUTES = 3,
  TM_UNIT_HOURS = 4
};

/* Sleeps ms milliseconds; gives nanosleep's result (-1 when a signal ended
 * the sleep early). */
int TM_MilliSleep(uint32_t ms);
/* The precision of the clock in seconds. */
long double TM_ClockPrecision(void);
/* A period in microseconds expressed in a unit, rounded down; any other unit
 * gives the period unchanged. */
uint32_t TM_TimePeriod_Format(uint32_t microseconds, int32_t unit);
/* count * 1000000 / period, rounded down and limited to 0..4294967295; 0 for a
 * period of 0. */
uint32_t TM_DateRate_Compute(int64_t count, uint32_t period);
/* Spins until the time since start, in the unit, reaches amount; 0. */
int32_t TM_BusySleep(const struct timeval *start, uint32_t amount, int32_t unit);

#ifdef __cplusplus
}
#endif

#endif
