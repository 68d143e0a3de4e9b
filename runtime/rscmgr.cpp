/*
 * Implements a configuration store front end that holds no settings itself: it checks arguments
 * and handle state, then calls the matching entry of a backend table copied into the handle. A
 * handle is allocated closed, must be opened before sections or keys are used, and may be closed
 * and reopened until it is freed. Reads without a backend entry mostly behave as on an empty
 * store, while writes without one fail. Successful writes mark the handle modified, and that mark
 * reaches the backend when it closes. The conversion functions at the end work without a handle,
 * and callers can use them to move values between text and typed numbers.
 */
#include "runtime/rscmgr.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/mmflat.h"

namespace {

// Handle errors are reported under this one name whichever public operation was called, because
// translate is not told its caller.
const char kTranslate[] = "RSC_Handle_Translate";

// The handle checks: null 14, a self field that does not match 1, and (unless
// the operation works on closed handles) not open 6.
bool translate(RSC_Handle *h, bool needOpen, ERRLIB_ErrorStack *stack) {
  if (h == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, kTranslate);
    return false;
  }
  if (h->self != h) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_INVALID_HANDLE, kTranslate);
    return false;
  }
  if (needOpen && !h->open) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_NOT_OPEN, kTranslate);
    return false;
  }
  return true;
}

// Byte width of a numeric type, 0 for text and unknown types.
int32_t numericWidth(int32_t type) {
  switch (type) {
    case RSC_TYPE_INT8:
    case RSC_TYPE_UINT8: return 1;
    case RSC_TYPE_INT16:
    case RSC_TYPE_UINT16: return 2;
    case RSC_TYPE_INT32:
    case RSC_TYPE_UINT32: return 4;
  }
  return 0;
}

// Both text types are handled alike here; the number itself is still passed on to the backend.
bool isText(int32_t type) { return type == RSC_TYPE_TEXT || type == RSC_TYPE_TEXT2; }
bool isSigned(int32_t type) {
  return type == RSC_TYPE_INT8 || type == RSC_TYPE_INT16 || type == RSC_TYPE_INT32;
}

// Copies text into size bytes: whole with its NUL when it fits (true), else
// its first size - 1 characters and a NUL (false). size must be at least 1.
bool copyText(char *buffer, int32_t size, const char *text) {
  // The comparison is strict because the NUL needs a byte: with size 4, "abc" fits (3 < 4), while
  // "abcd" is cut to "abc" and gives false.
  size_t n = strlen(text);
  bool fits = n < (size_t)size;
  if (!fits) n = (size_t)size - 1;
  // memmove keeps the copy defined when text and buffer overlap, for instance when a caller passes
  // the same memory as default and result.
  memmove(buffer, text, n);
  buffer[n] = '\0';
  return fits;
}

// Keeps the low bytes of value, so -1 stored as an 8-bit type becomes the byte 0xFF. memcpy from a
// temporary of the exact width means the buffer needs no alignment. The caller must have checked
// the range, since larger values would be cut silently; a type without a width writes nothing.
void storeNumber(void *buffer, int32_t type, long long value) {
  switch (numericWidth(type)) {
    case 1: {
      uint8_t v = (uint8_t)value;
      memcpy(buffer, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = (uint16_t)value;
      memcpy(buffer, &v, 2);
      break;
    }
    case 4: {
      uint32_t v = (uint32_t)value;
      memcpy(buffer, &v, 4);
      break;
    }
  }
}

// Signed and unsigned types of one width need separate cases because widening differs: the byte
// 0xFF gives -1 as RSC_TYPE_INT8 but 255 as RSC_TYPE_UINT8. The result fits long long for all six
// types, so one print format serves them.
long long loadNumber(const void *value, int32_t type) {
  switch (type) {
    case RSC_TYPE_INT8: {
      int8_t v;
      memcpy(&v, value, 1);
      return v;
    }
    case RSC_TYPE_UINT8: {
      uint8_t v;
      memcpy(&v, value, 1);
      return v;
    }
    case RSC_TYPE_INT16: {
      int16_t v;
      memcpy(&v, value, 2);
      return v;
    }
    case RSC_TYPE_UINT16: {
      uint16_t v;
      memcpy(&v, value, 2);
      return v;
    }
    case RSC_TYPE_INT32: {
      int32_t v;
      memcpy(&v, value, 4);
      return v;
    }
    case RSC_TYPE_UINT32: {
      uint32_t v;
      memcpy(&v, value, 4);
      return v;
    }
  }
  return 0;
}

// The default case serves RSC_TYPE_UINT32 and would also accept an unknown type, so callers must
// rule those out with numericWidth first.
void numericRange(int32_t type, long long *low, long long *high) {
  switch (type) {
    case RSC_TYPE_INT8:
      *low = INT8_MIN;
      *high = INT8_MAX;
      break;
    case RSC_TYPE_UINT8:
      *low = 0;
      *high = UINT8_MAX;
      break;
    case RSC_TYPE_INT16:
      *low = INT16_MIN;
      *high = INT16_MAX;
      break;
    case RSC_TYPE_UINT16:
      *low = 0;
      *high = UINT16_MAX;
      break;
    case RSC_TYPE_INT32:
      *low = INT32_MIN;
      *high = INT32_MAX;
      break;
    default:
      *low = 0;
      *high = UINT32_MAX;
      break;
  }
}

// Argument checks of the key-level operations: null section or key 14, empty
// key 15.
bool checkSectionKey(const char *section, const char *key, bool needKey, const char *inFunction,
                     ERRLIB_ErrorStack *stack) {
  // A section name fails only when null; an empty one passes on to the backend, whereas an empty
  // key is refused below.
  if (section == nullptr || (needKey && key == nullptr)) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, inFunction);
    return false;
  }
  if (needKey && key[0] == '\0') {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_EMPTY_KEY, inFunction);
    return false;
  }
  return true;
}

// Common path of the write operations: handle checks, read-only mode 12,
// missing backend operation 8.
bool checkWrite(RSC_Handle *h, bool provided, const char *inFunction, ERRLIB_ErrorStack *stack) {
  // Must come first, since the mode is read through the handle and means something only while it
  // is open.
  if (!translate(h, true, stack)) return false;
  // Only RSC_MODE_READ blocks writing; any other mode value counts as writable at this level.
  if (h->mode == RSC_MODE_READ) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_READ_ONLY, inFunction);
    return false;
  }
  if (!provided) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_NOT_PROVIDED, inFunction);
    return false;
  }
  return true;
}

// A failed write leaves the mark as it was, and the backend's own result code goes back to the
// caller unchanged. The mark is later handed to the backend's Close by both RSC_Handle_Close and
// RSC_Handle_Free.
int32_t afterWrite(RSC_Handle *h, int32_t result) {
  if (result == 0) h->modified = 1;
  return result;
}

// Slots of an empty listing: the first slot made empty, count 0.
void emptyListing(char *buffer, int32_t *count, int32_t slotSize) {
  // On entry count is the number of slots the buffer holds. The product is taken in 64 bits
  // because 65536 slots of 65536 bytes would not fit in 32; with no room at all the buffer is left
  // untouched.
  if ((long long)slotSize * *count > 0) buffer[0] = '\0';
  *count = 0;
}

}  // namespace

// On success the handle takes over data and releases it through ops->Free. On failure data is not
// released here, so it stays with the caller, and the handle pointer, if given, is null. The table
// is copied, so the caller's ops need not outlive the call.
int32_t RSC_Handle_AllocCustom(RSC_Handle **handle, const RSC_Backend *ops, void *data,
                               ERRLIB_ErrorStack *stack) {
  if (handle == nullptr || ops == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  *handle = nullptr;
  // Data without a Free operation is refused because RSC_Handle_Free would have no means of
  // releasing it.
  if (data != nullptr && ops->Free == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_NO_FREE, __func__);
    return 1;
  }
  // The open flag, mode and modified mark are not set below; they rely on the block arriving
  // zeroed, which makes the new handle closed.
  RSC_Handle *h = (RSC_Handle *)MMFLAT_NewClear(sizeof(RSC_Handle), MM_AT(stack));
  if (h == nullptr) return 1;
  h->self = h;
  h->data = data;
  h->ops = *ops;
  *handle = h;
  return 0;
}

// Tears down in a fixed order: backend close, backend data, then the handle itself. A non-zero
// result from either backend step stops the work and leaves the handle allocated and still
// recognised by translate. A closed handle is accepted and skips the first step.
int32_t RSC_Handle_Free(RSC_Handle *handle, ERRLIB_ErrorStack *stack) {
  if (!translate(handle, false, stack)) return 1;
  if (handle->open) {
    if (handle->ops.Close != nullptr) {
      int32_t r =
          handle->ops.Close(handle->data, &handle->open, handle->mode, handle->modified, stack);
      if (r != 0) return r;
    }
    // Set here whatever the backend did with the flag, so if the Free step below fails, another
    // call does not close the backend twice.
    handle->open = 0;
  }
  if (handle->ops.Free != nullptr) {
    int32_t r = handle->ops.Free(handle->data, stack);
    if (r != 0) return r;
  }
  // Done only after both backend steps succeed, because translate accepts a handle for as long as
  // this field matches its address.
  handle->self = nullptr;
  MMFLAT_Free(handle, MM_AT(stack));
  return 0;
}

int32_t RSC_Handle_Open(RSC_Handle *handle, int32_t mode, ERRLIB_ErrorStack *stack) {
  if (!translate(handle, false, stack)) return 1;
  // A handle that is already open keeps its current mode; the mode asked for here is ignored and
  // the call still succeeds.
  if (handle->open) return 0;
  handle->mode = mode;
  if (handle->ops.Open == nullptr) {
    handle->open = 1;
    return 0;
  }
  // The backend has to set the open flag through the pointer. If it returns 0 without doing so,
  // later section and key calls still fail as not open.
  return handle->ops.Open(handle->data, &handle->open, mode, stack);
}

// Closing a closed handle succeeds and does nothing, so repeated calls are harmless. The backend
// data is kept, which allows the handle to be opened again.
int32_t RSC_Handle_Close(RSC_Handle *handle, ERRLIB_ErrorStack *stack) {
  if (!translate(handle, false, stack)) return 1;
  if (!handle->open) return 0;
  if (handle->ops.Close == nullptr) {
    handle->open = 0;
    return 0;
  }
  // Unlike RSC_Handle_Free, this leaves clearing the flag to the backend, so a Close that fails
  // can keep the handle open.
  return handle->ops.Close(handle->data, &handle->open, handle->mode, handle->modified, stack);
}

int32_t RSC_Handle_GetInfo(RSC_Handle *handle, int32_t *sectionCount, int32_t *longestSection,
                           ERRLIB_ErrorStack *stack) {
  if (sectionCount == nullptr || longestSection == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  if (!translate(handle, true, stack)) return 1;
  // A backend without this operation looks like a store with no sections, but the handle must
  // still be open to get that answer.
  if (handle->ops.GetInfo == nullptr) {
    *sectionCount = 0;
    *longestSection = 0;
    return 0;
  }
  return handle->ops.GetInfo(handle->data, sectionCount, longestSection, stack);
}

// The buffer is an array of count slots of slotSize bytes each; count is read as the capacity and
// rewritten on return.
int32_t RSC_Handle_ListSections(RSC_Handle *handle, char *buffer, int32_t *count, int32_t slotSize,
                                ERRLIB_ErrorStack *stack) {
  if (buffer == nullptr || count == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  if (!translate(handle, true, stack)) return 1;
  if (handle->ops.ListSections == nullptr) {
    emptyListing(buffer, count, slotSize);
    return 0;
  }
  return handle->ops.ListSections(handle->data, buffer, count, slotSize, stack);
}

int32_t RSC_Handle_AddSection(RSC_Handle *handle, const char *section, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (!checkSectionKey(section, nullptr, false, fn, stack)) return 1;
  // The null test guards the look into the table, which happens before checkWrite runs; a null
  // handle then reaches translate and gets its usual error.
  if (!checkWrite(handle, handle != nullptr && handle->ops.AddSection != nullptr, fn, stack))
    return 1;
  return afterWrite(handle, handle->ops.AddSection(handle->data, section, stack));
}

int32_t RSC_Handle_DeleteSection(RSC_Handle *handle, const char *section,
                                 ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (!checkSectionKey(section, nullptr, false, fn, stack)) return 1;
  if (!checkWrite(handle, handle != nullptr && handle->ops.DeleteSection != nullptr, fn, stack))
    return 1;
  return afterWrite(handle, handle->ops.DeleteSection(handle->data, section, stack));
}

int32_t RSC_Section_GetInfo(RSC_Handle *handle, const char *section, int32_t *keyCount,
                            int32_t *longestKey, ERRLIB_ErrorStack *stack) {
  if (section == nullptr || keyCount == nullptr || longestKey == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  if (!translate(handle, true, stack)) return 1;
  // The section is not looked up in this case, so any name, known or not, reports zero keys.
  if (handle->ops.Section_GetInfo == nullptr) {
    *keyCount = 0;
    *longestKey = 0;
    return 0;
  }
  return handle->ops.Section_GetInfo(handle->data, section, keyCount, longestKey, stack);
}

int32_t RSC_Section_ListKeys(RSC_Handle *handle, const char *section, char *buffer, int32_t *count,
                             int32_t slotSize, ERRLIB_ErrorStack *stack) {
  if (section == nullptr || buffer == nullptr || count == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  if (!translate(handle, true, stack)) return 1;
  if (handle->ops.Section_ListKeys == nullptr) {
    emptyListing(buffer, count, slotSize);
    return 0;
  }
  return handle->ops.Section_ListKeys(handle->data, section, buffer, count, slotSize, stack);
}

int32_t RSC_Section_AddKey(RSC_Handle *handle, const char *section, const char *key,
                           ERRLIB_ErrorStack *stack) {
  // Taken once so that both helpers report errors under this operation's name rather than their
  // own.
  const char *fn = __func__;
  if (!checkSectionKey(section, key, true, fn, stack)) return 1;
  if (!checkWrite(handle, handle != nullptr && handle->ops.Section_AddKey != nullptr, fn, stack))
    return 1;
  return afterWrite(handle, handle->ops.Section_AddKey(handle->data, section, key, stack));
}

int32_t RSC_Section_DeleteKey(RSC_Handle *handle, const char *section, const char *key,
                              ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (!checkSectionKey(section, key, true, fn, stack)) return 1;
  if (!checkWrite(handle, handle != nullptr && handle->ops.Section_DeleteKey != nullptr, fn, stack))
    return 1;
  return afterWrite(handle, handle->ops.Section_DeleteKey(handle->data, section, key, stack));
}

int32_t RSC_Key_GetInfo(RSC_Handle *handle, const char *section, const char *key, int32_t *type,
                        int32_t *length, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (type == nullptr || length == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, fn);
    return 1;
  }
  if (!checkSectionKey(section, key, true, fn, stack)) return 1;
  if (!translate(handle, true, stack)) return 1;
  // There is no default to fall back on here, so a missing operation is reported as a missing key
  // instead of an empty result.
  if (handle->ops.Key_GetInfo == nullptr) {
    ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_KEY_NOT_FOUND, fn, key);
    return 1;
  }
  return handle->ops.Key_GetInfo(handle->data, section, key, type, length, stack);
}

// Works in three steps: check the buffer, store the default, then let the backend overwrite it. A
// missing key is an error only when no default was given, whereas a backend failure is returned
// even with one.
int32_t RSC_Key_GetValue(RSC_Handle *handle, const char *section, const char *key, int32_t type,
                         void *buffer, int32_t size, const void *defaultValue,
                         ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (size <= 0) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_BUFFER_TOO_SMALL, fn);
    return 1;
  }
  if (buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, fn);
    return 1;
  }
  // A number never goes into a buffer narrower than its type.
  if (size < numericWidth(type)) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_BUFFER_TOO_SMALL, fn);
    return 1;
  }
  // Stored before the section, key and handle checks, so the caller has the default in the buffer
  // even when one of those fails and the call returns 1. A text default longer than the buffer is
  // cut without an error.
  if (defaultValue != nullptr) {
    if (isText(type))
      copyText((char *)buffer, size, (const char *)defaultValue);
    else if (numericWidth(type) > 0)
      memcpy(buffer, defaultValue, (size_t)numericWidth(type));
  }
  if (!checkSectionKey(section, key, true, fn, stack)) return 1;
  if (!translate(handle, true, stack)) return 1;
  if (handle->ops.Key_GetValue == nullptr) return 0;
  int32_t found = 0;
  int32_t r =
      handle->ops.Key_GetValue(handle->data, section, key, type, buffer, size, &found, stack);
  if (r != 0) return r;
  // With found still 0, success means the default stored above is the answer, which relies on the
  // backend leaving the buffer alone for a missing key.
  if (found || defaultValue != nullptr) return 0;
  ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_KEY_NOT_FOUND, fn, key);
  return 1;
}

int32_t RSC_Key_GetNextValue(RSC_Handle *handle, const char *section, const char *prefix,
                             int32_t number, int32_t type, void *buffer, int32_t size,
                             const void *defaultValue, ERRLIB_ErrorStack *stack) {
  if (prefix == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  // The 12 extra bytes cover the longest 32-bit number, "-2147483648" with 11 characters, and the
  // NUL. Prefix "Key" with number 7 allocates 15 bytes and yields "Key7".
  size_t n = strlen(prefix) + 12;
  // The allocator is given a 32-bit size, so a length beyond that range must be refused before the
  // cast below.
  if (n > INT32_MAX) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  char *key = (char *)MMFLAT_New((int32_t)n, MM_AT(stack));
  if (key == nullptr) return 1;
  snprintf(key, n, "%s%d", prefix, number);
  int32_t r = RSC_Key_GetValue(handle, section, key, type, buffer, size, defaultValue, stack);
  MMFLAT_Free(key, MM_AT(stack));
  return r;
}

int32_t RSC_Key_SetValue(RSC_Handle *handle, const char *section, const char *key, int32_t type,
                         const void *value, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (!checkSectionKey(section, key, true, fn, stack)) return 1;
  if (!checkWrite(handle, handle != nullptr && handle->ops.Key_SetValue != nullptr, fn, stack))
    return 1;
  // Type and value are forwarded as given; any conversion to text is up to the backend.
  return afterWrite(handle,
                    handle->ops.Key_SetValue(handle->data, section, key, type, value, stack));
}

// Text is copied, numbers are parsed as decimal and range-checked before anything is stored, so a
// number that fails leaves the buffer unchanged. Parsing stops at the first character that does
// not belong: "12abc" gives 12 and "abc" gives 0.
int32_t RSC_Util_Str2Value(const char *text, int32_t type, void *buffer, int32_t size,
                           ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (text == nullptr || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, fn);
    return 1;
  }
  if (isText(type)) {
    if (size <= 0) {
      ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_BUFFER_TOO_SMALL, fn);
      return 1;
    }
    // When the text is too long the call fails, yet the buffer already holds the cut,
    // NUL-terminated beginning.
    if (!copyText((char *)buffer, size, text)) {
      ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_BUFFER_TOO_SMALL, fn);
      return 1;
    }
    return 0;
  }
  int32_t width = numericWidth(type);
  if (width == 0) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_UNKNOWN_TYPE, fn);
    return 1;
  }
  if (size < width) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_BUFFER_TOO_SMALL, fn);
    return 1;
  }
  long long low, high;
  numericRange(type, &low, &high);
  // strtol reports overflow only through errno and never resets it, so an older ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  long s = strtol(text, nullptr, 10);
  bool overflow = errno == ERANGE;
  long long value = s;
  if (isSigned(type)) {
    // Where long has 32 bits, strtol clamps an oversized number to a value inside the INT32 range,
    // so the comparisons alone would miss it and the overflow flag is needed.
    if (overflow || value < low || value > high) {
      ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_OUT_OF_RANGE, fn, text);
      return 1;
    }
  } else {
    // strtoul accepts a minus sign and wraps the value, so negatives are caught from the signed
    // parse. Overflow of that parse is ignored here: with a 32-bit long, 4000000000 overflows
    // strtol but is a valid RSC_TYPE_UINT32, and the second parse reads it properly.
    if (s < 0) {
      ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_OUT_OF_RANGE, fn, text);
      return 1;
    }
    errno = 0;
    unsigned long u = strtoul(text, nullptr, 10);
    if (errno == ERANGE || u > (unsigned long)high) {
      ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_OUT_OF_RANGE, fn, text);
      return 1;
    }
    value = (long long)u;
  }
  storeNumber(buffer, type, value);
  return 0;
}

// The reverse of RSC_Util_Str2Value: value points at text or at a binary number of the type's
// width, which need not be aligned.
int32_t RSC_Util_Value2Str(const void *value, int32_t type, char *buffer, int32_t size,
                           ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (value == nullptr || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, fn);
    return 1;
  }
  // Ample for every numeric type, the longest output being "-2147483648" with its NUL, 12 bytes.
  char digits[24];
  const char *text;
  if (isText(type)) {
    text = (const char *)value;
  } else if (numericWidth(type) > 0) {
    long long v = loadNumber(value, type);
    snprintf(digits, sizeof digits, "%lld", v);
    text = digits;
  } else {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_UNKNOWN_TYPE, fn);
    return 1;
  }
  // The size test must come first because copyText needs at least one byte for the NUL. A result
  // that does not fit is left cut in the buffer and the call fails.
  if (size <= 0 || !copyText(buffer, size, text)) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_BUFFER_TOO_SMALL, fn);
    return 1;
  }
  return 0;
}
