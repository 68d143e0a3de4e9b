// The test server's own state as its administration answers see it (test
// code, never installed): the logged-on sessions with their statements and
// counters, and the event-log file the server appends its logon, logoff and
// statement events to. The core's hooks keep it; workers read it only under
// its locks, never through another worker's session objects.
#ifndef TARNW_TESTSERVER_ADMIN_TSLIVE_H
#define TARNW_TESTSERVER_ADMIN_TSLIVE_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

#include "admin/ktevlog.h"
#include "wire/ktevtree.h"

namespace twts {

// Events the server appends to its log.
enum : int32_t { kEventLogon = 1, kEventLogoff = 2, kEventExecute = 3 };

// Attributes of those events and of the monitoring objects.
enum : int32_t {
  kAttrSessionId = 1002,
  kAttrStatementId = 1003,
  kAttrDbmsUser = 1026,
  kAttrExecuteCount = 1028,
  kAttrSessionCount = 2001,    // sessions logged on now
  kAttrStatementCount = 2002,  // statements open now
  kAttrClientSessionId = 2003  // the session id its connection knows
};

class LiveState {
 public:
  LiveState() = default;
  ~LiveState();
  LiveState(const LiveState &) = delete;
  LiveState &operator=(const LiveState &) = delete;

  // The service the server is (its node under "Services", the events'
  // source).
  void setService(const std::string &name) { service_ = name; }
  const std::string &service() const { return service_; }
  // Opens the event-log file, making one of fileSize bytes when there is
  // none or it is no log; false with a message.
  bool openLog(const std::string &path, uint32_t fileSize, const std::string &user,
               const std::string &host, std::string *error);
  bool hasLog() const { return log_ != nullptr; }

  // A new session (its server-wide number), its end, its statements.
  int32_t logon(int32_t clientSession, const std::string &user);
  void logoff(int32_t number);
  void statementOpened(int32_t number, int32_t statement);
  void statementClosed(int32_t number, int32_t statement);
  void executed(int32_t number, int32_t statement);

  // A new tree of the state now: root, Services, the service, Sessions,
  // each session by number, its Statements, each statement by id; null when
  // memory is short. Free it with TREE_Free.
  TREE *snapshot() const;

  // The event log under its lock: every use of the log or of a cursor on it
  // holds this lock.
  std::mutex &logLock() { return logMu_; }
  KTEVLOG *log() { return log_; }

 private:
  struct Session {
    int32_t clientSession = 0;
    std::string user;
    int32_t executions = 0;
    std::map<int32_t, int32_t> statements;  // id to executions
  };
  void append(int32_t event, int32_t number, int32_t statement, const std::string &user);

  std::string service_ = "testserver";
  mutable std::mutex mu_;
  int32_t next_ = 1;
  std::map<int32_t, Session> sessions_;
  std::mutex logMu_;
  KTEVLOG *log_ = nullptr;
};

}  // namespace twts

#endif
