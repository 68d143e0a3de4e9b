// Local clock readings: capture, fixed-width text forms, parsing back,
// chronological order and whether the clock hour or the day has changed.
#ifndef TARNW_GRAMMAR_VOTIME_H
#define TARNW_GRAMMAR_VOTIME_H

#include <stdint.h>

enum {
  VOTIME_TEXT_LENGTH = 11,      // "HH:MM:SS.hh"
  VOTIME_DAY_TEXT_LENGTH = 22,  // "MM:DD:YYYY:HH:MM:SS.hh"
  VOTIME_MAX_MONTH = 12,
  VOTIME_MAX_DAY = 31,
  VOTIME_MAX_YEAR = 2100,
  VOTIME_MAX_HOUR = 23,
  VOTIME_MAX_MINUTE = 59,
  VOTIME_MAX_SECOND = 59,
  VOTIME_MAX_HUNDREDTHS = 99
};

// A plain value: no virtual operations.
class VoTime {
 public:
  VoTime() : day(0), month(0), year(0), hour(0), minute(0), second(0), hundredths(0) {}

  // The first six fields from the local clock; the hundredths stay.
  void captureCurrentTimeStamp();
  // buffer: at least 12 bytes; writes "HH:MM:SS.00" and a NUL; gives 11.
  static int getCurrentTimeStamp(char *buffer);
  // buffer: at least 23 bytes; writes "MM:DD:YYYY:HH:MM:SS.00" and a NUL;
  // gives 22.
  static int getCurrentDayTimeStamp(char *buffer);
  // Parses a day-and-time text: 0, or 1 with every field 0.
  int initialize(const char *text);

  bool operator==(const VoTime &other) const;
  bool operator<(const VoTime &other) const;
  bool operator>(const VoTime &other) const;
  // A later clock hour (or date) than the earlier reading.
  bool anHourElapsed(const VoTime &earlier) const;
  // A later date than the earlier reading.
  bool aDayElapsed(const VoTime &earlier) const;

  uint16_t day;
  uint16_t month;
  uint16_t year;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t hundredths;

 private:
  int compareDate(const VoTime &other) const;
  int compareAll(const VoTime &other) const;
};

#endif
