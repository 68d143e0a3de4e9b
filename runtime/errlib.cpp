/*
 * Builds error records and keeps them on a growable stack that failing functions fill and their
 * callers read or empty. Records in the array live on the heap and belong to the stack until
 * GetFirstError or GetLastError hands them over. One more record, the reserved one, is allocated
 * with the stack and takes errors of origin MOD_MMGR, so storing these needs no further memory. It
 * must not be freed on its own, which is why release, clear, copy and text setting take the stack
 * and check for it first.
 */
#include "runtime/errlib.h"

#include <string.h>

#include "runtime/glib.h"
#include "runtime/mmflat.h"

namespace {

// The test is by address, so whoever holds the reserved record must pass the stack it came from;
// with a null stack it would be treated as a heap record.
bool isReserved(const ERRLIB_ErrorStack *stack, const ERRLIB_Error *error) {
  return stack != nullptr && error == &stack->reserved;
}

// Copies text into a fixed buffer of `size` bytes; keepTail keeps the last
// size - 1 characters of a longer text instead of the first ones.
void copyCut(char *buffer, size_t size, const char *text, bool keepTail) {
  // Zeroing the whole buffer also supplies the terminator, since at most size - 1 bytes are copied
  // over it.
  memset(buffer, 0, size);
  if (text == nullptr) return;
  size_t n = strlen(text);
  if (n >= size) {
    // With size 51 and a text of 60 characters, text advances by 60 - 50 = 10 and the last 50 are
    // copied.
    if (keepTail) text += n - (size - 1);
    n = size - 1;
  }
  memcpy(buffer, text, n);
}

// Overwrites the reserved texts in place, so their buffers last as long as the stack. Only
// inFunction keeps its tail when cut; the others keep their beginning.
void writeReservedText(ERRLIB_Error *reserved, int32_t attr, const char *text) {
  switch (attr) {
    case ERRLIB_ATTR_DESCRIPTION:
      copyCut(reserved->description, ERRLIB_RES_DESC_SIZE, text, false);
      break;
    case ERRLIB_ATTR_FROMFUNCTION:
      copyCut(reserved->fromFunction, ERRLIB_RES_FROM_SIZE, text, false);
      break;
    case ERRLIB_ATTR_INFUNCTION:
      copyCut(reserved->inFunction, ERRLIB_RES_IN_SIZE, text, true);
      break;
    case ERRLIB_ATTR_PARAMS: copyCut(reserved->params, ERRLIB_RES_PARAMS_SIZE, text, false); break;
  }
}

// Maps an attribute to the address of its text pointer, so callers can read or replace it. Null
// means the attribute is not a text, which the getter and setter turn into result 1.
char **textField(ERRLIB_Error *error, int32_t attr) {
  switch (attr) {
    case ERRLIB_ATTR_DESCRIPTION: return &error->description;
    case ERRLIB_ATTR_FROMFUNCTION: return &error->fromFunction;
    case ERRLIB_ATTR_INFUNCTION: return &error->inFunction;
    case ERRLIB_ATTR_PARAMS: return &error->params;
  }
  return nullptr;
}

int32_t *intField(ERRLIB_Error *error, int32_t attr) {
  switch (attr) {
    case ERRLIB_ATTR_SEVERITY: return &error->severity;
    case ERRLIB_ATTR_ID: return &error->id;
    case ERRLIB_ATTR_ORIGIN: return &error->origin;
    case ERRLIB_ATTR_LINE: return &error->line;
  }
  return nullptr;
}

// AddError pairs these with its texts array by index, so both must keep the same order.
const int32_t kTextAttrs[] = {ERRLIB_ATTR_DESCRIPTION, ERRLIB_ATTR_FROMFUNCTION,
                              ERRLIB_ATTR_INFUNCTION, ERRLIB_ATTR_PARAMS};

// Origin and time stay as they are; the null text empties each buffer without freeing it.
void clearReserved(ERRLIB_Error *reserved) {
  reserved->severity = 0;
  reserved->id = 0;
  reserved->line = 0;
  for (int32_t attr : kTextAttrs) writeReservedText(reserved, attr, nullptr);
}

void freeTexts(ERRLIB_Error *error) {
  for (int32_t attr : kTextAttrs) {
    char **field = textField(error, attr);
    *field = (char *)MMFLAT_Free(*field, MM_AT(nullptr));
  }
}

// A present text: the reserved record's empty buffers count as no text.
bool hasText(const char *text) { return text != nullptr && text[0] != '\0'; }

// Severity, id and origin must be equal. A null function name matches any record, while a given
// one needs a record that has the text and compares equal under GLIB_stricmp.
bool matches(const ERRLIB_Error *e, int32_t severity, int32_t id, int32_t origin,
             const char *fromFunction, const char *inFunction) {
  if (e->id != id || e->origin != origin || e->severity != severity) return false;
  if (fromFunction != nullptr &&
      (!hasText(e->fromFunction) || GLIB_stricmp(e->fromFunction, fromFunction) != 0))
    return false;
  if (inFunction != nullptr &&
      (!hasText(e->inFunction) || GLIB_stricmp(e->inFunction, inFunction) != 0))
    return false;
  return true;
}

// The newest record, or null for an empty stack. Does not take it off.
ERRLIB_Error *newest(ERRLIB_ErrorStack *stack) {
  // The reserved record goes ahead of the array whatever their ages, since no order is kept
  // between the two.
  if (stack->reservedInUse) return &stack->reserved;
  if (stack->count > 0) return stack->records[stack->count - 1];
  return nullptr;
}

// Takes the newest record off the stack.
ERRLIB_Error *takeNewest(ERRLIB_ErrorStack *stack) {
  if (stack->reservedInUse) {
    // Only the flag is dropped: the contents stay readable until the record is cleared or the next
    // MOD_MMGR error overwrites it.
    stack->reservedInUse = 0;
    return &stack->reserved;
  }
  if (stack->count == 0) return nullptr;
  ERRLIB_Error *e = stack->records[--stack->count];
  stack->records[stack->count] = nullptr;
  return e;
}

}  // namespace

// Allocates the reserved record's buffers up front, at their full sizes. The out pointer is
// written only when every allocation succeeded.
int32_t ERRLIB_ErrorStack_Create(ERRLIB_ErrorStack **out) {
  if (out == nullptr) return 1;
  ERRLIB_ErrorStack *s = (ERRLIB_ErrorStack *)MMFLAT_NewClear(sizeof *s, MM_AT(nullptr));
  if (s == nullptr) return 1;
  s->capacity = ERRLIB_STACK_INITIAL;
  s->records = (ERRLIB_Error **)MMFLAT_NewClear(
      (int32_t)(sizeof(ERRLIB_Error *) * ERRLIB_STACK_INITIAL), MM_AT(nullptr));
  s->reserved.description = (char *)MMFLAT_NewClear(ERRLIB_RES_DESC_SIZE, MM_AT(nullptr));
  s->reserved.fromFunction = (char *)MMFLAT_NewClear(ERRLIB_RES_FROM_SIZE, MM_AT(nullptr));
  s->reserved.inFunction = (char *)MMFLAT_NewClear(ERRLIB_RES_IN_SIZE, MM_AT(nullptr));
  s->reserved.params = (char *)MMFLAT_NewClear(ERRLIB_RES_PARAMS_SIZE, MM_AT(nullptr));
  s->reserved.origin = MOD_MMGR;
  s->reserved.time = time(nullptr);
  if (s->records == nullptr || s->reserved.description == nullptr ||
      s->reserved.fromFunction == nullptr || s->reserved.inFunction == nullptr ||
      s->reserved.params == nullptr) {
    MMFLAT_Free(s->records, MM_AT(nullptr));
    freeTexts(&s->reserved);
    MMFLAT_Free(s, MM_AT(nullptr));
    return 1;
  }
  *out = s;
  return 0;
}

// Frees the records still in the array. Heap records taken off earlier belong to their taker and
// are not touched, but a pointer to the reserved record ends with the stack.
int32_t ERRLIB_ErrorStack_Destroy(ERRLIB_ErrorStack *stack) {
  if (stack == nullptr) return 1;
  for (int32_t i = 0; i < stack->count; i++) ERRLIB_Error_Release(stack->records[i], stack);
  MMFLAT_Free(stack->records, MM_AT(nullptr));
  freeTexts(&stack->reserved);
  MMFLAT_Free(stack, MM_AT(nullptr));
  return 0;
}

// Copies the texts, so the caller keeps its own. A heap record is completed and room is made for
// it before it goes into the array, so a failure returns 1 with the array's records unchanged.
int32_t ERRLIB_ErrorStack_AddError(ERRLIB_ErrorStack *stack, int32_t severity, int32_t id,
                                   int32_t origin, const char *description,
                                   const char *fromFunction, const char *inFunction, int32_t line,
                                   const char *params) {
  if (stack == nullptr) return 1;
  // There is one reserved record, so a later MOD_MMGR error replaces an earlier one still in use,
  // and count does not change.
  if (origin == MOD_MMGR) {
    ERRLIB_Error *r = &stack->reserved;
    r->severity = severity;
    r->id = id;
    r->origin = MOD_MMGR;
    r->line = line;
    r->time = time(nullptr);
    writeReservedText(r, ERRLIB_ATTR_DESCRIPTION, description);
    writeReservedText(r, ERRLIB_ATTR_FROMFUNCTION, fromFunction);
    writeReservedText(r, ERRLIB_ATTR_INFUNCTION, inFunction);
    writeReservedText(r, ERRLIB_ATTR_PARAMS, params);
    stack->reservedInUse = 1;
    return 0;
  }

  ERRLIB_Error *e = (ERRLIB_Error *)MMFLAT_NewClear(sizeof *e, MM_AT(stack));
  if (e == nullptr) return 1;
  e->severity = severity;
  e->id = id;
  e->origin = origin;
  e->line = line;
  e->time = time(nullptr);
  const char *texts[] = {description, fromFunction, inFunction, params};
  for (int i = 0; i < 4; i++) {
    if (texts[i] == nullptr) continue;
    char *copy = MMFLAT_StrDup(texts[i], MM_AT(stack));
    if (copy == nullptr) {
      // A null stack is enough here, because e is a heap record and not the reserved one. The
      // texts copied so far go with it.
      ERRLIB_Error_Destroy(e, nullptr);
      return 1;
    }
    *textField(e, kTextAttrs[i]) = copy;
  }
  // The array grows by a fixed step: the 21st record takes it from 20 to 30 slots. The stack
  // switches to the new array only after the resize succeeded.
  if (stack->count == stack->capacity) {
    int32_t capacity = stack->capacity + ERRLIB_STACK_GROWTH;
    ERRLIB_Error **grown = (ERRLIB_Error **)MMFLAT_Resize(
        stack->records, (int32_t)(sizeof(ERRLIB_Error *) * capacity), MM_AT(stack));
    if (grown == nullptr) {
      ERRLIB_Error_Destroy(e, nullptr);
      return 1;
    }
    for (int32_t i = stack->capacity; i < capacity; i++) grown[i] = nullptr;
    stack->records = grown;
    stack->capacity = capacity;
  }
  stack->records[stack->count++] = e;
  return 0;
}

int32_t ERRLIB_Push(ERRLIB_ErrorStack *stack, int32_t severity, int32_t origin, int32_t id,
                    const char *from, const char *in, int32_t line, const char *params) {
  if (stack != nullptr)
    ERRLIB_ErrorStack_AddError(stack, severity, id, origin, nullptr, from, in, line, params);
  return 1;
}

// Pushes id1 and then, unless it is 0, id2 above it with the same function names and line. When
// id1 cannot be pushed, id2 is not tried.
int32_t ERRLIB_ErrorStack_Add_SMError(ERRLIB_ErrorStack *stack, const char *fromFunction,
                                      int32_t line, const char *inFunction, int32_t id1,
                                      int32_t id2) {
  if (stack == nullptr || inFunction == nullptr || inFunction[0] == '\0' || id1 == 0) return 1;
  int32_t rc = ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, id1, MOD_SUPERV1, nullptr, fromFunction,
                                          inFunction, line, nullptr);
  if (rc == 0 && id2 != 0)
    rc = ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, id2, MOD_SUPERV2, nullptr, fromFunction,
                                    inFunction, line, nullptr);
  return rc;
}

int32_t ERRLIB_ErrorStack_GetNumberofErrors(ERRLIB_ErrorStack *stack, int32_t *count) {
  if (stack == nullptr || count == nullptr) return 1;
  *count = stack->count + (stack->reservedInUse ? 1 : 0);
  return 0;
}

// Takes the oldest record of the array, unless the reserved record is in use and goes first. The
// caller gives the result back through ERRLIB_Error_Release with this same stack, which handles
// both kinds.
int32_t ERRLIB_ErrorStack_GetFirstError(ERRLIB_ErrorStack *stack, ERRLIB_Error **error) {
  if (stack == nullptr || error == nullptr) return 1;
  if (stack->reservedInUse) {
    stack->reservedInUse = 0;
    *error = &stack->reserved;
    return 0;
  }
  if (stack->count == 0) return 1;
  *error = stack->records[0];
  // Shifts the rest down by one slot; with a single record the size is 0 and nothing moves.
  memmove(stack->records, stack->records + 1, sizeof(ERRLIB_Error *) * (stack->count - 1));
  stack->records[--stack->count] = nullptr;
  return 0;
}

int32_t ERRLIB_ErrorStack_GetLastError(ERRLIB_ErrorStack *stack, ERRLIB_Error **error) {
  if (stack == nullptr || error == nullptr) return 1;
  ERRLIB_Error *e = takeNewest(stack);
  if (e == nullptr) return 1;
  *error = e;
  return 0;
}

// The record still belongs to the stack: do not release it, and do not use it after it is removed
// or the stack is cleared.
int32_t ERRLIB_ErrorStack_PeekLastError(ERRLIB_ErrorStack *stack, ERRLIB_Error **error) {
  if (stack == nullptr || error == nullptr) return 1;
  ERRLIB_Error *e = newest(stack);
  if (e == nullptr) return 1;
  *error = e;
  return 0;
}

// Searches the array from the oldest record up and stops at the first match. Result 0 says only
// that the search ran; an index of -1 says that nothing matched. Either output may be null.
int32_t ERRLIB_ErrorStack_FindError(ERRLIB_ErrorStack *stack, int32_t severity, int32_t id,
                                    int32_t origin, const char *fromFunction,
                                    const char *inFunction, int32_t *index, ERRLIB_Error **error) {
  if (stack == nullptr) return 1;
  if (index != nullptr) *index = -1;
  if (error != nullptr) *error = nullptr;
  if (stack->reservedInUse &&
      matches(&stack->reserved, severity, id, origin, fromFunction, inFunction)) {
    if (index != nullptr) *index = 0;
    return 0;
  }
  for (int32_t i = 0; i < stack->count; i++) {
    if (matches(stack->records[i], severity, id, origin, fromFunction, inFunction)) {
      if (index != nullptr) *index = i;
      if (error != nullptr) *error = stack->records[i];
      return 0;
    }
  }
  return 0;
}

int32_t ERRLIB_ErrorStack_RemoveLastError(ERRLIB_ErrorStack *stack, int32_t id, int32_t origin) {
  if (stack == nullptr) return 1;
  // Checked before taking, so a mismatch returns 1 and leaves the stack as it was.
  ERRLIB_Error *e = newest(stack);
  if (e == nullptr || e->id != id || e->origin != origin) return 1;
  return ERRLIB_Error_Release(takeNewest(stack), stack);
}

int32_t ERRLIB_ErrorStack_RemoveLastError_U(ERRLIB_ErrorStack *stack) {
  if (stack == nullptr) return 1;
  ERRLIB_Error *e = takeNewest(stack);
  if (e == nullptr) return 1;
  return ERRLIB_Error_Release(e, stack);
}

// The array keeps its grown capacity for reuse. The reserved record is emptied too, even when it
// was taken off earlier and a caller still holds it.
int32_t ERRLIB_ErrorStack_Clear(ERRLIB_ErrorStack *stack) {
  if (stack == nullptr) return 1;
  for (int32_t i = 0; i < stack->count; i++) {
    ERRLIB_Error_Release(stack->records[i], stack);
    stack->records[i] = nullptr;
  }
  stack->count = 0;
  clearReserved(&stack->reserved);
  stack->reservedInUse = 0;
  return 0;
}

int32_t ERRLIB_Error_Create(ERRLIB_Error **error, ERRLIB_ErrorStack *stack) {
  if (error == nullptr) return 1;
  ERRLIB_Error *e = (ERRLIB_Error *)MMFLAT_NewClear(sizeof *e, MM_AT(stack));
  if (e == nullptr) return 1;
  e->time = time(nullptr);
  *error = e;
  return 0;
}

// Frees a heap record with its texts, but only empties the reserved one, whose buffers the stack
// goes on using.
int32_t ERRLIB_Error_Release(ERRLIB_Error *error, ERRLIB_ErrorStack *stack) {
  if (error == nullptr) return 1;
  if (isReserved(stack, error)) return ERRLIB_Error_Clear(error, stack);
  freeTexts(error);
  MMFLAT_Free(error, MM_AT(nullptr));
  return 0;
}

int32_t ERRLIB_Error_Destroy(ERRLIB_Error *error, ERRLIB_ErrorStack *stack) {
  return ERRLIB_Error_Release(error, stack);
}

int32_t ERRLIB_Error_Clear(ERRLIB_Error *error, ERRLIB_ErrorStack *stack) {
  if (error == nullptr) return 1;
  if (isReserved(stack, error)) {
    clearReserved(error);
    return 0;
  }
  error->severity = 0;
  error->id = 0;
  error->origin = 0;
  error->line = 0;
  freeTexts(error);
  return 0;
}

int32_t ERRLIB_Error_Copy(ERRLIB_Error *dest, const ERRLIB_Error *src, ERRLIB_ErrorStack *stack) {
  if (dest == nullptr || src == nullptr) return 1;
  ERRLIB_Error_Clear(dest, stack);
  dest->severity = src->severity;
  dest->id = src->id;
  dest->origin = src->origin;
  dest->time = src->time;
  dest->line = src->line;
  for (int32_t attr : kTextAttrs) {
    const char *text = *textField(const_cast<ERRLIB_Error *>(src), attr);
    // The reserved record gets each text cut to its buffer, and a null text empties that buffer; a
    // heap record gets copies of its own.
    if (isReserved(stack, dest)) {
      writeReservedText(dest, attr, text);
      continue;
    }
    if (text == nullptr) continue;
    char *copy = MMFLAT_StrDup(text, MM_AT(stack));
    if (copy == nullptr) return 1;
    *textField(dest, attr) = copy;
  }
  return 0;
}

int32_t ERRLIB_Error_GetInt32(const ERRLIB_Error *error, int32_t attr, int32_t *value) {
  if (error == nullptr || value == nullptr) return 1;
  int32_t *field = intField(const_cast<ERRLIB_Error *>(error), attr);
  if (field == nullptr) return 1;
  *value = *field;
  return 0;
}

int32_t ERRLIB_Error_SetInt32(ERRLIB_Error *error, int32_t attr, int32_t value) {
  if (error == nullptr) return 1;
  int32_t *field = intField(error, attr);
  if (field == nullptr) return 1;
  *field = value;
  return 0;
}

// Gives the record's own pointer, not a copy, so it holds only until the text is replaced or the
// record released.
int32_t ERRLIB_Error_GetChar(const ERRLIB_Error *error, int32_t attr, char **text) {
  if (error == nullptr || text == nullptr) return 1;
  char **field = textField(const_cast<ERRLIB_Error *>(error), attr);
  if (field == nullptr) return 1;
  *text = *field;
  return 0;
}

// On a heap record the old text is freed before the new one is copied, so text must not point into
// it, and a failed copy leaves the field null. The reserved record takes the text cut to its
// buffer.
int32_t ERRLIB_Error_SetChar(ERRLIB_Error *error, int32_t attr, const char *text,
                             ERRLIB_ErrorStack *stack) {
  if (error == nullptr || text == nullptr) return 1;
  char **field = textField(error, attr);
  if (field == nullptr) return 1;
  if (isReserved(stack, error)) {
    writeReservedText(error, attr, text);
    return 0;
  }
  *field = (char *)MMFLAT_Free(*field, MM_AT(nullptr));
  *field = MMFLAT_StrDup(text, MM_AT(stack));
  return *field == nullptr ? 1 : 0;
}
