// Memory Manager: relocatable blocks reached through a handle (a pointer to
// the block's master pointer). Blocks never move here; HLock and HUnlock
// only keep their state.
#ifndef TARNW_PLATFORM_CARBON_MEMORY_H
#define TARNW_PLATFORM_CARBON_MEMORY_H

#include "platform/carbon/mactypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef char *Ptr;
typedef Ptr *Handle;
typedef long Size;

enum { memFullErr = -108, nilHandleErr = -109 };

// A block of size bytes, all 0; null (MemError memFullErr) when none.
Handle NewHandleClear(Size size);
// The same without clearing.
Handle NewHandle(Size size);
// The block's size; 0 for a null handle.
Size GetHandleSize(Handle handle);
// Resizes the block, keeping its bytes (new bytes are 0); MemError tells.
void SetHandleSize(Handle handle, Size newSize);
void HLock(Handle handle);
void HUnlock(Handle handle);
void DisposeHandle(Handle handle);
// The result of the last call of this manager on this thread.
OSErr MemError(void);

#ifdef __cplusplus
}
#endif

#endif
