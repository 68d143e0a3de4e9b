/*
 * Stores pointers in a slot array and returns the slot's index as the handle, so a handle survives
 * growth even when the array moves. A slot's link does double duty: it marks the slot as taken or
 * names the next free one, and freeHead enters that chain. COLL_AddEntry pops the head, growing
 * the array by step when the chain is empty, while COLL_DeleteEntry and COLL_RemoveIf push slots
 * back. The walking functions go up the array by index and skip free slots. count is the length of
 * the array, not the number of entries, and it never shrinks.
 */
#include "runtime/collib.h"

#include "runtime/mmflat.h"

namespace {

bool isCollection(const COLL_Handle *c) { return c != nullptr && c->kind == COLL_KIND_SLOT; }

// The range test comes first because it guards the array read. A free slot's link is an index from
// 0 up or COLL_CHAIN_END, so it cannot be mistaken for the negative in-use mark.
bool inUse(const COLL_Handle *c, int32_t index) {
  return index >= 0 && index < c->count && c->slots[index].link == COLL_IN_USE;
}

// Chains slots [from, to) in ascending order, the last linking to `tail`.
void chain(COLL_Slot *slots, int32_t from, int32_t to, int32_t tail) {
  for (int32_t i = from; i < to; i++) {
    slots[i].link = i + 1 < to ? i + 1 : tail;
    slots[i].value = nullptr;
  }
}

// Adds n > 0 slots in front of the free chain; the collection is unchanged on
// failure.
int32_t grow(COLL_Handle *c, int32_t n, const char *from, ERRLIB_ErrorStack *stack) {
  // Computed in 64 bits, since count + n may pass the int32 range. Keeping newCount below
  // COLL_CHAIN_END means no slot index can equal the end mark. With 16-byte slots the byte limit
  // is stricter: 134217727 slots pass, one more is refused.
  const int64_t newCount = (int64_t)c->count + n;
  const int64_t bytes = newCount * (int64_t)sizeof(COLL_Slot);
  if (newCount >= COLL_CHAIN_END || bytes > INT32_MAX)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_GROW, from);
  COLL_Slot *slots =
      (COLL_Slot *)(c->slots == nullptr ? MMFLAT_New((int32_t)bytes, MM_AT(stack))
                                        : MMFLAT_Resize(c->slots, (int32_t)bytes, MM_AT(stack)));
  if (slots == nullptr) return 1;
  // Only the new slots are linked; entries in use stay as they are. With count 4, freeHead 1 and n
  // 2, slot 4 links to 5, slot 5 to 1, and freeHead becomes 4.
  chain(slots, c->count, (int32_t)newCount, c->freeHead);
  c->freeHead = c->count;
  c->count = (int32_t)newCount;
  c->slots = slots;
  return 0;
}

}  // namespace

int32_t COLL_Alloc(COLL_Handle **coll, int16_t kind, COLL_Param param, ERRLIB_ErrorStack *stack) {
  static const char from[] = "COLL_Alloc";
  if (coll == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, from);
  *coll = nullptr;
  if (kind != COLL_KIND_SLOT) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND_ALLOC, from);
  if (param.initial < 0 || param.step < 0)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_NEGATIVE, from);
  COLL_Handle *c = (COLL_Handle *)MMFLAT_New((int32_t)sizeof(COLL_Handle), MM_AT(stack));
  if (c == nullptr) return 1;
  c->kind = COLL_KIND_SLOT;
  c->step = param.step;
  c->count = 0;
  c->freeHead = COLL_CHAIN_END;
  c->slots = nullptr;
  // With initial 0 there is no slot array until something grows the collection. If this first
  // growth fails, the handle is released and *coll stays null.
  if (param.initial > 0 && grow(c, param.initial, from, stack) != 0) {
    MMFLAT_Free(c, MM_AT(stack));
    return 1;
  }
  *coll = c;
  return 0;
}

int32_t COLL_Free(COLL_Handle *coll, ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll)) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, __func__);
  MMFLAT_Free(coll->slots, MM_AT(stack));
  coll->kind = 0;
  MMFLAT_Free(coll, MM_AT(stack));
  return 0;
}

int32_t COLL_AddEntry(COLL_Handle *coll, int32_t *index, void *value, ERRLIB_ErrorStack *stack) {
  static const char from[] = "COLL_AddEntry";
  if (!isCollection(coll) || index == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, from);
  if (coll->freeHead == COLL_CHAIN_END) {
    // A step of 0 fixes the size: once the slots are used up, adding fails until an entry is
    // removed or COLL_Grow is called.
    if (coll->step == 0) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_GROW, from);
    if (grow(coll, coll->step, from, stack) != 0) return 1;
  }
  const int32_t i = coll->freeHead;
  // The link must be read before the in-use mark overwrites it, or the rest of the chain is lost.
  coll->freeHead = coll->slots[i].link;
  coll->slots[i].link = COLL_IN_USE;
  coll->slots[i].value = value;
  *index = i;
  return 0;
}

int32_t COLL_DeleteEntry(COLL_Handle *coll, int32_t index, void **value, ERRLIB_ErrorStack *stack) {
  static const char from[] = "COLL_DeleteEntry";
  if (!isCollection(coll)) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, from);
  // Refusing a free slot keeps it from being linked twice, which would hand the same index to two
  // entries.
  if (!inUse(coll, index)) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_INDEX, from);
  if (value != nullptr) *value = coll->slots[index].value;
  coll->slots[index].value = nullptr;
  coll->slots[index].link = coll->freeHead;
  coll->freeHead = index;
  return 0;
}

int32_t COLL_FindEntry(COLL_Handle *coll, int32_t index, void **value, ERRLIB_ErrorStack *stack) {
  static const char from[] = "COLL_FindEntry";
  if (!isCollection(coll)) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, from);
  if (!inUse(coll, index)) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_INDEX, from);
  if (value != nullptr) *value = coll->slots[index].value;
  return 0;
}

namespace {

// The first slot in use at or after `start`: its index, or -1.
int32_t nextInUse(const COLL_Handle *c, int32_t start) {
  for (int32_t i = start < 0 ? 0 : start; i < c->count; i++)
    if (c->slots[i].link == COLL_IN_USE) return i;
  return -1;
}

}  // namespace

int32_t COLL_GetFirst(COLL_Handle *coll, int32_t *found, int32_t *position, void **value,
                      ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll) || found == nullptr || position == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, "COLL_GetNext");
  const int32_t i = nextInUse(coll, 0);
  *found = i >= 0 ? 1 : 0;
  *position = i;
  if (i >= 0 && value != nullptr) *value = coll->slots[i].value;
  return 0;
}

int32_t COLL_GetNext(COLL_Handle *coll, int32_t *found, int32_t *position, void **value,
                     ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll) || found == nullptr || position == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, __func__);
  // Testing the position first keeps the + 1 from overflowing at INT32_MAX. A negative position
  // starts at slot 0. When nothing follows, *position keeps its old index.
  const int32_t i = *position >= coll->count ? -1 : nextInUse(coll, *position + 1);
  *found = i >= 0 ? 1 : 0;
  if (i < 0) return 0;
  *position = i;
  if (value != nullptr) *value = coll->slots[i].value;
  return 0;
}

int32_t COLL_RunThru(COLL_Handle *coll, void *data, COLL_Callback callback,
                     ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll) || callback == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, __func__);
  // count and slots are read anew on each turn, so a callback may add entries even if the array
  // moves; those at a higher index are visited in the same run.
  for (int32_t i = 0; i < coll->count; i++)
    if (coll->slots[i].link == COLL_IN_USE) callback(i, coll->slots[i].value, data, stack);
  return 0;
}

int32_t COLL_DoUntil(COLL_Handle *coll, int32_t *index, void **value, void *data,
                     COLL_Callback callback, ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll) || index == nullptr || callback == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, __func__);
  *index = -1;
  for (int32_t i = 0; i < coll->count; i++) {
    if (coll->slots[i].link != COLL_IN_USE) continue;
    if (callback(i, coll->slots[i].value, data, stack) != 0) {
      *index = i;
      if (value != nullptr) *value = coll->slots[i].value;
      break;
    }
  }
  return 0;
}

int32_t COLL_RemoveIf(COLL_Handle *coll, void *data, COLL_Callback callback,
                      ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll) || callback == nullptr)
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, __func__);
  for (int32_t i = 0; i < coll->count; i++) {
    if (coll->slots[i].link != COLL_IN_USE) continue;
    // The callback must not delete this entry itself and then return nonzero, as the slot would
    // enter the free chain twice.
    if (callback(i, coll->slots[i].value, data, stack) != 0) {
      coll->slots[i].value = nullptr;
      coll->slots[i].link = coll->freeHead;
      coll->freeHead = i;
    }
  }
  return 0;
}

int32_t COLL_Size(COLL_Handle *coll, int32_t *count, ERRLIB_ErrorStack *stack) {
  if (!isCollection(coll)) {
    if (count != nullptr) *count = -1;
    return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, __func__);
  }
  // No running total is kept, so each call scans the whole array.
  int32_t n = 0;
  for (int32_t i = 0; i < coll->count; i++)
    if (coll->slots[i].link == COLL_IN_USE) n++;
  if (count != nullptr) *count = n;
  return 0;
}

int32_t COLL_Grow(COLL_Handle *coll, int32_t n, ERRLIB_ErrorStack *stack) {
  static const char from[] = "COLL_Grow";
  if (!isCollection(coll)) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_KIND, from);
  // A negative n would cut live slots off the free chain.
  if (n <= 0) return ERRLIB_PUSH_FROM(stack, MOD_COLL, COLL_ERR_GROW, from);
  return grow(coll, n, from, stack);
}
