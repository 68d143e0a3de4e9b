/*
 * Keeps events in a circular log file mapped into memory, and writes fetched events out as XML or
 * comma-separated text. A handle may open its file on first use; header words locate the oldest
 * and newest record, and each record stores its length and its predecessor's offset, so walks go
 * both ways. Appends evict the oldest records to make room and invalidate the handle's cursors
 * standing on them. Reads check links and lengths, apply a filter and hand out copies that the
 * caller frees. Adding and fetching take no lock themselves: threads that share a handle bracket
 * their calls with KTEVLOG_Lock and KTEVLOG_Unlock.
 */
#include "admin/ktevlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "admin/ktevfil.h"
#include "runtime/glib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"

namespace {

// Function names reported with errors. Several internal steps share one: opening, resizing and
// creating on open report kLoad, and the cursor reads report kFetch in both directions.
const char *const kLoad = "KTEVLOG_LoadEvents";
const char *const kFetch = "KTEVLOG_Cursor_FetchNext";

// Header fields.
enum : uint32_t {
  // Byte offsets from the start of the mapping. Eight 4-byte words fill 0 to 31; the user name
  // starts at 32 and the host name at 97, which leaves 65 bytes for 64 characters and a
  // terminator. These offsets are the file format, so changing one makes existing logs unreadable.
  kHdrVersion = 0,
  kHdrEmpty = 4,
  kHdrBusy = 8,
  kHdrOldest = 12,
  kHdrNewest = 16,
  kHdrLength = 20,
  kHdrCount = 24,
  kHdrMulti = 28,
  kHdrUser = 32,
  kHdrHost = 97
};

// Fields of a record, relative to its start.
enum : uint32_t {
  // The source text has a variable length, so the last three offsets count from the byte after it.
  // With a 5-byte source the time is at 14 + 5 = 19, the attribute length at 23 and the attributes
  // at 25.
  kRecPrev = 0,
  kRecLength = 4,
  kRecId = 8,
  kRecSourceLength = 12,
  kRecSource = 14,
  kRecTimeAfterSource = 0,
  kRecAttrLengthAfterSource = 4,
  kRecAttrAfterSource = 6
};

const mode_t kLogMode = 0660;
// Largest length that the 16-bit source and attribute length fields of a record can hold.
const uint32_t kMax16 = 65535;
// The byte that extends a new log file to its size.
const uint8_t kZero = 0;
// Bytes of a double value, and of the count before a binary value.
const uint32_t kDoubleBytes = 8;
const uint32_t kCountBytes = 4;
// Events a fetch makes room for at first; the array doubles beyond.
const int32_t kFirstRoom = 64;

// Words are copied with memcpy because a record can start at any byte: an odd source length leaves
// the fields after it unaligned.
uint32_t getLE32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

void putLE32(uint8_t *p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(p, &v, sizeof v);
}

// Built from single bytes, so it needs no swap on either byte order: 0x34 followed by 0x12 gives
// 0x1234.
uint16_t getLE16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

void putLE16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v & 0xFF);
  p[1] = (uint8_t)(v >> 8);
}

// ---------------------------------------------------------------------------
// Access to an open log's mapping.

uint32_t hdr(const KTEVLOG *h, uint32_t field) { return getLE32(h->map + field); }
void setHdr(KTEVLOG *h, uint32_t field, uint32_t v) { putLE32(h->map + field, v); }
// The data area's length as this handle mapped it. The header's word is
// not used once the log is mapped: another process could change it, and
// offsets would then run outside the mapping.
uint32_t areaLength(const KTEVLOG *h) { return h->mapSize - KTEVLOG_FILE_OVERHEAD; }
// Offsets stored in the header and in records count from this address, not from the start of the
// file.
uint8_t *area(const KTEVLOG *h) { return h->map + KTEVLOG_HEADER_SIZE; }

// Copies n bytes out of the circular area from offset o (o < L).
void readArea(const KTEVLOG *h, uint32_t o, void *to, uint32_t n) {
  uint32_t L = areaLength(h);
  uint8_t *d = (uint8_t *)to;
  o %= L;
  // Splits the copy at the end of the area. With L = 100, o = 90 and n = 25, first is 10 and the
  // other 15 bytes come from the start. The copy wraps once at most, so n must not exceed L.
  uint32_t first = L - o < n ? L - o : n;
  memcpy(d, area(h) + o, first);
  if (first < n) memcpy(d + first, area(h), n - first);
}

void writeArea(KTEVLOG *h, uint32_t o, const void *from, uint32_t n) {
  uint32_t L = areaLength(h);
  const uint8_t *s = (const uint8_t *)from;
  // Same split as in readArea, with the same condition that n is at most L.
  o %= L;
  uint32_t first = L - o < n ? L - o : n;
  memcpy(area(h) + o, s, first);
  if (first < n) memcpy(area(h), s + first, n - first);
}

uint32_t readAreaLE32(const KTEVLOG *h, uint64_t o) {
  uint32_t L = areaLength(h);
  // The offset is 64 bits wide so that a caller can add field offsets and lengths to a position
  // without overflow; the reduction here brings it back into the area.
  o %= L;
  // The direct read is for a word that lies in one piece. With L = 100 and o = 98 the word
  // occupies bytes 98, 99, 0 and 1 and has to be gathered through readArea.
  if (o + 4 <= L) return getLE32(area(h) + o);
  uint8_t b[4];
  readArea(h, (uint32_t)o, b, sizeof b);
  return getLE32(b);
}

uint16_t readAreaLE16(const KTEVLOG *h, uint64_t o) {
  uint32_t L = areaLength(h);
  o %= L;
  if (o + 2 <= L) return getLE16(area(h) + o);
  uint8_t b[2];
  readArea(h, (uint32_t)o, b, sizeof b);
  return getLE16(b);
}

void writeAreaLE32(KTEVLOG *h, uint64_t o, uint32_t v) {
  uint32_t L = areaLength(h);
  o %= L;
  if (o + 4 <= L) {
    putLE32(area(h) + o, v);
    return;
  }
  // The word crosses the end of the area, so it is put in file order first and then written in two
  // pieces.
  uint8_t b[4];
  putLE32(b, v);
  writeArea(h, (uint32_t)o, b, sizeof b);
}

void writeAreaLE16(KTEVLOG *h, uint64_t o, uint16_t v) {
  uint32_t L = areaLength(h);
  o %= L;
  if (o + 2 <= L) {
    putLE16(area(h) + o, v);
    return;
  }
  uint8_t b[2];
  putLE16(b, v);
  writeArea(h, (uint32_t)o, b, sizeof b);
}

// A header name, at most 64 characters whatever the file holds.
std::string headerName(const KTEVLOG *h, uint32_t field) {
  const char *p = (const char *)h->map + field;
  return std::string(p, strnlen(p, KTEVLOG_NAME_SIZE - 1));
}

void putHeaderName(KTEVLOG *h, uint32_t field, const char *name) {
  // Clearing the whole field first removes the tail of a longer earlier name and supplies the
  // terminator, since at most KTEVLOG_NAME_SIZE - 1 characters are copied. A null name leaves the
  // field empty.
  memset(h->map + field, 0, KTEVLOG_NAME_SIZE);
  if (name != nullptr) memcpy(h->map + field, name, strnlen(name, KTEVLOG_NAME_SIZE - 1));
}

// The record length stored at p, or 0 when it is not a possible length.
uint32_t recordLength(const KTEVLOG *h, uint32_t p) {
  uint32_t R = readAreaLE32(h, (uint64_t)p + kRecLength);
  // The lower bound makes every step along the chain advance, and the upper bound keeps a record
  // from covering more than the whole area. Zero lies outside the range, so it can signal a bad
  // length.
  if (R < KTEVLOG_RECORD_OVERHEAD || R > areaLength(h)) return 0;
  return R;
}

// ---------------------------------------------------------------------------
// Errors.

int32_t pushOs(ERRLIB_ErrorStack *stack, int err, const char *call, const char *in) {
  // The error number comes in as an argument because callers often clean up between the failing
  // call and this report, which can change errno.
  return ERRLIB_PUSH_OS(stack, MOD_OS, err, call, in);
}

int32_t push(ERRLIB_ErrorStack *stack, int32_t id, const char *in) {
  return ERRLIB_PUSH(stack, MOD_COMMON, id, in);
}

// Whether the file still holds every byte this handle mapped. A file that
// another process has cut shorter faults (SIGBUS) on the next access past
// its new end, so the mapping is read and written only after this check.
bool fileHoldsMapping(const KTEVLOG *h) {
  // Without a mapping there is nothing that could fault, so this counts as holding.
  if (h->map == nullptr) return true;
  struct stat st;
  return fstat(h->fd, &st) == 0 && st.st_size >= (off_t)h->mapSize;
}

// Marks the log unusable after an inconsistency: state 4, and the busy flag
// in the file so that later opens refuse it until it is recreated.
int32_t inconsistent(KTEVLOG *h, ERRLIB_ErrorStack *stack, const char *in) {
  h->state = KTEVLOG_STATE_UNUSABLE;
  // The flag is written only when the header is mapped and the file still covers it; otherwise the
  // write itself could fault.
  if (h->map != nullptr && h->mapSize >= KTEVLOG_FILE_OVERHEAD && fileHoldsMapping(h))
    setHdr(h, kHdrBusy, 1);
  return push(stack, KTEV_ERR_INCONSISTENT, in);
}

// Checks an open log's file before its mapping is used: it must still hold
// all of the mapping, and its header the area length mapped. Otherwise the
// log is damaged: state 4 and error 85, and the mapping is not touched.
int32_t checkMapping(KTEVLOG *h, ERRLIB_ErrorStack *stack, const char *in) {
  if (h->map == nullptr) return 0;
  // The size test must come first, because reading the header of a shortened file can fault.
  if (fileHoldsMapping(h) && hdr(h, kHdrLength) == areaLength(h)) return 0;
  h->state = KTEVLOG_STATE_UNUSABLE;
  return push(stack, KTEV_ERR_INCONSISTENT, in);
}

// ---------------------------------------------------------------------------
// Mapping.

int32_t unmapAndClose(KTEVLOG *h) {
  // Returns 0 or the first error number, and goes on to close the descriptor even when munmap
  // fails. Both fields are reset to their unused values, so a second call does nothing.
  int32_t rc = 0;
  if (h->map != nullptr && munmap(h->map, h->mapSize) != 0) rc = errno;
  h->map = nullptr;
  h->mapSize = 0;
  if (h->fd >= 0 && close(h->fd) != 0 && rc == 0) rc = errno;
  h->fd = -1;
  return rc;
}

int32_t mapWhole(KTEVLOG *h, ERRLIB_ErrorStack *stack, const char *in) {
  // The file must already be fileSize bytes long, because touching pages beyond its end faults.
  // loadEvents compares the size beforehand and initEvents extends the file. The mapping is
  // shared, so writes through it reach the file and other processes that map it.
  void *m = mmap(nullptr, h->fileSize, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
  if (m == MAP_FAILED) return pushOs(stack, errno, "mmap", in);
  h->map = (uint8_t *)m;
  h->mapSize = h->fileSize;
  return 0;
}

// Attempts at a fresh name for a file written aside, and the letters of
// its random part.
const int kAsideAttempts = 16;
const size_t kAsideLetters = 8;

// Creates a new file beside `path` under a fresh name (exclusively, so that
// nothing already there, a link least of all, is opened); its descriptor,
// or -1 with errno set.
int createAside(const char *path, std::string *name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Only a name that is already taken leads to another attempt; any other failure of open is
  // returned at once with its errno.
  for (int attempt = 0; attempt < kAsideAttempts; attempt++) {
    unsigned char random[kAsideLetters];
    if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) return -1;
    *name = std::string(path) + ".";
    // Each random byte picks one of 62 characters, for example 200 % 62 = 14 gives 'o'. The minus
    // one leaves out the terminator of the literal.
    for (unsigned char r : random) *name += kLetters[r % (sizeof kLetters - 1)];
    int fd = open(name->c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, kLogMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Creates a fresh, empty log of the handle's size at its path: state 2. The
// log is written aside and renamed over the path, so that no link at the
// path is followed and no reader sees a half-made log.
int32_t initEvents(KTEVLOG *h, ERRLIB_ErrorStack *stack, const char *in) {
  // Drops whatever an earlier attempt left mapped or open, since the handle is about to take a new
  // descriptor.
  unmapAndClose(h);
  // A log must have room for at least one record without content. A fileSize of 0, which asks to
  // adopt the size of an existing file, fails here because it gives no size to create.
  if ((uint64_t)h->fileSize < (uint64_t)KTEVLOG_FILE_OVERHEAD + KTEVLOG_RECORD_OVERHEAD) return 1;
  std::string aside;
  int fd = createAside(h->path, &aside);
  if (fd < 0) return pushOs(stack, errno, "creat", in);
  auto fail = [&](int err, const char *call) {
    // The descriptor is owned either by the handle or by the local fd, not by both, so these two
    // steps close it once whichever point was reached.
    unmapAndClose(h);
    if (fd >= 0) close(fd);
    unlink(aside.c_str());
    // A write that stores nothing without an error can leave errno at 0; EIO then stands in, so
    // that a failure is not reported as error 0.
    return pushOs(stack, err != 0 ? err : EIO, call, in);
  };
  // One zero byte at the last position gives the file its full length, and the gap before it reads
  // as zeros. For a size of 4096 the seek goes to 4095.
  if (lseek(fd, (off_t)h->fileSize - 1, SEEK_SET) < 0) return fail(errno, "lseek");
  if (write(fd, &kZero, 1) != 1) return fail(errno, "write");
  // Ownership of the descriptor passes to the handle here; resetting fd keeps the failure path
  // from closing it twice.
  h->fd = fd;
  fd = -1;
  if (mapWhole(h, stack, in) != 0) {
    unmapAndClose(h);
    unlink(aside.c_str());
    return 1;
  }
  // The header is completed before the rename, so a process that opens the path finds either the
  // previous file or a whole empty log.
  setHdr(h, kHdrVersion, KTEVLOG_VERSION);
  setHdr(h, kHdrEmpty, 1);
  setHdr(h, kHdrBusy, 0);
  setHdr(h, kHdrOldest, 0);
  setHdr(h, kHdrNewest, 0);
  setHdr(h, kHdrLength, h->fileSize - KTEVLOG_FILE_OVERHEAD);
  setHdr(h, kHdrCount, 0);
  setHdr(h, kHdrMulti, h->multiService != 0 ? 1 : 0);
  putHeaderName(h, kHdrUser, h->userName);
  putHeaderName(h, kHdrHost, h->hostName);
  // The mapping and descriptor belong to the file and not to its name, so both remain usable after
  // the rename.
  if (rename(aside.c_str(), h->path) != 0) return fail(errno, "rename");
  h->state = KTEVLOG_STATE_OPEN;
  return 0;
}

// The directory of a path, for a file that must sit beside it.
std::string directoryOf(const std::string &path) {
  // For "a/b/log" the result is "a/b", and for a bare "log" it is ".".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) {
    const char *tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : P_tmpdir;
  }
  return path.substr(0, slash);
}

int32_t freeEventArray(KTEV_Event *events, int32_t n);
int32_t appendOne(KTEVLOG *h, const KTEV_Event *event, ERRLIB_ErrorStack *stack);
int32_t fetch(KTEVLOG_Cursor *c, KTEV_Event **events, int32_t *n, const char *filter, bool forward,
              ERRLIB_ErrorStack *stack);

// Moves the existing log aside under a fresh name and copies its events,
// oldest first, into a new log of the handle's size at the path. The header
// of the old log (name fields, multi-service flag, size) is read before. On
// failure the old log is put back in its place.
int32_t resizeByCopy(KTEVLOG *h, const std::string &user, const std::string &host, int32_t multi,
                     uint32_t oldSize, ERRLIB_ErrorStack *stack) {
  if ((uint64_t)h->fileSize < (uint64_t)KTEVLOG_FILE_OVERHEAD + KTEVLOG_RECORD_OVERHEAD) return 1;
  std::string moved = directoryOf(h->path) + "/ktevXXXXXX";
  // mkstemp reserves a unique name by creating an empty file, which the rename below then replaces
  // with the old log.
  int fd = mkstemp(&moved[0]);
  if (fd < 0) return pushOs(stack, errno, "mkstemp", kLoad);
  close(fd);
  if (rename(h->path, moved.c_str()) != 0) {
    int err = errno;
    unlink(moved.c_str());
    return pushOs(stack, err, "rename", kLoad);
  }
  // The casts only lend the strings for the call; KTEVLOG_Create duplicates both names.
  KTEVLOG_ServiceId id = {(char *)user.c_str(), (char *)host.c_str()};
  KTEVLOG *old = nullptr;
  // Passing the size read from the old header makes the nested open take the branch for equal
  // sizes. Any other size would start another resize inside this one.
  int32_t rc = KTEVLOG_Create(&old, moved.c_str(), &id, multi, 1, oldSize, 1, stack);
  // initEvents writes the header names from the handle, so names the caller did not supply are
  // taken over from the old log before it runs.
  if (rc == 0 && h->userName == nullptr)
    rc = (h->userName = MMFLAT_StrDup(user.c_str(), MM_AT(stack))) != nullptr ? 0 : 1;
  if (rc == 0 && h->hostName == nullptr)
    rc = (h->hostName = MMFLAT_StrDup(host.c_str(), MM_AT(stack))) != nullptr ? 0 : 1;
  if (rc == 0) rc = initEvents(h, stack, kLoad);
  KTEVLOG_Cursor *c = nullptr;
  if (rc == 0) rc = KTEVLOG_Cursor_Open(old, &c, stack);
  // Copies one event at a time, which limits the memory needed. A smaller new log drops its oldest
  // events through the eviction in appendOne. A fetch that returns no event marks the end of the
  // old log.
  while (rc == 0) {
    KTEV_Event *one = nullptr;
    int32_t n = 1;
    rc = fetch(c, &one, &n, nullptr, true, stack);
    if (rc != 0 || n == 0) break;
    rc = appendOne(h, one, stack);
    freeEventArray(one, n);
  }
  if (c != nullptr) KTEVLOG_Cursor_Close(c, stack);
  // Everything has been copied, so the file moved aside is removed along with its handle.
  if (rc == 0) return KTEVLOG_Destroy(old, 0, stack);
  // The old file is kept here because the rename below has to bring it back over whatever the new
  // log left at the path.
  if (old != nullptr) KTEVLOG_Destroy(old, 1, stack);
  unmapAndClose(h);
  h->state = KTEVLOG_STATE_CLOSED;
  if (rename(moved.c_str(), h->path) != 0) pushOs(stack, errno, "rename", kLoad);
  return 1;
}

// Opens the log from state 1; the causes that exclude recreating the file
// (not an event log, busy) are reported through `final`.
int32_t loadEvents(KTEVLOG *h, bool *final, ERRLIB_ErrorStack *stack) {
  *final = false;
  h->fd = open(h->path, O_RDWR);
  if (h->fd < 0) return pushOs(stack, errno, "open", kLoad);
  struct stat st;
  if (fstat(h->fd, &st) != 0) {
    // Saved first, because the unmapping and closing that follow can overwrite errno.
    int err = errno;
    unmapAndClose(h);
    return pushOs(stack, err, "fstat", kLoad);
  }
  // A shorter file cannot hold the header, and reading one through a mapping would go past its
  // end.
  if (st.st_size < KTEVLOG_FILE_OVERHEAD) {
    unmapAndClose(h);
    *final = true;
    return push(stack, KTEV_ERR_NOT_A_LOG, kLoad);
  }
  // Only the fixed part is mapped at first, since the length of the data area is known only from a
  // word in it. Read access is enough for these checks.
  void *m = mmap(nullptr, KTEVLOG_FILE_OVERHEAD, PROT_READ, MAP_SHARED, h->fd, 0);
  if (m == MAP_FAILED) {
    int err = errno;
    unmapAndClose(h);
    return pushOs(stack, err, "mmap", kLoad);
  }
  h->map = (uint8_t *)m;
  h->mapSize = KTEVLOG_FILE_OVERHEAD;
  uint32_t L = hdr(h, kHdrLength);
  uint64_t size = (uint64_t)L + KTEVLOG_FILE_OVERHEAD;
  // The sum was formed in 64 bits, so a huge length word shows up as a size above 32 bits instead
  // of wrapping to a small one. A file longer than its header claims is accepted; a shorter one is
  // not.
  if (hdr(h, kHdrVersion) != KTEVLOG_VERSION || L < KTEVLOG_RECORD_OVERHEAD || size > UINT32_MAX ||
      (uint64_t)st.st_size < size) {
    unmapAndClose(h);
    *final = true;
    return push(stack, KTEV_ERR_NOT_A_LOG, kLoad);
  }
  // The flag is set while another process is appending, and stays set when one died during an
  // append.
  if (hdr(h, kHdrBusy) != 0) {
    unmapAndClose(h);
    *final = true;
    return push(stack, KTEV_ERR_BUSY, kLoad);
  }
  // A requested size of 0 means that the size of the existing log is adopted, which also rules out
  // a resize.
  if (h->fileSize == 0) h->fileSize = (uint32_t)size;
  if (size == h->fileSize) {
    // The header-only, read-only mapping is replaced by one that is writable and covers the whole
    // log.
    munmap(h->map, h->mapSize);
    h->map = nullptr;
    h->mapSize = 0;
    if (mapWhole(h, stack, kLoad) != 0) {
      unmapAndClose(h);
      return 1;
    }
    h->state = KTEVLOG_STATE_OPEN;
    return 0;
  }
  // The strings are copies, taken while the header is still mapped; the mapping is gone two lines
  // further on.
  std::string user = headerName(h, kHdrUser), host = headerName(h, kHdrHost);
  int32_t multi = hdr(h, kHdrMulti) != 0 ? 1 : 0;
  unmapAndClose(h);
  if (resizeByCopy(h, user, host, multi, (uint32_t)size, stack) != 0)
    return push(stack, KTEV_ERR_RESIZE, kLoad);
  h->state = KTEVLOG_STATE_OPEN;
  return 0;
}

// Every path to the file's contents starts here, and the state decides whether work is left to do.
// An earlier failed open and an unusable log are both reported again without another attempt on
// this handle.
int32_t openLog(KTEVLOG *h, ERRLIB_ErrorStack *stack) {
  switch (h->state) {
    case KTEVLOG_STATE_OPEN: return checkMapping(h, stack, kLoad);
    case KTEVLOG_STATE_OPEN_FAILED: return push(stack, KTEV_ERR_OPEN_FAILED_BEFORE, kLoad);
    case KTEVLOG_STATE_UNUSABLE: return push(stack, KTEV_ERR_INCONSISTENT, kLoad);
    default: break;
  }
  bool final = false;
  if (loadEvents(h, &final, stack) == 0) return 0;
  // The file exists but must not be overwritten. The state stays closed, so a later call tries
  // again, for example once a busy log has been released.
  if (final) return 1;
  // Other failures, such as a missing file, lead to a fresh empty log when the handle may create
  // one.
  if (h->createFlag != 0 && initEvents(h, stack, kLoad) == 0) return 0;
  h->state = KTEVLOG_STATE_OPEN_FAILED;
  return push(stack, KTEV_ERR_CANNOT_OPEN, kLoad);
}

// ---------------------------------------------------------------------------
// Offsets and records.

bool isEmpty(const KTEVLOG *h) { return hdr(h, kHdrEmpty) != 0; }

// The event after p (p not the newest), or false when its length is bad.
bool nextAfter(const KTEVLOG *h, uint32_t p, uint32_t *next) {
  // The caller must make sure that p is not the newest record, because the bytes after that one
  // are free space. With L = 1000, a record of 60 bytes at 960 is followed by one at 20.
  uint32_t R = recordLength(h, p);
  if (R == 0) return false;
  *next = (uint32_t)(((uint64_t)p + R) % areaLength(h));
  return true;
}

// Checks that the record at p is linked both ways with its neighbours.
int32_t validateOffsets(KTEVLOG *h, uint32_t p, ERRLIB_ErrorStack *stack, const char *in) {
  uint32_t L = areaLength(h);
  uint32_t oldest = hdr(h, kHdrOldest), newest = hdr(h, kHdrNewest);
  if (p >= L || oldest >= L || newest >= L || recordLength(h, p) == 0)
    return inconsistent(h, stack, in);
  // The oldest record is exempt, because its predecessor link may name an evicted record whose
  // bytes are already overwritten. For the others, the predecessor's length must lead exactly to
  // p, and the predecessor cannot be the newest, which has no successor.
  if (p != oldest) {
    uint32_t prev = readAreaLE32(h, (uint64_t)p + kRecPrev), next = 0;
    if (prev >= L || prev == newest || !nextAfter(h, prev, &next) || next != p)
      return inconsistent(h, stack, in);
  }
  // The opposite direction: the record that p's length leads to must name p as its predecessor.
  if (p != newest) {
    uint32_t next = 0;
    if (!nextAfter(h, p, &next) || readAreaLE32(h, (uint64_t)next + kRecPrev) != p)
      return inconsistent(h, stack, in);
  }
  return 0;
}

int32_t freeSpace(KTEVLOG *h, uint32_t *bytes, ERRLIB_ErrorStack *stack, const char *in) {
  uint32_t L = areaLength(h);
  if (isEmpty(h)) {
    *bytes = L;
    return 0;
  }
  uint32_t n = hdr(h, kHdrNewest), o = hdr(h, kHdrOldest);
  if (n >= L || o >= L) return inconsistent(h, stack, in);
  uint32_t Rn = recordLength(h, n);
  if (Rn == 0) return inconsistent(h, stack, in);
  // Free bytes run from the end of the newest record to the oldest one. With L = 1000, oldest 900,
  // newest 100 and length 50 the result is 900 - 100 - 50 = 750. With oldest 100, newest 700 and
  // length 200 the gap wraps: 1000 + 100 - 700 - 200 = 200. A negative result means that records
  // overlap.
  int64_t space = n < o ? (int64_t)o - n - Rn : (int64_t)L + o - n - Rn;
  if (space < 0) return inconsistent(h, stack, in);
  *bytes = (uint32_t)space;
  return 0;
}

// An attribute-list image of A bytes read from the log, checked entry by
// entry before it is trusted; null when it is damaged.
KTRN_AttrList *readList(const KTEVLOG *h, uint64_t o, uint32_t A, ERRLIB_ErrorStack *stack,
                        bool *damaged) {
  *damaged = true;
  if (A < KTRN_ATTRLIST_HEADER) return nullptr;
  uint8_t *image = (uint8_t *)MMFLAT_New((int32_t)A, MM_AT(stack));
  // Running out of memory says nothing about the file, so damaged is cleared; otherwise the caller
  // would mark a good log unusable.
  if (image == nullptr) {
    *damaged = false;
    return nullptr;
  }
  // The copy turns a list that may wrap around the area into one contiguous block, which can be
  // checked and converted in place.
  readArea(h, (uint32_t)(o % areaLength(h)), image, A);
  uint32_t used = getLE32(image), count = getLE32(image + 8);
  uint32_t at = KTRN_ATTRLIST_HEADER, seen = 0;
  bool good = used == A;
  while (good && at < A) {
    // The remainder is compared as A - at, which cannot wrap because at is below A here.
    if (A - at < KTRN_KEYVAL_HEADER) {
      good = false;
      break;
    }
    uint32_t size = getLE32(image + at), type = getLE32(image + at + 8);
    // The minimum size makes the loop advance, and the upper bound keeps the entry inside the
    // image. Both are settled before anything in the entry is read as a value.
    if (size < KTRN_KEYVAL_HEADER || size % 8 != 0 || size > A - at) {
      good = false;
      break;
    }
    uint8_t *value = image + at + KTRN_KEYVAL_HEADER;
    uint32_t room = size - KTRN_KEYVAL_HEADER;
    // Every value lies within its entry's room: a text ends in it, a double
    // fills 8 bytes of it, a binary value's count covers no more than it.
    if (type == KTRN_TYPE_STRING && memchr(value, 0, room) == nullptr) good = false;
    if (type == KTRN_TYPE_DOUBLE && room < kDoubleBytes) good = false;
    if (type == KTRN_TYPE_BINARY) {
      // Too little room for the count is mapped to -1, so that the single test below rejects both
      // this case and a negative stored count.
      int32_t count = room < kCountBytes ? -1 : (int32_t)getLE32(value);
      if (count < 0 || (uint32_t)count > room - kCountBytes) good = false;
    }
    if (!good) break;
    // Words of the entry in the host's order.
    int32_t words[3] = {(int32_t)size, (int32_t)getLE32(image + at + 4), (int32_t)type};
    memcpy(image + at, words, sizeof words);
    if ((type == KTRN_TYPE_INTEGER || type == KTRN_TYPE_INTEGER2 || type == KTRN_TYPE_BOOLEAN ||
         type == KTRN_TYPE_BINARY) &&
        room >= 4) {
      int32_t v = (int32_t)getLE32(value);
      memcpy(value, &v, sizeof v);
    } else if (type == KTRN_TYPE_DOUBLE && room >= 8) {
      uint64_t v = (uint64_t)getLE32(value) | ((uint64_t)getLE32(value + 4) << 32);
      memcpy(value, &v, sizeof v);
    }
    at += size;
    seen++;
  }
  // The entries must fill the image exactly and be as many as its header says; otherwise the image
  // is freed and damaged is still true from the start.
  if (!good || seen != count) {
    MMFLAT_Free(image, MM_AT(stack));
    return nullptr;
  }
  *damaged = false;
  int32_t head[3] = {(int32_t)A, (int32_t)A, (int32_t)count};
  memcpy(image, head, sizeof head);
  return (KTRN_AttrList *)image;
}

// The image of a list as the log stores it (little-endian words).
void writeList(KTEVLOG *h, uint64_t o, const KTRN_AttrList *list) {
  // The image is written field by field, because its start and any word in it may fall across the
  // end of the area. The caller must have reserved list->used bytes.
  uint32_t A = (uint32_t)list->used;
  const uint8_t *src = (const uint8_t *)list;
  writeAreaLE32(h, o, A);
  writeAreaLE32(h, o + 4, A);
  writeAreaLE32(h, o + 8, (uint32_t)list->count);
  uint32_t at = KTRN_ATTRLIST_HEADER;
  while (at + KTRN_KEYVAL_HEADER <= A) {
    KTRN_KeyVal head;
    memcpy(&head, src + at, sizeof head);
    uint32_t size = (uint32_t)head.size;
    if (size < KTRN_KEYVAL_HEADER || size > A - at) break;
    writeAreaLE32(h, o + at, size);
    writeAreaLE32(h, o + at + 4, (uint32_t)head.key);
    writeAreaLE32(h, o + at + 8, (uint32_t)head.type);
    const uint8_t *value = src + at + KTRN_KEYVAL_HEADER;
    uint32_t room = size - KTRN_KEYVAL_HEADER, done = 0;
    // Values with a fixed layout are written as little-endian words, and done counts the bytes
    // covered. For a binary value this is only its leading count, and for a text nothing.
    if ((head.type == KTRN_TYPE_INTEGER || head.type == KTRN_TYPE_INTEGER2 ||
         head.type == KTRN_TYPE_BOOLEAN || head.type == KTRN_TYPE_BINARY) &&
        room >= 4) {
      int32_t v;
      memcpy(&v, value, sizeof v);
      writeAreaLE32(h, o + at + KTRN_KEYVAL_HEADER, (uint32_t)v);
      done = 4;
    } else if (head.type == KTRN_TYPE_DOUBLE && room >= 8) {
      uint64_t v;
      memcpy(&v, value, sizeof v);
      writeAreaLE32(h, o + at + KTRN_KEYVAL_HEADER, (uint32_t)v);
      writeAreaLE32(h, o + at + KTRN_KEYVAL_HEADER + 4, (uint32_t)(v >> 32));
      done = 8;
    }
    // What is left has no byte order: text characters, the contents of a binary value and padding
    // are copied as they are.
    if (room > done)
      writeArea(h, (uint32_t)((o + at + KTRN_KEYVAL_HEADER + done) % areaLength(h)), value + done,
                room - done);
    at += size;
  }
}

// Releases what the event owns but not the event itself, which may be a local variable or an array
// element. The pointers are cleared so that a repeated call finds nothing to free.
void freeEvent(KTEV_Event *e) {
  MMFLAT_Free(e->source, MM_AT(nullptr));
  if (e->attributes != nullptr) KTRN_AttrList_Destroy(e->attributes);
  e->source = nullptr;
  e->attributes = nullptr;
}

int32_t freeEventArray(KTEV_Event *events, int32_t n) {
  // A null array is accepted, so results of fetches that found nothing can be passed without a
  // test.
  if (events == nullptr) return 0;
  for (int32_t i = 0; i < n; i++) freeEvent(&events[i]);
  MMFLAT_Free(events, MM_AT(nullptr));
  return 0;
}

// Reads the event at p into *e.
int32_t getOneEvent(KTEVLOG *h, uint32_t p, KTEV_Event *e, ERRLIB_ErrorStack *stack,
                    const char *in) {
  // Zeroed before the first check, so that after any failure the caller sees no stray pointers.
  memset(e, 0, sizeof *e);
  if (validateOffsets(h, p, stack, in) != 0) return 1;
  uint64_t o = p;
  uint32_t R = recordLength(h, p);
  uint32_t S = readAreaLE16(h, o + kRecSourceLength);
  uint64_t afterSource = o + kRecSource + S;
  uint32_t A = readAreaLE16(h, afterSource + kRecAttrLengthAfterSource);
  // The three stored lengths must agree before any of them is used to copy. The fixed fields take
  // 14 + 6 bytes, so a 5-byte source and 40 bytes of attributes require a record length of 65.
  if ((uint64_t)KTEVLOG_RECORD_OVERHEAD + S + A != R) return inconsistent(h, stack, in);
  e->id = (int32_t)readAreaLE32(h, o + kRecId);
  if (S > 0) {
    // A longer stored source is cut to KTEVLOG_SOURCE_MAX, while the fields behind it are still
    // found by the full stored length.
    uint32_t keep = S < (uint32_t)KTEVLOG_SOURCE_MAX ? S : (uint32_t)KTEVLOG_SOURCE_MAX;
    e->source = (char *)MMFLAT_New((int32_t)keep + 1, MM_AT(stack));
    if (e->source == nullptr) return push(stack, KTEV_ERR_MEMORY, in);
    readArea(h, (uint32_t)((o + kRecSource) % areaLength(h)), e->source, keep);
    e->source[keep] = '\0';
  } else if (hdr(h, kHdrMulti) == 0) {
    // A log for a single service stores no source in its records, so the user name from the header
    // is supplied instead.
    e->source = MMFLAT_StrDup(headerName(h, kHdrUser).c_str(), MM_AT(stack));
    if (e->source == nullptr) return push(stack, KTEV_ERR_MEMORY, in);
  }
  e->time = (int32_t)readAreaLE32(h, afterSource + kRecTimeAfterSource);
  if (A > 0) {
    bool damaged = false;
    e->attributes = readList(h, afterSource + kRecAttrAfterSource, A, stack, &damaged);
    if (e->attributes == nullptr) {
      // The source may already be allocated, so it is released before the failure is reported.
      freeEvent(e);
      return damaged ? inconsistent(h, stack, in) : push(stack, KTEV_ERR_MEMORY, in);
    }
  }
  return 0;
}

// Appends one event: the caller holds the handle's lock where several
// threads share it.
int32_t appendOne(KTEVLOG *h, const KTEV_Event *event, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_AddOneEvent";
  if (checkMapping(h, stack, in) != 0) return 1;
  // Raised before any change to the log, so other processes refuse to open it meanwhile. The
  // mapping is shared, so a process that dies during the append leaves the flag set in the file.
  setHdr(h, kHdrBusy, 1);
  struct BusyReset {
    KTEVLOG *h;
    ~BusyReset() {
      if (h->map != nullptr) setHdr(h, kHdrBusy, 0);
    }
  } reset{h};
  uint32_t L = areaLength(h);
  bool multi = hdr(h, kHdrMulti) != 0;
  // The source is stored only in a multi-service log; in the other kind it would be redundant,
  // since readers take it from the header.
  uint64_t S = multi && event->source != nullptr ? strlen(event->source) : 0;
  uint64_t A = event->attributes != nullptr ? (uint32_t)event->attributes->used : 0;
  if (event->attributes != nullptr && event->attributes->used < KTRN_ATTRLIST_HEADER) return 1;
  uint64_t R = KTEVLOG_RECORD_OVERHEAD + S + A;
  // Checked before anything is evicted, so an event that can never fit costs no existing ones.
  // This return adds no entry to the error stack.
  if (S > kMax16 || A > kMax16 || R > L) return 1;
  uint32_t space = 0;
  if (freeSpace(h, &space, stack, in) != 0) return 1;
  // Evicts from the oldest end until the record fits. Take L = 200 with 60-byte records at 0, 60
  // and 120, which leaves 20 bytes free. A new record of 50 evicts the one at 0, giving 200 + 60 -
  // 120 - 60 = 80, and is then written at 180, wrapping to end before 30.
  while (space < R) {
    // The last remaining event is not evicted, so the append fails when that one and the new
    // record do not fit together.
    if (hdr(h, kHdrCount) <= 1) return 1;
    uint32_t oldest = hdr(h, kHdrOldest), next = 0;
    // The oldest record's length is about to become the new start of the chain, so it is checked
    // before it is followed.
    if (validateOffsets(h, oldest, stack, in) != 0) return 1;
    if (!nextAfter(h, oldest, &next)) return inconsistent(h, stack, in);
    setHdr(h, kHdrOldest, next);
    setHdr(h, kHdrCount, hdr(h, kHdrCount) - 1);
    // A cursor on the evicted record would point at bytes that are soon overwritten. Once marked,
    // its fetches return no events until KTEVLOG_Cursor_ToEnd places it again.
    for (KTEVLOG_Cursor *c = h->cursors; c != nullptr; c = c->next)
      if (c->offset == oldest) c->valid = 0;
    if (freeSpace(h, &space, stack, in) != 0) return 1;
  }
  // In an empty log the position stays at the header's newest offset, which creation and clearing
  // set to 0, so the first record becomes its own predecessor. Nothing follows that link, because
  // walks stop at the oldest record.
  uint32_t newest = hdr(h, kHdrNewest), position = newest;
  if (!isEmpty(h)) {
    if (validateOffsets(h, newest, stack, in) != 0) return 1;
    position = (uint32_t)(((uint64_t)newest + recordLength(h, newest)) % L);
  }
  uint64_t o = position;
  writeAreaLE32(h, o + kRecPrev, newest);
  writeAreaLE32(h, o + kRecLength, (uint32_t)R);
  writeAreaLE32(h, o + kRecId, (uint32_t)event->id);
  writeAreaLE16(h, o + kRecSourceLength, (uint16_t)S);
  if (S > 0) writeArea(h, (uint32_t)((o + kRecSource) % L), event->source, (uint32_t)S);
  uint64_t afterSource = o + kRecSource + S;
  writeAreaLE32(h, afterSource + kRecTimeAfterSource, (uint32_t)event->time);
  writeAreaLE16(h, afterSource + kRecAttrLengthAfterSource, (uint16_t)A);
  if (A > 0) writeList(h, afterSource + kRecAttrAfterSource, event->attributes);
  // The header is changed only after the record is complete, so until here it still describes the
  // chain without the new record.
  setHdr(h, kHdrNewest, position);
  setHdr(h, kHdrEmpty, 0);
  setHdr(h, kHdrCount, hdr(h, kHdrCount) + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Filters.

// A filter compiled once per call; null passes every event.
struct Filter {
  EventFilter *tree = nullptr;
};

int32_t compileFilter(const char *text, Filter *f, ERRLIB_ErrorStack *stack, const char *) {
  f->tree = nullptr;
  return EventFilter_Create(text, &f->tree, stack) != 0 ? 1 : 0;
}

// An event whose evaluation fails does not pass.
bool passes(const Filter &f, const KTEV_Event *e) {
  int32_t pass = 0;
  return EventFilter_Eval(e, f.tree, &pass, nullptr) == 0 && pass == 1;
}

void dropFilter(Filter *f) {
  EventFilter_Destroy(f->tree, nullptr);
  f->tree = nullptr;
}

// Collects events into a growing array, then hands it out cut to the
// number kept.
struct Collector {
  KTEV_Event *events = nullptr;
  int32_t count = 0;
  int32_t room = 0;

  // Stores a shallow copy, so on success the array takes over the event's source and attributes.
  // On false the caller still owns them.
  bool add(const KTEV_Event &e, ERRLIB_ErrorStack *stack) {
    if (count == room) {
      // Room grows as 64, 128, 256 and so on. The byte count is formed in 64 bits and tested,
      // because MMFLAT_Resize takes a 32-bit size.
      int64_t more = room == 0 ? kFirstRoom : (int64_t)room * 2;
      int64_t bytes = more * (int64_t)sizeof(KTEV_Event);
      if (bytes > INT32_MAX) return false;
      KTEV_Event *grown = (KTEV_Event *)MMFLAT_Resize(events, (int32_t)bytes, MM_AT(stack));
      if (grown == nullptr) return false;
      events = grown;
      room = (int32_t)more;
    }
    events[count++] = e;
    return true;
  }
  void drop() {
    freeEventArray(events, count);
    events = nullptr;
    count = room = 0;
  }
  // Passes ownership of the array to the caller. With nothing collected the result is null and not
  // an empty array.
  KTEV_Event *release() {
    KTEV_Event *out = events;
    events = nullptr;
    if (count == 0) {
      MMFLAT_Free(out, MM_AT(nullptr));
      return nullptr;
    }
    if (count < room) {
      KTEV_Event *cut = (KTEV_Event *)MMFLAT_Resize(
          out, (int32_t)((int64_t)count * (int64_t)sizeof(KTEV_Event)), MM_AT(nullptr));
      // If cutting the block down fails, the larger one is still good and is returned instead.
      if (cut != nullptr) out = cut;
    }
    return out;
  }
};

// Keeps an event the filter passes; frees the others.
int32_t keep(const Filter &f, KTEV_Event *e, Collector *got, ERRLIB_ErrorStack *stack,
             const char *in) {
  // Takes over the event in every outcome: it is either stored in the collector or freed, so the
  // callers must not free it again.
  if (!passes(f, e)) {
    freeEvent(e);
    return 0;
  }
  if (got->add(*e, stack)) return 0;
  freeEvent(e);
  return push(stack, KTEV_ERR_MEMORY, in);
}

// Bound of a walk: every step reads another event, so none takes more steps
// than the log holds events, nor more than its area can hold.
bool walkLimit(KTEVLOG *h, uint32_t *limit, ERRLIB_ErrorStack *stack, const char *in) {
  *limit = hdr(h, kHdrCount);
  // Callers test for an empty log beforehand, so a count of 0 here contradicts the empty flag and
  // is treated as damage. The second bound divides the area by the smallest record size.
  if (*limit == 0 || *limit > areaLength(h) / KTEVLOG_RECORD_OVERHEAD) {
    inconsistent(h, stack, in);
    return false;
  }
  return true;
}

// A cursor whose log was destroyed has a null log and is reported as a wrong argument. Handles in
// the other states that are not open pass with 0, so callers still have to test the state before
// they use the mapping.
int32_t checkCursor(KTEVLOG_Cursor *c, ERRLIB_ErrorStack *stack) {
  if (c == nullptr || c->log == nullptr) return push(stack, KTEV_ERR_ARGUMENT, kFetch);
  if (c->log->state == KTEVLOG_STATE_UNUSABLE) return push(stack, KTEV_ERR_INCONSISTENT, kFetch);
  if (c->log->state == KTEVLOG_STATE_OPEN) return checkMapping(c->log, stack, kFetch);
  return 0;
}

int32_t fetch(KTEVLOG_Cursor *c, KTEV_Event **events, int32_t *n, const char *filter, bool forward,
              ERRLIB_ErrorStack *stack) {
  if (events != nullptr) *events = nullptr;
  if (n == nullptr) return push(stack, KTEV_ERR_ARGUMENT, kFetch);
  // The count is both input and output: it gives the number of matches wanted and is zeroed at
  // once, so that every failure below reports no events.
  int32_t wanted = *n;
  *n = 0;
  if (checkCursor(c, stack) != 0) return 1;
  KTEVLOG *h = c->log;
  // None of these cases is an error; they yield zero events. The empty test also has to precede
  // walkLimit, which would report a count of 0 as damage.
  if (h->state != KTEVLOG_STATE_OPEN || isEmpty(h) || c->valid == 0 || wanted <= 0) return 0;
  Filter f;
  if (compileFilter(filter, &f, stack, kFetch) != 0) return 1;
  uint32_t limit = 0;
  if (!walkLimit(h, &limit, stack, kFetch)) {
    dropFilter(&f);
    return 1;
  }
  Collector got;
  uint32_t steps = 0;
  int32_t rc = 0;
  while (got.count < wanted) {
    // Repeated for each event, because another process can shorten the file between two steps of
    // the walk.
    if (checkMapping(h, stack, kFetch) != 0) {
      rc = 1;
      break;
    }
    uint32_t oldest = hdr(h, kHdrOldest), newest = hdr(h, kHdrNewest);
    // The end state tells whether the event at the end has been read. With events A, B, C and no
    // appends, reading forward gives A, B, C and stops at C as passed. Reading backward then gives
    // C, B, A and stops at A as before.
    if (forward && c->offset == newest && c->endState == KTEVLOG_CURSOR_PASSED) break;
    if (!forward && c->offset == oldest && c->endState == KTEVLOG_CURSOR_BEFORE) break;
    // A damaged chain could loop without failing the link checks; more steps than there are events
    // proves the damage.
    if (steps++ >= limit) {
      rc = inconsistent(h, stack, kFetch);
      break;
    }
    KTEV_Event e;
    if (getOneEvent(h, c->offset, &e, stack, kFetch) != 0 ||
        keep(f, &e, &got, stack, kFetch) != 0) {
      rc = 1;
      break;
    }
    if (forward) {
      if (c->offset == newest) {
        c->endState = KTEVLOG_CURSOR_PASSED;
      } else {
        // The result needs no test, since getOneEvent has just validated this record and its
        // length.
        nextAfter(h, c->offset, &c->offset);
        c->endState = KTEVLOG_CURSOR_BEFORE;
      }
    } else {
      if (c->offset == oldest) {
        c->endState = KTEVLOG_CURSOR_BEFORE;
      } else {
        c->offset = readAreaLE32(h, (uint64_t)c->offset + kRecPrev);
        c->endState = KTEVLOG_CURSOR_PASSED;
      }
    }
  }
  dropFilter(&f);
  if (rc != 0) {
    got.drop();
    return 1;
  }
  *n = got.count;
  // Without an output array the call only moves the cursor and counts. The events are still read
  // and filtered in full, then freed.
  if (events != nullptr)
    *events = got.release();
  else
    got.drop();
  return 0;
}

// Entry check shared by the interface functions that open the log on demand.
int32_t openHandle(KTEVLOG *h, ERRLIB_ErrorStack *stack, const char *in) {
  if (h == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  return openLog(h, stack);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface.

int32_t KTEVLOG_Create(KTEVLOG **handle, const char *path, const KTEVLOG_ServiceId *serviceId,
                       int32_t multiService, int32_t createFlag, uint32_t fileSize, int32_t openNow,
                       ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_Create";
  if (handle != nullptr) *handle = nullptr;
  if (handle == nullptr || path == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  // A handle that may create its file needs both names, because initEvents writes them into the
  // new header.
  if (createFlag != 0 &&
      (serviceId == nullptr || serviceId->userName == nullptr || serviceId->hostName == nullptr))
    return push(stack, KTEV_ERR_ARGUMENT, in);
  KTEVLOG *h = (KTEVLOG *)MMFLAT_NewClear(sizeof(KTEVLOG), MM_AT(stack));
  if (h == nullptr) return push(stack, KTEV_ERR_MEMORY, in);
  // The handle is zero-filled, but 0 is a valid descriptor, so the closed value must be set
  // explicitly before any cleanup can run.
  h->fd = -1;
  h->state = KTEVLOG_STATE_CLOSED;
  h->multiService = multiService;
  h->createFlag = createFlag;
  h->fileSize = fileSize;
  h->path = MMFLAT_StrDup(path, MM_AT(stack));
  bool ok = h->path != nullptr;
  if (ok && serviceId != nullptr && serviceId->userName != nullptr)
    ok = (h->userName = MMFLAT_StrDup(serviceId->userName, MM_AT(stack))) != nullptr;
  if (ok && serviceId != nullptr && serviceId->hostName != nullptr)
    ok = (h->hostName = MMFLAT_StrDup(serviceId->hostName, MM_AT(stack))) != nullptr;
  if (!ok || CS_Init(&h->lock, stack) != 0) {
    MMFLAT_Free(h->path, MM_AT(stack));
    MMFLAT_Free(h->userName, MM_AT(stack));
    MMFLAT_Free(h->hostName, MM_AT(stack));
    MMFLAT_Free(h, MM_AT(stack));
    return push(stack, KTEV_ERR_MEMORY, in);
  }
  // Without openNow the file is not touched until the first call that needs it. When the open
  // fails, the handle is destroyed but the file is left in place.
  if (openNow != 0 && openLog(h, stack) != 0) {
    KTEVLOG_Destroy(h, 1, stack);
    return 1;
  }
  *handle = h;
  return 0;
}

// Frees the handle even when closing or removing fails, so it must not be used again after an
// error.
int32_t KTEVLOG_Destroy(KTEVLOG *handle, int32_t keep, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_Destroy";
  if (handle == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  int32_t rc = 0;
  if (handle->fd >= 0 || handle->map != nullptr) {
    int err = unmapAndClose(handle);
    if (err != 0) rc = pushOs(stack, err, "munmap/close", in);
    // The file is removed only when this handle had it open and keep is not 1; a handle that was
    // never opened leaves it alone.
    if (keep != 1 && remove(handle->path) != 0) rc = pushOs(stack, errno, "remove", in);
  }
  // Cursors belong to their callers and are only detached. Later fetches on them report an
  // argument error, and KTEVLOG_Cursor_Close can still free them.
  for (KTEVLOG_Cursor *c = handle->cursors; c != nullptr;) {
    KTEVLOG_Cursor *next = c->next;
    c->log = nullptr;
    c->prev = c->next = nullptr;
    c = next;
  }
  CS_Delete(&handle->lock, nullptr);
  MMFLAT_Free(handle->path, MM_AT(stack));
  MMFLAT_Free(handle->userName, MM_AT(stack));
  MMFLAT_Free(handle->hostName, MM_AT(stack));
  MMFLAT_Free(handle, MM_AT(stack));
  return rc;
}

int32_t KTEVLOG_Add(KTEVLOG *handle, const KTEV_Event *events, int32_t n,
                    ERRLIB_ErrorStack *stack) {
  if (openHandle(handle, stack, "KTEVLOG_Add") != 0) return 1;
  if (n > 0 && events == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "KTEVLOG_Add");
  // Stops at the first failure; events appended before it stay in the log.
  for (int32_t i = 0; i < n; i++)
    if (appendOne(handle, &events[i], stack) != 0) return 1;
  return 0;
}

int32_t KTEVLOG_Clear(KTEVLOG *handle, ERRLIB_ErrorStack *stack) {
  // A log that is not open is left as it is and reported as success; this call does not open it.
  if (handle == nullptr || handle->state != KTEVLOG_STATE_OPEN) return 0;
  if (checkMapping(handle, stack, "KTEVLOG_Clear") != 0) return 1;
  // Only header words are reset. The old record bytes stay in the area until appends overwrite
  // them, starting again at offset 0.
  setHdr(handle, kHdrEmpty, 1);
  setHdr(handle, kHdrOldest, 0);
  setHdr(handle, kHdrNewest, 0);
  setHdr(handle, kHdrCount, 0);
  return 0;
}

int32_t KTEVLOG_Lock(KTEVLOG *handle, ERRLIB_ErrorStack *stack) {
  if (handle == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "KTEVLOG_Lock");
  return CS_Enter(&handle->lock, stack) != 0 ? 1 : 0;
}

int32_t KTEVLOG_Unlock(KTEVLOG *handle, ERRLIB_ErrorStack *stack) {
  if (handle == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "KTEVLOG_Unlock");
  return CS_Leave(&handle->lock, stack) != 0 ? 1 : 0;
}

int32_t KTEVLOG_GetSize(KTEVLOG *handle, uint32_t *size, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_GetSize";
  if (size == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  if (openHandle(handle, stack, in) != 0) return 1;
  *size = areaLength(handle) + KTEVLOG_FILE_OVERHEAD;
  return 0;
}

int32_t KTEVLOG_GetFreeSpace(KTEVLOG *handle, uint32_t *bytes, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_GetFreeSpace";
  if (bytes == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  if (openHandle(handle, stack, in) != 0) return 1;
  return freeSpace(handle, bytes, stack, in);
}

int32_t KTEVLOG_GetNrEvents(KTEVLOG *handle, int32_t *n, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_GetNrEvents";
  if (n == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  if (openHandle(handle, stack, in) != 0) return 1;
  *n = (int32_t)hdr(handle, kHdrCount);
  return 0;
}

int32_t KTEVLOG_GetMultiServiceSetting(KTEVLOG *handle, int32_t *flag, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_GetMultiServiceSetting";
  if (flag == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  if (openHandle(handle, stack, in) != 0) return 1;
  *flag = (int32_t)hdr(handle, kHdrMulti);
  return 0;
}

// Returns either two new strings, which the caller frees, or two null pointers.
int32_t KTEVLOG_GetServiceId(KTEVLOG *handle, KTEVLOG_ServiceId *serviceId,
                             ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_GetServiceId";
  if (serviceId == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  serviceId->userName = serviceId->hostName = nullptr;
  if (openHandle(handle, stack, in) != 0) return 1;
  char *user = MMFLAT_StrDup(headerName(handle, kHdrUser).c_str(), MM_AT(stack));
  char *host = MMFLAT_StrDup(headerName(handle, kHdrHost).c_str(), MM_AT(stack));
  if (user == nullptr || host == nullptr) {
    MMFLAT_Free(user, MM_AT(stack));
    MMFLAT_Free(host, MM_AT(stack));
    return push(stack, KTEV_ERR_MEMORY, in);
  }
  serviceId->userName = user;
  serviceId->hostName = host;
  return 0;
}

// Needs no cursor: it walks back from the newest record, so the result is in reverse order. Asking
// for 2 of the events 1 to 5 without a filter gives 5, then 4. On return n holds the number found,
// which can be smaller.
int32_t KTEVLOG_GetLast(KTEVLOG *handle, KTEV_Event **events, int32_t *n, const char *filter,
                        ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_GetLast";
  if (events != nullptr) *events = nullptr;
  if (events == nullptr || n == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  int32_t wanted = *n;
  *n = 0;
  if (openHandle(handle, stack, in) != 0) return 1;
  if (isEmpty(handle) || wanted <= 0) return 0;
  Filter f;
  if (compileFilter(filter, &f, stack, in) != 0) return 1;
  uint32_t limit = 0;
  if (!walkLimit(handle, &limit, stack, in)) {
    dropFilter(&f);
    return 1;
  }
  Collector got;
  uint32_t p = hdr(handle, kHdrNewest), oldest = hdr(handle, kHdrOldest), steps = 0;
  int32_t rc = 0;
  while (got.count < wanted) {
    if (checkMapping(handle, stack, in) != 0) {
      rc = 1;
      break;
    }
    if (steps++ >= limit) {
      rc = inconsistent(handle, stack, in);
      break;
    }
    KTEV_Event e;
    if (getOneEvent(handle, p, &e, stack, in) != 0 || keep(f, &e, &got, stack, in) != 0) {
      rc = 1;
      break;
    }
    // Tested before the predecessor link is read, because the oldest record's link may lead to
    // evicted bytes.
    if (p == oldest) break;
    p = readAreaLE32(handle, (uint64_t)p + kRecPrev);
  }
  dropFilter(&f);
  if (rc != 0) {
    got.drop();
    return 1;
  }
  *n = got.count;
  *events = got.release();
  return 0;
}

int32_t KTEVLOG_Cursor_Open(KTEVLOG *handle, KTEVLOG_Cursor **cursor, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_Cursor_Open";
  if (cursor == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *cursor = nullptr;
  if (openHandle(handle, stack, in) != 0) return 1;
  KTEVLOG_Cursor *c = (KTEVLOG_Cursor *)MMFLAT_NewClear(sizeof(KTEVLOG_Cursor), MM_AT(stack));
  if (c == nullptr) return push(stack, KTEV_ERR_MEMORY, in);
  c->log = handle;
  // In a new or cleared log this is 0, which is also where the first record goes, so a cursor
  // opened on an empty log finds events added later.
  c->offset = hdr(handle, kHdrOldest);
  c->valid = 1;
  c->endState = KTEVLOG_CURSOR_BEFORE;
  // Every open cursor is linked to its handle, so that appendOne can invalidate it and
  // KTEVLOG_Destroy can detach it.
  c->next = handle->cursors;
  if (handle->cursors != nullptr) handle->cursors->prev = c;
  handle->cursors = c;
  *cursor = c;
  return 0;
}

int32_t KTEVLOG_Cursor_Close(KTEVLOG_Cursor *cursor, ERRLIB_ErrorStack *stack) {
  if (cursor == nullptr) return 0;
  // After its log is destroyed the cursor is in no list, and only its own memory is left to free.
  if (cursor->log != nullptr) {
    if (cursor->prev != nullptr)
      cursor->prev->next = cursor->next;
    else
      cursor->log->cursors = cursor->next;
    if (cursor->next != nullptr) cursor->next->prev = cursor->prev;
  }
  MMFLAT_Free(cursor, MM_AT(stack));
  return 0;
}

int32_t KTEVLOG_Cursor_ToEnd(KTEVLOG_Cursor *cursor, ERRLIB_ErrorStack *stack) {
  if (checkCursor(cursor, stack) != 0) return 1;
  KTEVLOG *h = cursor->log;
  if (h->state != KTEVLOG_STATE_OPEN) return push(stack, KTEV_ERR_CANNOT_OPEN, kFetch);
  // Together with the passed state this makes the newest event the first one that a backward fetch
  // returns. It also makes an invalidated cursor usable again.
  cursor->offset = hdr(h, kHdrNewest);
  cursor->endState = KTEVLOG_CURSOR_PASSED;
  cursor->valid = 1;
  return 0;
}

int32_t KTEVLOG_Cursor_FetchNext(KTEVLOG_Cursor *cursor, KTEV_Event **events, int32_t *n,
                                 const char *filter, ERRLIB_ErrorStack *stack) {
  // Fetching needs an array to return events in. The shared fetch would take null as a request to
  // count only, so it is refused here.
  if (events == nullptr) {
    if (n != nullptr) *n = 0;
    return push(stack, KTEV_ERR_ARGUMENT, kFetch);
  }
  return fetch(cursor, events, n, filter, true, stack);
}

int32_t KTEVLOG_Cursor_FetchPrevious(KTEVLOG_Cursor *cursor, KTEV_Event **events, int32_t *n,
                                     const char *filter, ERRLIB_ErrorStack *stack) {
  if (events == nullptr) {
    if (n != nullptr) *n = 0;
    return push(stack, KTEV_ERR_ARGUMENT, kFetch);
  }
  return fetch(cursor, events, n, filter, false, stack);
}

int32_t KTEVLOG_Cursor_MoveForward(KTEVLOG_Cursor *cursor, int32_t *n, const char *filter,
                                   ERRLIB_ErrorStack *stack) {
  // n gives the number of matching events to pass over and returns how many were passed; events
  // the filter rejects are skipped without counting.
  return fetch(cursor, nullptr, n, filter, true, stack);
}

int32_t KTEVLOG_Cursor_MoveBackward(KTEVLOG_Cursor *cursor, int32_t *n, const char *filter,
                                    ERRLIB_ErrorStack *stack) {
  return fetch(cursor, nullptr, n, filter, false, stack);
}

int32_t KTEVLOG_FreeEvents(void *, KTEV_Event *events, int32_t n) {
  return freeEventArray(events, n);
}

// ---------------------------------------------------------------------------
// Export.

namespace {

const char *const kExportOpen = "KTEVLOG_Export_Open";
const int32_t kValueSize = 64;  // a formatted number or time
// Permission bits of a new export file, as a stream opened for writing
// makes them.
const mode_t kExportMode = 0666;

// A name for a number through a lookup, else the number in decimal.
std::string nameOf(const KTEVLOG_Lookup &lookup, int32_t number) {
  // Without a function, or when it knows no name for the number, the decimal form is used, so that
  // 17 becomes "17".
  if (lookup.function != nullptr) {
    const char *name = lookup.function(number, lookup.context);
    if (name != nullptr) return name;
  }
  char digits[kValueSize];
  GLIB_snprintf(digits, sizeof digits, "%ld", (long)number);
  return digits;
}

std::string timeText(time_t t) {
  char text[kValueSize];
  return GLIB_ctime(t, text, sizeof text);
}

// An attribute's value by its type; types without a written form give "".
std::string KTEVLOG_Export_PrintValue(KTRN_KeyVal *entry) {
  char text[kValueSize];
  // Results are unescaped; the XML writer escapes them when it builds the attribute.
  switch (KTRN_KeyVal_GetType(entry)) {
    case KTRN_TYPE_INTEGER:
      GLIB_snprintf(text, sizeof text, "%ld", (long)KTRN_KeyVal_GetInteger(entry));
      return text;
    case KTRN_TYPE_STRING: return KTRN_KeyVal_GetString(entry);
    case KTRN_TYPE_DOUBLE:
      GLIB_snprintf(text, sizeof text, "%e", KTRN_KeyVal_GetDouble(entry));
      return text;
    case KTRN_TYPE_BOOLEAN:
      GLIB_snprintf(text, sizeof text, "%d", KTRN_KeyVal_GetBoolean(entry) != 0 ? 1 : 0);
      return text;
    // This type is read through the integer accessor but written as a time.
    case KTRN_TYPE_INTEGER2: return timeText((time_t)KTRN_KeyVal_GetInteger(entry));
    default: return "";
  }
}

// Text for an XML attribute value or content: & < > and " as references.
std::string xmlEscaped(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  // Works through the input once, so the ampersands it inserts are not escaped again: "&<" becomes
  // "&amp;&lt;".
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

void put(KTEVLOG_Export *exp, const std::string &s) { fwrite(s.data(), 1, s.size(), exp->file); }

std::string xmlAttribute(const char *name, const std::string &value) {
  return std::string(name) + "=\"" + xmlEscaped(value) + "\"";
}

int32_t XML_Open(KTEVLOG_Export *exp, const char *userName, const char *hostName,
                 int32_t multiService, int32_t timeSaved, ERRLIB_ErrorStack *) {
  put(exp, "<?xml version=\"1.0\"?>\n\n");
  if (exp->form == KTEVLOG_EXPORT_XML_DOCTYPE)
    put(exp, "<!DOCTYPE eventtrace SYSTEM \"EventTrace.dtd\">\n\n");
  put(exp, "<eventtrace>\n");
  // A missing name leaves its side of the "@" empty.
  std::string creator = std::string(userName != nullptr ? userName : "") + "@" +
                        (hostName != nullptr ? hostName : "");
  put(exp, "<header " + xmlAttribute("created_by", creator) + " " +
               xmlAttribute("multi_service", multiService != 0 ? "Yes" : "No") + " " +
               xmlAttribute("time_saved", timeText(timeSaved)) +
               ">Tarnfield Event Trace</header>\n");
  return 0;
}

int32_t XML_Write(KTEVLOG_Export *exp, const KTEV_Event *event) {
  std::string line = "<event " + xmlAttribute("id", nameOf(exp->eventNames, event->id));
  if (event->source != nullptr) line += " " + xmlAttribute("source", event->source);
  line += " " + xmlAttribute("time", timeText(event->time));
  KTRN_AttrList *list = event->attributes;
  // The first entry is requested only from a list that has entries, so a null e covers both a
  // missing and an empty list. Such an event is written as a single self-closing element.
  KTRN_KeyVal *e = list != nullptr && list->count > 0 ? KTRN_AttrList_GetFirst(list) : nullptr;
  if (e == nullptr) {
    put(exp, line + "/>\n");
    return 0;
  }
  put(exp, line + ">\n");
  for (bool first = true; e != nullptr; e = KTRN_AttrList_GetNext(list, e), first = false) {
    put(exp, std::string(first ? "" : " ") + "<attrib " +
                 xmlAttribute("id", nameOf(exp->attributeNames, KTRN_KeyVal_GetKey(e))) + " " +
                 xmlAttribute("value", KTEVLOG_Export_PrintValue(e)) + "/>\n");
  }
  put(exp, "</event>\n");
  return 0;
}

int32_t XML_Close(KTEVLOG_Export *exp, ERRLIB_ErrorStack *) {
  // The closed flag keeps the end tag from being written twice.
  if (exp->closed == 0) put(exp, "</eventtrace>\n");
  exp->closed = 1;
  return 0;
}

int32_t TXT_Open(KTEVLOG_Export *exp, const char *, const char *, int32_t, int32_t,
                 ERRLIB_ErrorStack *) {
  put(exp, "Event Id,Time,Attributes\n");
  return 0;
}

int32_t TXT_Write(KTEVLOG_Export *exp, const KTEV_Event *event) {
  // The line follows the column order of the heading from TXT_Open: event name, time, then all
  // attributes in the last column. The source has no column.
  std::string line = nameOf(exp->eventNames, event->id) + ", " + timeText(event->time) + ", ";
  KTRN_AttrList *list = event->attributes;
  KTRN_KeyVal *e = list != nullptr && list->count > 0 ? KTRN_AttrList_GetFirst(list) : nullptr;
  for (bool first = true; e != nullptr; e = KTRN_AttrList_GetNext(list, e), first = false) {
    line += std::string(first ? "" : " ") + nameOf(exp->attributeNames, KTRN_KeyVal_GetKey(e)) +
            "=\"" + KTEVLOG_Export_PrintValue(e) + "\"";
  }
  put(exp, line + "\n");
  return 0;
}

int32_t TXT_Close(KTEVLOG_Export *exp, ERRLIB_ErrorStack *) {
  exp->closed = 1;
  return 0;
}

}  // namespace

// The output forms differ only in these tables; the KTEVLOG_Export functions call through them and
// do not test the form again.
const KTEVLOG_ExportOps xml_vtable = {XML_Open, XML_Write, XML_Close};
const KTEVLOG_ExportOps txt_vtable = {TXT_Open, TXT_Write, TXT_Close};

int32_t KTEVLOG_Export_Open(KTEVLOG_Export **exp, const char *path, int32_t form,
                            const KTEVLOG_Lookup *eventNames, const KTEVLOG_Lookup *attributeNames,
                            const KTEVLOG_ServiceId *serviceId, void *, int32_t multiService,
                            int32_t timeSaved, ERRLIB_ErrorStack *stack) {
  if (exp == nullptr || path == nullptr) return push(stack, KTEV_ERR_ARGUMENT, kExportOpen);
  *exp = nullptr;
  KTEVLOG_Export *x = (KTEVLOG_Export *)MMFLAT_NewClear(sizeof(KTEVLOG_Export), MM_AT(stack));
  if (x == nullptr) return push(stack, KTEV_ERR_MEMORY, kExportOpen);
  x->form = form;
  // Every form other than the two XML ones is written as text.
  x->ops =
      form == KTEVLOG_EXPORT_XML || form == KTEVLOG_EXPORT_XML_DOCTYPE ? &xml_vtable : &txt_vtable;
  // The lookups are copied, but what their context pointers refer to must outlive the export.
  // Without a lookup the zeroed copy makes nameOf write numbers.
  if (eventNames != nullptr) x->eventNames = *eventNames;
  if (attributeNames != nullptr) x->attributeNames = *attributeNames;
  // No link at the path is followed where the export is created.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kExportMode);
  x->file = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (x->file == nullptr) {
    // errno is kept before close can change it. The descriptor needs its own close here because no
    // stream has taken it over.
    int err = errno;
    if (fd >= 0) close(fd);
    pushOs(stack, err, "fopen", kExportOpen);
    MMFLAT_Free(x, MM_AT(stack));
    return push(stack, KTEV_ERR_EXPORT_OPEN, kExportOpen);
  }
  int32_t rc = x->ops->open(x, serviceId != nullptr ? serviceId->userName : nullptr,
                            serviceId != nullptr ? serviceId->hostName : nullptr, multiService,
                            timeSaved, stack);
  if (rc != 0) {
    fclose(x->file);
    MMFLAT_Free(x, MM_AT(stack));
    return rc;
  }
  *exp = x;
  return 0;
}

int32_t KTEVLOG_Export_Write(KTEVLOG_Export *exp, const KTEV_Event *events, int32_t n,
                             int32_t backward) {
  if (exp == nullptr || (n > 0 && events == nullptr)) return 1;
  for (int32_t i = 0; i < n; i++) {
    // Backward output steps towards lower addresses, so events must then point at the last element
    // of the array. For an array of three the caller passes the address of element 2. This puts
    // newest-first results back into time order.
    int32_t rc = exp->ops->write(exp, backward != 0 ? events - i : events + i);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t KTEVLOG_Export_Close(KTEVLOG_Export *exp, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEVLOG_Export_Close";
  if (exp == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  // Runs before fclose, since it may still write the end tag to the stream.
  int32_t rc = exp->ops->close(exp, stack);
  // fclose writes out buffered data, so a write error can first appear here. It is reported only
  // when the format's own close succeeded.
  if (fclose(exp->file) != 0 && rc == 0) {
    pushOs(stack, errno, "fclose", in);
    rc = ERRLIB_Push(stack, SEV_ERROR, MOD_COMMON, KTEV_ERR_EXPORT_CLOSE, "fclose", in, __LINE__,
                     nullptr);
  }
  // The export is freed on failure as well, so the caller must not close it a second time.
  MMFLAT_Free(exp, MM_AT(stack));
  return rc;
}
