/*
 * Keeps runtime objects as a tree of typed nodes. Each node has a table of child records that are
 * reused: creating a node takes the parent's lowest free record, and freeing it clears the record
 * for the next one. Freeing works through the whole subtree and runs the callbacks registered per
 * type in a list that hangs on the root, so the root is made first and released last. The walks go
 * over the same tables without locks, while creating, freeing, counting and fetching by slot work
 * under the parent's lock when it has one.
 */
#include "runtime/cntxtlib.h"

#include <string.h>

#include "runtime/mmflat.h"

// Indexed by context type, so a new type needs its entry at the matching index. A root (type 1)
// starts with 5 child slots and goes to 10 when they are full; a type 24 node has 0, so it starts
// with none and gets its first slot when its first child is created.
const int32_t gGrowth_Size[CNTXT_TYPE_COUNT] = {
    1, 5, 10, 15, 0, 10, 1, 5, 1, 1,  // 0-9
    5, 1, 1,  5,  5, 1,  1, 1, 1, 0,  // 10-19
    0, 0, 0,  0,  0, 8,  8, 1, 8, 0,  // 20-29
    0, 0, 0,  0,  0, 1,  1, 1, 1, 1,  // 30-39
    1, 0, 0,  0,  0, 0,  0, 0,        // 40-47
};

namespace {

// A node's lock, null when it has none (CS_Guard then holds nothing).
CS_CriticalSection *lockOf(CNTXT_Handle *n) { return n->hasLock ? &n->lock : nullptr; }

// A node whose free is under way still counts as live, because its record is not up for reuse
// until clearRecord has run.
bool live(const CNTXT_Handle *n) {
  return n->state == CNTXT_STATE_INUSE || n->state == CNTXT_STATE_FREEING;
}

// Works for free records too, since clearRecord keeps the parent link; only a root has a null
// parent.
CNTXT_Handle *rootOf(CNTXT_Handle *n) {
  while (n->parent != nullptr) n = n->parent;
  return n;
}

// Type and kind must both match exactly. CNTXT_InstallCallBack updates an existing record instead
// of adding a second one for the same pair.
CNTXT_CallBackRec *findCallBack(CNTXT_Handle *root, int32_t type, int32_t kind) {
  for (CNTXT_CallBackRec *cb = (CNTXT_CallBackRec *)root->userData; cb != nullptr; cb = cb->next)
    if (cb->type == type && cb->kind == kind) return cb;
  return nullptr;
}

// A free slot record of `parent` at index `slot`.
void clearRecord(CNTXT_Handle *r, CNTXT_Handle *parent, int32_t slot) {
  // The wipe also drops hasLock and the children pointer, so a node's lock and slot array must be
  // released before its record is cleared.
  memset(r, 0, sizeof *r);
  r->parent = parent;
  r->slot = slot;
  r->state = CNTXT_STATE_FREE;
}

// Gives `node` a slot array of n fresh free records; 1 on memory shortage
// (the node then has no slots).
int32_t makeSlots(CNTXT_Handle *node, int32_t n, ERRLIB_ErrorStack *stack) {
  // Set to empty before anything can fail, so an early return leaves no stale table behind.
  node->children = nullptr;
  node->capacity = 0;
  node->firstFree = 0;
  if (n <= 0) return 0;
  CNTXT_Handle **slots =
      (CNTXT_Handle **)MMFLAT_NewClear((int32_t)sizeof(CNTXT_Handle *) * n, MM_AT(stack));
  if (slots == nullptr) return 1;
  for (int32_t i = 0; i < n; i++) {
    slots[i] = (CNTXT_Handle *)MMFLAT_New((int32_t)sizeof(CNTXT_Handle), MM_AT(stack));
    if (slots[i] == nullptr) {
      for (int32_t k = 0; k < i; k++) MMFLAT_Free(slots[k], MM_AT(stack));
      MMFLAT_Free(slots, MM_AT(stack));
      return 1;
    }
    clearRecord(slots[i], node, i);
  }
  node->children = slots;
  node->capacity = n;
  return 0;
}

// Adds the parent type's growth value of free slots; unchanged on failure.
int32_t growSlots(CNTXT_Handle *node, ERRLIB_ErrorStack *stack) {
  int32_t step = gGrowth_Size[node->type];
  if (step < 0) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_GROWTH, "CNTXT_Grow");
  if (step == 0) step = 1;
  // Computed in 64 bits because the allocation size is an int32_t: with 8-byte pointers the table
  // can reach 268435455 slots, which is 2147483640 bytes.
  const int64_t newCap = (int64_t)node->capacity + step;
  if (newCap * (int64_t)sizeof(CNTXT_Handle *) > INT32_MAX)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_GROWTH, "CNTXT_Grow");
  CNTXT_Handle **slots = (CNTXT_Handle **)MMFLAT_NewClear(
      (int32_t)(newCap * (int64_t)sizeof(CNTXT_Handle *)), MM_AT(stack));
  if (slots == nullptr) return 1;
  // Only the added records are allocated; the old ones are carried over below. Nothing in the node
  // changes until all of them exist, so a shortage just drops the new part.
  for (int32_t i = node->capacity; i < (int32_t)newCap; i++) {
    slots[i] = (CNTXT_Handle *)MMFLAT_New((int32_t)sizeof(CNTXT_Handle), MM_AT(stack));
    if (slots[i] == nullptr) {
      for (int32_t k = node->capacity; k < i; k++) MMFLAT_Free(slots[k], MM_AT(stack));
      MMFLAT_Free(slots, MM_AT(stack));
      return 1;
    }
    clearRecord(slots[i], node, i);
  }
  // Copies pointers, not records, so node pointers held elsewhere stay valid when the table grows.
  if (node->capacity > 0) memcpy(slots, node->children, sizeof(CNTXT_Handle *) * node->capacity);
  MMFLAT_Free(node->children, MM_AT(stack));
  // CNTXT_New calls this only when no slot is free, so the first added slot is the lowest free
  // one: a full root with 5 slots gets slots 5 to 9 and firstFree 5.
  node->firstFree = node->capacity;
  node->children = slots;
  node->capacity = (int32_t)newCap;
  return 0;
}

// Returns capacity when no slot is free from `from` on, which is the value that makes the next
// CNTXT_New grow the table.
int32_t nextFree(const CNTXT_Handle *node, int32_t from) {
  int32_t i = from;
  while (i < node->capacity && node->children[i]->state != CNTXT_STATE_FREE) i++;
  return i;
}

// Frees `node` and its subtree. `parentHeld`: the parent's lock is already
// held by this thread (the node is freed within its parent's free). A slot's
// state belongs to its parent's table and changes under the parent's lock:
// the parent's lock is taken before the node's own for the mark "freeing"
// and left at once. The node's own lock is held while its children are
// freed, then destroyed; the parent's lock is taken again only after that,
// so locks nest parent before child.
int32_t freeNode(CNTXT_Handle *node, int32_t force, bool parentHeld, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_Free";
  CNTXT_Handle *const owner = node->parent;
  // With a null lock the guard holds nothing. That covers a root, a parent without a lock and a
  // parent whose lock the recursion already holds.
  CS_Guard mark(parentHeld || owner == nullptr ? nullptr : lockOf(owner));
  CS_Guard held(lockOf(node));
  if (!live(node)) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_FREESLOT, in);
  // Without force, one live child refuses the whole free, and at this point nothing has been
  // changed yet.
  if (!force) {
    for (int32_t i = 0; i < node->capacity; i++)
      if (live(node->children[i])) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_INUSE, in);
  }
  // Set before the parent's lock is left, so a count made under that lock afterwards no longer
  // includes this node, although its slot is not free yet.
  node->state = CNTXT_STATE_FREEING;
  mark.unlock();
  int32_t result = 0;
  // The callback runs before the children go, so it still finds the subtree and the user data
  // pointer in place. Its error is kept in result but does not stop the free.
  CNTXT_CallBackRec *cb = findCallBack(rootOf(node), node->type, CNTXT_CB_FREE);
  if (cb != nullptr && cb->function != nullptr) {
    int32_t out = 0;
    result = cb->function(node, CNTXT_CB_FREE, cb->data, &out, stack);
  }
  // Children go from the highest slot down, each with force, and a failure in one does not spare
  // the others. Their records are released only after this loop, since each child clears its own
  // record and updates this node's firstFree.
  for (int32_t i = node->capacity - 1; i >= 0; i--) {
    CNTXT_Handle *child = node->children[i];
    if (live(child) && freeNode(child, 1, true, stack) != 0) result = 1;
  }
  for (int32_t i = 0; i < node->capacity; i++) MMFLAT_Free(node->children[i], MM_AT(stack));
  MMFLAT_Free(node->children, MM_AT(stack));
  node->children = nullptr;
  node->capacity = 0;
  node->firstFree = 0;
  if (node->hasLock) {
    // The lock has to be left before it is destroyed. Clearing hasLock then matters for a root,
    // which stays in use after this function and must not offer a destroyed lock.
    held.unlock();
    if (CS_Delete(&node->lock, stack) != 0) result = 1;
    node->hasLock = 0;
  }

  CNTXT_Handle *parent = node->parent;
  if (parent == nullptr) {
    node->state = CNTXT_STATE_INUSE;  // a root stays usable until CNTXT_Exit
    return result;
  }
  // Taken again because the slot goes back into the parent's table here; in a recursive free the
  // caller still holds it.
  CS_Guard parentLock(parentHeld ? nullptr : lockOf(parent));
  const int32_t slot = node->slot;
  // The record stays allocated as a free slot of the parent, so an old pointer to it may later
  // denote a different node. The user data pointer is dropped, not freed: releasing the object is
  // up to the free callback or the caller.
  clearRecord(node, parent, slot);
  // Keeps firstFree at the lowest free slot: with slots 0 to 4 in use it is 5, freeing slot 2 sets
  // it to 2, and the next node goes there.
  if (slot < parent->firstFree) parent->firstFree = slot;
  return result;
}

}  // namespace

// A wantLock other than 1 gives a root without a lock. The root's user data stays null, which is
// the empty callback list.
int32_t CNTXT_Init(CNTXT_Handle **root, int32_t wantLock, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_Init";
  if (root == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  *root = nullptr;
  CNTXT_Handle *r = (CNTXT_Handle *)MMFLAT_New((int32_t)sizeof(CNTXT_Handle), MM_AT(stack));
  if (r == nullptr) return 1;
  clearRecord(r, nullptr, 0);
  r->type = CNTXT_TYPE_ROOT;
  if (makeSlots(r, gGrowth_Size[CNTXT_TYPE_ROOT], stack) != 0) {
    MMFLAT_Free(r, MM_AT(stack));
    return 1;
  }
  if (wantLock == 1) {
    if (CS_Init(&r->lock, stack) != 0) {
      for (int32_t i = 0; i < r->capacity; i++) MMFLAT_Free(r->children[i], MM_AT(stack));
      MMFLAT_Free(r->children, MM_AT(stack));
      MMFLAT_Free(r, MM_AT(stack));
      return 1;
    }
    r->hasLock = 1;
  }
  r->state = CNTXT_STATE_INUSE;
  *root = r;
  return 0;
}

// A non-zero result does not have to mean that the root survived: once the checks are passed, the
// tree is released even if a callback or a lock reports an error.
int32_t CNTXT_Exit(CNTXT_Handle *root, int32_t force, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_Exit";
  if (root == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  if (root->parent != nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_GROWTH, in);
  if (!force) {
    for (int32_t i = 0; i < root->capacity; i++)
      if (live(root->children[i])) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_INUSE, in);
  }
  int32_t result = freeNode(root, 1, false, stack);
  // The list is released after the nodes because freeNode looks up their free callbacks in it.
  CNTXT_CallBackRec *cb = (CNTXT_CallBackRec *)root->userData;
  while (cb != nullptr) {
    CNTXT_CallBackRec *next = cb->next;
    MMFLAT_Free(cb, MM_AT(stack));
    cb = next;
  }
  MMFLAT_Free(root, MM_AT(stack));
  return result;
}

// Puts the node into the parent's lowest free slot and grows the table when there is none. The
// user data pointer is only stored. Both node and slot may be null when the caller does not need
// them; after a failure *node is null and *slot is unchanged.
int32_t CNTXT_New(CNTXT_Handle *parent, int32_t type, void *userData, int32_t wantLock,
                  CNTXT_Handle **node, int32_t *slot, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_New";
  if (node != nullptr) *node = nullptr;
  if (parent == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  if (type < 0 || type >= CNTXT_TYPE_COUNT)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_GROWTH, in);
  if (!live(parent)) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_FREESLOT, in);
  CS_Guard held(lockOf(parent));
  int32_t result = 0;
  CNTXT_Handle *n = nullptr;
  if (parent->firstFree >= parent->capacity && growSlots(parent, stack) != 0) {
    result = 1;
  } else {
    n = parent->children[parent->firstFree];
    // The type is set while the record is still marked free; the state changes only once the slots
    // and the lock exist.
    n->type = type;
    if (makeSlots(n, gGrowth_Size[type], stack) != 0) {
      result = 1;
    } else if (wantLock == 1 && CS_Init(&n->lock, stack) != 0) {
      for (int32_t i = 0; i < n->capacity; i++) MMFLAT_Free(n->children[i], MM_AT(stack));
      MMFLAT_Free(n->children, MM_AT(stack));
      result = 1;
    }
    if (result != 0) {
      // firstFree has not moved, so this cleared record is the one the next CNTXT_New tries.
      clearRecord(n, parent, n->slot);
      n = nullptr;
    } else {
      n->hasLock = wantLock == 1 ? 1 : 0;
      n->userData = userData;
      n->state = CNTXT_STATE_INUSE;
      // All slots below this one are taken, so the search starts after it: with 0, 1 and 3 in use
      // and 2 just filled, firstFree becomes 4.
      parent->firstFree = nextFree(parent, n->slot + 1);
    }
  }
  held.unlock();
  if (result != 0 || n == nullptr) return 1;
  if (node != nullptr) *node = n;
  if (slot != nullptr) *slot = n->slot;
  return 0;
}

int32_t CNTXT_Free(CNTXT_Handle *node, int32_t force, ERRLIB_ErrorStack *stack) {
  if (node == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, __func__);
  // Whether the node is live is asked under its parent's lock (freeNode).
  return freeNode(node, force, false, stack);
}

// For a root this succeeds and gives a null parent.
int32_t CNTXT_GetParent(CNTXT_Handle *node, CNTXT_Handle **parent, ERRLIB_ErrorStack *stack) {
  if (node == nullptr || parent == nullptr)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, __func__);
  *parent = node->parent;
  return 0;
}

int32_t CNTXT_GetRoot(CNTXT_Handle **root, CNTXT_Handle *node, ERRLIB_ErrorStack *stack) {
  if (node == nullptr || root == nullptr)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, __func__);
  *root = rootOf(node);
  return 0;
}

// The type must equal the node's own, which catches a slot reused for another type; CNTXT_TYPE_ANY
// gets no special treatment here. A node that is being freed is still returned.
int32_t CNTXT_GetContext(CNTXT_Handle *parent, int32_t type, int32_t slot, CNTXT_Handle **node,
                         ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_GetContext";
  if (parent == nullptr || node == nullptr)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  *node = nullptr;
  CS_Guard held(lockOf(parent));
  int32_t id = 0;
  if (slot < 0 || slot >= parent->capacity) {
    id = CNTXT_ERR_GROWTH;
  } else {
    CNTXT_Handle *c = parent->children[slot];
    if (c->state == CNTXT_STATE_FREE)
      id = CNTXT_ERR_FREESLOT;
    else if (c->type != type)
      id = CNTXT_ERR_TYPE;
    else
      *node = c;
  }
  // Only the error id is settled under the lock; the push happens after it is left.
  held.unlock();
  return id != 0 ? ERRLIB_PUSH(stack, MOD_CNTXT, id, in) : 0;
}

int32_t CNTXT_GetContextType(CNTXT_Handle *node, int32_t *type, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_GetContextType";
  if (node == nullptr || type == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  // A cleared record has type 0, so without this test it would pass for a node of that type.
  if (node->state == CNTXT_STATE_FREE) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_FREESLOT, in);
  *type = node->type;
  return 0;
}

int32_t CNTXT_GetContextInstance(CNTXT_Handle *node, int32_t *slot, ERRLIB_ErrorStack *stack) {
  if (node == nullptr || slot == nullptr)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, __func__);
  *slot = node->slot;
  return 0;
}

// For a root this gives the head of the callback list, not an object of the caller's.
int32_t CNTXT_GetUserData(CNTXT_Handle *node, void **userData, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_GetUserData";
  if (node == nullptr || userData == nullptr)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  if (node->state == CNTXT_STATE_FREE) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_FREESLOT, in);
  *userData = node->userData;
  return 0;
}

namespace {

// Looks at direct children only. Nodes being freed are left out, although the lookups still find
// them. `type` is ignored when `all` is set.
int32_t countChildren(CNTXT_Handle *parent, bool all, int32_t type, int32_t *count, const char *in,
                      ERRLIB_ErrorStack *stack) {
  if (parent == nullptr || count == nullptr)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  CS_Guard held(lockOf(parent));
  int32_t n = 0;
  for (int32_t i = 0; i < parent->capacity; i++) {
    const CNTXT_Handle *c = parent->children[i];
    if (c->state == CNTXT_STATE_INUSE && (all || c->type == type)) n++;
  }
  *count = n;
  return 0;
}

}  // namespace

int32_t CNTXT_CountInstances(CNTXT_Handle *parent, int32_t type, int32_t *count,
                             ERRLIB_ErrorStack *stack) {
  return countChildren(parent, false, type, count, "CNTXT_CountInstances", stack);
}

int32_t CNTXT_CountAllInstances(CNTXT_Handle *parent, int32_t *count, ERRLIB_ErrorStack *stack) {
  return countChildren(parent, true, 0, count, "CNTXT_CountAllInstances", stack);
}

// Finds the matching child in the lowest slot; CNTXT_GetNextCntxtType goes on from there. When
// there is none, *node is null but *userData keeps its old value.
int32_t CNTXT_LookForChildCntxtType(CNTXT_Handle *parent, int32_t type, CNTXT_Handle **node,
                                    void **userData, ERRLIB_ErrorStack *stack) {
  static const char from[] = "CNTXT_LookForChildCntxtType";
  if (node != nullptr) *node = nullptr;
  if (parent == nullptr) return ERRLIB_PUSH_FROM(stack, MOD_CNTXT, CNTXT_ERR_NULL, from);
  for (int32_t i = 0; i < parent->capacity; i++) {
    CNTXT_Handle *c = parent->children[i];
    if (live(c) && c->type == type) {
      if (node != nullptr) *node = c;
      if (userData != nullptr) *userData = c->userData;
      return 0;
    }
  }
  return ERRLIB_PUSH_FROM(stack, MOD_CNTXT, CNTXT_ERR_NOTFOUND, from);
}

// Uses *node as a cursor over siblings of the same type. The end is reported as an error with
// *node null, so a loop has to expect it. With types 25, 26 and 25 in slots 0 to 2, starting at
// slot 0 gives slot 2 and then the end.
int32_t CNTXT_GetNextCntxtType(CNTXT_Handle **node, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_GetNextCntxtType";
  if (node == nullptr || *node == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  CNTXT_Handle *n = *node;
  CNTXT_Handle *parent = n->parent;
  if (parent != nullptr) {
    // Slot and type come from the current node, so it must not be freed before this step: clearing
    // it would turn the wanted type into 0.
    for (int32_t i = n->slot + 1; i < parent->capacity; i++) {
      CNTXT_Handle *c = parent->children[i];
      if (live(c) && c->type == n->type) {
        *node = c;
        return 0;
      }
    }
  }
  *node = nullptr;
  return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NOTFOUND, in);
}

// Accepts only a root. Installing again for the same type and kind replaces function and data in
// place, and a null function switches the callback off, since freeNode and visit both test for it.
// The record lives until CNTXT_Exit.
int32_t CNTXT_InstallCallBack(CNTXT_Handle *root, int32_t type, int32_t kind,
                              CNTXT_CallBack function, void *data, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_InstallCallBack";
  if (root == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  if (root->parent != nullptr || kind < 0)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_GROWTH, in);
  CS_Guard held(lockOf(root));
  int32_t result = 0;
  CNTXT_CallBackRec *cb = findCallBack(root, type, kind);
  if (cb == nullptr) {
    cb = (CNTXT_CallBackRec *)MMFLAT_New((int32_t)sizeof(CNTXT_CallBackRec), MM_AT(stack));
    if (cb == nullptr) {
      result = 1;
    } else {
      cb->type = type;
      cb->kind = kind;
      cb->root = root;
      cb->next = (CNTXT_CallBackRec *)root->userData;
      root->userData = cb;
    }
  }
  if (cb != nullptr) {
    cb->function = function;
    cb->data = data;
  }
  return result;
}

namespace {

// What the steps of one walk share: the type filter, the match function with its data, the root
// for looking up registered callbacks, and the node that matched.
struct Walk {
  int32_t type;
  CNTXT_CallBack match;
  void *data;
  CNTXT_Handle *root;
  CNTXT_Handle *found;
  ERRLIB_ErrorStack *stack;
};

// Tests one node. Returns 1 when the test returned non-zero (the walk ends
// with 1), 2 when the node matched (the walk ends with 0), else 0.
int visit(Walk &w, CNTXT_Handle *n) {
  if (w.type != CNTXT_TYPE_ANY && n->type != w.type) return 0;
  int32_t matched = 0;
  int32_t rc;
  if (w.match != nullptr) {
    rc = w.match(n, CNTXT_CB_MATCH, w.data, &matched, w.stack);
  } else {
    // Without a match function, the callback registered for the node's own type decides, so a walk
    // over CNTXT_TYPE_ANY can use a different one for each type. Nodes of a type without one do
    // not match.
    CNTXT_CallBackRec *cb = findCallBack(w.root, n->type, CNTXT_CB_MATCH);
    if (cb == nullptr || cb->function == nullptr) return 0;
    rc = cb->function(n, CNTXT_CB_MATCH, cb->data, &matched, w.stack);
  }
  if (rc != 0) return 1;
  // Only the value 1 is a match; with another non-zero value the walk goes on.
  if (matched == 1) {
    w.found = n;
    return 2;
  }
  return 0;
}

// Does not test n itself. Codes 1 and 2 pass up unchanged through the recursion and so end the
// walk at every level. For a child A with a child B of its own, childFirst tests A and then B,
// otherwise B and then A.
int walkSubtree(Walk &w, CNTXT_Handle *n, bool childFirst) {
  for (int32_t i = 0; i < n->capacity; i++) {
    CNTXT_Handle *c = n->children[i];
    if (!live(c)) continue;
    int r;
    if (childFirst && (r = visit(w, c)) != 0) return r;
    if ((r = walkSubtree(w, c, childFirst)) != 0) return r;
    if (!childFirst && (r = visit(w, c)) != 0) return r;
  }
  return 0;
}

// Climbs first and tests on the way back. Called with a grandchild of the root, it tests the root,
// then the child, then the grandchild.
int walkRootDown(Walk &w, CNTXT_Handle *n) {
  if (n == nullptr) return 0;
  int r = walkRootDown(w, n->parent);
  return r != 0 ? r : visit(w, n);
}

}  // namespace

// Finding nothing is a success with *found null, so callers must look at *found as well as the
// result. A null start, an unknown mode or a match function that returns non-zero gives a non-zero
// result.
int32_t CNTXT_Traverse(CNTXT_Handle *start, int32_t type, int32_t mode, CNTXT_CallBack match,
                       void *matchData, CNTXT_Handle **found, ERRLIB_ErrorStack *stack) {
  static const char in[] = "CNTXT_Traverse";
  if (found != nullptr) *found = nullptr;
  if (start == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, in);
  if (mode < 0 || mode > CNTXT_WALK_PARENT_UP)
    return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_WALKMODE, in);
  Walk w{type, match, matchData, rootOf(start), nullptr, stack};
  int r = 0;
  switch (mode) {
    case CNTXT_WALK_SELF: r = visit(w, start); break;
    case CNTXT_WALK_CHILDREN:
      for (int32_t i = 0; i < start->capacity && r == 0; i++)
        if (live(start->children[i])) r = visit(w, start->children[i]);
      break;
    case CNTXT_WALK_SUBTREE_FIRST: r = walkSubtree(w, start, false); break;
    case CNTXT_WALK_CHILD_FIRST: r = walkSubtree(w, start, true); break;
    case CNTXT_WALK_PARENT:
      if (start->parent != nullptr) r = visit(w, start->parent);
      break;
    case CNTXT_WALK_ROOT_DOWN: r = walkRootDown(w, start->parent); break;
    case CNTXT_WALK_PARENT_UP:
      for (CNTXT_Handle *p = start->parent; p != nullptr && r == 0; p = p->parent) r = visit(w, p);
      break;
  }
  if (r == 1) return 1;
  if (found != nullptr) *found = w.found;
  return 0;
}

// Always returns 0, so neither a mismatch nor null data ends a walk early. The flag it writes is 0
// or 1, as visit expects.
int32_t CNTXT_CmpCntxtType(CNTXT_Handle *node, int32_t, void *data, int32_t *matched,
                           ERRLIB_ErrorStack *) {
  if (matched != nullptr)
    *matched = node != nullptr && data != nullptr && node->type == *(const int32_t *)data;
  return 0;
}

// Unlike CNTXT_Traverse, this turns "nothing found" into an error. The walk gets CNTXT_TYPE_ANY
// and leaves the type test to CNTXT_CmpCntxtType; with the type as filter and no match function,
// registered callbacks would decide instead. If the walk itself fails, *found is not written.
int32_t CNTXT_LookForCntxtType(CNTXT_Handle *start, int32_t type, int32_t mode,
                               CNTXT_Handle **found, ERRLIB_ErrorStack *stack) {
  CNTXT_Handle *n = nullptr;
  if (CNTXT_Traverse(start, CNTXT_TYPE_ANY, mode, CNTXT_CmpCntxtType, &type, &n, stack) != 0)
    return 1;
  if (found != nullptr) *found = n;
  if (n == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NOTFOUND, "CNTXT_Traverse");
  return 0;
}

// The lock stays held after the return, so each successful call needs a CNTXT_Unlock on the same
// node, made before the node is freed.
int32_t CNTXT_Lock(CNTXT_Handle *node, ERRLIB_ErrorStack *stack) {
  if (node == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, __func__);
  if (node->hasLock) CS_Guard::enter(&node->lock);
  return 0;
}

int32_t CNTXT_Unlock(CNTXT_Handle *node, ERRLIB_ErrorStack *stack) {
  if (node == nullptr) return ERRLIB_PUSH(stack, MOD_CNTXT, CNTXT_ERR_NULL, __func__);
  if (node->hasLock) CS_Guard::leave(&node->lock);
  return 0;
}
