/*
 * Creates a buffer manager as a node in the context tree and hands out buffers, each made of a
 * record and a separate data block. A manager goes from created to started to stopped, and buffers
 * can be allocated, resized and freed only while it is started. The count of outstanding buffers
 * ties the two together: destroying the manager is refused until the count is back to zero, so
 * buffers have to be given back before the stop.
 */
#include "runtime/bufmgr.h"

#include "runtime/mmflat.h"

namespace {

// Whether the manager is started (under its lock); pushes the state error
// when it is not.
int32_t checkStarted(BUFMGR_Handle *m, const char *in, ERRLIB_ErrorStack *stack) {
  if (m->state != BUFMGR_STATE_STARTED) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_STATE, in);
  return 0;
}

}  // namespace

// Acquires the record, the collection, the context node and the lock in that order. Each failure
// path releases what was already acquired, newest first, so a step added here needs its release in
// the later paths too. Past the null check, *manager stays null unless every step succeeds.
int32_t BUFMGR_Create(CNTXT_Handle *parent, BUFMGR_Handle **manager, ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Create";
  if (parent == nullptr || manager == nullptr)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  *manager = nullptr;
  BUFMGR_Handle *m = (BUFMGR_Handle *)MMFLAT_NewClear((int32_t)sizeof(BUFMGR_Handle), MM_AT(stack));
  if (m == nullptr) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_MEMORY, in);
  if (COLL_Alloc(&m->coll, COLL_KIND_SLOT, COLL_Param{5, 5}, stack) != 0) {
    MMFLAT_Free(m, MM_AT(stack));
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_COLL, in);
  }
  if (CNTXT_New(parent, CNTXT_TYPE_BUFMGR, m, 0, &m->context, &m->slot, stack) != 0) {
    COLL_Free(m->coll, stack);
    MMFLAT_Free(m, MM_AT(stack));
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_CONTEXT, in);
  }
  if (CS_Init(&m->lock, stack) != 0) {
    CNTXT_Free(m->context, 1, stack);
    COLL_Free(m->coll, stack);
    MMFLAT_Free(m, MM_AT(stack));
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_LOCK, in);
  }
  m->state = BUFMGR_STATE_CREATED;
  m->outstanding = 0;
  *manager = m;
  return 0;
}

// A manager starts once: a stopped one is refused too, so there is no restart.
int32_t BUFMGR_Start(BUFMGR_Handle *manager, ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Start";
  if (manager == nullptr) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  if (manager->state != BUFMGR_STATE_CREATED)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_STATE, in);
  manager->state = BUFMGR_STATE_STARTED;
  return 0;
}

int32_t BUFMGR_Stop(BUFMGR_Handle *manager, ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Stop";
  if (manager == nullptr) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  if (manager->state != BUFMGR_STATE_STARTED)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_STATE, in);
  manager->state = BUFMGR_STATE_STOPPED;
  return 0;
}

int32_t BUFMGR_Destroy(BUFMGR_Handle *manager, ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Destroy";
  if (manager == nullptr) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  if (manager->outstanding != 0) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_OUTSTANDING, in);
  // A manager that was never started may be destroyed directly; a started one must be stopped
  // first.
  if (manager->state != BUFMGR_STATE_CREATED && manager->state != BUFMGR_STATE_STOPPED)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_STATE, in);
  // From here on a failure no longer ends the teardown: the remaining steps still run, and result
  // keeps the last error pushed. The record goes last because the earlier steps read coll, context
  // and lock from it.
  int32_t result = 0;
  if (COLL_Free(manager->coll, stack) != 0)
    result = ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_COLL, in);
  if (CNTXT_Free(manager->context, 1, stack) != 0)
    result = ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_CONTEXT, in);
  if (CS_Delete(&manager->lock, stack) != 0)
    result = ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_LOCK, in);
  MMFLAT_Free(manager, MM_AT(stack));
  return result;
}

int32_t BUFMGR_Buf_Alloc(BUFMGR_Handle *manager, BUFMGR_Buf **buf, int32_t size,
                         ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Buf_Alloc";
  if (manager == nullptr || buf == nullptr)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  if (size <= 0) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_SIZE, in);
  CS_Guard hold(&manager->lock);
  if (checkStarted(manager, in, stack) != 0) return 1;
  BUFMGR_Buf *b = (BUFMGR_Buf *)MMFLAT_New((int32_t)sizeof(BUFMGR_Buf), MM_AT(stack));
  // The data block is tried only once the record exists, so the one null test below covers a
  // shortage in either request.
  uint8_t *data = b == nullptr ? nullptr : (uint8_t *)MMFLAT_New(size, MM_AT(stack));
  if (data == nullptr) {
    MMFLAT_Free(b, MM_AT(stack));
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_MEMORY, in);
  }
  b->manager = manager;
  b->data = data;
  b->size = size;
  b->headerOffset = 0;
  // A new buffer counts as all payload: for size 100, length is 100 and headerOffset 0. A caller
  // that wants room for headers sets both itself.
  b->length = size;
  b->next = nullptr;
  manager->outstanding++;
  *buf = b;
  return 0;
}

int32_t BUFMGR_Buf_Resize(BUFMGR_Buf *buf, int32_t size, ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Buf_Resize";
  if (buf == nullptr || buf->manager == nullptr)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  if (size <= 0) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_SIZE, in);
  BUFMGR_Handle *m = buf->manager;
  CS_Guard hold(&m->lock);
  if (checkStarted(m, in, stack) != 0) return 1;
  // The block may move, so pointers into the old data must be taken again from buf->data. On a
  // shortage the record's data and size are not changed.
  uint8_t *data = (uint8_t *)MMFLAT_Resize(buf->data, size, MM_AT(stack));
  if (data == nullptr) return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_MEMORY, in);
  buf->data = data;
  buf->size = size;
  return 0;
}

int32_t BUFMGR_Buf_Free(BUFMGR_Buf *buf, ERRLIB_ErrorStack *stack) {
  static const char in[] = "BUFMGR_Buf_Free";
  if (buf == nullptr || buf->manager == nullptr)
    return ERRLIB_PUSH(stack, MOD_BUFMGR, BUFMGR_ERR_NULL, in);
  // Read out first because buf is gone by the time the count is lowered and the guard leaves the
  // lock.
  BUFMGR_Handle *m = buf->manager;
  CS_Guard hold(&m->lock);
  if (checkStarted(m, in, stack) != 0) return 1;
  MMFLAT_Free(buf->data, MM_AT(stack));
  MMFLAT_Free(buf, MM_AT(stack));
  m->outstanding--;
  return 0;
}
