// The test server's SQLite back end (test code, never installed): statements
// run on a SQLite database the profile names by an alias ([SQLite],
// [Databases]), one database connection per logon and one prepared
// statement per statement. Values are bound and fetched in the client data
// types of the statement's definitions; describe records come from the
// declared column types. Catalog requests (request-service numbers 1 to
// 11) are answered from the database's description (tscatalog.h), and so
// is parameter description when the server says it describes parameters
// (provide 11216 = 1); other request-service numbers and parameter
// description otherwise stay with the script back end.
#ifndef TARNW_TESTSERVER_BACKEND_TSSQLITE_H
#define TARNW_TESTSERVER_BACKEND_TSSQLITE_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testserver/backend/tsbackend.h"

struct sqlite3;
struct sqlite3_stmt;

namespace twts {

using Provides = std::map<int32_t, ProvideValue>;

// The back end a connection gets: SQLite when the profile names a database,
// else the scripts. provides: the connection's provide values by level
// (an array of four, read when statements run).
std::unique_ptr<Backend> makeBackend(const Profile &profile, const Provides *provides);

// The server of the profile stopped and closed its connections: the
// database files its connections made go (with their journals), unless a
// server of another profile still uses one.
void removeDatabases(const Profile &profile);

class SqliteBackend : public Backend {
 public:
  SqliteBackend(const Profile &profile, const Provides *provides);
  ~SqliteBackend() override;
  SqliteBackend(const SqliteBackend &) = delete;
  SqliteBackend &operator=(const SqliteBackend &) = delete;

  int32_t open(int32_t session) override;
  void close(int32_t statement) override;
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
  void define(int32_t statement, const VarInfo &v) override;
  void freeVariables(int32_t statement, int16_t kind) override;
  void longValue(int32_t statement, int32_t param, int16_t type, const Cell &value) override;
  Outcome executeArray(int32_t statement, const std::vector<Row> &rows) override;
  void cancel() override;
  void requestStarts() override;

 private:
  struct Statement {
    int32_t session = 0;
    std::string sql;               // the prepared text
    sqlite3_stmt *stmt = nullptr;  // compiled from `compiled`
    std::string compiled;
    bool scripted = false;          // a request-service number: the scripts answer
    bool open = false;              // a result set is open
    bool positioned = false;        // stepped onto a row not yet delivered
    bool done = false;              // the result has no further rows
    bool again = false;             // the current row goes once more
    std::string deferred;           // a failure met looking ahead
    std::vector<int> firstClasses;  // storage classes of the first row
    Row current;
    std::vector<VarInfo> params, columns;
    std::map<int32_t, std::pair<int16_t, Cell>> longs;  // by parameter number
    // The statements of a text run one per result: `native` is the text in
    // SQLite's SQL, `tail` where its statement after `stmt` starts.
    std::string native;
    size_t tail = 0;
    bool later = false;    // stmt is a later statement of the text
    bool further = false;  // NextResult may run the text's next statement
    int markerBase = 0;    // markers of the text's statements before stmt
    Row inputs;            // the execution's inputs, for later statements
    std::map<int32_t, std::pair<int16_t, Cell>> batchLongs;  // and its long values
  };

  sqlite3 *database(int32_t session, std::string *failure);
  // Catalog request rsn (1 to 11) with its inputs, answered from the
  // database's description.
  Outcome catalog(int32_t statement, int32_t rsn, const Row &inputs);
  bool compile(Statement &s, sqlite3 *db, std::string *failure);
  // Before the first row of a read-only statement: the storage classes of
  // its first row, as a look ahead on a copy finds them, where they are
  // long values (a blob, a long text); the others read as text.
  std::vector<int> longValuesAhead(const Statement &s, sqlite3 *db);
  // The parameter describe of a compiled statement (provide 11216 = 1).
  static DescribeRows describeParams(const Statement &s);
  bool prepareFrom(Statement &s, sqlite3 *db, size_t offset, std::string *failure);
  void rewind(Statement &s);
  bool bindRow(Statement &s, const Row &inputs, std::string *failure);
  bool bindMarkers(Statement &s, const Row &inputs,
                   const std::map<int32_t, std::pair<int16_t, Cell>> &longs, std::string *failure);
  bool beginIfManual(sqlite3 *db, const std::string &sql, std::string *failure);
  int step(Statement &s);
  std::string failureOf(sqlite3 *db, int rc) const;
  void reset(Statement &s);
  bool endTransaction(int32_t session, const char *verb, std::string *failure);
  int32_t provided(int32_t id, int32_t fallback) const;
  void arm();
  static int progress(void *self);
  // Waits for another connection's lock, as long as a step may run.
  static int busy(void *self, int tries);

  const Profile &profile_;
  const Provides *provides_;
  ScriptBackend scripts_;
  int32_t next_;
  int32_t lastSession_ = 0;
  std::map<int32_t, Statement> statements_;
  std::mutex mu_;  // guards dbs_ against cancel()
  std::map<int32_t, sqlite3 *> dbs_;
  std::map<int32_t, std::string> broken_;  // sessions whose database failed to open
  std::atomic<bool> canceled_{false};
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point busySince_;
};

}  // namespace twts

#endif
