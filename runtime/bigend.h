/* Big-endian put and get of fixed-width numbers: the one copy used by every
 * layer that writes wire or file values. Pointers need no alignment. */
#ifndef TARNW_RUNTIME_BIGEND_H
#define TARNW_RUNTIME_BIGEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline void BIGEND_Put16(void *at, uint16_t v) {
  uint8_t *p = (uint8_t *)at;
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

static inline void BIGEND_Put32(void *at, uint32_t v) {
  uint8_t *p = (uint8_t *)at;
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

static inline void BIGEND_Put64(void *at, uint64_t v) {
  BIGEND_Put32(at, (uint32_t)(v >> 32));
  BIGEND_Put32((uint8_t *)at + 4, (uint32_t)v);
}

static inline uint16_t BIGEND_Get16(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return (uint16_t)((p[0] << 8) | p[1]);
}

static inline uint32_t BIGEND_Get32(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static inline uint64_t BIGEND_Get64(const void *at) {
  return ((uint64_t)BIGEND_Get32(at) << 32) | BIGEND_Get32((const uint8_t *)at + 4);
}

#ifdef __cplusplus
}
#endif

#endif
