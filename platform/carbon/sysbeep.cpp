/*
 * Tallies beeps in one process-wide atomic counter, so concurrent calls lose none.
 */
#include "platform/carbon/sysbeep.h"

#include <atomic>

namespace {
std::atomic<long> gBeeps{0};
}

void SysBeep(short) { gBeeps.fetch_add(1); }

long TarnwCarbon_BeepCount(void) { return gBeeps.load(); }
