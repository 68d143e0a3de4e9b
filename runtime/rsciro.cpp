/*
 * Serves as a read-only ini file backend for RSC_Handle, answering lookups from memory.
 * RSC_IRO_AllocHandle builds the state and registers the functions; RSC_IRO_Handle_Open reads the
 * whole file, parses it into hash buckets of sections that each hold a list of keys, and drops the
 * raw text. Until an open succeeds there are no sections, so lookups by name fail or report
 * nothing found. Sections and keys belong to the state and last until the next open or the free.
 */
#include "runtime/rsciro.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "runtime/glib.h"
#include "runtime/maplib.h"
#include "runtime/mmflat.h"

namespace {

// The backend state behind data, or null with error 1 under inFunction.
RSC_IRO_Handle *state(void *data, const char *inFunction, ERRLIB_ErrorStack *stack) {
  // RSC_IRO_AllocHandle stores the state's own address in self, and RSC_IRO_Handle_Free clears it,
  // so the compare tells a live state from other memory.
  RSC_IRO_Handle *h = (RSC_IRO_Handle *)data;
  if (h == nullptr || h->self != h) {
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_INVALID_HANDLE, inFunction);
    return nullptr;
  }
  return h;
}

// A new string of the n bytes at p, with blanks and tabs trimmed at both ends
// when trim is set.
char *copyText(const char *p, size_t n, bool trim, ERRLIB_ErrorStack *stack) {
  char *copy = (char *)MMFLAT_New((int32_t)n + 1, MM_AT(stack));
  if (copy == nullptr) return nullptr;
  memcpy(copy, p, n);
  copy[n] = '\0';
  if (trim) GLIB_strtrim(copy, GLIB_TRIM_LEADING | GLIB_TRIM_TRAILING | GLIB_TRIM_TAB);
  return copy;
}

// Appends an item at the end of a list.
int32_t append(LIST_Handle *list, void *item, ERRLIB_ErrorStack *stack) {
  // Items go in after the cursor, so it is moved to the tail first. This keeps file order, on
  // which the first-match rule of getSection and getKey depends.
  list->cursor = list->tail;
  return LIST_AddAfter(list, item, stack);
}

void freeKey(RSC_IRO_Key *key) {
  MMFLAT_Free(key->name, MM_AT(nullptr));
  MMFLAT_Free(key->value, MM_AT(nullptr));
  MMFLAT_Free(key, MM_AT(nullptr));
}

void freeSection(RSC_IRO_Section *section) {
  // keys is null when addSection failed before the list was made.
  if (section->keys != nullptr) {
    for (LIST_Node *n = section->keys->head; n != nullptr; n = n->next)
      freeKey((RSC_IRO_Key *)n->item);
    LIST_Free(section->keys, nullptr);
  }
  MMFLAT_Free(section->name, MM_AT(nullptr));
  MMFLAT_Free(section, MM_AT(nullptr));
}

void freeSections(RSC_IRO_Handle *h) {
  // The reference lets the null reach h->buckets itself, so a later load starts with empty buckets
  // instead of freed lists.
  for (LIST_Handle *&bucket : h->buckets) {
    if (bucket == nullptr) continue;
    for (LIST_Node *n = bucket->head; n != nullptr; n = n->next)
      freeSection((RSC_IRO_Section *)n->item);
    LIST_Free(bucket, nullptr);
    bucket = nullptr;
  }
  h->sectionCount = 0;
  h->longestSection = 0;
}

// Releases a file and a text still held from a load.
void releaseLoad(RSC_IRO_Handle *h, ERRLIB_ErrorStack *stack) {
  // Both members end up null, so a second call has nothing left to release.
  h->text = (char *)MMFLAT_Free(h->text, MM_AT(stack));
  if (h->file != nullptr) {
    FMClose(h->file, stack);
    h->file = nullptr;
  }
}

// The whole file into h->text; its length in *length.
int32_t loadFile(RSC_IRO_Handle *h, int32_t *length, ERRLIB_ErrorStack *stack) {
  // Before each read the block has room for a full chunk plus the closing NUL behind the used
  // bytes.
  int32_t capacity = RSC_IRO_READ_CHUNK + 1, used = 0;
  h->text = (char *)MMFLAT_New(capacity, MM_AT(stack));
  if (h->text == nullptr) return 1;
  for (;;) {
    int32_t chunk = RSC_IRO_READ_CHUNK, atEnd = 0;
    if (FMRead(h->file, h->text + used, &chunk, &atEnd, stack) != 0) {
      h->text = (char *)MMFLAT_Free(h->text, MM_AT(stack));
      ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_FILE_READ, "RSC_IRO_Handle_FileLoad", h->path);
      return 1;
    }
    used += chunk;
    if (atEnd) break;
    // Stops before the next capacity, used + RSC_IRO_READ_CHUNK + 1, could pass INT32_MAX.
    if (used > INT32_MAX - 2 * (RSC_IRO_READ_CHUNK + 1)) {
      // Beyond what one block can hold: reported as a read error.
      h->text = (char *)MMFLAT_Free(h->text, MM_AT(stack));
      ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_FILE_READ, "RSC_IRO_Handle_FileLoad", h->path);
      return 1;
    }
    capacity = used + RSC_IRO_READ_CHUNK + 1;
    // The result goes to a separate pointer so that h->text still holds the old block for freeing
    // when the resize fails.
    char *grown = (char *)MMFLAT_Resize(h->text, capacity, MM_AT(stack));
    if (grown == nullptr) {
      h->text = (char *)MMFLAT_Free(h->text, MM_AT(stack));
      return 1;
    }
    h->text = grown;
  }
  h->text[used] = '\0';
  *length = used;
  return 0;
}

// Always returns 1, so parse can return the call directly. A path too long for params is cut.
int32_t malformed(ERRLIB_ErrorStack *stack, int32_t lineNumber, const char *path) {
  char params[101];
  snprintf(params, sizeof params, "line %d of %s", (int)lineNumber, path);
  ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_MALFORMED_LINE, "RSC_IRO_Handle_FileParse", params);
  return 1;
}

// n counts the name without its brackets. A repeated name makes a second section, which is counted
// and listed, though getSection finds only the first.
int32_t addSection(RSC_IRO_Handle *h, const char *name, size_t n, RSC_IRO_Section **current,
                   ERRLIB_ErrorStack *stack) {
  RSC_IRO_Section *s = (RSC_IRO_Section *)MMFLAT_NewClear(sizeof *s, MM_AT(stack));
  if (s == nullptr) return 1;
  s->name = copyText(name, n, false, stack);
  if (s->name == nullptr || LIST_Alloc(&s->keys, stack) != 0) {
    freeSection(s);
    return 1;
  }
  LIST_Handle *&bucket = h->buckets[RSC_IRO_Bucket(s->name)];
  if ((bucket == nullptr && LIST_Alloc(&bucket, stack) != 0) || append(bucket, s, stack) != 0) {
    freeSection(s);
    return 1;
  }
  h->sectionCount++;
  if ((int32_t)n > h->longestSection) h->longestSection = (int32_t)n;
  *current = s;
  return 0;
}

// For the line "ab = x" n is 6 and eq is at offset 3: the name, ab plus a blank, is trimmed to ab,
// and the value takes 6 - 3 - 1 = 2 bytes, trimmed to x. Later equals signs stay in the value.
int32_t addKey(RSC_IRO_Section *s, const char *line, size_t n, const char *eq,
               ERRLIB_ErrorStack *stack) {
  RSC_IRO_Key *k = (RSC_IRO_Key *)MMFLAT_NewClear(sizeof *k, MM_AT(stack));
  if (k == nullptr) return 1;
  k->name = copyText(line, (size_t)(eq - line), true, stack);
  k->value =
      k->name != nullptr ? copyText(eq + 1, n - (size_t)(eq - line) - 1, true, stack) : nullptr;
  if (k->value == nullptr || append(s->keys, k, stack) != 0) {
    freeKey(k);
    return 1;
  }
  s->keyCount++;
  int32_t length = (int32_t)strlen(k->name);
  if (length > s->longestKey) s->longestKey = length;
  return 0;
}

// Parses the text into sections and keys; on failure nothing stays parsed.
int32_t parse(RSC_IRO_Handle *h, int32_t length, ERRLIB_ErrorStack *stack) {
  const char *p = h->text, *end = h->text + length;
  RSC_IRO_Section *current = nullptr;
  int32_t lineNumber = 0;
  while (p < end) {
    lineNumber++;
    size_t room = (size_t)(end - p);
    // A longer line is split: each piece of RSC_IRO_MAX_LINE bytes is parsed and counted as a line
    // of its own.
    if (room > (size_t)RSC_IRO_MAX_LINE) room = RSC_IRO_MAX_LINE;
    const char *lf = (const char *)memchr(p, '\n', room);
    const char *line = p;
    size_t n = lf != nullptr ? (size_t)(lf - p) : room;
    p = lf != nullptr ? lf + 1 : p + room;
    // Only the first character decides between comment, header and key line; a header after a
    // blank is treated as a key line.
    if (n == 0 || line[0] == ';') continue;
    int32_t r = 0;
    if (line[0] == '[') {
      const char *close = (const char *)memchr(line, ']', n);
      if (close == nullptr) {
        freeSections(h);
        return malformed(stack, lineNumber, h->path);
      }
      r = addSection(h, line + 1, (size_t)(close - line - 1), &current, stack);
    } else {
      const char *eq = (const char *)memchr(line, '=', n);
      // A line without an equals sign is skipped anywhere, but a key line before the first header
      // is malformed.
      if (eq == nullptr) continue;
      if (current == nullptr) {
        freeSections(h);
        return malformed(stack, lineNumber, h->path);
      }
      r = addKey(current, line, n, eq, stack);
    }
    if (r != 0) {
      freeSections(h);
      return 1;
    }
  }
  return 0;
}

// The first section of the name, or null with error 3 (stack may be null).
RSC_IRO_Section *getSection(RSC_IRO_Handle *h, const char *name, ERRLIB_ErrorStack *stack) {
  LIST_Handle *bucket = name != nullptr ? h->buckets[RSC_IRO_Bucket(name)] : nullptr;
  if (bucket != nullptr) {
    for (LIST_Node *n = bucket->head; n != nullptr; n = n->next) {
      RSC_IRO_Section *s = (RSC_IRO_Section *)n->item;
      if (GLIB_stricmp(s->name, name) == 0) return s;
    }
  }
  ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_SECTION_NOT_FOUND, "RSC_IRO_Handle_GetSection", name);
  return nullptr;
}

// The first key of the name in the section, or null with error 4 (after the
// section's error 3 when the section is missing).
RSC_IRO_Key *getKey(RSC_IRO_Handle *h, const char *section, const char *key,
                    ERRLIB_ErrorStack *stack) {
  // Only the first section of the name is searched, so a key that exists just in a repeated
  // section is not found.
  RSC_IRO_Section *s = getSection(h, section, stack);
  if (s != nullptr && key != nullptr) {
    for (LIST_Node *n = s->keys->head; n != nullptr; n = n->next) {
      RSC_IRO_Key *k = (RSC_IRO_Key *)n->item;
      if (GLIB_stricmp(k->name, key) == 0) return k;
    }
  }
  ERRLIB_PUSH_P(stack, MOD_RSCMGR, RSC_ERR_KEY_NOT_FOUND, "RSC_IRO_Handle_GetKey", key);
  return nullptr;
}

// Copies names into slots of slotSize bytes, at most *count of them.
class SlotWriter {
 public:
  // A slot count or size of 0 or less gives no slots: full() is then true at once and put must not
  // be called.
  SlotWriter(char *buffer, int32_t slots, int32_t slotSize)
      : buffer_(buffer), slots_(slotSize > 0 && slots > 0 ? slots : 0), size_(slotSize) {}
  bool full() const { return written_ >= slots_; }
  void put(const char *name) {
    char *slot = buffer_ + (int64_t)written_ * size_;
    size_t n = strlen(name);
    // With size_ 4 the name alpha is stored as alp and a NUL.
    if (n > (size_t)size_ - 1) n = (size_t)size_ - 1;
    memcpy(slot, name, n);
    slot[n] = '\0';
    written_++;
  }
  int32_t written() const { return written_; }

 private:
  char *buffer_;
  int32_t slots_, size_;
  int32_t written_ = 0;
};

}  // namespace

// Names that GLIB_stricmp takes as equal must fall into one bucket, as getSection searches no
// other; the hash and the compare therefore have to agree on case.
int32_t RSC_IRO_Bucket(const char *name) {
  return (int32_t)(MapIString_HashKey(name, 0) % RSC_IRO_BUCKETS);
}

int32_t RSC_IRO_AllocHandle(RSC_Handle **handle, const char *path, ERRLIB_ErrorStack *stack) {
  if (handle == nullptr || path == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    ERRLIB_PUSH(stack, MOD_RSCMGR, RSC_ERR_MISSING_ARGUMENT, __func__);
    return 1;
  }
  *handle = nullptr;
  RSC_IRO_Handle *h = (RSC_IRO_Handle *)MMFLAT_NewClear(sizeof *h, MM_AT(stack));
  if (h == nullptr) return 1;
  // Needed before RSC_IRO_Handle_Free can accept h, as in the failure path below.
  h->self = h;
  h->path = MMFLAT_StrDup(path, MM_AT(stack));
  if (h->path == nullptr) {
    MMFLAT_Free(h, MM_AT(stack));
    return 1;
  }
  RSC_Backend ops;
  memset(&ops, 0, sizeof ops);
  ops.Free = RSC_IRO_Handle_Free;
  ops.Open = RSC_IRO_Handle_Open;
  ops.GetInfo = RSC_IRO_Handle_GetInfo;
  ops.ListSections = RSC_IRO_Handle_ListSections;
  ops.Section_GetInfo = RSC_IRO_Section_GetInfo;
  ops.Section_ListKeys = RSC_IRO_Section_ListKeys;
  ops.Key_GetInfo = RSC_IRO_Key_GetInfo;
  ops.Key_GetValue = RSC_IRO_Key_GetValue;
  // On success the state is released through ops.Free; on failure it is still owned here.
  if (RSC_Handle_AllocCustom(handle, &ops, h, stack) != 0) {
    RSC_IRO_Handle_Free(h, stack);
    return 1;
  }
  return 0;
}

int32_t RSC_IRO_Handle_Free(void *data, ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Handle_Free", stack);
  if (h == nullptr) return 1;
  releaseLoad(h, stack);
  freeSections(h);
  MMFLAT_Free(h->path, MM_AT(stack));
  h->self = nullptr;
  MMFLAT_Free(h, MM_AT(stack));
  return 0;
}

// openFlag tells a failed open (0) from a file that opened but could not be read or parsed (1,
// with a return of 1).
int32_t RSC_IRO_Handle_Open(void *data, int32_t *openFlag, int32_t, ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Handle_Open", stack);
  if (h == nullptr) return 1;
  if (openFlag != nullptr) *openFlag = 0;
  // A handle opened again reads the file afresh.
  releaseLoad(h, stack);
  freeSections(h);
  if (FMOpen(&h->file, h->path, "r", stack) != 0) {
    h->file = nullptr;
    return 1;
  }
  if (openFlag != nullptr) *openFlag = 1;
  int32_t length = 0;
  int32_t r = loadFile(h, &length, stack);
  if (r == 0) r = parse(h, length, stack);
  // Names and values are copies, so the text can go whether or not the parse succeeded.
  releaseLoad(h, stack);
  return r;
}

// longestSection leaves out the NUL, so a slot for RSC_IRO_Handle_ListSections needs one byte
// more.
int32_t RSC_IRO_Handle_GetInfo(void *data, int32_t *sectionCount, int32_t *longestSection,
                               ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Handle_GetInfo", stack);
  if (h == nullptr) return 1;
  *sectionCount = h->sectionCount;
  *longestSection = h->longestSection;
  return 0;
}

// count goes in as the number of slots and comes back as the number of names written. The order is
// by bucket, then by position in the file.
int32_t RSC_IRO_Handle_ListSections(void *data, char *buffer, int32_t *count, int32_t slotSize,
                                    ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Handle_ListSections", stack);
  if (h == nullptr) return 1;
  SlotWriter out(buffer, *count, slotSize);
  for (LIST_Handle *bucket : h->buckets) {
    if (bucket == nullptr) continue;
    for (LIST_Node *n = bucket->head; n != nullptr && !out.full(); n = n->next)
      out.put(((RSC_IRO_Section *)n->item)->name);
  }
  *count = out.written();
  return 0;
}

int32_t RSC_IRO_Section_GetInfo(void *data, const char *section, int32_t *keyCount,
                                int32_t *longestKey, ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Section_GetInfo", stack);
  if (h == nullptr) return 1;
  RSC_IRO_Section *s = getSection(h, section, stack);
  if (s == nullptr) return 1;
  *keyCount = s->keyCount;
  *longestKey = s->longestKey;
  return 0;
}

int32_t RSC_IRO_Section_ListKeys(void *data, const char *section, char *buffer, int32_t *count,
                                 int32_t slotSize, ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Section_ListKeys", stack);
  if (h == nullptr) return 1;
  RSC_IRO_Section *s = getSection(h, section, stack);
  if (s == nullptr) return 1;
  SlotWriter out(buffer, *count, slotSize);
  for (LIST_Node *n = s->keys->head; n != nullptr && !out.full(); n = n->next)
    out.put(((RSC_IRO_Key *)n->item)->name);
  *count = out.written();
  return 0;
}

// Every value is reported as RSC_TYPE_TEXT2, with its length without the NUL, whatever it looks
// like.
int32_t RSC_IRO_Key_GetInfo(void *data, const char *section, const char *key, int32_t *type,
                            int32_t *length, ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Key_GetInfo", stack);
  if (h == nullptr) return 1;
  RSC_IRO_Key *k = getKey(h, section, key, stack);
  if (k == nullptr) return 1;
  *type = RSC_TYPE_TEXT2;
  *length = (int32_t)strlen(k->value);
  return 0;
}

// A missing section or key returns 0 with found 0; a failed conversion returns 1, also with found
// 0. An invalid handle leaves found untouched.
int32_t RSC_IRO_Key_GetValue(void *data, const char *section, const char *key, int32_t type,
                             void *buffer, int32_t size, int32_t *found, ERRLIB_ErrorStack *stack) {
  RSC_IRO_Handle *h = state(data, "RSC_IRO_Key_GetValue", stack);
  if (h == nullptr) return 1;
  *found = 0;
  RSC_IRO_Key *k = getKey(h, section, key, stack);
  if (k == nullptr) {
    // Callers rely on a missing key leaving nothing on their stack.
    ERRLIB_ErrorStack_Clear(stack);
    return 0;
  }
  if (RSC_Util_Str2Value(k->value, type, buffer, size, stack) != 0) return 1;
  *found = 1;
  return 0;
}
