// The example plug-in's entry: the host's messages (initialise, idle, shut
// down, preferences, get string), the registration of its functions under
// plug-in id 'XMpl', and the bundle's localized strings the other units use.
#ifndef TARNW_HOSTPLUGIN_QBPLUGINEXAMPLE_H
#define TARNW_HOSTPLUGIN_QBPLUGINEXAMPLE_H

#include "platform/carbon/mactypes.h"
#include "platform/qbhost/qbx.h"
#include "platform/qbhost/qbxplugin.h"

// The block of the host's current call.
extern QBX_ExternCallStruct *gQBX_ExternCallPtr;

extern "C" __attribute__((visibility("default"))) void QBExternCallProc(
    QBX_ExternCallStruct *block);

int32_t Do_PluginInit(int16_t hostVersion);
void Do_PluginIdle(uint8_t state);
void Do_PluginShutdown(void);

// String number of the bundle's table "QBPluginExample" into buffer (size
// in units, its 0 unit included): its length, 0 when absent or too long.
long Sub_OSXLoadString(long number, UniChar *buffer, long size);
// The get-string message: string 131 answers with string 1 (and 0).
long Do_GetString(long number, uint32_t language, uint32_t size, UniChar *buffer);
// String number into a host text (empty when absent); cut before the first
// "(" when cut is set.
void Do_GetString(long number, qbx::Text &text, bool cut);

#endif
