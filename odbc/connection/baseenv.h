// The framework's ODBC environment handle and the process-wide per-driver
// lock table its first instance creates and its last one frees.
#ifndef TARNW_ODBC_CONNECTION_BASEENV_H
#define TARNW_ODBC_CONNECTION_BASEENV_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "foundation/volock.h"
#include "foundation/voobject.h"
#include "odbc/connection/baseerror.h"

class BaseConnection;
struct BaseTypeInfo;

// Entries of the per-driver lock table, indexed by driver number.
enum { BASE_DRIVER_LOCK_COUNT = 27 };

// Bits of BaseEnv::flags.
enum { BASE_ENV_ODBC2 = 0x1 };

// Guards the environment count and the lock table.
extern VoCriticalSection processLevelLock;

class BaseEnv : public VoObject {
 public:
  explicit BaseEnv(int32_t driverNumber);
  ~BaseEnv() override;

  virtual SQLRETURN SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER *stringLength);
  virtual SQLRETURN SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  // Ends the transaction of every connection, in list order, each under
  // the lock its own calls take.
  virtual SQLRETURN SQLTransact(SQLUSMALLINT completionType);
  // 0, or 1 when the lock table could not be made.
  virtual int initialize();

  // The connection list changes under the list lock: connections are made
  // and freed on any thread.
  void addConnection(BaseConnection *connection);
  void delConnection(BaseConnection *connection);
  // Holds the environment's call lock from the entrance to the exit: the
  // environment's diagnostics belong to one call at a time.
  int standardEntrance(uint16_t functionId, int wrapped);
  SQLRETURN standardExit(SQLRETURN result, int wrapped);
  // The lock of the environment's calls and of its diagnostics; a call
  // that does not enter (the connection allocation) holds it itself.
  VoCriticalSection &getCallLock() { return callLock_; }
  // Holds the list lock for a scope (the list's walkers).
  VoCriticalSection &getListLock() { return listLock_; }
  void deleteTypeInfo(BaseTypeInfo *info);

  // The lock of a driver number, or null when there is none.
  static VoCriticalSection *driverLock(int32_t driverNumber);
  // Number of live environments.
  static intptr_t environmentCount();

  BaseErrorList diagnostics;
  VoList connections;
  int32_t connectionCount;
  int32_t OdbcDriverNumber;
  uint32_t flags;

 private:
  uint8_t counted;  // this environment is in the count
  // Lock order: the call lock, the list lock, then a connection's locks
  // (a connection joins and leaves the list outside its own calls).
  VoCriticalSection callLock_;
  VoCriticalSection listLock_;  // connections and connectionCount
};

#endif
