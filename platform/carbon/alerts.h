// Dialog Manager alerts. No window appears: every alert shown is recorded
// (kind, id, rectangle, message after ParamText's substitutions) for the
// host to report, and answered with its first button.
#ifndef TARNW_PLATFORM_CARBON_ALERTS_H
#define TARNW_PLATFORM_CARBON_ALERTS_H

#include "platform/carbon/resources.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef SInt16 DialogItemIndex;
typedef void *ModalFilterUPP;

enum { kAlertStdAlertOKButton = 1 };

// The texts that replace "^0" to "^3" in alert messages; a null leaves its
// text as it was.
void ParamText(ConstStr255Param param0, ConstStr255Param param1, ConstStr255Param param2,
               ConstStr255Param param3);
// Shows alert alertID ('ALRT' resource) as a stop alert; -1 (ResError
// resNotFound) when there is no such alert.
DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP modalFilter);

typedef struct TarnwCarbonAlert {
  char kind[8];
  SInt16 alertID;
  Rect bounds;
  char message[1024];
} TarnwCarbonAlert;

// Stand-in only: the alerts shown so far, in order.
long TarnwCarbon_AlertCount(void);
int TarnwCarbon_AlertAt(long index, TarnwCarbonAlert *alert);

#ifdef __cplusplus
}
#endif

#endif
