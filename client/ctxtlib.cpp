/*
 * Keeps a slot table of context records that are linked only upwards, by parent pointer, so
 * freeing and visiting find children by scanning the slots. CNTXT2_Init has to come before
 * CNTXT2_New, which files a record and derives its id from the slot; CNTXT2_Get turns the id back
 * into the record. The code here frees only the record and its name copy, while the context in
 * userData is left to the free callbacks. CNTXT2_Exit frees the connection subtrees, then the
 * table, and clears the callbacks, which must be installed again after a new start.
 */
#include "client/ctxtlib.h"

#include "client/ccutils.h"
#include "runtime/mmflat.h"

COLL_Handle *gCNTXT2_Table = nullptr;

namespace {

// Indexed by callback number from 1, so entry 0 stays unused; a null entry means that nothing is
// called.
CNTXT2_CallBack gCallbacks[CNTXT2_CB_COUNT + 1];

// The parent kind each kind needs (0: none).
int32_t parentKind(int32_t kind) { return kind - 1; }

// The callback's return value is dropped, so a callback cannot stop a free or a traversal.
void call(int32_t number, CNTXT2_Handle *h) {
  if (gCallbacks[number] != nullptr) gCallbacks[number](h);
}

// The record in slot i when the slot is in use.
CNTXT2_Handle *inSlot(int32_t i) {
  const COLL_Slot &slot = gCNTXT2_Table->slots[i];
  return slot.link == COLL_IN_USE ? (CNTXT2_Handle *)slot.value : nullptr;
}

int32_t dumped(int32_t code) {
  CCU_DumpErrorStack(gCCU.errorStack);
  return code;
}

// The record with its children (in slot order) first, then its slot.
int32_t freeRecord(CNTXT2_Handle *h) {
  if (h->kind < CNTXT2_KIND_CONNECTION || h->kind > CNTXT2_KIND_STATEMENT) return CNTXT2_BAD_KIND;
  if (h->kind != CNTXT2_KIND_STATEMENT) {
    for (int32_t i = 0; i < gCNTXT2_Table->count; i++) {
      CNTXT2_Handle *child = inSlot(i);
      if (child == nullptr || child->parent != h) continue;
      int32_t code = freeRecord(child);
      // A failing child ends the walk with this record still registered; children freed before it
      // stay freed.
      if (code != CNTXT2_OK) return code;
    }
  }
  // Adding 3 turns a kind into its free callback, so a session (2) calls number 5. The call comes
  // before the name and the record are released, because the callback still reads them.
  call(h->kind + CNTXT2_CB_EACH_STATEMENT, h);
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  // Taken now because h is already freed when the slot is cleared.
  int32_t index = h->id - 1;
  STR_Deconstruct(&h->name, st);
  MMFLAT_Free(h, MM_AT(st));
  void *value = nullptr;
  if (COLL_DeleteEntry(gCNTXT2_Table, index, &value, st) != 0) return dumped(CNTXT2_TABLE_UPDATE);
  return CNTXT2_OK;
}

// Visits the records of a kind under a parent in slot order.
void visit(int32_t kind, CNTXT2_Handle *parent) {
  for (int32_t i = 0; i < gCNTXT2_Table->count; i++) {
    CNTXT2_Handle *h = inSlot(i);
    if (h == nullptr || h->kind != kind || h->parent != parent) continue;
    call(kind, h);
    // The next kind comes from the parameter, and h serves only as an address to compare with, so
    // nothing in the record is read after its callback returned.
    if (kind != CNTXT2_KIND_STATEMENT) visit(kind + 1, h);
  }
}

}  // namespace

int32_t CNTXT2_Init(void) {
  COLL_Param param = {CNTXT2_TABLE_INITIAL, CNTXT2_TABLE_GROWTH};
  if (COLL_Alloc(&gCNTXT2_Table, COLL_KIND_SLOT, param, gCCU.errorStack) != 0) {
    gCNTXT2_Table = nullptr;
    return dumped(CNTXT2_NO_MEMORY);
  }
  return CNTXT2_OK;
}

int32_t CNTXT2_Exit(void) {
  if (gCNTXT2_Table == nullptr) return CNTXT2_OK;
  int32_t result = CNTXT2_OK;
  // Only connections are started from, since freeRecord takes their sessions and statements along.
  // The first failure stops the loop, but the table is still freed and the failure returned.
  for (int32_t i = 0; i < gCNTXT2_Table->count && result == CNTXT2_OK; i++) {
    CNTXT2_Handle *h = inSlot(i);
    if (h != nullptr && h->kind == CNTXT2_KIND_CONNECTION) result = freeRecord(h);
  }
  COLL_Free(gCNTXT2_Table, gCCU.errorStack);
  gCNTXT2_Table = nullptr;
  for (CNTXT2_CallBack &cb : gCallbacks) cb = nullptr;
  return result;
}

int32_t CNTXT2_InstallCallback(int32_t number, CNTXT2_CallBack function) {
  if (number < 1 || number > CNTXT2_CB_COUNT) return CNTXT2_BAD_CALLBACK;
  gCallbacks[number] = function;
  return CNTXT2_OK;
}

int32_t CNTXT2_New(int32_t kind, CNTXT2_Handle *parent, const char *name, void *userData,
                   CNTXT2_Handle **handle) {
  if (kind < CNTXT2_KIND_CONNECTION || kind > CNTXT2_KIND_STATEMENT) return CNTXT2_BAD_KIND;
  // A connection must come without a parent, a session needs a connection and a statement needs a
  // session.
  if (parentKind(kind) == 0 ? parent != nullptr
                            : parent == nullptr || parent->kind != parentKind(kind))
    return CNTXT2_BAD_PARENT;
  ERRLIB_ErrorStack *st = gCCU.errorStack;
  CNTXT2_Handle *h = (CNTXT2_Handle *)MMFLAT_NewClear((int32_t)sizeof *h, MM_AT(st));
  if (h == nullptr) return dumped(CNTXT2_NO_MEMORY);
  STR_Construct(&h->name);
  if (name != nullptr && STR_Set(&h->name, name, st) != 0) {
    MMFLAT_Free(h, MM_AT(st));
    return dumped(CNTXT2_NO_MEMORY);
  }
  int32_t index = -1;
  int32_t code = CNTXT2_OK;
  if (COLL_AddEntry(gCNTXT2_Table, &index, h, st) != 0) {
    CCU_DumpErrorStack(st);
    code = CNTXT2_NO_MEMORY;
  } else if (index >= CNTXT2_MAX_ID) {
    // Ids are 16-bit: index 32766 gives the last id, 32767, while index 32767 would need 32768.
    // The slot just taken is given back.
    void *value = nullptr;
    COLL_DeleteEntry(gCNTXT2_Table, index, &value, st);
    code = CNTXT2_ID_LIMIT;
  }
  // On failure the record and its name are released, *handle is not written, and userData remains
  // the caller's to free.
  if (code != CNTXT2_OK) {
    STR_Deconstruct(&h->name, st);
    MMFLAT_Free(h, MM_AT(st));
    return code;
  }
  h->kind = kind;
  h->parent = parent;
  h->id = (int16_t)(index + 1);
  h->userData = userData;
  *handle = h;
  return CNTXT2_OK;
}

int32_t CNTXT2_Get(int32_t id, CNTXT2_Handle **handle) {
  // Id 1 is slot 0, so the highest id that can be looked up equals the table's count. Any id is
  // accepted before CNTXT2_Init and after CNTXT2_Exit too, and gives not found.
  if (gCNTXT2_Table == nullptr || id <= 0 || id > gCNTXT2_Table->count) return CNTXT2_NOT_FOUND;
  CNTXT2_Handle *h = inSlot(id - 1);
  if (h == nullptr) return CNTXT2_NOT_FOUND;
  *handle = h;
  return CNTXT2_OK;
}

int32_t CNTXT2_Free(CNTXT2_Handle *handle) { return freeRecord(handle); }

int32_t CNTXT2_Traverse(void) {
  if (gCNTXT2_Table != nullptr) visit(CNTXT2_KIND_CONNECTION, nullptr);
  return CNTXT2_OK;
}
