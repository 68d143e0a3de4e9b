// The row cache of emulated cursors: a scratch file of this process made on
// its first write and deleted when discarded. A static cursor keeps its row
// images (and its long values in a second file); a keyset-driven cursor
// keeps the rowids of its rows followed by a window of row images.
#ifndef TARNW_DRIVER_TWLCACHE_H
#define TARNW_DRIVER_TWLCACHE_H

#include <stdint.h>

#include "foundation/voobject.h"

class TwlTmpFile : public VoObject {
 public:
  TwlTmpFile() = default;
  ~TwlTmpFile() override;
  TwlTmpFile(const TwlTmpFile &) = delete;
  TwlTmpFile &operator=(const TwlTmpFile &) = delete;

  // Writes length bytes at offset, making the file first when there is
  // none: 0, or 1 (the foundation layer posts the cause).
  int write(int64_t offset, const void *data, uint32_t length);
  // Reads exactly length bytes at offset: 0, or 1 when fewer came back.
  int read(int64_t offset, void *buffer, uint32_t length);
  // Closes and deletes the file; the next write makes a new one.
  void tmpTruncate();

  const char *path() const { return pathBuffer; }

  int32_t handle = 0;
  char *pathBuffer = nullptr;
};

#endif
