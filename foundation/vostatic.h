// The class library's process-wide locks and special diagnostics. They are
// built at load before every other static of the class layers (one unit,
// early initialisation priority) and destroyed after them, in reverse order.
#ifndef TARNW_FOUNDATION_VOSTATIC_H
#define TARNW_FOUNDATION_VOSTATIC_H

#include "foundation/volock.h"

class VoError;

extern VoCriticalSection DBLIB_LOCK;
extern VoCriticalSection ExchangeThreadLock;
extern VoSemaphore ExchangeTaskLock;
extern VoCriticalSection CritCatalog;
extern VoCriticalSection CritOpen;

// Guards the chain of per-thread records, their counts and slots.
VoCriticalSection &voPerThreadLock();
// The allocation layer's own lock (no wrapper takes it).
VoCriticalSection &voMemoryLock();

// The static out-of-memory and dummy diagnostics of the library.
VoError &voStaticMemoryError();
VoError &voStaticDummyError();

#endif
