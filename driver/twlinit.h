// Load and unload of the driver: the start-up object that finds the driver
// directory and starts the client core, the trace mask from "VO_DEBUGGING",
// and the driver's identity (library name, file version).
#ifndef TARNW_DRIVER_TWLINIT_H
#define TARNW_DRIVER_TWLINIT_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/voobject.h"

// The driver's instance name.
extern const char TWL_INSTANCE_NAME[];

// Room of the start-up paths and of the directory (1024 characters).
enum { TWL_PATH_BUFFER = 1025 };

// Finds the driver directory and starts the client core with its
// catalogue and configuration file; the destructor stops the client core.
class TwlUxInit : public VoObject {
 public:
  TwlUxInit();
  ~TwlUxInit() override;
  // The two paths of a directory (cut to the buffers); a directory ending
  // in '/' gets no second '/' and prints the catalogue path.
  static void buildPaths(const char *directory, char catalogue[TWL_PATH_BUFFER],
                         char configuration[TWL_PATH_BUFFER]);
};

// Sets the foundation library's trace mask from "VO_DEBUGGING" (hex).
class VoRunTimeDebug : public VoObject {
 public:
  VoRunTimeDebug();
};

// Writes the driver's library file name ("oxtwl20.so") into buffer.
void twlDllName(char *buffer, size_t size);

extern "C" {
extern char gFileVersion[9];
// Does nothing.
void SQLLibMain(void);
// "00.00.00", with the build id and the version printed on standard output.
const char *getFileVersionString(void);
}

#endif
