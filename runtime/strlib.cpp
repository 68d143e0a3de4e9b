/*
 * Provides two kinds of growing strings on the memory manager. An STR_String is a record pointing
 * to separate text, and each change builds new text before the old is freed. An STR2_Block keeps
 * its header and text in one allocation that may move as it grows, so the changing calls take the
 * address of the caller's pointer and update it. Both kinds accept source text that lies inside
 * the string being changed.
 */
#include "runtime/strlib.h"

#include <stddef.h>
#include <string.h>

#include "runtime/mmflat.h"

struct STR2_Block {
  int32_t capacity;
  int32_t length;
};

namespace {

// A heap block for `size` bytes; a size outside the int32 range is a failed
// request of the memory manager like any other.
void *allocBytes(int64_t size, ERRLIB_ErrorStack *stack) {
  return MMFLAT_New(size >= 0 && size <= INT32_MAX ? (int32_t)size : -1, MM_AT(stack));
}

// Replaces the string's text by `front` followed by `back` (either may be
// null with length 0).
int32_t replaceText(STR_String *string, const char *front, int64_t frontLength, const char *back,
                    int64_t backLength, ERRLIB_ErrorStack *stack) {
  int64_t length = frontLength + backLength;
  char *text = (char *)allocBytes(length + 1, stack);
  if (text == nullptr) return 1;
  if (frontLength > 0) memcpy(text, front, (size_t)frontLength);
  if (backLength > 0) memcpy(text + frontLength, back, (size_t)backLength);
  text[length] = '\0';
  // Freed after the copying because front or back may point into the old text, as in an append. A
  // failed allocation returns earlier and leaves the string as it was.
  MMFLAT_Free(string->text, MM_AT(stack));
  string->text = text;
  string->length = (int32_t)length;
  return 0;
}

// Whether p points into the `size` bytes at `start`.
bool within(const char *p, const char *start, size_t size) {
  // Compared as integers, since ordering pointers into different objects is undefined. Testing a
  // >= s first keeps the subtraction from wrapping.
  uintptr_t a = (uintptr_t)p, s = (uintptr_t)start;
  return p != nullptr && a >= s && a - s < size;
}

// The whole allocation: 8 bytes of header, the text and its terminator, rounded up to a multiple
// of 8. Length 7 needs exactly 16 and gets 16; length 8 needs 17 and gets 24.
int64_t blockSizeFor(int64_t length) { return (length + 16) & ~(int64_t)7; }

char *textOf(STR2_Block *block) { return (char *)block + sizeof(STR2_Block); }

// Callers must have made room for this length first. The capacity recorded is what the length
// needs, not the real size: a block made for 100 characters records 112, but 16 once it holds
// "hi".
void finish(STR2_Block *block, int64_t length) {
  block->capacity = (int32_t)blockSizeFor(length);
  block->length = (int32_t)length;
  textOf(block)[length] = '\0';
}

// Makes room for a text of `length` bytes, reallocating when the recorded
// capacity is too small. `keep` (which may lie inside the block) is rebased
// when the block moves. Null on failure, the old block staying valid.
STR2_Block *reserve(STR2_Block **where, int64_t length, const char **keep,
                    ERRLIB_ErrorStack *stack) {
  STR2_Block *block = *where;
  int64_t need = blockSizeFor(length);
  if (need <= block->capacity) return block;
  if (need > INT32_MAX) {
    MMFLAT_Resize(block, -1, MM_AT(stack));  // a failed request, reported as such
    return nullptr;
  }
  const char *start = (const char *)block;
  // The terminator counts as inside, so a pointer to the empty tail is rebased too. The offset is
  // taken before the resize, after which the old address may be invalid.
  bool inside = keep != nullptr && within(*keep, start, sizeof(STR2_Block) + block->length + 1);
  ptrdiff_t offset = inside ? *keep - start : 0;
  STR2_Block *grown = (STR2_Block *)MMFLAT_Resize(block, (int32_t)need, MM_AT(stack));
  if (grown == nullptr) return nullptr;
  if (inside) *keep = (const char *)grown + offset;
  *where = grown;
  return grown;
}

}  // namespace

// Does not look at the old fields, so it suits raw memory but would leak the text of a string
// already in use.
int32_t STR_Construct(STR_String *string) {
  if (string == nullptr) return 1;
  string->text = nullptr;
  string->length = 0;
  return 0;
}

// Releases the text but not the record, which can then be set again.
int32_t STR_Deconstruct(STR_String *string, ERRLIB_ErrorStack *stack) {
  if (string == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_STR, STR_ERR_NULLSTRING, __func__);
  string->text = (char *)MMFLAT_Free(string->text, MM_AT(stack));
  string->length = 0;
  return 0;
}

int32_t STR_Set(STR_String *string, const char *text, ERRLIB_ErrorStack *stack) {
  if (string == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_STR, STR_ERR_NULLSTRING, __func__);
  if (text == nullptr) return STR_Deconstruct(string, stack);
  // An empty text still gets a one-byte allocation, so "" and null stay distinguishable through
  // STR_Get.
  return replaceText(string, text, (int64_t)strlen(text), nullptr, 0, stack);
}

int32_t STR_CopyBuffer(STR_String *string, const char *bytes, int32_t n, ERRLIB_ErrorStack *stack) {
  if (string == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_STR, STR_ERR_NULLSTRING, __func__);
  if (bytes == nullptr) return STR_Deconstruct(string, stack);
  if (n < 0) {
    allocBytes(n, stack);  // reported as the failed request it is
    return 1;
  }
  return replaceText(string, bytes, n, nullptr, 0, stack);
}

// The string keeps ownership, and the next change to its text makes this pointer invalid.
char *STR_Get(const STR_String *string) { return string != nullptr ? string->text : nullptr; }

// Counts up to the first zero byte instead of using the stored length. After STR_CopyBuffer of
// five bytes "ab", zero, "cd", this gives 2 and an append continues after "ab".
int32_t STR_Length(const STR_String *string) {
  if (string == nullptr || string->text == nullptr) return 0;
  return (int32_t)strlen(string->text);
}

int32_t STR_Append(STR_String *string, const char *text, ERRLIB_ErrorStack *stack) {
  if (string == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_STR, STR_ERR_NULLSTRING, __func__);
  // Adding nothing succeeds without allocating, so a null text stays null.
  if (text == nullptr || *text == '\0') return 0;
  int64_t old = string->text != nullptr ? (int64_t)strlen(string->text) : 0;
  return replaceText(string, string->text, old, text, (int64_t)strlen(text), stack);
}

int32_t STR_Prepend(STR_String *string, const char *text, ERRLIB_ErrorStack *stack) {
  if (string == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_STR, STR_ERR_NULLSTRING, __func__);
  if (text == nullptr || *text == '\0') return 0;
  int64_t old = string->text != nullptr ? (int64_t)strlen(string->text) : 0;
  return replaceText(string, text, (int64_t)strlen(text), string->text, old, stack);
}

STR_String *STR_New(ERRLIB_ErrorStack *stack) {
  STR_String *string = (STR_String *)MMFLAT_New(sizeof(STR_String), MM_AT(stack));
  if (string != nullptr) STR_Construct(string);
  return string;
}

// A null text is no failure here: the result is a string without text. If setting fails, the new
// record is freed so the caller has nothing to release.
STR_String *STR_NewSet(const char *text, ERRLIB_ErrorStack *stack) {
  STR_String *string = STR_New(stack);
  if (string != nullptr && STR_Set(string, text, stack) != 0) {
    STR_Free(string, stack);
    return nullptr;
  }
  return string;
}

// For records from STR_New or STR_NewSet; one on the stack or inside another object needs
// STR_Deconstruct.
int32_t STR_Free(STR_String *string, ERRLIB_ErrorStack *stack) {
  if (string == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_STR, STR_ERR_NULLSTRING, __func__);
  MMFLAT_Free(string->text, MM_AT(stack));
  MMFLAT_Free(string, MM_AT(stack));
  return 0;
}

// Gives an empty block with room for n characters. A negative n becomes a failed memory request,
// reported by the manager.
STR2_Block *STR2_New(int32_t n, ERRLIB_ErrorStack *stack) {
  int64_t size = n >= 0 ? blockSizeFor(n) : -1;
  STR2_Block *block = (STR2_Block *)allocBytes(size, stack);
  if (block == nullptr) return nullptr;
  block->capacity = (int32_t)size;
  block->length = 0;
  textOf(block)[0] = '\0';
  return block;
}

STR2_Block *STR2_NewSet(const char *text, ERRLIB_ErrorStack *stack) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  STR2_Block *block = STR2_New(length <= INT32_MAX ? (int32_t)length : -1, stack);
  if (block == nullptr) return nullptr;
  memcpy(textOf(block), text, length);
  finish(block, (int64_t)length);
  return block;
}

void STR2_Free(STR2_Block *block, ERRLIB_ErrorStack *stack) { MMFLAT_Free(block, MM_AT(stack)); }

STR2_Block *STR2_CopyBuffer(STR2_Block **where, const char *bytes, int32_t n,
                            ERRLIB_ErrorStack *stack) {
  // Bad arguments return null without an error record, unlike a failed resize, which goes through
  // the memory manager.
  if (where == nullptr || *where == nullptr) return nullptr;
  if (n < 0 || (bytes == nullptr && n > 0)) return nullptr;
  STR2_Block *block = reserve(where, n, &bytes, stack);
  if (block == nullptr) return nullptr;
  // The source may overlap the target: setting "abcdef" from its own third character shifts "cdef"
  // to the front.
  if (n > 0) memmove(textOf(block), bytes, (size_t)n);
  finish(block, n);
  return block;
}

STR2_Block *STR2_Set(STR2_Block **where, const char *text, ERRLIB_ErrorStack *stack) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (length > INT32_MAX) return nullptr;
  return STR2_CopyBuffer(where, text, (int32_t)length, stack);
}

STR2_Block *STR2_Append(STR2_Block **where, const char *text, ERRLIB_ErrorStack *stack) {
  if (where == nullptr || *where == nullptr) return nullptr;
  if (text == nullptr) text = "";
  int64_t add = (int64_t)strlen(text);
  int64_t old = (*where)->length;
  STR2_Block *block = reserve(where, old + add, &text, stack);
  if (block == nullptr) return nullptr;
  // text was rebased by reserve if the block moved, so appending a block's own text reads from the
  // new place.
  memmove(textOf(block) + old, text, (size_t)add);
  finish(block, old + add);
  return block;
}

STR2_Block *STR2_Prepend(STR2_Block **where, const char *text, ERRLIB_ErrorStack *stack) {
  if (where == nullptr || *where == nullptr) return nullptr;
  if (text == nullptr) text = "";
  int64_t add = (int64_t)strlen(text);
  int64_t old = (*where)->length;
  const char *keep = text;
  STR2_Block *block = reserve(where, old + add, &keep, stack);
  if (block == nullptr) return nullptr;
  char *t = textOf(block);
  // Opens a gap in front, which shifts text taken from the block as well. Prepending its own "d"
  // to "cd" first gives "ccd"; the source moves from index 1 to 2, and copying it to the front
  // makes "dcd".
  memmove(t + add, t, (size_t)old);
  // A text taken from the block itself has moved right with the old text.
  if (within(keep, t, (size_t)old + 1)) keep += add;
  memmove(t, keep, (size_t)add);
  finish(block, old + add);
  return block;
}

// The pointer goes stale when a later call makes the block move.
char *STR2_Get(STR2_Block *block) { return block != nullptr ? textOf(block) : nullptr; }

int32_t STR2_Length(const STR2_Block *block) { return block != nullptr ? block->length : 0; }
