/*
 * Reads a file line by line through one buffer, and keeps a growable byte file in chunks taken
 * from a temporary store. In the reader, getNextLine hands out views and calls fill when no
 * newline is left in the buffer, while ungetLine only records an offset that the next getNextLine
 * acts on. While a file is open, nextReadOffset stays equal to bufferOffset plus valid, and the
 * refill logic depends on that. The chunk file sends reads and writes through transfer, which maps
 * offsets to chunks.
 */
#include "foundation/volinerd.h"

#include <errno.h>
#include <string.h>

#include "foundation/bos.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/utscram.h"
#include "foundation/voerror.h"

VoFileByLine::VoFileByLine()
    : fd(0),
      path(nullptr),
      buffer(nullptr),
      bufferSize(0),
      valid(0),
      readPos(-1),
      bufferOffset(0),
      nextReadOffset(0),
      lineOffset(0),
      pushBack(-1),
      furthest(0),
      previousFurthest(0),
      keepNewline(1),
      lineComplete(1),
      endOfFile(0),
      scrambleMode(0),
      work(voCPLocale) {}

VoFileByLine::~VoFileByLine() {
  if (fd > 0 || path != nullptr || buffer != nullptr) closeFile();
}

int VoFileByLine::openFile(const char *name, uint32_t size) {
  if (fd > 0 || path != nullptr || buffer != nullptr) closeFile();
  valid = 0;
  readPos = -1;
  bufferOffset = nextReadOffset = lineOffset = 0;
  pushBack = -1;
  furthest = previousFurthest = 0;
  lineComplete = 1;
  endOfFile = 0;
  scrambleMode = 0;
  keepNewline = 1;
  // A cut line returns size - 4 bytes, so with a size below 5 the reader could not move forward.
  if (name == nullptr || size < 5 || size == UINT32_MAX) return 1;
  char resolved[BOS_PATH_SIZE];
  if (strlen(name) >= sizeof resolved) return 1;
  strcpy(resolved, name);
  if (bosFileOpen(resolved, 0, &fd, nullptr) != 0) {
    fd = 0;
    return 1;
  }
  path = ramAllocStr(resolved);
  buffer = (char *)ramAlloc((size_t)size + 1);
  if (path == nullptr || buffer == nullptr) {
    closeFile();
    return 1;
  }
  bufferSize = size;
  buffer[0] = '\0';
  return 0;
}

// Tops the buffer up from nextReadOffset. 0, or 1 on a read error.
int VoFileByLine::fill() {
  while (valid < bufferSize) {
    // Starting at -1 makes a read that never sets count end as an error; the return code itself is
    // not looked at.
    int32_t count = -1;
    bosFileRead(fd, nextReadOffset, buffer + valid, bufferSize - valid, &count);
    if (count < 0) {
      bosMapError(errno, path);
      return 1;
    }
    if (count == 0) break;
    valid += (uint32_t)count;
    nextReadOffset += count;
  }
  buffer[valid] = '\0';
  return 0;
}

int VoFileByLine::getNextLine(VoSubString &line) {
  line.initialize(buffer, 0, voCPLocale);
  if (buffer == nullptr || fd <= 0) return 1;
  // A pushed-back offset still inside the buffer only moves readPos; one outside it empties the
  // buffer and restarts reading there.
  if (pushBack != -1) {
    if (pushBack >= bufferOffset && pushBack < bufferOffset + (int64_t)valid) {
      readPos = pushBack - bufferOffset;
    } else {
      bufferOffset = nextReadOffset = pushBack;
      valid = 0;
      readPos = -1;
    }
    pushBack = -1;
    endOfFile = 0;
  }
  const char *nl = nullptr;
  if (readPos >= 0 && readPos < (int64_t)valid)
    nl = (const char *)memchr(buffer + readPos, '\n', valid - (size_t)readPos);
  if (nl == nullptr) {
    // The unread tail moves to the front before the refill, so a line that straddles two reads
    // ends up in one piece. With valid 100 and readPos 90, 10 bytes are kept and bufferOffset
    // grows by 90. Views returned earlier lose their text here.
    uint32_t keep = readPos >= 0 && readPos < (int64_t)valid ? valid - (uint32_t)readPos : 0;
    int64_t from = readPos >= 0 ? readPos : valid;
    if (keep > 0) memmove(buffer, buffer + from, keep);
    bufferOffset += from;
    valid = keep;
    readPos = 0;
    if (fill() != 0) return 1;
    nl = (const char *)memchr(buffer, '\n', valid);
  }
  char *start = buffer + readPos;
  uint32_t length;
  if (nl != nullptr) {
    length = (uint32_t)(nl - start) + (keepNewline ? 1 : 0);
    readPos = nl - buffer + 1;
    lineComplete = 1;
  } else if (valid == bufferSize) {
    // A full buffer without a newline cuts the line: with bufferSize 100 the caller gets 96 bytes
    // and lineComplete 0, and the last 4 bytes stay for the next call.
    length = bufferSize - 4;
    readPos += length;
    lineComplete = 0;
  } else {
    length = valid - (uint32_t)readPos;
    readPos = valid;
    lineComplete = 1;
    // A last line without a newline is still returned as complete; the call after it finds length
    // 0 and sets the flag.
    if (length == 0) endOfFile = 1;
  }
  lineOffset = bufferOffset + (start - buffer);
  previousFurthest = furthest;
  if (bufferOffset + readPos > furthest) furthest = bufferOffset + readPos;
  line.initialize(start, length, voCPLocale);

  if (scrambleMode != 0 && length > 0) {
    if (work.ownsBuffer && work.reserve((uint64_t)length + 1) != 0) return 1;
    memcpy(work.data, start, length);
    work.data[length] = '\0';
    work.length = length;
    uint32_t body = length;
    if (keepNewline && nl != nullptr) body--;  // the line structure stays
    decrypt(work.data, body, scrambleMode, nullptr);
    line.initialize(work.data, length, voCPLocale);
  }
  return 0;
}

int VoFileByLine::getNextNonBlankLine(VoSubString &line) {
  for (;;) {
    if (getNextLine(line) != 0) return 1;
    if (endOfFile) return 0;
    for (uint32_t i = 0; i < line.length; i++) {
      char c = line.data[i];
      if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) return 0;
    }
  }
}

void VoFileByLine::ungetLine() { pushBack = lineOffset; }

int VoFileByLine::closeFile() {
  int rc = bosFileClose(fd);
  fd = 0;
  ramFree(path);
  path = nullptr;
  ramFree(buffer);
  buffer = nullptr;
  bufferSize = valid = 0;
  readPos = -1;
  return rc;
}

// The store must still exist at this point, because truncate gives the chunks back to it.
VoSharedFile::~VoSharedFile() { truncate(); }

// Copies between the caller's bytes and the chunks, chunk by chunk; writes
// append the chunks that do not exist yet.
int VoSharedFile::transfer(uint64_t offset, char *bytes, uint32_t length, bool toFile) {
  uint32_t done = 0;
  while (done < length) {
    uint64_t at = offset + done;
    uint64_t index = at / VOSHARED_CHUNK;
    if (index > UINT32_MAX) {
      VoErrorKeeper::addMemoryError();
      return 1;
    }
    while (toFile && chunks.count <= index) {
      uint32_t chunk = 0;
      if (store->tmpFindSpace(VOSHARED_CHUNK, &chunk) != 0) return 1;
      if (chunks.addAtIndex((void *)(size_t)chunk, chunks.count) != 0) {
        store->tmpFreeSpace(chunk, VOSHARED_CHUNK);
        return 1;
      }
    }
    uint32_t inChunk = (uint32_t)(at % VOSHARED_CHUNK);
    // A piece stops at the end of its chunk: offset 5000 with length 5000 moves 3192 bytes at
    // position 904 of chunk 1, then 1808 at the start of chunk 2.
    uint32_t piece = VOSHARED_CHUNK - inChunk;
    if (piece > length - done) piece = length - done;
    uint32_t where = (uint32_t)(size_t)chunks.slots[index] + inChunk;
    int rc = toFile ? store->tmpWrite(where, bytes + done, piece)
                    : store->tmpRead(where, bytes + done, piece);
    if (rc != 0) return 1;
    done += piece;
  }
  return 0;
}

int VoSharedFile::write(uint64_t offset, const void *data, uint32_t length) {
  return transfer(offset, (char *)data, length, true);
}

int VoSharedFile::read(uint64_t offset, void *buffer, uint32_t length) {
  if (length == 0) return 0;
  // The check works in whole chunks: with one chunk, offset 4000 passes with length 96 and fails
  // with 97. Length 0 has to leave earlier, since the minus 1 would wrap at offset 0.
  if ((offset + length - 1) / VOSHARED_CHUNK >= chunks.count) return 1;
  return transfer(offset, (char *)buffer, length, false);
}

void VoSharedFile::truncate() {
  if (store != nullptr)
    for (uint32_t i = 0; i < chunks.count; i++)
      store->tmpFreeSpace((uint32_t)(size_t)chunks.slots[i], VOSHARED_CHUNK);
  while (chunks.count > 0) chunks.removeAtIndex(chunks.count - 1);
}
