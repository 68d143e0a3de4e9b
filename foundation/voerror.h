// Diagnostics, per-thread error lists and the message-number functions.
// Every thread has a current error list (per-thread slot 0); deep code posts
// to it without passing it down.
#ifndef TARNW_FOUNDATION_VOERROR_H
#define TARNW_FOUNDATION_VOERROR_H

#include <stdint.h>

#include "foundation/mds.h"
#include "foundation/voobject.h"
#include "foundation/voparam.h"
#include "foundation/vosarray.h"
#include "messages/oxtwl20i_mo_ids.h"

// Error type: 1 warning, anything else an error.
enum ErrorType { ErrTypeWarning = 1, ErrTypeError = 2 };

// What a list holds (VoErrorList::getErrorsMix).
enum VoErrorsMix {
  VO_MIX_NONE = 0,
  VO_MIX_BOTH = 1,     // errors and warnings
  VO_MIX_ERRORS = 2,   // errors only
  VO_MIX_WARNINGS = 3  // warnings only
};

// The special diagnostics built at load.
enum ErrSpecialError { ErrOutOfMemory = 1, ErrDummy = 2 };

// Bits of VoError::flags.
enum {
  VO_ERR_WARNING = 0x01,
  VO_ERR_STATIC = 0x02,     // never deleted by the list operations
  VO_ERR_MEMORY = 0x04,     // the out-of-memory diagnostic
  VO_ERR_DUMMY = 0x08,      // parameters are ignored
  VO_ERR_ODBC_LAYER = 0x20  // used by the ODBC layer
};

// The out-of-memory diagnostic's number, VO_ERR_OUT_OF_MEMORY, is named in
// messages/oxtwl20i_mo_ids.h.

class VoError : public VoNode {
 public:
  VoError(uint16_t number, const char *text, voCPType type, int errorType, uint16_t classNumber,
          int32_t nativeCode);
  explicit VoError(ErrSpecialError kind);

  // "Out Of Memory" for the out-of-memory diagnostic; otherwise the message
  // with a NUL written behind it.
  const char *getErrorText();
  int appendText(const char *text);

  // Fill the next placeholder. The dummy absorbs everything; a failed fill
  // gives the current list's dummy, so the rest of a chain has no effect.
  VoError &operator<<(const char *text);
  VoError &operator<<(const VoSubString &view);
  VoError &operator<<(uint32_t value);
  VoError &operator<<(int32_t value);

  bool isStatic() const { return (flags & VO_ERR_STATIC) != 0; }
  bool isWarning() const { return (flags & VO_ERR_WARNING) != 0; }
  bool isDummy() const { return (flags & VO_ERR_DUMMY) != 0; }

  int32_t nativeCode;
  uint16_t number;
  uint16_t classNumber;
  VoParamString message;
  voCPType cpType;
  char sqlState[6];
  uint8_t flags;

 private:
  VoError &filled(int rc);
};

// Bits of VoErrorList::listFlags.
enum {
  VO_ERRLIST_KEEP_ALL = 0x01,       // keep every diagnostic
  VO_ERRLIST_MEMORY_PENDING = 0x02  // an out-of-memory condition is recorded
};

// The diagnostics of one handle, in arrival order until the owner re-sorts
// them with realResort.
class VoErrorList : public VoSortedArray {
 public:
  VoErrorList(void *owner = nullptr, int keepEvery = 1);

  virtual VoError *getMemoryError();
  virtual VoError *getDummyError();
  // A new heap diagnostic with exactly these values, not added.
  virtual VoError *allocError(uint16_t number, const char *text, voCPType type, int errorType,
                              uint16_t classNumber, int32_t nativeCode);

  VoError *getFirstNode();
  VoError *getNextNode();
  VoError *getNodeAtPos(uint32_t pos);
  // Inline: asked after every value a call hands out.
  VoError *getLastError() {
    if (listFlags & VO_ERRLIST_MEMORY_PENDING) return getMemoryError();
    return count ? errorAt(count - 1) : nullptr;
  }
  VoError *removeLastError();
  VoError *removeFirstError();
  void moveLastErrorToPos(uint32_t pos);
  void setWarningAfterPos(uint32_t pos);
  // What the list holds: a VoErrorsMix.
  int getErrorsMix();
  int concatErrors(VoString &target, char separator);
  void appendTextStartingAtPos(const char *text, uint32_t pos);

  VoError *errorAt(uint32_t pos) const { return (VoError *)slots[pos]; }

  void *owner;
  uint8_t listFlags;
  VoErrorList *previous;
  void **installSlot;
  uint32_t cursor;
};

// Operations on the calling thread's current error list.
class VoErrorKeeper {
 public:
  static VoErrorList *getCurrentList();
  static void setErrorList(VoErrorList *list);
  // On a record the calling thread holds a reference to (mdsPerThreadInit
  // and getThreadInfo of the caller itself): no lock taken. A held record
  // is the calling thread's own: no other thread writes its slots while the
  // caller's reference keeps it from being reused (a record is handed to
  // another thread only after its count fell to 0, under the per-thread
  // lock, which orders the slot writes before the reuse). Inline: a
  // handle's every call installs and gives up its list.
  static void setErrorList(VoErrorList *list, VoThreadInfo *record) {
    if (list == nullptr || record == nullptr) return;
    void **slot = &record->slots[PTHD_ERROR_LIST];
    list->previous = (VoErrorList *)*slot;
    *slot = list;
    list->installSlot = slot;
  }
  static VoErrorList *giveUpErrorList();
  static VoErrorList *giveUpErrorList(VoThreadInfo *record) {
    if (record == nullptr) return nullptr;
    VoErrorList *list = (VoErrorList *)record->slots[PTHD_ERROR_LIST];
    if (list != nullptr) {
      record->slots[PTHD_ERROR_LIST] = list->previous;
      list->previous = nullptr;
      list->installSlot = nullptr;
    }
    return list;
  }
  static void *getOwnerOfList();
  // Adds the diagnostic and gives it, or the dummy when it was not added
  // (null when the thread has no list: the diagnostic is then deleted).
  static VoError *addError(VoError *error);
  static void addMemoryError();
  static VoError *getLastError();
  static void clearLastError();
  static uint16_t getLastErrorNumber();
  static int32_t getLastNativeError();
  static VoError *setLastErrorType(int errorType);
  static VoError *appendTextToLastError(const char *text);
  // The current list's dummy, or the library's without a list.
  static VoError &dummy();
};

// Message-number functions: the text of the number comes from the ODBC
// layers' catalogue; they never fail visibly (the dummy absorbs what was not
// added).
VoError &addError(uint16_t number);
VoError &addError(uint16_t number, const char *text);
VoError &addWarning(uint16_t number);
VoError &addDatabaseError(uint16_t number, int32_t nativeCode, const char *text, int errorType,
                          voCPType type);
VoError *appendTextToLastError(uint16_t number);
void appendTextToErrorAtPos(uint16_t number, uint32_t pos);

#endif
