// Gestalt: answers about the system by four-character selector. The host
// sets the answers it wants the plug-ins to see; a selector without an
// answer is unknown.
#ifndef TARNW_PLATFORM_CARBON_GESTALT_H
#define TARNW_PLATFORM_CARBON_GESTALT_H

#include "platform/carbon/mactypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { gestaltUndefSelectorErr = -5551 };

OSErr Gestalt(OSType selector, SInt32 *response);

// Stand-in only: sets (or, with set 0, removes) the answer of a selector.
void TarnwCarbon_SetGestalt(OSType selector, SInt32 value, int set);

#ifdef __cplusplus
}
#endif

#endif
