// The state the test server keeps per client connection and the records
// of one chain entry (test code, never installed; internal to the core).
#ifndef TARNW_TESTSERVER_CORE_TSCONN_H
#define TARNW_TESTSERVER_CORE_TSCONN_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/byteswap.h"
#include "client/descrypt.h"
#include "runtime/errlib.h"
#include "testserver/admin/tsadmin.h"
#include "testserver/backend/tsbackend.h"
#include "testserver/backend/tssqlite.h"
#include "testserver/core/tscore.h"

namespace twts {

struct LoadedMechanism;

// A variable of a statement as entry 7 defined it.
struct Variable {
  int16_t ordinal = 0, type = 0, sqlType = 0, kind = 0;
  int32_t size = 0, precision = 0, scale = 0;
  std::string name;
};

// An item of a describe layout.
struct DescribeItem {
  int32_t id = 0;
  int16_t type = 0;
  int32_t length = 0;
};

// The parameters and the result columns of a statement, in id order.
struct StatementVars {
  std::vector<Variable> params, columns;
};

// A long parameter value arriving in pieces: the total the first piece
// announced and the bytes so far.
struct PartialValue {
  int32_t total = 0;
  std::string bytes;
};

// The state of one client connection (one server session).
struct Connection {
  int32_t version = 0;
  int32_t kind = kEncryptNone;
  DES_Context *desIn = nullptr, *desOut = nullptr;
  ByteSwap_Context *swap = nullptr;
  std::map<int32_t, ProvideValue> provides[4];
  int32_t nextSession = 1;
  std::map<int32_t, bool> sessions;
  // Describe layouts announced per session and kind.
  std::map<std::pair<int32_t, int32_t>, std::vector<DescribeItem>> layouts;
  // The statement an Open of the current request made (0: none).
  int32_t opened = 0;
  // Bytes the entries answered so far leave for the rest of the reply.
  int32_t room = 0;
  AdminContext admin;
  // Statements: the back end's, and the variables entry 7 defined.
  std::unique_ptr<Backend> backend;
  std::map<int32_t, StatementVars> vars;
  // Long parameter values arriving in pieces, by statement and parameter.
  std::map<std::pair<int32_t, int32_t>, PartialValue> partials;
  // Authentication.
  LoadedMechanism *mech = nullptr;
  void *credential = nullptr, *context = nullptr;
  // The context's exchange goes on (its last Accept answered 1).
  bool exchangeOpen = false;
  // A request under way, and whether a cancel reached it.
  bool busy = false, canceled = false;
  // The session's id of the request under way (or the last one), and of a
  // request a cancel named before it came in: the cancel is kept for it.
  uint32_t requestId = 0, cancelAhead = 0;
  // The entries of the profile's faulty verb answered so far.
  FaultCounter faults;
  // The server's numbers of the connection's sessions (by the ids the
  // client knows) and the session number of each open statement.
  std::map<int32_t, int32_t> liveSessions, liveStatements;
  ERRLIB_ErrorStack *st = nullptr;

  Connection() { ERRLIB_ErrorStack_Create(&st); }
  ~Connection();
};

// One entry of a chain request, and what goes back for it.
struct TestServer::Entry {
  uint32_t code = 0;
  std::string body;
};
struct TestServer::Answer {
  std::string body;
  std::string failure;      // "[SSSSS]message" when the entry failed
  std::string failureBody;  // what goes with the failure (status-2 body)
  bool tooLong = false;     // the body did not fit a reply
  bool faulty = false;      // the profile's fault breaks this entry
};

}  // namespace twts

#endif
