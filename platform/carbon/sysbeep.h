// The system beep. Nothing sounds here: each beep is counted, and a host
// reads the count to show what a user would have heard.
#ifndef TARNW_PLATFORM_CARBON_SYSBEEP_H
#define TARNW_PLATFORM_CARBON_SYSBEEP_H

#include "platform/carbon/mactypes.h"

#ifdef __cplusplus
extern "C" {
#endif

void SysBeep(short duration);

// Stand-in only: the beeps sounded in this process so far.
long TarnwCarbon_BeepCount(void);

#ifdef __cplusplus
}
#endif

#endif
