/*
 * Wraps POSIX file calls in functions that return 0 on success and 1 on failure and report through
 * the caller's error stack. FMOpen turns a mode string into open flags and gives a heap-allocated
 * handle, which the read and write functions take and FMClose frees. Block transfers go straight
 * to the descriptor, while character and line reads go byte by byte through a one-byte look-ahead
 * kept in the handle. The path functions need no handle, and those that build a text return memory
 * the caller must free.
 */
#include "runtime/fmgr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "runtime/mmflat.h"

namespace {

// Permissions asked for new files, which open lowers by the process umask: with umask 022,
// FMOpen's 0666 becomes 0644 and FMCreate's 0660 becomes 0640.
const int kFileMode = 0666;
const int kCreateMode = 0660;
const size_t kPrintSize = 512;

bool isOpen(const FMGR_File *h) { return h != nullptr && h->fd >= 0; }

// Repeats a read only when a signal interrupted it before any byte arrived. A short count is
// returned as it is, for the caller to judge.
ssize_t readRetry(int fd, void *buffer, size_t n) {
  ssize_t r;
  do r = read(fd, buffer, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t writeRetry(int fd, const void *data, size_t n) {
  ssize_t r;
  do r = write(fd, data, n);
  while (r < 0 && errno == EINTR);
  return r;
}

int openRetry(const char *path, int flags, int mode) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Mode string: up to its end or a comma, blanks skipped; exactly one of r, w,
// a; b and + at most once each. 0 with the open flags, else the error id.
int32_t parseMode(const char *mode, int *flags, int32_t *textMode, ERRLIB_ErrorStack *stack) {
  // Stays zero until an access letter is seen, so an empty mode or "b" alone ends in the default
  // case after the loop.
  char access = 0;
  bool binary = false, plus = false;
  for (const char *p = mode; *p != '\0' && *p != ','; p++) {
    int32_t id = 0;
    switch (*p) {
      case ' ': continue;
      case 'r':
      case 'w':
      case 'a':
        // A second access letter is refused even when it repeats the first: "rr" fails like "rw".
        if (access != 0) id = FMGR_ERR_BAD_MODE;
        access = *p;
        break;
      case 'b':
        if (binary) id = FMGR_ERR_BAD_MODE;
        binary = true;
        break;
      case '+':
        if (plus) id = FMGR_ERR_BAD_MODE;
        plus = true;
        break;
      default: id = FMGR_ERR_MODE_CHAR; break;
    }
    if (id != 0) {
      ERRLIB_PUSH_P(stack, MOD_FMGR, id, "FMGR_ParseMode", mode);
      ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_MODE_CHAR, "FMGR_File_Open");
      return id;
    }
  }
  switch (access) {
    case 'r': *flags = O_RDONLY; break;
    // An existing file is emptied by w and kept by a, where O_APPEND places each write at the end.
    // Both create a missing file; r does not.
    case 'w': *flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': *flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default:
      ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_BAD_MODE, "FMGR_File_Open", mode);
      return FMGR_ERR_BAD_MODE;
  }
  *textMode = binary ? 0 : 1;
  return 0;
}

// Fills the look-ahead when it is empty; gives its state.
int32_t lookAhead(FMGR_File *h, int32_t *endOfFile, ERRLIB_ErrorStack *stack) {
  // State -1 means empty, 0 filled and 1 a failed read. A byte or a failure left by FMPeek is
  // handed on without reading again.
  if (h->lookState != -1) return h->lookState;
  unsigned char c;
  ssize_t n = readRetry(h->fd, &c, 1);
  if (n == 0) {
    if (endOfFile != nullptr) *endOfFile = 1;
    h->lookChar = 0;
    h->lookState = 0;
  } else if (n < 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, errno, "read", "FMGR_File_GetChar");
    h->lookChar = -1;
    h->lookState = 1;
  } else {
    h->lookChar = c;
    h->lookState = 0;
  }
  return h->lookState;
}

// The first (at most 100) bytes of data handed to a write, as parameter text.
void dataParams(char *params, size_t size, const void *data, int32_t length) {
  params[0] = '\0';
  if (data == nullptr || length <= 0) return;
  size_t n = strnlen((const char *)data, (size_t)length);
  if (n > size - 1) n = size - 1;
  memcpy(params, data, n);
  params[n] = '\0';
}

// Text before (part 0) or after (part 1) the last "/" of a path.
int32_t splitPath(const char *path, int part, char **out, const char *inFunction,
                  ERRLIB_ErrorStack *stack) {
  if (out != nullptr) *out = nullptr;
  if (path == nullptr || out == nullptr) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_NO_SLASH, inFunction, path);
    return 1;
  }
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_NO_SLASH, inFunction, path);
    return 1;
  }
  // The order of the checks decides the id: "/" alone fits this case and the next, and is reported
  // as ending with a slash.
  if (slash[1] == '\0') {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_ENDS_WITH_SLASH, inFunction, path);
    return 1;
  }
  // A name directly under the root, such as "/etc", is refused for both parts, not only for the
  // directory.
  if (slash == path) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_ROOT_NAME, inFunction, path);
    return 1;
  }
  const char *from = part == 0 ? path : slash + 1;
  // For "/tmp/a.txt" the slash is at index 4, so part 0 copies the 4 bytes "/tmp" and part 1 the 5
  // bytes "a.txt".
  size_t n = part == 0 ? (size_t)(slash - path) : strlen(slash + 1);
  char *copy = (char *)MMFLAT_New((int32_t)(n + 1), MM_AT(stack));
  if (copy == nullptr) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_MEMORY, inFunction);
    return 1;
  }
  memcpy(copy, from, n);
  copy[n] = '\0';
  *out = copy;
  return 0;
}

}  // namespace

// Checks the mode and the path before opening, so a bad argument cannot create or empty a file. On
// a failure *handle is null and the half-built handle is freed.
int32_t FMOpen(FMGR_File **handle, const char *path, const char *mode, ERRLIB_ErrorStack *stack) {
  if (handle == nullptr) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, "FMGR_File_Open", path);
    return 1;
  }
  *handle = nullptr;
  FMGR_File *h = (FMGR_File *)MMFLAT_New(sizeof(FMGR_File), MM_AT(stack));
  if (h == nullptr) return 1;
  h->textMode = 1;
  h->lookChar = 0;
  h->lookState = -1;
  h->fd = -1;
  int flags = 0;
  if (mode == nullptr) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_BAD_MODE, "FMGR_File_Open");
    MMFLAT_Free(h, MM_AT(stack));
    return 1;
  }
  if (parseMode(mode, &flags, &h->textMode, stack) != 0) {
    MMFLAT_Free(h, MM_AT(stack));
    return 1;
  }
  if (path == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, EINVAL, "open", "FMGR_File_Open");
    MMFLAT_Free(h, MM_AT(stack));
    return 1;
  }
  h->fd = openRetry(path, flags, kFileMode);
  if (h->fd < 0) {
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, errno, "open", "FMGR_File_Open", __LINE__, path);
    MMFLAT_Free(h, MM_AT(stack));
    return 1;
  }
  *handle = h;
  return 0;
}

// The handle is freed whatever close returns, so the caller must drop its pointer on result 1 from
// close as well.
int32_t FMClose(FMGR_File *handle, ERRLIB_ErrorStack *stack) {
  if (!isOpen(handle)) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  int fd = handle->fd;
  handle->fd = -1;
  MMFLAT_Free(handle, MM_AT(stack));
  // A close interrupted by a signal has released the descriptor on Linux: no retry.
  if (close(fd) != 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, errno, "close", __func__);
    return 1;
  }
  return 0;
}

// The length goes in as the wanted count and comes out as the count read, which is 0 on failure.
int32_t FMRead(FMGR_File *handle, void *buffer, int32_t *length, int32_t *endOfFile,
               ERRLIB_ErrorStack *stack) {
  if (endOfFile != nullptr) *endOfFile = 0;
  if (!isOpen(handle) || length == nullptr) {
    if (length != nullptr) *length = 0;
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  if (*length < 0 || (buffer == nullptr && *length > 0)) {
    *length = 0;
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_ZERO_SIZE, __func__);
    return 1;
  }
  int32_t wanted = *length;
  ssize_t n = readRetry(handle->fd, buffer, (size_t)wanted);
  if (n < 0) {
    *length = 0;
    ERRLIB_PUSH_OS(stack, MOD_OS, errno, "read",
                   handle->textMode ? "FMGR_NonAnsi_ReadText" : "FMGR_File_ReadBinary");
    return 1;
  }
  *length = (int32_t)n;
  // A short count is taken as the end. When a 10-byte file is read with length 10, the flag stays
  // 0, and the next such call gives length 0 with the flag 1.
  if (n < wanted && endOfFile != nullptr) *endOfFile = 1;
  return 0;
}

// In text mode a short write succeeds and *length gives the written count. In binary mode it
// fails, and *length still tells how many bytes went out.
int32_t FMWrite(FMGR_File *handle, const void *data, int32_t *length, ERRLIB_ErrorStack *stack) {
  if (!isOpen(handle) || length == nullptr) {
    char params[101];
    dataParams(params, sizeof params, data, length != nullptr ? *length : 0);
    if (length != nullptr) *length = 0;
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__, params);
    return 1;
  }
  if (*length < 0 || (data == nullptr && *length > 0)) {
    *length = 0;
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_ZERO_SIZE, __func__);
    return 1;
  }
  int32_t wanted = *length;
  ssize_t n = writeRetry(handle->fd, data, (size_t)wanted);
  if (handle->textMode) {
    if (n < 0) {
      *length = 0;
      ERRLIB_PUSH_OS(stack, MOD_OS, errno, "write", "FMGR_NonAnsi_WriteText");
      return 1;
    }
    *length = (int32_t)n;
    return 0;
  }
  if (n != wanted) {
    // A short write sets no errno: it is reported as an input/output error.
    ERRLIB_PUSH_OS(stack, MOD_OS, n < 0 ? errno : EIO, "write", "FMGR_File_WriteBinary");
    *length = n < 0 ? 0 : (int32_t)n;
    return 1;
  }
  return 0;
}

int32_t FMPutString(FMGR_File *handle, const char *text, ERRLIB_ErrorStack *stack) {
  if (!isOpen(handle)) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__, text);
    return 1;
  }
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  // FMWrite takes a 32-bit length: a longer text goes in pieces.
  while (n > 0) {
    // A text of 0x50000000 bytes goes out as 0x40000000 and then 0x10000000.
    int32_t chunk = n > 0x40000000u ? 0x40000000 : (int32_t)n;
    int32_t done = chunk;
    if (FMWrite(handle, text, &done, stack) != 0) return 1;
    if (done <= 0) return 0;
    text += done;
    n -= (size_t)done;
    if (done < chunk && handle->textMode) return 0;
  }
  return 0;
}

int32_t FMPutChar(FMGR_File *handle, int32_t character, ERRLIB_ErrorStack *stack) {
  if (!isOpen(handle)) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  unsigned char c = (unsigned char)character;
  // A write that returns 0 sets no errno; clearing it first makes that case an EIO instead of an
  // older, unrelated error.
  errno = 0;
  if (writeRetry(handle->fd, &c, 1) != 1) {
    ERRLIB_PUSH_OS(stack, MOD_OS, errno != 0 ? errno : EIO, "write", "FMGR_File_PutChar");
    return 1;
  }
  return 0;
}

int32_t FMPrintFormatted(FMGR_File *handle, ERRLIB_ErrorStack *stack, const char *format, ...) {
  if (!isOpen(handle)) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  if (format == nullptr) return 0;
  char text[kPrintSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf returns the length the whole text would have, so 600 is lowered to the 511 bytes the
  // buffer really holds.
  if ((size_t)n > sizeof text - 1) n = (int)(sizeof text - 1);  // longer output is cut
  int32_t length = n;
  return FMWrite(handle, text, &length, stack);
}

// Sets *endOfFile to 1 but does not reset it, so the caller must zero it first, as FMGetLine does.
int32_t FMGetChar(FMGR_File *handle, int32_t *character, int32_t *endOfFile,
                  ERRLIB_ErrorStack *stack) {
  if (!isOpen(handle)) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  int32_t state = lookAhead(handle, endOfFile, stack);
  if (character != nullptr) *character = handle->lookChar;
  handle->lookState = -1;
  return state;
}

// Leaves the look-ahead filled, so a peeked byte is returned again by the next FMPeek or
// FMGetChar.
int32_t FMPeek(FMGR_File *handle, int32_t *character, int32_t *endOfFile,
               ERRLIB_ErrorStack *stack) {
  if (!isOpen(handle)) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  int32_t state = lookAhead(handle, endOfFile, stack);
  if (character != nullptr) *character = handle->lookChar;
  return state;
}

// Reads up to the delimiter, which is consumed but not stored, or to the end of the file or size -
// 1 bytes. With size 5, a line "abcdef" gives "abcd" and the next call goes on with "ef".
int32_t FMGetLine(FMGR_File *handle, char *buffer, int32_t size, int32_t delimiter,
                  int32_t *endOfFile, ERRLIB_ErrorStack *stack) {
  if (endOfFile != nullptr) *endOfFile = 0;
  if (!isOpen(handle)) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_HANDLE, __func__);
    return 1;
  }
  if (size <= 0 || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_ZERO_SIZE, __func__);
    return 1;
  }
  int32_t stored = 0;
  // A line of exactly size - 1 bytes leaves its delimiter unread: after "abcd" with size 5, the
  // next call returns an empty line.
  while (stored < size - 1) {
    int32_t c = 0, atEnd = 0;
    if (FMGetChar(handle, &c, &atEnd, stack) != 0) {
      buffer[stored] = '\0';
      return 1;
    }
    if (atEnd) {
      if (endOfFile != nullptr) *endOfFile = 1;
      break;
    }
    // A byte arrives as 0 to 255, so a delimiter above 127 must be passed unsigned: 233, not -23.
    if (c == delimiter) break;
    buffer[stored++] = (char)c;
  }
  buffer[stored] = '\0';
  return 0;
}

// Nothing is held back: writes reach the descriptor directly, with no output buffer in the handle.
int32_t FMFlush(FMGR_File *, ERRLIB_ErrorStack *) { return 0; }

// Tests by opening for reading, so a file the process may not read counts as absent. Absence gives
// result 1 and an error record, not a plain 0.
int32_t FMExists(const char *path, int32_t *exists, ERRLIB_ErrorStack *stack) {
  if (exists != nullptr) *exists = 0;
  if (path == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, EINVAL, "open", __func__);
    return 1;
  }
  int fd = openRetry(path, O_RDONLY, 0);
  if (fd < 0) {
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, errno, "open", __func__, __LINE__, path);
    return 1;
  }
  if (close(fd) != 0) {
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, errno, "close", __func__, __LINE__, path);
    return 1;
  }
  if (exists != nullptr) *exists = 1;
  return 0;
}

int32_t FMCreate(const char *path, int32_t, ERRLIB_ErrorStack *stack) {
  if (path == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, EINVAL, "open", __func__);
    return 1;
  }
  int32_t exists = 0;
  // Its result is ignored because failing is the usual case for a new file. Callers must go by
  // FMCreate's result, not by an empty stack.
  FMExists(path, &exists, stack);  // a failed check's record stays on the stack
  if (exists) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_EXISTS, __func__, path);
    return 1;
  }
  // Exclusive: a file that exists but cannot be read is never emptied.
  int fd = openRetry(path, O_WRONLY | O_CREAT | O_EXCL, kCreateMode);
  if (fd < 0) {
    // Reached when the file appeared after the check or could not be opened by it; the id is the
    // same as for the early refusal.
    if (errno == EEXIST)
      ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_EXISTS, __func__, path);
    else
      ERRLIB_Push(stack, SEV_ERROR, MOD_OS, errno, "open", __func__, __LINE__, path);
    return 1;
  }
  if (close(fd) != 0) {
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, errno, "close", __func__, __LINE__, path);
    return 1;
  }
  return 0;
}

int32_t FMDelete(const char *path, ERRLIB_ErrorStack *stack) {
  if (path == nullptr || remove(path) != 0) {
    // No call was made for a null path, so errno would be stale and EINVAL is recorded.
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, path == nullptr ? EINVAL : errno, "remove", __func__,
                __LINE__, path);
    return 1;
  }
  return 0;
}

// An existing file at newPath is replaced. The record of a failure carries only the old path.
int32_t FMRename(const char *oldPath, const char *newPath, ERRLIB_ErrorStack *stack) {
  if (oldPath == nullptr || newPath == nullptr || rename(oldPath, newPath) != 0) {
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, oldPath == nullptr || newPath == nullptr ? EINVAL : errno,
                "rename", __func__, __LINE__, oldPath);
    return 1;
  }
  return 0;
}

int32_t FMGetFullPath(const char *directory, const char *name, char **path,
                      ERRLIB_ErrorStack *stack) {
  if (path != nullptr) *path = nullptr;
  if (directory == nullptr || name == nullptr || path == nullptr) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_PATH_TOO_LONG, __func__);
    return 1;
  }
  // The 2 covers the slash and the terminator: "/tmp" and "a" need 4 + 1 + 2 = 7. The limit
  // applies to this sum, so the longest path has FMGR_MAX_PATH - 1 characters.
  size_t need = strlen(directory) + strlen(name) + 2;
  if (need > FMGR_MAX_PATH) {
    ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_PATH_TOO_LONG, __func__, name);
    return 1;
  }
  char *full = (char *)MMFLAT_New((int32_t)need, MM_AT(stack));
  if (full == nullptr) {
    ERRLIB_PUSH(stack, MOD_FMGR, FMGR_ERR_NO_MEMORY, __func__);
    return 1;
  }
  snprintf(full, need, "%s%c%s", directory, '/', name);
  *path = full;
  return 0;
}

// Gives the directory without its closing slash, in new memory; the path itself is not changed.
int32_t FMGetPathName(const char *path, char **directory, ERRLIB_ErrorStack *stack) {
  return splitPath(path, 0, directory, "FMGetPathName", stack);
}

int32_t FMGetBaseName(const char *path, char **name, ERRLIB_ErrorStack *stack) {
  return splitPath(path, 1, name, "FMGetBaseName", stack);
}

// Refused on each call, with the directory as the record's parameter text.
int32_t FMDirList(const char *directory, ERRLIB_ErrorStack *stack) {
  ERRLIB_PUSH_P(stack, MOD_FMGR, FMGR_ERR_NOT_SUPPORTED, "FMGR_Dir_List", directory);
  return 1;
}
