// The installer host's interface to its external code modules: modules are
// CFPlugIn bundles whose factory makes an instance of the plug-in type; the
// instance answers the installer interface, whose entry XCodMain takes the
// parameter block below.
#ifndef TARNW_PLATFORM_INSTALLERHOST_XCODAPI_H
#define TARNW_PLATFORM_INSTALLERHOST_XCODAPI_H

#include "platform/carbon/cfplugin.h"
#include "platform/carbon/memory.h"

#ifdef __cplusplus
extern "C" {
#endif

// The plug-in type a module's factory makes: 5CD9484B-4A86-4CA2-A79A-1525A3B5F6E8.
#define kXcodTypeID                                                                             \
  CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x5C, 0xD9, 0x48, 0x4B, 0x4A, 0x86, 0x4C, \
                                 0xA2, 0xA7, 0x9A, 0x15, 0x25, 0xA3, 0xB5, 0xF6, 0xE8)
// The installer interface: 00D5FBFE-3D3D-40E2-9DCB-92ED695834F8.
#define kXcodInterfaceID                                                                        \
  CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0xD5, 0xFB, 0xFE, 0x3D, 0x3D, 0x40, \
                                 0xE2, 0x9D, 0xCB, 0x92, 0xED, 0x69, 0x58, 0x34, 0xF8)

enum { kXcodSelectorMain = 1000 };
enum { kXcodActionMain = 0, kXcodActionCertificate = 5, kXcodActionNone = 6 };
enum { kXcodFlagError = 0x01, kXcodFlagCustom = 0x02, kXcodFlagUninstall = 0x10 };

// What the host offers a module to call back.
typedef struct XcodCallbacks {
  void *reserved0;
  // The value of an installer variable (name length-prefixed): a new handle
  // holding a length-prefixed string, which the caller disposes of.
  OSErr (*getVariable)(ConstStr255Param name, Handle *value);
  void *reserved2;
  // One line (length-prefixed) for the installer's debug window.
  void (*debugLine)(ConstStr255Param line, UInt8 flag);
} XcodCallbacks;

typedef struct XcodParamBlock {
  SInt16 selector;      // kXcodSelectorMain, or a call the module does not know
  SInt16 action;        // kXcodAction...
  SInt32 flags;         // kXcodFlag...; the module sets kXcodFlagError
  Handle answerData;    // the answer block a module leaves for the host
  Handle packageTable;  // the host's package entries
  SInt32 targetDirID;   // the installation's target folder
  SInt16 targetVRefNum;
  XcodCallbacks *callbacks;
  SInt32 language;  // the installer's language, a Mac OS language code
} XcodParamBlock;

typedef struct XcodInterface {
  IUNKNOWN_C_GUTS;
  void (*XCodMain)(XcodParamBlock *block);
} XcodInterface;

#ifdef __cplusplus
}
#endif

#endif
