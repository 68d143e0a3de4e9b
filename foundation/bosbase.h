// Operating-system basics of the class layers: the calling thread's id, the
// process-wide trace mask and the rule that finds the driver directory.
#ifndef TARNW_FOUNDATION_BOSBASE_H
#define TARNW_FOUNDATION_BOSBASE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

// Trace mask from "VO_DEBUGGING", written once at load by the driver's
// start-up (0 until then).
extern uint32_t BOS_RUNTIME_DEBUG;

pthread_t bosGetThreadID();

// How the driver directory was found.
enum {
  BOS_BUNDLE_NONE = 0,
  BOS_BUNDLE_FROM_ENV = 1,     // "TARNW_ODBC_HOME" + "/Contents/MacOS"
  BOS_BUNDLE_FROM_HOME = 2,    // the user's bundle, where "oxtwl20.ini" exists
  BOS_BUNDLE_SYSTEM = 3        // the system-wide bundle, where "oxtwl20.ini" exists
};

// Writes the driver directory (no final "/") into buffer and gives the step
// that matched; BOS_BUNDLE_NONE (buffer emptied) when none does or the
// buffer is too small.
int bosGetBundleDirectory(char *buffer, size_t size);

// The system-wide driver directory.
extern const char *const BOS_SYSTEM_BUNDLE_DIR;

#endif
