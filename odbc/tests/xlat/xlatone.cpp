// A translation library for the framework's tests that exports only one of
// the two entries.
#include <stdint.h>

extern "C" int SQLDataSourceToDriver(uint32_t, int16_t, void *, int32_t inputLength, void *,
                                     int32_t, int32_t *returned, unsigned char *, int16_t,
                                     int16_t *) {
  *returned = inputLength;
  return 1;
}
