/* Character-set names by IANA MIBenum: the canonical name and byte widths of
 * each set the client knows, and the operating system's code-page names. */
#ifndef TARNW_RUNTIME_IANACS_H
#define TARNW_RUNTIME_IANACS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of gIANACS_InfoTab. Widths are -1 when unknown; the fixed width is
 * the byte width when minimum and maximum are equal, else 0. */
typedef struct IANACS_InfoRow {
  int32_t mibEnum;
  const char *name;
  int32_t minBytes;
  int32_t maxBytes;
  int32_t fixedWidth;
} IANACS_InfoRow;

/* The answer of IANACS_GetInfo. */
typedef struct IANACS_Info {
  const char *name; /* canonical name (into the table), null when unknown */
  int32_t mibEnum;
  int32_t minBytes;
  int32_t maxBytes;
  int32_t fixedWidth;
} IANACS_Info;

/* Sorted ascending by MIBenum. Numbers 10000 to 10047 are private numbers of
 * code pages without an IANA number. */
extern const IANACS_InfoRow gIANACS_InfoTab[];
extern const int32_t gIANACS_InfoTabSize;

/* 0 with the row of the MIBenum (the first row when two share it); 1 with
 * {null, the MIBenum, -1, -1, -1} when the number is not in the table. */
int32_t IANACS_GetInfo(int32_t mibEnum, IANACS_Info *info);

#ifdef __cplusplus
}
#endif

#endif
