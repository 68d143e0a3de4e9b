// The frame every installer module shares: the CFPlugIn factory, the
// COM-style instance whose interface table leads to XCodMain, the debug
// window lines and the answer to a call the module does not know. Each
// module is built into a bundle of its own with this frame; it describes
// itself in gXcodModule.
#ifndef TARNW_INSTALLER_XCODFRAME_H
#define TARNW_INSTALLER_XCODFRAME_H

#include "platform/carbon/resources.h"
#include "platform/installerhost/xcodapi.h"

#define XCOD_EXPORT extern "C" __attribute__((visibility("default")))

struct XcodModule {
  const char *name;       // the bundle is "<name>.bundle", its resources "<name>.rsrc"
  bool writesDebugLines;  // whether XCodMain writes the install kind's debug line
  void (*action)(XcodParamBlock *block);
};

// Defined by each module.
extern const XcodModule gXcodModule;

// The module's factory, named in its information list.
XCOD_EXPORT void *MyFactory(CFAllocatorRef allocator, CFUUIDRef typeID);

HRESULT myQueryInterface(void *thisPointer, REFIID iid, LPVOID *ppv);
ULONG myAddRef(void *thisPointer);
ULONG myRelease(void *thisPointer);
void XCodMain(XcodParamBlock *block);

// Writes one line to the installer's debug window; a beep when the host
// offers none.
void AddStrToDebugWindow(const XcodCallbacks *callbacks, ConstStr255Param line, UInt8 flag);
// Opens the module's own resource file ("<name>.rsrc" in the resources of
// "<name>.bundle" in the built-in plug-ins folder of the installer's main
// bundle) read-only; false when it cannot be opened.
bool OpenPLugInResFile(ResFileRefNum *refNum);

#endif
