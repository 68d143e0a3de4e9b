/*
 * Holds for one scope the locks that guard a handle: the connection-level one first, then the
 * handle's own, left in reverse order. A kind without one of them leaves that pointer null and it
 * is skipped; an unknown kind holds nothing.
 */
#include "odbc/connection/basecall.h"

#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basestmt.h"

BaseHandleHold::BaseHandleHold(int16_t kind, void *handle) {
  switch (kind) {
    case SQL_HANDLE_ENV: inner_ = &static_cast<BaseEnv *>(handle)->getCallLock(); break;
    case SQL_HANDLE_DBC:
      outer_ = static_cast<BaseConnection *>(handle)->enterConnectionLock();
      break;
    case SQL_HANDLE_STMT: {
      BaseStatement *s = static_cast<BaseStatement *>(handle);
      outer_ = s->connection->enterCallLock();
      inner_ = &s->stmtLock;
      break;
    }
    case SQL_HANDLE_DESC:
      outer_ = static_cast<BaseDescriptor *>(handle)->connection->enterCallLock();
      break;
    default: break;
  }
  if (inner_ != nullptr) inner_->enter();
}

BaseHandleHold::~BaseHandleHold() {
  if (inner_ != nullptr) inner_->leave();
  if (outer_ != nullptr) outer_->leave();
}
