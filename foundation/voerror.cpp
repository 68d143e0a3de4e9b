/*
 * Turns message numbers and texts into diagnostics and files them in the calling thread's current
 * error list. The number functions go through post, which builds a record with the list's virtual
 * allocError and hands it to VoErrorKeeper::addError; the reference that comes back can be filled
 * with operator<<. Lists form a stack per thread: setErrorList pushes one, giveUpErrorList pops
 * it. Running out of memory is held as a flag bit on the list, so recording it needs no
 * allocation. Positional scans share the list's cursor, so one scan moves another.
 */
#include "foundation/voerror.h"

#include <string.h>

#include "foundation/catstr.h"
#include "foundation/vostatic.h"

static const char kOutOfMemoryText[] = "Out Of Memory";

// ---------------------------------------------------------------- VoError

VoError::VoError(uint16_t errorNumber, const char *text, voCPType type, int errorType,
                 uint16_t classNo, int32_t native)
    : nativeCode(native),
      number(errorNumber),
      classNumber(classNo),
      message(type),
      cpType(type),
      sqlState(),
      flags(errorType == ErrTypeWarning ? VO_ERR_WARNING : 0) {
  next = nullptr;
  // A null text becomes an empty message, so later fills and appends start from a valid string.
  message.initialize(text ? text : "", type);
}

// Gives the message no text: getErrorText answers for the out-of-memory record from a constant,
// and VO_ERR_STATIC keeps the appends and fills here from touching the record.
VoError::VoError(ErrSpecialError kind)
    : nativeCode(0),
      number(kind == ErrOutOfMemory ? VO_ERR_OUT_OF_MEMORY : 0),
      classNumber(0),
      message(voCPLocale),
      cpType(voCPLocale),
      sqlState(),
      flags(VO_ERR_STATIC | (kind == ErrOutOfMemory ? VO_ERR_MEMORY : VO_ERR_DUMMY)) {
  next = nullptr;
}

const char *VoError::getErrorText() {
  if (flags & VO_ERR_MEMORY) return kOutOfMemoryText;
  // The NUL is written behind the text, so the buffer needs one spare byte: length 5 needs a
  // capacity of at least 6. Without that room the result is an empty string.
  if (message.data == nullptr || message.capacity <= message.length) return "";
  message.data[message.length] = '\0';
  return message.data;
}

int VoError::appendText(const char *text) {
  // Static records are shared between threads, so an append to one is dropped and reported as
  // success.
  if (isStatic()) return 0;
  return message.concat(text);
}

// The static diagnostics are shared by every thread and never change.
VoError &VoError::filled(int rc) { return rc != 0 ? VoErrorKeeper::dummy() : *this; }

// The static test comes first, so a chain that reached the dummy stays on it: after one failed
// fill the remaining values go nowhere and the stored record keeps what it had.
VoError &VoError::operator<<(const char *text) {
  return isStatic() ? *this : filled(message.setParam(text));
}

VoError &VoError::operator<<(const VoSubString &view) {
  return isStatic() ? *this : filled(message.setParam(view));
}

VoError &VoError::operator<<(uint32_t value) {
  return isStatic() ? *this : filled(message.setParam(value));
}

VoError &VoError::operator<<(int32_t value) {
  return isStatic() ? *this : filled(message.setParam(value));
}

// ---------------------------------------------------------------- VoErrorList

VoErrorList::VoErrorList(void *ownerHandle, int keepEvery)
    : owner(ownerHandle),
      listFlags(keepEvery ? VO_ERRLIST_KEEP_ALL : 0),
      previous(nullptr),
      installSlot(nullptr),
      cursor(0) {
  setInitialSize(16);
  flags |= VO_ARRAY_OWNS_OBJECTS;
  sortFlags |= VO_ARRAY_UNSORTED_1 | VO_ARRAY_UNSORTED_2;
}

VoError *VoErrorList::getMemoryError() { return &voStaticMemoryError(); }

VoError *VoErrorList::getDummyError() { return &voStaticDummyError(); }

VoError *VoErrorList::allocError(uint16_t number, const char *text, voCPType type, int errorType,
                                 uint16_t classNumber, int32_t nativeCode) {
  return new VoError(number, text, type, errorType, classNumber, nativeCode);
}

VoError *VoErrorList::getFirstNode() {
  // Restarts the shared cursor, so a scan begun elsewhere on this list starts over too.
  cursor = 0;
  return getNextNode();
}

VoError *VoErrorList::getNextNode() {
  if (cursor >= count) return nullptr;
  return errorAt(cursor++);
}

VoError *VoErrorList::getNodeAtPos(uint32_t pos) {
  if (pos >= count) return nullptr;
  // Leaves the cursor behind the returned entry, so getNextNode continues with pos + 1. A position
  // out of range leaves the cursor as it was.
  cursor = pos + 1;
  return errorAt(pos);
}

// A pending out-of-memory condition is handed out before any stored record, and its flag is
// cleared so it is reported once. Otherwise the caller gets ownership of the record taken out; the
// static one must not be deleted, which is why clearLastError passes the result to discard.
VoError *VoErrorList::removeLastError() {
  if (listFlags & VO_ERRLIST_MEMORY_PENDING) {
    listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
    return getMemoryError();
  }
  if (count == 0) return nullptr;
  VoError *e = errorAt(count - 1);
  removeAtIndex(count - 1);
  cursor = 0;
  return e;
}

VoError *VoErrorList::removeFirstError() {
  if (listFlags & VO_ERRLIST_MEMORY_PENDING) {
    listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
    return getMemoryError();
  }
  if (count == 0) return nullptr;
  VoError *e = errorAt(0);
  removeAtIndex(0);
  // Positions have shifted by one, so the scan position is reset.
  cursor = 0;
  return e;
}

// Takes the last entry out and inserts it at pos: with A, B, C and pos 0 the order becomes C, A,
// B.
void VoErrorList::moveLastErrorToPos(uint32_t pos) {
  if (count == 0 || pos >= count) return;
  VoError *e = errorAt(count - 1);
  removeAtIndex(count - 1);
  addAtIndex(e, pos);
}

void VoErrorList::setWarningAfterPos(uint32_t pos) {
  // With 4 entries and pos 1, entries 2 and 3 become warnings. A pos beyond the end keeps the
  // current cursor as the starting point.
  if (pos < count) cursor = pos + 1;
  for (; cursor < count; cursor++) errorAt(cursor)->flags |= VO_ERR_WARNING;
}

int VoErrorList::getErrorsMix() {
  bool errors = false, warnings = false;
  // Scans with the shared cursor and leaves it at the end, so a following getNextNode gives null.
  for (cursor = 0; cursor < count; cursor++) {
    if (errorAt(cursor)->isWarning())
      warnings = true;
    else
      errors = true;
  }
  if (errors && warnings) return VO_MIX_BOTH;
  if (errors) return VO_MIX_ERRORS;
  return warnings ? VO_MIX_WARNINGS : VO_MIX_NONE;
}

int VoErrorList::concatErrors(VoString &target, char separator) {
  for (uint32_t i = 0; i < count; i++) {
    const char *text = errorAt(i)->getErrorText();
    uint32_t n = (uint32_t)strlen(text);
    // Room for the separator, the text and one more byte is reserved before anything is written.
    // On failure the target keeps the texts joined so far. Two texts "a" and "b" with ';' give
    // "a;b".
    if (target.reserve((uint64_t)target.length + n + 2) != 0) return 1;
    if (i > 0) target.concat(separator);
    target.concat(text, n);
  }
  return 0;
}

void VoErrorList::appendTextStartingAtPos(const char *text, uint32_t pos) {
  for (uint32_t i = pos; i < count; i++) errorAt(i)->appendText(text);
}

// ---------------------------------------------------------------- VoErrorKeeper

VoErrorList *VoErrorKeeper::getCurrentList() {
  return (VoErrorList *)mdsGetPerThreadData(PTHD_ERROR_LIST);
}

VoError &VoErrorKeeper::dummy() {
  VoErrorList *list = getCurrentList();
  return list ? *list->getDummyError() : voStaticDummyError();
}

void VoErrorKeeper::setErrorList(VoErrorList *list) {
  // Paired with the mdsPerThreadTerm in giveUpErrorList. It runs before the slot address is asked
  // for, so that the thread's record exists by then.
  mdsPerThreadInit();
  void **slot = mdsGetPerThreadDataAddress(PTHD_ERROR_LIST);
  if (slot == nullptr || list == nullptr) return;
  voPerThreadLock().enter();
  // The list installed so far is remembered, which makes nested installs a stack.
  list->previous = (VoErrorList *)*slot;
  *slot = list;
  list->installSlot = slot;
  voPerThreadLock().leave();
}

VoErrorList *VoErrorKeeper::giveUpErrorList() {
  void **slot = mdsGetPerThreadDataAddress(PTHD_ERROR_LIST);
  VoErrorList *list = nullptr;
  if (slot != nullptr) {
    voPerThreadLock().enter();
    list = (VoErrorList *)*slot;
    if (list != nullptr) {
      *slot = list->previous;
      list->previous = nullptr;
      list->installSlot = nullptr;
    }
    voPerThreadLock().leave();
  }
  // Runs even when no list was installed, since it balances the init call and not the list.
  mdsPerThreadTerm();
  return list;
}

void *VoErrorKeeper::getOwnerOfList() {
  VoErrorList *list = getCurrentList();
  return list ? list->owner : nullptr;
}

// Whether the list holds a diagnostic that is not a warning; the scan leaves
// the cursor at the end.
static bool holdsError(VoErrorList *list) {
  bool found = false;
  for (list->cursor = 0; list->cursor < list->count; list->cursor++)
    if (!list->errorAt(list->cursor)->isWarning()) found = true;
  return found;
}

// Null and static records pass through untouched, so callers can hand over whatever a remove or
// add gave them.
static void discard(VoError *e) {
  if (e != nullptr && !e->isStatic()) delete e;
}

// Takes over the record: when it is not stored, it is deleted here and the caller must use the
// returned pointer instead of its own.
VoError *VoErrorKeeper::addError(VoError *error) {
  VoErrorList *list = getCurrentList();
  if (list == nullptr) {
    discard(error);
    return nullptr;
  }
  if (error == nullptr) return list->getDummyError();
  if (error->isStatic()) return error;  // special records are never stored
  // Without VO_ERRLIST_KEEP_ALL, warnings are collected until the first error is stored; after
  // that, later errors and warnings alike are dropped. holdsError stands first, so the cursor
  // moves to the end in either mode.
  if (holdsError(list) && !(list->listFlags & VO_ERRLIST_KEEP_ALL)) {
    discard(error);
    return list->getDummyError();
  }
  if (list->add(error) != 0) {
    discard(error);
    return list->getDummyError();
  }
  return error;
}

void VoErrorKeeper::addMemoryError() {
  VoErrorList *list = getCurrentList();
  if (list == nullptr) return;
  // A list that does not keep everything and already holds an error gives up its last entry for
  // the memory condition.
  if (!(list->listFlags & VO_ERRLIST_KEEP_ALL) && holdsError(list) && list->count > 0) {
    VoError *last = list->errorAt(list->count - 1);
    list->removeAtIndex(list->count - 1);
    discard(last);
  }
  list->listFlags |= VO_ERRLIST_MEMORY_PENDING;
}

VoError *VoErrorKeeper::getLastError() {
  VoErrorList *list = getCurrentList();
  return list ? list->getLastError() : nullptr;
}

void VoErrorKeeper::clearLastError() {
  VoErrorList *list = getCurrentList();
  if (list != nullptr) discard(list->removeLastError());
}

uint16_t VoErrorKeeper::getLastErrorNumber() {
  VoError *e = getLastError();
  return e ? e->number : 0;
}

int32_t VoErrorKeeper::getLastNativeError() {
  VoError *e = getLastError();
  return e ? e->nativeCode : 0;
}

VoError *VoErrorKeeper::setLastErrorType(int errorType) {
  VoError *e = getLastError();
  // Static records are shared, so their type is never changed.
  if (e == nullptr || e->isStatic()) return e;
  if (errorType == ErrTypeWarning)
    e->flags |= VO_ERR_WARNING;
  else
    e->flags &= (uint8_t)~VO_ERR_WARNING;
  return e;
}

VoError *VoErrorKeeper::appendTextToLastError(const char *text) {
  VoError *e = getLastError();
  if (e == nullptr || e->isStatic()) return e;
  e->appendText(text);
  e->message.paramCount = 0;
  return e;
}

// ---------------------------------------------------------------- message numbers

// Catalogue texts are read into 256 bytes (cut at 255).
namespace {
struct MessageText {
  char text[256];
  explicit MessageText(uint16_t number) {
    // Leaves an empty text if the lookup writes nothing.
    text[0] = '\0';
    LoadString(BVOHINST, number, text, sizeof text);
  }
};
}  // namespace

static VoError &post(uint16_t number, const char *text, voCPType type, int errorType,
                     int32_t nativeCode) {
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  // Tested before allocating, since a record without a list would be deleted again at once.
  if (list == nullptr) return voStaticDummyError();
  VoError *e = list->allocError(number, text, type, errorType, 0, nativeCode);
  VoError *added = VoErrorKeeper::addError(e);
  return added ? *added : VoErrorKeeper::dummy();
}

VoError &addError(uint16_t number) {
  if (VoErrorKeeper::getCurrentList() == nullptr) return voStaticDummyError();
  // The temporary MessageText lives until the whole expression is done, so its text stays valid
  // throughout post. The list test above saves the catalogue lookup when nobody would receive the
  // message.
  return post(number, MessageText(number).text, voCPLocale, ErrTypeError, 0);
}

VoError &addError(uint16_t number, const char *text) {
  return post(number, text, voCPLocale, ErrTypeError, 0);
}

VoError &addWarning(uint16_t number) {
  if (VoErrorKeeper::getCurrentList() == nullptr) return voStaticDummyError();
  return post(number, MessageText(number).text, voCPLocale, ErrTypeWarning, 0);
}

VoError &addDatabaseError(uint16_t number, int32_t nativeCode, const char *text, int errorType,
                          voCPType type) {
  return post(number, text, type, errorType, nativeCode);
}

VoError *appendTextToLastError(uint16_t number) {
  if (VoErrorKeeper::getLastError() == nullptr) return nullptr;
  return VoErrorKeeper::appendTextToLastError(MessageText(number).text);
}

void appendTextToErrorAtPos(uint16_t number, uint32_t pos) {
  VoErrorList *list = VoErrorKeeper::getCurrentList();
  // A position past the end is ignored before the catalogue text is loaded.
  if (list == nullptr || pos >= list->count) return;
  MessageText text(number);
  list->errorAt(pos)->appendText(text.text);
}
