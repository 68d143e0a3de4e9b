#include "foundation/vostatic.h"

#include "foundation/voerror.h"

// Built in this order at load, destroyed in reverse at exit. The priority
// puts them before every class-layer static of default priority.
#define VO_EARLY __attribute__((init_priority(200)))

static VoCriticalSection gMemoryLock VO_EARLY;
static VoCriticalSection gPerThreadLock VO_EARLY;
VoCriticalSection DBLIB_LOCK VO_EARLY;
VoCriticalSection ExchangeThreadLock VO_EARLY;
VoSemaphore ExchangeTaskLock VO_EARLY;
VoCriticalSection CritCatalog VO_EARLY;
VoCriticalSection CritOpen VO_EARLY;
static VoError gMemoryError VO_EARLY(ErrOutOfMemory);
static VoError gDummyError VO_EARLY(ErrDummy);

VoCriticalSection &voPerThreadLock() { return gPerThreadLock; }
VoCriticalSection &voMemoryLock() { return gMemoryLock; }
VoError &voStaticMemoryError() { return gMemoryError; }
VoError &voStaticDummyError() { return gDummyError; }
