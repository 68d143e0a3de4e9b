// The test server's statement back end (test code, never installed): what
// the statement verbs ask of a database (open, prepare, execute, describe,
// fetch, commit, rollback, interrupt), and the script back end answering
// from the profile's scripts: a SQL text or a request-service number gives
// typed rows, a count, an error (at the execution or at a row) or a delay.
#ifndef TARNW_TESTSERVER_BACKEND_TSBACKEND_H
#define TARNW_TESTSERVER_BACKEND_TSBACKEND_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/tq.h"
#include "testserver/core/tsprofile.h"

namespace twts {

// What one execution (or a move to the next result) produced.
struct Outcome {
  std::string failure;  // "[SSSSS]text" when it failed
  bool resultSet = false;
  int32_t rowCount = 0;              // rows affected; -1 with a result set
  bool delay = false;                // the answer waits for a cancel
  bool moved = false;                // NextResult: a further result exists
  Row outputs;                       // output parameter values; empty: none
  std::vector<int32_t> arrayCounts;  // per-row counts of an array execution
};

// The text of a cell whatever its form (a binary form printed as the
// text it stands for).
std::string cellText(const Cell &c);

// A describe answer: per described column or parameter, item id to value.
using DescribeRows = std::vector<std::map<int32_t, Cell>>;

// ---- SQLite back end.
// Client data types of the definitions (entry 7) and partial transfers: the
// client core's codes under the server's short names.
enum : int16_t {
  kTypeInt8 = TSP_TYPE_INT8,
  kTypeInt16 = TSP_TYPE_INT16,
  kTypeInt32 = TSP_TYPE_INT32,
  kTypeString = TSP_TYPE_STRING,
  kTypeBinary = TSP_TYPE_BINARY,
  kTypeReal = TSP_TYPE_FLOAT,
  kTypeDouble = TSP_TYPE_DOUBLE,
  kTypeTime = TSP_TYPE_TIME,
  kTypeDate = TSP_TYPE_DATE,
  kTypeTimestamp = TSP_TYPE_TIMESTAMP,
  kTypePacked = TSP_TYPE_BCD
};

// Variable kinds.
enum : int16_t {
  kKindColumn = TSP_VAR_COLUMN,
  kKindInput = TSP_VAR_INPUT,
  kKindOutput = TSP_VAR_OUTPUT,
  kKindInOut = TSP_VAR_INOUT
};

// A variable of entry 7 as a back end sees it.
struct VarInfo {
  int16_t kind = 0, ordinal = 0, type = 0, sqlType = 0;
  int32_t size = 0, precision = 0, scale = 0;
};
// ---- End of SQLite back end.

class Backend {
 public:
  virtual ~Backend() = default;
  // A new statement of the session; its id.
  virtual int32_t open(int32_t session) = 0;
  virtual void close(int32_t statement) = 0;
  // "[SSSSS]text" when the Close of the statement fails; the statement
  // goes all the same.
  virtual std::string closeFailure(int32_t) { return std::string(); }
  // The session the statement was opened under.
  virtual int32_t session(int32_t statement) = 0;
  virtual void prepare(int32_t statement, const std::string &sql) = 0;
  // Runs the given text, the request-service number (rsn >= 0) or, with
  // neither, the prepared text; inputs as received.
  virtual Outcome execute(int32_t statement, const std::string *sql, int32_t rsn,
                          const Row &inputs) = 0;
  // Counts of one execution per text (nImmediate); false with a failure.
  virtual bool immediate(const std::string &sql, int32_t *count, std::string *failure) = 0;
  // Describe of the statement's result columns (kind 1) or parameters (2).
  virtual DescribeRows describe(int32_t statement, int32_t kind) = 0;
  // The next row of the open result: 1 a row, 0 the end, -1 failed.
  virtual int32_t fetch(int32_t statement, Row *row, std::string *failure) = 0;
  // Gives the row the last fetch delivered back (it did not fit a reply).
  virtual void unfetch(int32_t statement) = 0;
  // Whether the open result holds further rows.
  virtual bool pending(int32_t statement) = 0;
  // The row the last fetch delivered (long values are read from it).
  virtual const Row *current(int32_t statement) = 0;
  virtual void closeCursor(int32_t statement) = 0;
  virtual Outcome nextResult(int32_t statement) = 0;
  virtual bool commit(int32_t session, std::string *failure) = 0;
  virtual bool rollback(int32_t session, std::string *failure) = 0;
  // A cancel reached the statement's execution: its result goes.
  virtual void interrupt(int32_t statement) = 0;
  // ---- SQLite back end.
  // Entry 7 defined a variable; entry 9 freed those of a kind (0 both,
  // 1 columns, 2 parameters).
  virtual void define(int32_t, const VarInfo &) {}
  virtual void freeVariables(int32_t, int16_t) {}
  // A long parameter value arrived whole (PartialBind) in the client type.
  virtual void longValue(int32_t, int32_t, int16_t, const Cell &) {}
  // An array execution of the prepared text over rows of inputs.
  virtual Outcome executeArray(int32_t statement, const std::vector<Row> &) {
    return execute(statement, nullptr, -1, Row());
  }
  // A cancel arrived while a request of the connection runs; called from
  // another thread than the request's. It holds until the connection's
  // next request starts (requestStarts), however early in the request it
  // came.
  virtual void cancel() {}
  virtual void requestStarts() {}
  // ---- End of SQLite back end.
};

// Answers from the profile's scripts ([Script.<name>], [RSN.<number>]).
class ScriptBackend : public Backend {
 public:
  ScriptBackend(const Profile &profile, int32_t firstStatementId);
  int32_t open(int32_t session) override;
  void close(int32_t statement) override;
  std::string closeFailure(int32_t statement) override;
  int32_t session(int32_t statement) override;
  void prepare(int32_t statement, const std::string &sql) override;
  Outcome execute(int32_t statement, const std::string *sql, int32_t rsn,
                  const Row &inputs) override;
  bool immediate(const std::string &sql, int32_t *count, std::string *failure) override;
  DescribeRows describe(int32_t statement, int32_t kind) override;
  int32_t fetch(int32_t statement, Row *row, std::string *failure) override;
  void unfetch(int32_t statement) override;
  bool pending(int32_t statement) override;
  const Row *current(int32_t statement) override;
  void closeCursor(int32_t statement) override;
  Outcome nextResult(int32_t statement) override;
  bool commit(int32_t session, std::string *failure) override;
  bool rollback(int32_t session, std::string *failure) override;
  void interrupt(int32_t statement) override;
  // Answers the statement's execution with rows made elsewhere (the
  // catalog requests of the SQLite back end), served like a script's.
  Outcome serve(int32_t statement, Script rows);

 private:
  struct Statement {
    int32_t session = 0;
    std::string prepared;
    const Script *script = nullptr;        // of the last execution
    std::shared_ptr<const Script> served;  // rows given to serve()
    bool open = false;                     // a result set is open
    int64_t position = 0;                  // rows delivered
    Row current;
  };
  const Script *find(const std::string *sql, int32_t rsn) const;
  Outcome start(Statement &s, const Script *script);

  const Profile &profile_;
  int32_t next_;
  std::map<int32_t, Statement> statements_;
};

}  // namespace twts

#endif
