// The international resources. Resource 0 begins with the decimal
// separator and the thousands separator; the host chooses them ('.' and ','
// unless it says otherwise).
#ifndef TARNW_PLATFORM_CARBON_INTLRES_H
#define TARNW_PLATFORM_CARBON_INTLRES_H

#include "platform/carbon/memory.h"

#ifdef __cplusplus
extern "C" {
#endif

// The number formats: the first fields of international resource 0.
typedef struct Intl0Rec {
  char decimalPt;
  char thousSep;
  char listSep;
} Intl0Rec;

// International resource 0; any other id gives null. The handle belongs to
// the system: never dispose of it.
Handle GetIntlResource(short theID);

// Stand-in only: the separators resource 0 gives from now on.
void TarnwCarbon_SetSeparators(char decimalPoint, char thousands);

#ifdef __cplusplus
}
#endif

#endif
