// The middleware's packed decimal (a digit count, a signed scale, then the
// digits two per byte with the sign nibble last) to and from the
// framework's packed decimal (InternalType 11: (p | 1) digits in p / 2 + 1
// bytes with the sign nibble last, the scale implied by the column). Both
// ways go through the runtime's packed-decimal texts.
#ifndef TARNW_DRIVER_TWLBCD_H
#define TARNW_DRIVER_TWLBCD_H

#include <stdint.h>

// Bytes of a middleware packed decimal of p digits, header included.
inline int32_t twlPackedBytes(int32_t p) { return p / 2 + 3; }
// Bytes of a framework packed decimal of precision p.
inline int32_t twlDecimalBytes(int32_t p) { return p / 2 + 1; }

// source into destination (p / 2 + 1 bytes) with precision p and scale s:
// 0, or 1 when the source is not a packed decimal, has more fractional
// digits than s or a significant digit that falls before the destination.
// The source is left unchanged.
int CONV_TSPBCDToDecimal(uint8_t *destination, int32_t p, int32_t s, const uint8_t *source);
// A framework packed decimal of precision p and scale s into destination
// (room for twlPackedBytes(p | 1) bytes): leading zeros dropped, trailing
// zeros folded into the scale (which may become negative), zero as
// {1, 0, 0x0C}. 0, or 1 for a source that is no packed decimal.
int CONV_DecimalToTSPBCD(uint8_t *destination, const uint8_t *source, int32_t p, int32_t s);

#endif
