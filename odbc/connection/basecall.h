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

using BaseEnvCall = BaseCallScope<BaseEnv>;
using BaseConnectionCall = BaseCallScope<BaseConnection>;
using BaseStatementCall = BaseCallScope<BaseStatement>;
using BaseDescriptorCall = BaseCallScope<BaseDescriptor>;

#endif
