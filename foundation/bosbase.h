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

/* Bits of BOS_RUNTIME_DEBUG: what each one traces. */
enum : uint32_t {
  BOS_TRACE_FILE_OPEN = 0x1,     /* files opened */
  BOS_TRACE_LOCATE = 0x2,        /* candidates of a file search */
  BOS_TRACE_LIBRARY = 0x4,       /* shared libraries searched and loaded */
  BOS_TRACE_CATALOGUE = 0x8,     /* catalogue string look-ups */
  BOS_TRACE_INI_UPDATE = 0x10,   /* ini profile writes, multi-entry fetches */
  BOS_TRACE_INI_LOOKUP = 0x20,   /* ini profile reads */
  BOS_TRACE_INI_OPEN = 0x80,     /* ini files opened and loaded */
  BOS_TRACE_FILE_EXISTS = 0x100, /* file existence checks */
  BOS_TRACE_PATH = 0x400         /* path resolution */
};

pthread_t bosGetThreadID();

// How the driver directory was found.
enum {
  BOS_BUNDLE_NONE = 0,
  BOS_BUNDLE_FROM_ENV = 1,    // "TARNW_ODBC_HOME" + "/Contents/MacOS"
  BOS_BUNDLE_FROM_HOME = 2,   // the user's bundle, where "oxtwl20.ini" exists
  BOS_BUNDLE_SYSTEM = 3,      // the system-wide bundle, where "oxtwl20.ini" exists
  BOS_BUNDLE_FROM_OBJECT = 4  // the directory of the shared object holding the anchor
};

// Names a function of the loaded shared object (the driver) whose directory
// is the driver directory when "TARNW_ODBC_HOME" is not set; null forgets it.
void bosSetModuleAnchor(void (*anchor)(void));

// Writes the driver directory (no final "/") into buffer and gives the step
// that matched; BOS_BUNDLE_NONE (buffer emptied) when none does or the
// buffer is too small. Steps: "TARNW_ODBC_HOME"; the anchor's object's
// directory when it holds "oxtwl20.ini"; the user's bundle; the system-wide
// bundle; the anchor's object's directory even without the file.
int bosGetBundleDirectory(char *buffer, size_t size);

// What makes a candidate driver directory the one: true to take it.
typedef bool (*BosBundleTest)(const char *driverDirectory, void *context);

// The same steps with the caller's test in place of "oxtwl20.ini is
// present" (a null test is that one): "TARNW_ODBC_HOME"'s directory when it
// passes (when it is set nothing else is tried), the anchor's object's
// directory, the user's and the system-wide bundle, each when it passes;
// no untested last step.
int bosGetBundleDirectory(char *buffer, size_t size, BosBundleTest test, void *context);

// The bundle directory of a driver directory ("<bundle>/Contents/MacOS"):
// false when the path does not end so or the buffer is too small.
bool bosBundleOfDriverDirectory(const char *driverDirectory, char *buffer, size_t size);

// The system-wide driver directory.
extern const char *const BOS_SYSTEM_BUNDLE_DIR;

#endif
