// Operating-system layer of the class layers: environment, user and host
// names, file open with a flag word that also knows where ini files live and
// how temporary files are made, plain file operations, file search, shared
// library loading, file attributes and path building. Failures are posted on
// the calling thread's current error list (when it has one); the functions
// give 0 for success and 1 for failure unless stated otherwise.
#ifndef TARNW_FOUNDATION_BOS_H
#define TARNW_FOUNDATION_BOS_H

#include <stdint.h>
#include <time.h>

#include "foundation/bosbase.h"

// Size of the path buffers the layer reads and writes.
enum { BOS_PATH_SIZE = 1024 };

// Flags of bosFileOpen.
enum {
  BOS_OPEN_CREATE = 0x1,  // create afresh (delete, then create read-write)
  BOS_OPEN_WRITE = 0x2,   // read-write, otherwise read-only
  BOS_OPEN_CREATE_MISSING = 0x4,
  BOS_OPEN_INI_DIR = 0x8,     // prefix the ini directory
  BOS_OPEN_SEARCH = 0x10,     // one retry with the path found along "PATH"
  BOS_OPEN_EXCLUSIVE = 0x20,  // with 0x1: fail when the file exists
  BOS_OPEN_TEMP = 0x40,       // a new temporary file, its path written back
  BOS_OPEN_RESOLVE = 0x100,   // compute the path only
  BOS_OPEN_INI_NAME = 0x200,  // ini-name mapping
  BOS_OPEN_NO_LOCK = 0x400,   // with 0x800: no lock
  BOS_OPEN_SHARED_LOCK = 0x800,
  BOS_OPEN_WRITE_LOCK = 0x1000  // with 0x2: exclusive lock instead
};

// Flags of bosLocateFile.
enum {
  BOS_LOCATE_PATH = 0x1,     // "PATH"
  BOS_LOCATE_HOME = 0x2,     // "HOME"
  BOS_LOCATE_VO = 0x4,       // "VO", "VOLIB"
  BOS_LOCATE_LIBRARY = 0x8,  // library paths and "/usr/local/lib", each also with "../"
  BOS_LOCATE_CWD = 0x10      // the current directory
};

// Bits of bosfattr.
enum {
  BOS_ATTR_FILE = 0x1,
  BOS_ATTR_DIRECTORY = 0x2,
  BOS_ATTR_READ_ONLY = 0x4,
  BOS_ATTR_MISSING = 0x8,
  BOS_ATTR_FAILED = 0x10,
  BOS_ATTR_OTHER = 0x20
};

// Local date and time.
struct os_time {
  uint16_t day;
  uint16_t month;
  uint16_t year;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};

// path: in/out buffer of at least BOS_PATH_SIZE bytes; directory replaces the
// ini directory of 0x8/0x200. The descriptor is never 0 on success (0 means
// closed).
int bosFileOpen(char *path, uint32_t flags, int32_t *fd, const char *directory);
// offset -1: the current position. Always 0; count -1 on error.
int bosFileRead(int32_t fd, int64_t offset, void *buffer, uint32_t size, int32_t *count);
int bosFileWrite(int32_t fd, int64_t offset, const void *data, uint32_t length);
int bosFileClose(int32_t fd);
int bosFileDelete(const char *path);
int bosFileDateSize(const char *path, uint32_t *mtime, uint32_t *size);
int bosFileSize(int32_t fd, uint32_t length);
int bosrname(const char *oldPath, const char *newPath);
int bosexist(const char *path);
int bosfattr(const char *path);
// base: at least 129 bytes; extension: at least 4 bytes.
int bosParseName(char *path, char *base, char *extension, int reportTooLong);
// path: a BOS_PATH_SIZE buffer.
int bosfpath(char *path, int ignored);
// out: a BOS_PATH_SIZE buffer.
int bospath(char *out, const char *directory, const char *name, const char *defaultExtension);
time_t bosdate(os_time *t);
const char *bosGetEnv(const char *name);
int bosGetHostUser(char *buffer, uint32_t size);
int bosGetMachineName(char *buffer, uint32_t size);
// out: null or a BOS_PATH_SIZE buffer.
int bosLocateFile(char *out, const char *name, uint32_t flags);
void bosdllname(char *name);
// The library's handle, or null.
void *bosLoadLibrary(const char *name, int addVersion);
// The shared-library suffix of this platform.
extern const char *const BOS_LIBRARY_SUFFIX;

// The directory ("HOME"-less) of the system-wide ini files.
const char *bosSystemIniDir();
#ifdef TARNW_TEST_HOOKS
// Moves the system-wide ini directory (null: back to the built-in one).
void bosTest_SetSystemIniDir(const char *directory);
#endif

// Secrets in trace lines: 1 when a key's value must not be printed.
int bosIsSecretKey(const char *key, size_t length);

#endif
