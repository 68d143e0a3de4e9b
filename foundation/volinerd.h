// Line reader over a caller-sized buffer, with push-back and per-line
// descrambling, and a growable byte file kept as 4096-byte chunks inside a
// paged temporary store.
#ifndef TARNW_FOUNDATION_VOLINERD_H
#define TARNW_FOUNDATION_VOLINERD_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/voobject.h"
#include "foundation/vostring.h"
#include "foundation/votemp.h"

class VoFileByLine : public VoObject {
 public:
  VoFileByLine();
  ~VoFileByLine() override;

  // Opens the file read-only with a buffer of bufferSize + 1 bytes (at least
  // 5: a cut line gives bufferSize - 4 bytes). 1 on failure.
  int openFile(const char *path, uint32_t bufferSize);
  // The next line as a view into the buffer (or into the work string when a
  // scramble mode is set). 0, or 1 on a read error. At the end of the file an
  // empty line with the end-of-file flag set.
  int getNextLine(VoSubString &line);
  int getNextNonBlankLine(VoSubString &line);
  // The next getNextLine gives the current line again.
  void ungetLine();
  int closeFile();

  int32_t fd;
  char *path;
  char *buffer;
  uint32_t bufferSize;
  uint32_t valid;
  int64_t readPos;         // -1: the buffer must be refilled
  int64_t bufferOffset;    // file offset of the buffer's first byte
  int64_t nextReadOffset;  // where the next read continues
  int64_t lineOffset;      // file offset of the current line
  int64_t pushBack;        // -1: none
  int64_t furthest;
  int64_t previousFurthest;
  uint8_t keepNewline;
  uint8_t lineComplete;
  uint8_t endOfFile;
  uint16_t scrambleMode;
  VoString work;

 private:
  int fill();
};

class VoSharedFile : public VoObject {
 public:
  explicit VoSharedFile(VoTmpFile *store) : store(store) {}
  ~VoSharedFile() override;

  int write(uint64_t offset, const void *data, uint32_t length);
  // 1 for a range beyond the last chunk.
  int read(uint64_t offset, void *buffer, uint32_t length);
  void truncate();

  VoTmpFile *store;
  VoArrayVOSIZE_T chunks;

 private:
  int transfer(uint64_t offset, char *bytes, uint32_t length, bool toFile);
};

enum { VOSHARED_CHUNK = 4096 };

#endif
