/*
 * Runs security contexts over mechanisms that are built in or loaded from shared libraries. A
 * factory owns a copy of the mechanism map and a tree node whose children carry the loaded
 * mechanism objects. VGSS_Create looks up a row, reuses or loads its provider's object and makes a
 * context, which the establish calls then move from new to established or failed. Later calls go
 * through the mechanism's function slots, with a fallback for a slot that is null. Contexts only
 * borrow the mechanism object, so they have to be destroyed before their factory.
 */
#include "client/vgss.h"

#include <stdarg.h>
#include <string.h>

#include "client/vgssint.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "runtime/shlblib.h"

namespace {

enum {
  ROUTINE_SHIFT = 16,
  CALLING_SHIFT = 24,
  ROUTINE_LAST_GSS = 18,
  ROUTINE_LAYER_FIRST = 101,
  ROUTINE_LAYER_LAST = 105
};

// The layer's catalogue texts (module 69) follow the status codes: calling
// errors 1..3 and routine errors 1..3 and 6..18 each have a text of their
// own, in code order; routine errors 4 and 5 share the not-established text
// and the layer's own routine errors 101..105 have theirs in code order.
constexpr int32_t kRoutineMessage = VGSS_MSG_BAD_MECH - (int32_t)(VGSS_S_BAD_MECH >> ROUTINE_SHIFT);
// Maps the layer's first code, 101, to VGSS_MSG_LOAD_FAILED, so routine error 103 becomes
// VGSS_MSG_LOAD_FAILED + 2.
constexpr int32_t kLayerMessage = VGSS_MSG_LOAD_FAILED - ROUTINE_LAYER_FIRST;
constexpr int32_t kCallingMessage = VGSS_MSG_PARAM_READ - 1;
// The routine and layer offsets are each derived from one pair of constants and tested here
// against a second pair, so a renumbering that shifts one side against the other stops the build.
static_assert(ROUTINE_LAYER_FIRST == (int32_t)(VGSS_S_LOAD_FAILED >> ROUTINE_SHIFT) &&
                  (int32_t)(VGSS_S_FAILURE >> ROUTINE_SHIFT) + kRoutineMessage ==
                      VGSS_MSG_FAILURE &&
                  (int32_t)(VGSS_S_BAD_TOKEN_VERSION >> ROUTINE_SHIFT) + kLayerMessage ==
                      VGSS_MSG_BAD_TOKEN_VERSION,
              "the catalogue's texts follow the status codes");

// A status that is neither VGSS_S_COMPLETE nor a failure is possible; establish() takes it to mean
// that the exchange goes on.
bool failed(uint32_t status) { return status >= VGSS_FIRST_FAILURE; }

// A slot the mechanism does not fill where the layer has no default.
uint32_t notOffered(int32_t *minor) {
  *minor = 0;
  return VGSS_S_FAILURE;
}

// Guards the calls that need a finished handshake. A null context is answered like an unfinished
// one, so callers may read context->mechanism after VGSS_S_COMPLETE without a test of their own.
uint32_t notEstablished(const VGSS_Context *context, int32_t *minor) {
  if (context != nullptr && context->state == VGSS_STATE_ESTABLISHED) return VGSS_S_COMPLETE;
  *minor = 0;
  return VGSS_S_NO_CONTEXT;
}

// Copies text into a fixed name buffer, cut to its capacity.
void copyName(char (&dest)[VGSS_NAME_SIZE], const char *text) {
  // A null text becomes an empty name, and memcpy is then not called with a null source.
  size_t n = text != nullptr ? strlen(text) : 0;
  if (n > VGSS_NAME_SIZE - 1) n = VGSS_NAME_SIZE - 1;
  if (n > 0) memcpy(dest, text, n);
  dest[n] = '\0';
}

// Copies a row: the three names, kind and init function, and for kind 1 the
// path and entry name. 1 when a copy could not be made (the row is cleared).
int32_t copyRow(VGSS_MechMapEntry *dest, const VGSS_MechMapEntry *src, ERRLIB_ErrorStack *stack) {
  // Clearing comes first because the duplications stop at the first failure: the pointers not
  // reached yet are null when VGSS_FreeRow gets the row.
  memset(dest, 0, sizeof *dest);
  dest->kind = src->kind;
  dest->initFunction = src->initFunction;
  bool ok = VGSS_DupText(&dest->mechanismName, src->mechanismName, stack) &&
            VGSS_DupText(&dest->providerName, src->providerName, stack) &&
            VGSS_DupText(&dest->providerMechName, src->providerMechName, stack);
  if (ok && src->kind == VGSS_KIND_SHARED_LIBRARY) {
    ok = VGSS_DupText(&dest->libraryPath, src->libraryPath, stack) &&
         VGSS_DupText(&dest->entryPoint, src->entryPoint, stack);
  }
  if (!ok) VGSS_FreeRow(dest, stack);
  return ok ? 0 : 1;
}

// Frees just the rows counted in entryCount. After a broken-off VGSSFactory_Create the row that
// failed is not among them, as copyRow has already freed it.
void freeMapCopy(VGSSFactory *factory, ERRLIB_ErrorStack *stack) {
  for (int32_t i = 0; i < factory->entryCount; i++) VGSS_FreeRow(&factory->map[i], stack);
  MMFLAT_Free(factory->map, MM_AT(stack));
  factory->map = nullptr;
  factory->entryCount = 0;
}

// The libraries kept mapped for the process (VGSS_UnloadLibraries), each
// with a reference of its own; more than kKeptLibraries are not kept.
constexpr int32_t kKeptLibraries = 8;
struct KeptLibrary {
  char *path;
  void *handle;
};
// Shared by all factories of the process. The first gKeptCount slots are filled, without gaps.
KeptLibrary gKept[kKeptLibraries];
int32_t gKeptCount = 0;

// Keeps the library of a mechanism that initialised; a failure to keep it
// only means it is mapped again for the next connection.
void keepLibrary(const char *path, ERRLIB_ErrorStack *stack) {
  if (path == nullptr || gKeptCount >= kKeptLibraries) return;
  // Paths are compared exactly, so one library under two spellings takes two slots.
  for (int32_t i = 0; i < gKeptCount; i++)
    if (strcmp(gKept[i].path, path) == 0) return;
  KeptLibrary k{MMFLAT_StrDup(path, MM_AT(stack)), nullptr};
  if (k.path == nullptr) return;
  // This load comes on top of the one in mech->library. When releaseMechanism drops that one, this
  // reference remains until VGSS_UnloadLibraries.
  if (SHLBLoad(path, &k.handle, stack) != 0) {
    MMFLAT_Free(k.path, MM_AT(stack));
    return;
  }
  gKept[gKeptCount++] = k;
}

// De-initialises a mechanism object, unloads its library and frees it.
void releaseMechanism(VGSS_Mechanism *mech, ERRLIB_ErrorStack *stack) {
  if (mech == nullptr) return;
  int32_t minor = 0;
  // DeInit has to run before the unload, because for a shared library its code lies in the mapping
  // that goes away. The record is freed last since it holds both the function pointer and the
  // library handle. The outcome of DeInit is not looked at.
  if (mech->DeInit != nullptr) mech->DeInit(mech, &minor);
  if (mech->library != nullptr) SHLBUnload(&mech->library, stack);
  MMFLAT_Free(mech, MM_AT(stack));
}

// Names match without regard to case, and the first of several equal rows wins. The result points
// into the factory's own map and lives as long as that does.
const VGSS_MechMapEntry *findRow(const VGSSFactory *factory, const char *name) {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < factory->entryCount; i++) {
    const VGSS_MechMapEntry *row = &factory->map[i];
    if (row->mechanismName != nullptr && GLIB_stricmp(row->mechanismName, name) == 0) return row;
  }
  return nullptr;
}

// Makes the provider's mechanism object for a row and adds it under the
// factory's node. VGSS_S_COMPLETE with the node, or the failure status.
uint32_t loadMechanism(VGSSFactory *factory, const VGSS_MechMapEntry *row, CNTXT_Handle **node,
                       int32_t *minor, ERRLIB_ErrorStack *stack) {
  // The record is zeroed so that a slot the init function does not fill stays null, which is what
  // the later tests for a missing operation rely on.
  VGSS_Mechanism *mech =
      (VGSS_Mechanism *)MMFLAT_NewClear((int32_t)sizeof(VGSS_Mechanism), MM_AT(stack));
  if (mech == nullptr) {
    *minor = 0;
    return VGSS_S_NO_MEMORY;
  }
  // The object is named after the provider, not the mechanism, and CNTXTCallBack_CheckType
  // searches by that name. Two rows, A and B, that both name provider P therefore share one
  // object: the first VGSS_Create for A loads P, and a later one for B finds its node.
  copyName(mech->name, row->providerName);
  uint32_t status;
  if (row->kind == VGSS_KIND_SHARED_LIBRARY) {
    void *entry = nullptr;
    // Either step may fail. After a failed entry point lookup the library is already loaded and
    // must be given back, hence the test of the handle.
    if (SHLBLoad(row->libraryPath, &mech->library, stack) != 0 ||
        SHLBGetEntryPoint(&mech->library, row->entryPoint, &entry, stack) != 0) {
      if (mech->library != nullptr) SHLBUnload(&mech->library, stack);
      MMFLAT_Free(mech, MM_AT(stack));
      *minor = 0;
      return VGSS_S_LOAD_FAILED;
    }
    mech->Init = (VGSS_InitFn)entry;
    status = mech->Init(mech, minor);
  } else if (row->kind == VGSS_KIND_BUILT_IN && row->initFunction != nullptr) {
    mech->Init = row->initFunction;
    status = mech->Init(mech, minor);
  } else {
    *minor = 0;
    status = VGSS_S_BAD_MECH;
  }
  // Anything but VGSS_S_COMPLETE counts as a failed init, even a status that failed() would let
  // pass. DeInit is not called, because the mechanism never came up.
  if (status != VGSS_S_COMPLETE) {
    // A failed init leaves nothing behind: no record, no loaded library.
    if (mech->library != nullptr) SHLBUnload(&mech->library, stack);
    MMFLAT_Free(mech, MM_AT(stack));
    return status;
  }
  int32_t slot = 0;
  // From here the node carries the object, and VGSSFactory_Destroy finds it by walking the tree.
  // Without a node nobody could release it, so it is taken down at once, this time with DeInit
  // because Init succeeded.
  if (CNTXT_New(factory->node, CNTXT_TYPE_SECMECH, mech, 0, node, &slot, stack) != 0) {
    releaseMechanism(mech, stack);
    *minor = 0;
    return VGSS_S_NO_MEMORY;
  }
  if (mech->library != nullptr) keepLibrary(row->libraryPath, stack);
  return VGSS_S_COMPLETE;
}

// A module-69 catalogue text, formatted with argCount int arguments (the one
// text that takes one is the failure text with the minor status).
void catalogueText(MSGMGR_Handle *messages, int32_t language, int32_t message, char *buffer,
                   int32_t *capacity, ERRLIB_ErrorStack *stack, int argCount, ...) {
  // The message manager takes its arguments as a va_list pointer, and null stands for none.
  // argCount is only compared with zero and is not passed on, so the arguments given must fit the
  // text.
  va_list args;
  va_start(args, argCount);
  MSGMGR_Message_Get(messages, MOD_VGSS, message, language, buffer, capacity, stack,
                     argCount > 0 ? &args : nullptr);
  va_end(args);
}

int32_t statusMessage(uint32_t status) {
  // Splits the status into its two error fields. For 0x80000 the routine error is 8 and the
  // calling error 0, so the text number is 8 + kRoutineMessage. A status with routine error 3 and
  // calling error 1 is mixed and gets the unknown text.
  const uint32_t routine = (status & VGSS_ROUTINE_ERROR_MASK) >> ROUTINE_SHIFT;
  const uint32_t calling = (status & VGSS_CALLING_ERROR_MASK) >> CALLING_SHIFT;
  // Only a status of one routine error or one calling error has a text of
  // its own; mixed ones and supplementary bits match no row.
  if ((status & VGSS_SUPPLEMENTARY_MASK) != 0) return VGSS_MSG_UNKNOWN;
  if (routine == 0 && calling >= 1 && calling <= 3) return (int32_t)calling + kCallingMessage;
  if (calling != 0) return VGSS_MSG_UNKNOWN;
  if (routine >= 1 && routine <= 3) return (int32_t)routine + kRoutineMessage;
  if (routine == 4 || routine == 5) return VGSS_MSG_NO_CONTEXT;
  if (routine >= 6 && routine <= ROUTINE_LAST_GSS) return (int32_t)routine + kRoutineMessage;
  if (routine >= ROUTINE_LAYER_FIRST && routine <= ROUTINE_LAYER_LAST)
    return (int32_t)routine + kLayerMessage;
  return VGSS_MSG_UNKNOWN;
}

}  // namespace

// Tree callback that finds the mechanism object of a provider, whose name comes in through data. A
// node whose user data cannot be read returns 1, and VGSS_Create reports a failed walk as
// VGSS_S_CONTEXT_TREE.
int32_t CNTXTCallBack_CheckType(CNTXT_Handle *node, int32_t, void *data, int32_t *matched,
                                ERRLIB_ErrorStack *stack) {
  *matched = 0;
  void *user = nullptr;
  if (CNTXT_GetUserData(node, &user, stack) != 0) return 1;
  const VGSS_Mechanism *mech = (const VGSS_Mechanism *)user;
  char wanted[VGSS_NAME_SIZE];
  // The wanted name is cut the same way as the stored one. Compared in full, an overlong provider
  // name would never match its own object, and each VGSS_Create would load another.
  copyName(wanted, (const char *)data);
  *matched = mech != nullptr && GLIB_stricmp(mech->name, wanted) == 0;
  return 0;
}

// Tree callback that releases the mechanism object of each node it is given. It returns 0 even
// when the user data cannot be read, so it never reports a failure to the walk.
int32_t CNTXTCallBack_DeInit(CNTXT_Handle *node, int32_t, void *, int32_t *matched,
                             ERRLIB_ErrorStack *stack) {
  *matched = 0;
  void *user = nullptr;
  if (CNTXT_GetUserData(node, &user, stack) != 0) return 0;
  releaseMechanism((VGSS_Mechanism *)user, stack);
  // The node outlives the object until CNTXT_Free, so it must not keep a pointer to freed memory.
  node->userData = nullptr;
  return 0;
}

// Builds the factory in the order node, lock, map. Failures up to the lock are undone by hand,
// because VGSSFactory_Destroy deletes the lock and so needs it initialised; later ones go through
// VGSSFactory_Destroy. A count of 0 is accepted and gives a factory in which no mechanism name is
// found.
int32_t VGSSFactory_Create(CNTXT_Handle *parent, const VGSS_MechMapEntry *map, int32_t count,
                           VGSSFactory **factory, ERRLIB_ErrorStack *stack) {
  *factory = nullptr;
  if (count < 0 || (count > 0 && map == nullptr)) return 1;
  VGSSFactory *f = (VGSSFactory *)MMFLAT_NewClear((int32_t)sizeof(VGSSFactory), MM_AT(stack));
  if (f == nullptr) return 1;
  if (CNTXT_New(parent, CNTXT_TYPE_SECFACTORY, f, 0, &f->node, &f->slot, stack) != 0) {
    MMFLAT_Free(f, MM_AT(stack));
    return 1;
  }
  if (CS_Init(&f->lock, stack) != 0) {
    CNTXT_Free(f->node, 1, stack);
    MMFLAT_Free(f, MM_AT(stack));
    return 1;
  }
  if (count > 0) {
    f->map = (VGSS_MechMapEntry *)MMFLAT_NewClear((int32_t)sizeof(VGSS_MechMapEntry) * count,
                                                  MM_AT(stack));
    for (int32_t i = 0; f->map != nullptr && i < count; i++) {
      if (copyRow(&f->map[i], &map[i], stack) != 0) break;
      // Counts a row only once it is copied whole. If the third of five rows fails, entryCount
      // stays 2 and the cleanup frees rows 0 and 1.
      f->entryCount++;
    }
    if (f->map == nullptr || f->entryCount != count) {
      VGSSFactory_Destroy(f, stack);
      return 1;
    }
  }
  *factory = f;
  return 0;
}

// Takes everything down even when a step fails, and reports that with 1 at the end. No context
// made from this factory may be used afterwards, not even in VGSS_Destroy, since its mechanism
// pointer refers to an object released here.
int32_t VGSSFactory_Destroy(VGSSFactory *factory, ERRLIB_ErrorStack *stack) {
  if (factory == nullptr) return 0;
  int32_t result = 0;
  if (factory->node != nullptr) {
    // The objects are reached through their nodes, so they have to be released before the nodes
    // are freed.
    if (CNTXT_Traverse(factory->node, CNTXT_TYPE_SECMECH, CNTXT_WALK_CHILDREN, CNTXTCallBack_DeInit,
                       nullptr, nullptr, stack) != 0)
      result = 1;
    // The factory's node and the objects' nodes leave the tree with it.
    if (CNTXT_Free(factory->node, 1, stack) != 0) result = 1;
  }
  freeMapCopy(factory, stack);
  if (CS_Delete(&factory->lock, stack) != 0) result = 1;
  MMFLAT_Free(factory, MM_AT(stack));
  return result;
}

// Gives up the extra references taken by keepLibrary. A mechanism that is still loaded holds its
// own reference in mech->library. The slots are cleared and the count reset, so keeping can start
// afresh.
int32_t VGSS_UnloadLibraries(ERRLIB_ErrorStack *stack) {
  int32_t result = 0;
  for (int32_t i = 0; i < gKeptCount; i++) {
    if (SHLBUnload(&gKept[i].handle, stack) != 0) result = 1;
    MMFLAT_Free(gKept[i].path, MM_AT(stack));
    gKept[i] = KeptLibrary{};
  }
  gKeptCount = 0;
  return result;
}

// VGSS_Create does not take this lock itself. Threads that share a factory need to hold it around
// that call; otherwise two could both miss a provider's node and load it twice.
int32_t VGSSFactory_Lock(VGSSFactory *factory, ERRLIB_ErrorStack *stack) {
  return CS_Enter(&factory->lock, stack);
}

int32_t VGSSFactory_Unlock(VGSSFactory *factory, ERRLIB_ErrorStack *stack) {
  return CS_Leave(&factory->lock, stack);
}

// A failure before the context exists leaves *context null. Once it exists it is handed out even
// if the mechanism's own create call fails, so the caller must look at *context, not only at the
// status, to know whether VGSS_Destroy is due.
uint32_t VGSS_Create(VGSSFactory *factory, const char *mechanismName, VGSS_Context **context,
                     int32_t *minor) {
  *context = nullptr;
  *minor = 0;
  ERRLIB_ErrorStack *errors = nullptr;
  // Each context gets an error stack of its own. It collects the errors of the steps below and
  // passes to the context on success.
  if (ERRLIB_ErrorStack_Create(&errors) != 0) return VGSS_S_NO_MEMORY;

  uint32_t status = VGSS_S_COMPLETE;
  CNTXT_Handle *node = nullptr;
  void *user = nullptr;
  VGSS_Context *c = nullptr;
  const VGSS_MechMapEntry *row = factory != nullptr ? findRow(factory, mechanismName) : nullptr;
  if (row == nullptr || row->providerMechName == nullptr ||
      strlen(row->providerMechName) > VGSS_NAME_SIZE - 1) {
    // No such mechanism, or a provider mechanism name that would be cut.
    status = VGSS_S_BAD_MECH;
  } else if (CNTXT_Traverse(factory->node, CNTXT_TYPE_SECMECH, CNTXT_WALK_CHILDREN,
                            CNTXTCallBack_CheckType, row->providerName, &node, errors) != 0) {
    // A failed walk is kept apart from a walk without a match: only the latter, with node still
    // null, leads to a load.
    status = VGSS_S_CONTEXT_TREE;
  } else if (node == nullptr) {
    status = loadMechanism(factory, row, &node, minor, errors);
  }
  // CNTXTCallBack_DeInit leaves a null pointer in a node whose object is gone, so a null here is
  // refused too.
  if (status == VGSS_S_COMPLETE && (CNTXT_GetUserData(node, &user, errors) != 0 || user == nullptr))
    status = VGSS_S_CONTEXT_TREE;
  if (status == VGSS_S_COMPLETE) {
    c = (VGSS_Context *)MMFLAT_NewClear((int32_t)sizeof(VGSS_Context), MM_AT(errors));
    if (c == nullptr) status = VGSS_S_NO_MEMORY;
  }
  if (status != VGSS_S_COMPLETE) {
    ERRLIB_ErrorStack_Destroy(errors);
    return status;
  }
  // Borrowed from the factory and shared with the other contexts of the same provider.
  c->mechanism = (VGSS_Mechanism *)user;
  c->errors = errors;
  c->state = VGSS_STATE_NEW;
  copyName(c->providerMechName, row->providerMechName);
  *context = c;
  if (c->mechanism->Create_sec_context == nullptr) return notOffered(minor);
  return c->mechanism->Create_sec_context(c->mechanism, c->providerMechName, &c->mechContext,
                                          minor);
}

// Releases the credential first, then the mechanism's context, and last the layer's own memory.
// The status returned is that of the last mechanism call made; when none is made it is
// VGSS_S_COMPLETE and minor is not written.
uint32_t VGSS_Destroy(VGSS_Context *context, int32_t *minor) {
  if (context == nullptr) return VGSS_S_COMPLETE;
  VGSS_Mechanism *mech = context->mechanism;
  uint32_t status = VGSS_S_COMPLETE;
  if (context->haveCredential && mech->Release_cred != nullptr)
    status = mech->Release_cred(mech, &context->credential, minor);
  if (context->mechContext != nullptr && mech->Delete_sec_context != nullptr)
    status = mech->Delete_sec_context(mech, &context->mechContext, minor);
  ERRLIB_ErrorStack_Destroy(context->errors);
  // The context's error stack has just been destroyed, so there is none to pass.
  MMFLAT_Free(context, MM_AT(nullptr));
  return status;
}

namespace {

// Acquires the context's credential on its first step; a failure status is
// returned before anything else changes.
uint32_t acquireOnce(VGSS_Context *c, const char *principal, int32_t usage, int32_t *minor) {
  if (c->haveCredential) return VGSS_S_COMPLETE;
  VGSS_Mechanism *mech = c->mechanism;
  if (mech->Acquire_cred == nullptr) return notOffered(minor);
  const uint32_t status =
      mech->Acquire_cred(mech, &c->credential, principal, c->providerMechName, usage, minor);
  // haveCredential stays 0 after a failure, so the next establish call tries again.
  if (failed(status)) return status;
  c->haveCredential = 1;
  return VGSS_S_COMPLETE;
}

// One step of either side: the credential on the first step, then by state
// the side's first-phase operation (`step`; `offered` false when the
// mechanism lacks it), Process_context_token once established, 0x80000 once
// failed.
template <class Step>
uint32_t establish(VGSS_Context *c, const char *principal, int32_t usage, bool offered,
                   int32_t inLength, const void *inToken, int32_t *outLength, int32_t *minor,
                   Step step) {
  // A failed acquisition leaves the state as it was, so the context is not marked failed by it.
  uint32_t status = acquireOnce(c, principal, usage, minor);
  if (failed(status)) return status;
  VGSS_Mechanism *mech = c->mechanism;
  switch (c->state) {
    case VGSS_STATE_NEW:
      *outLength = 0;
      status = offered ? step(mech) : notOffered(minor);
      // Any status between success and failure keeps the state new. With a mechanism that needs
      // two rounds, the first call returns such a status, the second runs step again and gets
      // VGSS_S_COMPLETE, and a third call lands in the established case.
      if (failed(status)) {
        c->state = VGSS_STATE_FAILED;
      } else if (status == VGSS_S_COMPLETE) {
        c->state = VGSS_STATE_ESTABLISHED;
      }
      return status;
    case VGSS_STATE_ESTABLISHED:
      if (mech->Process_context_token == nullptr) return notOffered(minor);
      // outLength is not written on this path; it keeps whatever the caller put there.
      return mech->Process_context_token(mech, &c->mechContext, inLength, inToken, minor);
    // The failed state is final: no later call leaves it, and the context can only be destroyed.
    default: return VGSS_S_CONTEXT_FAILED;
  }
}

}  // namespace

uint32_t VGSS_EstablishClientContext(VGSS_Context *context, const char *principal,
                                     const char *target, uint8_t flags, int32_t inLength,
                                     const void *inToken, int32_t *outLength, void **outToken,
                                     int32_t *minor) {
  if (context == nullptr) return notOffered(minor);
  // An absent and an empty principal mean the same. The replacement comes before the length check,
  // which needs a string to measure.
  if (principal == nullptr || *principal == '\0') principal = VGSS_DEFAULT_PRINCIPAL;
  if (strlen(principal) > VGSS_PRINCIPAL_MAX) return notOffered(minor);
  return establish(context, principal, VGSS_CRED_INITIATE,
                   context->mechanism->Init_sec_context != nullptr, inLength, inToken, outLength,
                   minor, [&](VGSS_Mechanism *mech) {
                     // The credential is read only when the lambda runs, after acquireOnce has
                     // filled it in. Passing its value to establish() directly would hand over the
                     // unset one on the first step. Capturing by reference is fine because the
                     // lambda is used only during this call.
                     return mech->Init_sec_context(mech, &context->mechContext, context->credential,
                                                   flags, target, context->providerMechName,
                                                   inLength, inToken, outLength, outToken, minor);
                   });
}

uint32_t VGSS_EstablishServerContext(VGSS_Context *context, int32_t inLength, const void *inToken,
                                     int32_t *outLength, void **outToken, int32_t *minor) {
  if (context == nullptr) return notOffered(minor);
  // The accepting side has no principal of its own to name, so the default one is always used to
  // acquire the credential.
  return establish(context, VGSS_DEFAULT_PRINCIPAL, VGSS_CRED_ACCEPT,
                   context->mechanism->Accept_sec_context != nullptr, inLength, inToken, outLength,
                   minor, [&](VGSS_Mechanism *mech) {
                     return mech->Accept_sec_context(mech, &context->mechContext,
                                                     context->credential, inLength, inToken,
                                                     outLength, outToken, minor);
                   });
}

uint32_t VGSS_ReleaseToken(VGSS_Context *context, int32_t *minor) {
  if (context == nullptr || context->mechanism->Release_buffer == nullptr) return notOffered(minor);
  // The output token comes from the mechanism, so the mechanism frees it, finding it through its
  // own context. No state is checked, which lets tokens be released in the middle of a handshake.
  return context->mechanism->Release_buffer(context->mechanism, &context->mechContext, minor);
}

uint32_t VGSS_QueryContext(VGSS_Context *context, char *buffer, int32_t capacity, int32_t kind,
                           int32_t *minor) {
  // Covers a null context as well, and sets minor to 0 when it refuses.
  uint32_t status = notEstablished(context, minor);
  if (status != VGSS_S_COMPLETE) return status;
  VGSS_Mechanism *mech = context->mechanism;
  if (mech->Query_sec_context == nullptr) return notOffered(minor);
  return mech->Query_sec_context(mech, context->mechContext, context->credential, buffer, capacity,
                                 kind, minor);
}

uint32_t VGSS_Impersonate(VGSS_Context *context, int32_t *minor) {
  uint32_t status = notEstablished(context, minor);
  if (status != VGSS_S_COMPLETE) return status;
  VGSS_Mechanism *mech = context->mechanism;
  if (mech->Impersonate_sec_context == nullptr) return notOffered(minor);
  return mech->Impersonate_sec_context(mech, context->mechContext, context->credential, minor);
}

// Needs an established context like VGSS_Impersonate. The layer keeps no record of whether an
// impersonation is active; that is left to the mechanism.
uint32_t VGSS_RevertImpersonation(VGSS_Context *context, int32_t *minor) {
  uint32_t status = notEstablished(context, minor);
  if (status != VGSS_S_COMPLETE) return status;
  VGSS_Mechanism *mech = context->mechanism;
  if (mech->Revert_sec_context == nullptr) return notOffered(minor);
  return mech->Revert_sec_context(mech, context->mechContext, context->credential, minor);
}

uint32_t VGSS_GetAttribs(VGSS_Context *context, KTRN_AttrList **list, int32_t *minor) {
  uint32_t status = notEstablished(context, minor);
  if (status != VGSS_S_COMPLETE) return status;
  *list = nullptr;
  VGSS_Mechanism *mech = context->mechanism;
  // Having no attributes to offer is not an error: the caller gets success with a null list. When
  // the context is not established, the return above leaves *list untouched.
  if (mech->GetAttribs_sec_context == nullptr) return VGSS_S_COMPLETE;
  return mech->GetAttribs_sec_context(mech, context->mechContext, list, minor);
}

// Unlike VGSS_GetAttribs this does not ask for an established context, so attributes can be set
// before the handshake. A mechanism without the slot ignores the list, and the call still
// succeeds.
uint32_t VGSS_SetAttribs(VGSS_Context *context, KTRN_AttrList *list, int32_t *minor) {
  if (context == nullptr) return notOffered(minor);
  VGSS_Mechanism *mech = context->mechanism;
  if (mech->SetAttribs_sec_context == nullptr) return VGSS_S_COMPLETE;
  return mech->SetAttribs_sec_context(mech, context->mechContext, list, minor);
}

uint32_t VGSS_StreamToken(VGSS_Context *context, STRM_Handle *stream, const void *token,
                          int32_t length, int32_t *minor) {
  // A mechanism may write tokens in its own form. Otherwise, and without a context, the token goes
  // out as one binary item, which is what the second half of VGSS_UnstreamToken reads.
  if (context != nullptr && context->mechanism->StreamToken_sec_context != nullptr)
    return context->mechanism->StreamToken_sec_context(context->mechanism, context->mechContext,
                                                       stream, token, length, minor);
  STRM_PutBinary(stream, token, length);
  return VGSS_S_COMPLETE;
}

// On success the token is a block from MMFLAT_New that belongs to the caller, whichever path
// produced it, so it is freed the same way with or without a mechanism.
uint32_t VGSS_UnstreamToken(VGSS_Context *context, STRM_Handle *stream, void **token,
                            int32_t *length, int32_t *minor) {
  *token = nullptr;
  *length = 0;
  if (context != nullptr && context->mechanism->UnstreamToken_sec_context != nullptr) {
    VGSS_Mechanism *mech = context->mechanism;
    // Without a way to hand the mechanism's buffer back no copy is made.
    if (mech->ReleaseUnstreamedToken_sec_context == nullptr) return notOffered(minor);
    void *theirs = nullptr;
    int32_t n = 0;
    const uint32_t status =
        mech->UnstreamToken_sec_context(mech, context->mechContext, stream, &theirs, &n, minor);
    if (failed(status)) return status;
    // At least one byte is asked for, so a token of length 0 still has a pointer and null can only
    // mean that memory ran out.
    void *mine = MMFLAT_New(n > 0 ? n : 1, MM_AT(nullptr));
    if (mine != nullptr && n > 0) memcpy(mine, theirs, (size_t)n);
    int32_t releaseMinor = 0;
    // The mechanism's buffer goes back before the copy is tested, so it is not lost when memory
    // ran out. The separate minor keeps the release from overwriting the one set by the read.
    mech->ReleaseUnstreamedToken_sec_context(mech, context->mechContext, theirs, &releaseMinor);
    if (mine == nullptr) {
      *minor = 0;
      return VGSS_S_NO_MEMORY;
    }
    *token = mine;
    *length = n;
    // Passes on the mechanism's own status, which may be something other than VGSS_S_COMPLETE
    // without being a failure.
    return status;
  }
  // One binary item; a reply that does not hold one whole is a failure.
  const int16_t errorBefore = stream->error;
  const int32_t n = STRM_GetBinaryLength(stream);
  void *mine = MMFLAT_New(n > 0 ? n : 1, MM_AT(nullptr));
  if (mine == nullptr) {
    *minor = 0;
    return VGSS_S_NO_MEMORY;
  }
  int32_t got = n;
  STRM_GetBinary(stream, mine, &got);
  // Comparing with the earlier error value keeps an error the stream already carried from being
  // charged to this read. The length must match too: if 40 bytes were announced and 30 arrived,
  // the block is freed and the call fails.
  if (stream->error != errorBefore || got != n) {
    MMFLAT_Free(mine, MM_AT(nullptr));
    return notOffered(minor);
  }
  *token = mine;
  *length = n;
  return VGSS_S_COMPLETE;
}

// The returned status tells only whether a message number could be made; the status being mapped
// shows up in *messageNumber alone. The minor status passed in plays no part.
uint32_t VGSS_MapVGSSStatesToTwError(VGSS_Context *context, uint32_t status, int32_t,
                                     int32_t *messageNumber, int32_t *outMinor) {
  ERRLIB_ErrorStack *stack = context != nullptr ? context->errors : nullptr;
  if (MSGMGR_TwMsgNr_Generate(MOD_VGSS, statusMessage(status), messageNumber, stack) != 0)
    return notOffered(outMinor);
  return VGSS_S_COMPLETE;
}

uint32_t VGSS_ErrorMessage(VGSS_Context *context, MSGMGR_Handle *messages, int32_t language,
                           uint32_t status, int32_t minor, char *buffer, int32_t *capacity,
                           int32_t *outMinor) {
  // With nowhere to put a text there is nothing to do, and this counts as success.
  if (buffer == nullptr || capacity == nullptr || *capacity < 1) return VGSS_S_COMPLETE;
  if (status == VGSS_S_COMPLETE) {
    buffer[0] = '\0';
    return VGSS_S_COMPLETE;
  }
  ERRLIB_ErrorStack *stack = context != nullptr ? context->errors : nullptr;
  // Only the plain failure status is offered to the mechanism, as the minor status has a meaning
  // of its own there. If the mechanism has no text, the catalogue's failure text shows the minor
  // number.
  if (status == VGSS_S_FAILURE && context != nullptr) {
    VGSS_Mechanism *mech = context->mechanism;
    // The mechanism gets a copy of the size to change. *capacity must remain the true buffer size,
    // both for the terminator below and for the catalogue text if the mechanism declines.
    int32_t room = *capacity;
    if (mech->ErrorMessage != nullptr &&
        mech->ErrorMessage(mech, context->mechContext, messages, language, status, minor, buffer,
                           &room, outMinor) == VGSS_S_COMPLETE) {
      // Ends the text even if the mechanism filled the whole buffer: with a capacity of 256 the
      // last byte, at index 255, is set to zero.
      buffer[*capacity - 1] = '\0';
      return VGSS_S_COMPLETE;
    }
    catalogueText(messages, language, VGSS_MSG_FAILURE, buffer, capacity, stack, 1, (int)minor);
    return VGSS_S_COMPLETE;
  }
  catalogueText(messages, language, statusMessage(status), buffer, capacity, stack, 0);
  return VGSS_S_COMPLETE;
}
