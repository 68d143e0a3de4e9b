// The main graphics device and the menu bar: the screen the host says it
// has (1024 × 768 with a menu bar of 22 unless it says otherwise).
#ifndef TARNW_PLATFORM_CARBON_GDEVICE_H
#define TARNW_PLATFORM_CARBON_GDEVICE_H

#include "platform/carbon/mactypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GDevice {
  Rect gdRect;  // the device's bounds in global coordinates
} GDevice;
typedef GDevice *GDPtr;
typedef GDPtr *GDHandle;

GDHandle GetMainDevice(void);
short GetMBarHeight(void);

// Stand-in only: the main screen's size and the menu bar's height.
void TarnwCarbon_SetScreen(short width, short height, short menuBarHeight);

#ifdef __cplusplus
}
#endif

#endif
