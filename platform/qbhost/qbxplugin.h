// The entry of a host plug-in: the host calls the plug-in's one exported
// function with a parameter block whose message says what to do.
#ifndef TARNW_PLATFORM_QBHOST_QBXPLUGIN_H
#define TARNW_PLATFORM_QBHOST_QBXPLUGIN_H

#include <stdint.h>

#include "platform/qbhost/qbwrapper.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kQBX_MsgInit = 0,
  kQBX_MsgIdle = 1,
  kQBX_MsgShutdown = 4,
  kQBX_MsgPreferences = 5,
  kQBX_MsgGetString = 7
};

// The host's call that starts a script of a file: the answer is the host's
// error code.
typedef QB_ErrorCode (*QBX_StartScriptProc)(const QB_Text *fileName, const QB_Text *scriptName,
                                            int16_t control, const QB_Data *parameter);

struct __CFBundle;

typedef struct QBX_ExternCallStruct {
  int16_t hostVersion;        // the host's interface version
  uint8_t message;            // kQBX_Msg...
  uint8_t param1;             // idle: a state; get string: the string number
  uint32_t param2;            // get string: the language
  uint32_t param3;            // get string: the buffer size in UTF-16 units
  struct __CFBundle *bundle;  // the plug-in's own bundle
  union {
    int32_t initResult;      // initialise: the plug-in's answer
    uint16_t *stringBuffer;  // get string: where the string goes
  } result;
  QBX_StartScriptProc startScript;
} QBX_ExternCallStruct;

typedef void (*QBX_ExternCallProcPtr)(QBX_ExternCallStruct *block);

#ifdef __cplusplus
}
#endif

#endif
