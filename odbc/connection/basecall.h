// One ODBC operation on a handle, held for a scope: the constructor makes
// the handle's standard entrance and finish() its standard exit (the
// result's promotion, the diagnostics' sorting and the unlock, as the
// handle's standardExit does them). A call left without finish() exits
// with SQL_ERROR when the scope ends, so no path keeps the call's locks.
//
//   BaseStatementCall call(this, SQL_API_SQLROWCOUNT);
//   if (!call.entered()) return call.finish(SQL_ERROR);
//   ...
//   return call.finish(SQL_SUCCESS);
#ifndef TARNW_ODBC_CONNECTION_BASECALL_H
#define TARNW_ODBC_CONNECTION_BASECALL_H

#include <sql.h>
#include <stdint.h>

#include "foundation/volock.h"

// How a call nests: a wrapping call (an entry method that calls other
// operations of the same handle) makes the entrance and exit; the nested
// plain calls made while it is under way pass through both.
enum BaseCallNesting : int { BASE_CALL_PLAIN = 0, BASE_CALL_WRAPPING = 1 };

template <typename Handle>
class BaseCallScope {
 public:
  BaseCallScope(Handle *handle, uint16_t functionId, BaseCallNesting nesting = BASE_CALL_PLAIN)
      : handle_(handle), nesting_(nesting) {
    entered_ = handle->standardEntrance(functionId, nesting) == 0;
  }
  ~BaseCallScope() {
    if (!finished_) handle_->standardExit(SQL_ERROR, nesting_);
  }
  BaseCallScope(const BaseCallScope &) = delete;
  BaseCallScope &operator=(const BaseCallScope &) = delete;

  // false when the entrance refused the call; it is still finished.
  bool entered() const { return entered_; }
  // The exit: the result the caller gets. Only the first finish exits.
  SQLRETURN finish(SQLRETURN result) {
    if (finished_) return result;
    finished_ = true;
    return handle_->standardExit(result, nesting_);
  }

 private:
  Handle *handle_;
  BaseCallNesting nesting_;
  bool entered_ = false;
  bool finished_ = false;
};

class BaseEnv;
class BaseConnection;
class BaseStatement;
class BaseDescriptor;

// Leaves, when the scope ends, a lock that an enter function gave (null:
// none was taken).
class BaseHeldLock {
 public:
  explicit BaseHeldLock(VoCriticalSection *lock) : lock_(lock) {}
  ~BaseHeldLock() {
    if (lock_ != nullptr) lock_->leave();
  }
  BaseHeldLock(const BaseHeldLock &) = delete;
  BaseHeldLock &operator=(const BaseHeldLock &) = delete;

 private:
  VoCriticalSection *lock_;
};

// Holds for a scope the locks that the calls of a live handle (kind an
// SQL_HANDLE_* type) take, in their order, so that its diagnostics are read
// or posted outside a call, on any thread, without meeting a call that
// changes them. Not for a thread inside a call on the same handle.
class BaseHandleHold {
 public:
  BaseHandleHold(int16_t kind, void *handle);
  ~BaseHandleHold();
  BaseHandleHold(const BaseHandleHold &) = delete;
  BaseHandleHold &operator=(const BaseHandleHold &) = delete;

 private:
  VoCriticalSection *outer_ = nullptr;  // the connection level
  VoCriticalSection *inner_ = nullptr;  // the handle's own
};

using BaseEnvCall = BaseCallScope<BaseEnv>;
using BaseConnectionCall = BaseCallScope<BaseConnection>;
using BaseStatementCall = BaseCallScope<BaseStatement>;
using BaseDescriptorCall = BaseCallScope<BaseDescriptor>;

#endif
