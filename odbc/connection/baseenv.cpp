/*
 * Keeps the life and the call state of ODBC environments, and the process-wide lock table they
 * share. The first counted environment creates the table and the last one frees it, both under the
 * process-level lock that also guards the count. Within one environment, a call lock is held from
 * standardEntrance to standardExit to protect the diagnostics, and a separate list lock covers the
 * connection list and its count.
 */
#include "odbc/connection/baseenv.h"

#include "foundation/mds.h"
#include "foundation/ramfree.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basehandle.h"

// The low priority number has it constructed before ordinary global objects, so an environment
// created during static initialization finds a working lock.
VoCriticalSection processLevelLock __attribute__((init_priority(300)));

namespace {

enum {
  ATTR_VENDOR_1065 = 1065  // answered 1, like SQL_ATTR_OUTPUT_NTS
};

// Scoped hold of the process-level lock.
struct ProcessLock {
  ProcessLock() { processLevelLock.enter(); }
  ~ProcessLock() { processLevelLock.leave(); }
};

VoCriticalSection *lockTable() { return (VoCriticalSection *)mdsGetPerTaskData(PTD_DRIVER_LOCKS); }

}  // namespace

// The slot holds the number itself in place of a pointer, so an unset slot reads as 0.
intptr_t BaseEnv::environmentCount() { return (intptr_t)mdsGetPerTaskData(PTD_ENVIRONMENT_COUNT); }

// The result points into the shared table and is valid only while some environment lives. Driver
// numbers run from 0 to 26.
VoCriticalSection *BaseEnv::driverLock(int32_t driverNumber) {
  VoCriticalSection *table = lockTable();
  if (table == nullptr || driverNumber < 0 || driverNumber >= BASE_DRIVER_LOCK_COUNT)
    return nullptr;
  return &table[driverNumber];
}

BaseEnv::BaseEnv(int32_t driverNumber)
    : diagnostics(nullptr),
      connectionCount(0),
      OdbcDriverNumber(driverNumber),
      flags(0),
      counted(0) {
  BaseHandles::enter(this, SQL_HANDLE_ENV);
  ProcessLock hold;
  intptr_t live = environmentCount();
  if (live == 0 && lockTable() == nullptr) {
    VoCriticalSection *table = new VoCriticalSection[BASE_DRIVER_LOCK_COUNT];
    // counted stays 0 on this path, so initialize reports the failure and the destructor leaves
    // the count alone.
    if (table == nullptr) return;  // no environment lives without the table
    mdsSetPerTaskData(PTD_DRIVER_LOCKS, table);
  }
  mdsSetPerTaskData(PTD_ENVIRONMENT_COUNT, (void *)(live + 1));
  counted = 1;
}

BaseEnv::~BaseEnv() {
  BaseHandles::leave(this);
  MemoryError.message.unInitialize();
  DummyError.message.unInitialize();
  if (!counted) return;
  ProcessLock hold;
  intptr_t live = environmentCount();
  mdsSetPerTaskData(PTD_ENVIRONMENT_COUNT, (void *)(live - 1));
  if (live == 1) {
    VoCriticalSection *table = lockTable();
    // The slot is emptied before the table is destroyed, so it never names freed memory and the
    // next first environment builds a new table.
    mdsSetPerTaskData(PTD_DRIVER_LOCKS, nullptr);
    delete[] table;  // destroys the last entry first
  }
}

int BaseEnv::initialize() { return counted ? 0 : 1; }

void BaseEnv::addConnection(BaseConnection *connection) {
  VoLockGuard hold(listLock_);
  connections.append(connection);
  connectionCount++;
}

void BaseEnv::delConnection(BaseConnection *connection) {
  VoLockGuard hold(listLock_);
  connections.unlink(connection);
  connectionCount--;
}

// Returns with the call lock held; each entrance needs a matching standardExit, or later calls
// from other threads block.
int BaseEnv::standardEntrance(uint16_t functionId, int) {
  callLock_.enter();
  diagnostics.enterCall(functionId);
  return 0;
}

SQLRETURN BaseEnv::standardExit(SQLRETURN result, int) {
  // The diagnostics are closed, and may change the result, while the lock is still held.
  result = diagnostics.exitCall(result);
  callLock_.leave();
  return result;
}

SQLRETURN BaseEnv::SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER *) {
  BaseEnvCall call(this, SQL_API_SQLGETENVATTR);
  SQLRETURN rc = SQL_SUCCESS;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      if (value != nullptr)
        *(SQLINTEGER *)value = (flags & BASE_ENV_ODBC2) ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
      break;
    case ATTR_VENDOR_1065:
    case SQL_ATTR_OUTPUT_NTS:
      if (value != nullptr) *(SQLINTEGER *)value = 1;
      break;
    default: addOdbcError(BASE_ERR_NOT_IMPLEMENTED); rc = SQL_ERROR;
  }
  return call.finish(rc);
}

SQLRETURN BaseEnv::SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  BaseEnvCall call(this, SQL_API_SQLSETENVATTR);
  if (attribute == SQL_ATTR_ODBC_VERSION) {
    // The version arrives in the pointer argument itself, not in memory it points to. Any value
    // but SQL_OV_ODBC2 selects ODBC 3 behaviour, which is also the initial state.
    if ((intptr_t)value == SQL_OV_ODBC2)
      flags |= BASE_ENV_ODBC2;
    else
      flags &= ~(uint32_t)BASE_ENV_ODBC2;
  }
  return call.finish(SQL_SUCCESS);
}

void BaseEnv::deleteTypeInfo(BaseTypeInfo *info) {
  if (info == nullptr) return;
  freeTypeInfoTexts(*info);
  ramFree(info);
}
