// The benchmark through the unixODBC driver manager (it links libodbc and
// none of the driver's libraries). Every measurement runs in a fresh
// process (this program started again with --run <case> <driver>), five
// times, the drivers in alternating order; it prints the medians with their
// minimum and maximum, the client's CPU time per row from getrusage, and the
// ratios of the goals. The cases:
//   bound    fetch of the table fetchbench (INTEGER, DOUBLE, VARCHAR(32),
//            TIMESTAMP) with bound columns and a row array of 1000; also
//            the process's peak memory (ru_maxrss)
//   getdata  the same, row by row with SQLFetch and four SQLGetData
//   first    time from SQLExecDirect to the first row set
//   array    insert with parameter arrays of 1000 rows, one transaction
//   single   insert row by row, one transaction
//   connect  SQLDriverConnect + SQLDisconnect
//   tcp      a bare TCP connect and one round trip on loopback (the
//            connect baseline; no driver)
// Every fetched value goes into a checksum compared with that of the
// expected rows; inserts check every parameter status and the rows stored.
// The drivers, each when its connection string is set:
//   TARNW_BENCH_CONN         this driver (the test server's SQLite back end)
//   TARNW_BENCH_SQLITE_CONN  the SQLite ODBC driver over the same file,
//                            default and StepAPI=1
//   TARNW_BENCH_PG_CONN      psqlODBC on a local PostgreSQL, default and
//                            UseDeclareFetch=1;Fetch=10000
// TARNW_BENCH_ROWS: rows fetched (default 1000000); TARNW_BENCH_INSERT_ROWS:
// rows inserted (default 20000); TARNW_BENCH_REPEAT: runs per case (5);
// TARNW_BENCH_CONNECTS: connects per run (20); TARNW_BENCH_ROUND_TRIPS: the
// round trips of this driver's connect and disconnect (for the connect
// goal); TARNW_BENCH_SERVER_CPU: the CPU the loopback peer of the tcp case
// runs on. driver/bench/run_fetch_bench.sh sets all of this up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The fixed long type keeps products such as kRowArray * kLabelSize and the row counts in long
// arithmetic, without casts.
enum : long {
  kRowArray = 1000,
  kDefaultRows = 1000000,
  kDefaultInsertRows = 20000,
  kDefaultRepeat = 5,
  kDefaultConnects = 20,
  kLabelSize = 33,            // VARCHAR(32) and its terminator
  kFirstSecond = 1704067200,  // 2024-01-01 00:00:00 UTC: row i is i seconds later
  kSecondsPerDay = 86400,
  kBytesPerKilobyte = 1024,
  kPeakGoalMegabytes = 16,
  kMessageSize = 512
};

// A quarter is a power of two, so i * 0.25 and the sums of such amounts are exact doubles at these
// row counts. The bitwise checksum and the equality test in runInsert both depend on that.
constexpr double kAmountStep = 0.25;  // row i holds i * 0.25
constexpr double kMicro = 1e6, kMilli = 1e3;

// Unset, empty, non-numeric, zero and negative values all give the fallback. strtol stops at the
// first character that is no digit, so "20k" reads as 20.
long setting(const char *name, long fallback) {
  const char *v = getenv(name);
  long n = v != nullptr ? strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}
long fetchRows() { return setting("TARNW_BENCH_ROWS", kDefaultRows); }
// Rounds up to a whole number of parameter arrays, because runInsert copies full sets of kRowArray
// rows out of its vectors. For example 20000 stays 20000, while 20001 becomes 21000. The single
// case uses the same count.
long insertRows() {
  return (setting("TARNW_BENCH_INSERT_ROWS", kDefaultInsertRows) + kRowArray - 1) / kRowArray *
         kRowArray;
}

// ---- The drivers.

enum class Dialect { kSqlite, kPostgres };

struct Driver {
  const char *name;
  const char *variable;  // the environment variable of its connection string
  const char *options;   // added to the connection string
  Dialect dialect;
};

// The position in this table is the driver's number: it is the last argument of --run and the
// second index of stats in main. The goals find their drivers by name, so a renamed entry turns
// its goals into n/a.
const Driver kDrivers[] = {
    {"tarnfield", "TARNW_BENCH_CONN", "", Dialect::kSqlite},
    {"sqliteodbc", "TARNW_BENCH_SQLITE_CONN", "", Dialect::kSqlite},
    {"sqliteodbc-step", "TARNW_BENCH_SQLITE_CONN", "StepAPI=1", Dialect::kSqlite},
    {"psqlodbc", "TARNW_BENCH_PG_CONN", "", Dialect::kPostgres},
    {"psqlodbc-declare", "TARNW_BENCH_PG_CONN", "UseDeclareFetch=1;Fetch=10000",
     Dialect::kPostgres},
};
const int kDriverCount = (int)(sizeof kDrivers / sizeof kDrivers[0]);

// An empty result means the driver is not configured, which is what available() tests. The options
// are therefore added only to a string that is already there.
std::string connectionString(const Driver &d) {
  const char *conn = getenv(d.variable);
  std::string s = conn != nullptr ? conn : "";
  if (!s.empty() && *d.options != '\0') s += std::string(";") + d.options;
  return s;
}

// The first diagnostic record of a handle, for error lines.
std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  // An SQLSTATE has five characters, hence six bytes with the terminator.
  SQLCHAR state[6] = {0}, text[kMessageSize] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so a message cut to the buffer is still
  // reported.
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len)))
    return "(no diagnostic)";
  return "[" + std::string((char *)state) + "] " + (char *)text;
}

// One connection, closed when it goes.
struct Connection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Kept apart from dbc, because a failed connect leaves an allocated handle that has to be freed
  // but not disconnected.
  bool open = false;

  // The ODBC version has to be set on the environment before a connection handle can be allocated
  // from it.
  Connection() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  }
  // The handles go from the inside out: disconnect, free the connection, then free its
  // environment.
  ~Connection() {
    close();
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // A copy would hold the same handles and free them a second time.
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // On failure the connection handle stays allocated, since the diagnostic is read from it;
  // close() or the destructor frees it. Call close() before connecting again, or the old handle is
  // overwritten.
  bool connect(const std::string &conn, std::string *problem) {
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)conn.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      *problem = "connect: " + diagnostic(SQL_HANDLE_DBC, dbc);
      return false;
    }
    open = true;
    return true;
  }
  // May be called repeatedly: the handle is reset, so the destructor finds nothing left to do. The
  // environment stays, which lets runConnect connect again on the same object.
  void close() {
    if (open) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    open = false;
    dbc = SQL_NULL_HDBC;
  }
  bool exec(const std::string &sql, std::string *problem) {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    // ODBC 3 returns SQL_NO_DATA for a DELETE that touches no row, as when benchinsert is already
    // empty; that counts as success.
    bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    // The diagnostic belongs to the statement, so it must be read before the handle is freed.
    if (!ok) *problem = sql.substr(0, 40) + ": " + diagnostic(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
  }
  // The numbers of the first row of a query, as doubles; empty on failure.
  std::vector<double> numbers(const std::string &sql, int columns) {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    std::vector<double> out;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt))) {
      for (int c = 1; c <= columns; c++) {
        double v = 0;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, (SQLUSMALLINT)c, SQL_C_DOUBLE, &v, 0, &ind))) break;
        // A NULL reads as 0, for instance SUM over an empty table.
        out.push_back(ind == SQL_NULL_DATA ? 0 : v);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // A row that was read only in part is dropped, so callers need to test only for an empty
    // vector.
    if ((int)out.size() != columns) out.clear();
    return out;
  }
};

// ---- Values and their checksum.

// The civil date of days since 1970-01-01.
void civil(long days, int *y, unsigned *m, unsigned *d) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of a
  // year. For 2024-01-01, day 19723 becomes 739191.
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // days too. 739191 gives era 5, with 8706 days left in doe.
  long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = (unsigned)(days - era * 146097);
  // The year within the era, after taking out the leap days so that a division by 365 works: 8706
  // - 5 = 8701, which gives 23.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // The day within the March-based year: 8706 - (8395 + 5) = 306.
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them span 153 days. Day 306 gives mp 10, so the day
  // is 1 and the month is January; January and February then add one to the year, 23 + 2000 + 1 =
  // 2024.
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int)(yoe + era * 400 + (*m <= 2));
}

// Each word is xored in and the state multiplied modulo 2^64, so the result depends on the order
// of the values. Both sides must feed the rows in ascending id.
struct Checksum {
  uint64_t h = 1469598103934665603ull;
  void mix(uint64_t v) { h = (h ^ v) * 1099511628211ull; }
  void row(long id, double amount, const char *label, size_t n, const SQL_TIMESTAMP_STRUCT &t) {
    uint64_t bits;
    // The bits of the double are hashed, so a difference in the last place of an amount already
    // changes the sum.
    memcpy(&bits, &amount, sizeof bits);
    mix((uint64_t)id);
    mix(bits);
    // Only the n characters count, without the terminator or whatever an earlier row left in the
    // buffer.
    for (size_t i = 0; i < n; i++) mix((uint8_t)label[i]);
    // Year, month, day, hour, minute and second take separate bits of one word. The cast to
    // uint16_t keeps a negative year from spreading its sign into the neighbouring bits.
    mix(((uint64_t)(uint16_t)t.year << 48) | ((uint64_t)t.month << 40) | ((uint64_t)t.day << 32) |
        ((uint64_t)t.hour << 24) | ((uint64_t)t.minute << 16) | ((uint64_t)t.second << 8));
    mix(t.fraction);
  }
};

// The single definition of row i, used for the expected checksum and for the inserted values. The
// INSERT in prepare() must produce the same values. Row 1 is 0.25, "row 1", 2024-01-01 00:00:01;
// row 86400 falls on 2024-01-02 00:00:00. The length in n leaves out the terminator.
void expectedRow(long i, double *amount, char *label, size_t *n, SQL_TIMESTAMP_STRUCT *t) {
  *amount = (double)i * kAmountStep;
  *n = (size_t)snprintf(label, kLabelSize, "row %ld", i);
  long s = kFirstSecond + i;
  int y;
  unsigned m, d;
  civil(s / kSecondsPerDay, &y, &m, &d);
  // Seconds since midnight, split into hour, minute and second below: 3661 gives 01:01:01.
  long rest = s % kSecondsPerDay;
  *t = SQL_TIMESTAMP_STRUCT{(SQLSMALLINT)y,
                            (SQLUSMALLINT)m,
                            (SQLUSMALLINT)d,
                            (SQLUSMALLINT)(rest / 3600),
                            (SQLUSMALLINT)(rest / 60 % 60),
                            (SQLUSMALLINT)(rest % 60),
                            0};
}

uint64_t expectedChecksum(long rows) {
  Checksum c;
  char label[kLabelSize];
  // Ids start at 1, as in the table.
  for (long i = 1; i <= rows; i++) {
    double amount;
    size_t n;
    SQL_TIMESTAMP_STRUCT t;
    expectedRow(i, &amount, label, &n, &t);
    c.row(i, amount, label, n, t);
  }
  return c.h;
}

// ---- One run (in the child).

struct Result {
  // runCase fills this in the child, main prints it as one line, and spawn reads it back in the
  // parent. In the child an empty problem means success, and ok is derived from it at the end.
  bool ok = false;
  std::string problem;
  double seconds = 0;  // the timed part
  long rows = 0;       // rows (or connects, round trips) in it
  double cpu = 0;      // client CPU seconds in it
  long peakKb = 0;     // the process's peak resident size
};

// The monotonic clock does not jump when the system time is set, so differences stay valid.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// User plus system time of this process with all its threads. The database server and the forked
// loopback peer are not in it.
double cpuNow() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / kMicro +
         (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec / kMicro;
}

// Starts and stops the clocks of the timed part.
struct Clock {
  double wall = 0, cpu = 0;
  // The CPU time is read first here and last in stop(), so the getrusage calls lie outside the
  // wall-clock interval.
  void start() {
    cpu = cpuNow();
    wall = now();
  }
  void stop(Result *r) {
    r->seconds = now() - wall;
    r->cpu = cpuNow() - cpu;
  }
};

std::string fetchQuery() {
  // The table may hold more rows than are asked for, so the query limits the ids. ORDER BY is
  // needed for the checksum, which depends on row order.
  return "SELECT id, amount, label, created FROM fetchbench WHERE id <= " +
         std::to_string(fetchRows()) + " ORDER BY id";
}

// The buffers of one row array, column-wise.
struct Rows {
  std::vector<SQLINTEGER> id = std::vector<SQLINTEGER>(kRowArray);
  std::vector<double> amount = std::vector<double>(kRowArray);
  std::vector<SQLCHAR> label = std::vector<SQLCHAR>(kRowArray * kLabelSize);
  std::vector<SQL_TIMESTAMP_STRUCT> created = std::vector<SQL_TIMESTAMP_STRUCT>(kRowArray);
  // Four blocks of kRowArray indicators, one per column: the label length of row 5 in a set is
  // ind[2005]. They start at 0, which runInsert relies on as "not NULL" for its fixed-size
  // parameters. The getdata case uses just the first four entries, one per column.
  std::vector<SQLLEN> ind = std::vector<SQLLEN>(kRowArray * 4);
};

// bound, getdata and first.
void runFetch(Connection &c, const std::string &mode, Result *r) {
  // The first case also fetches with bound columns; only getdata reads single values.
  const bool bound = mode != "getdata", firstOnly = mode == "first";
  const long rows = fetchRows();
  // Computed before the clock starts, so that its cost stays out of the measurement. The first
  // case reads one row set and has no checksum to compare.
  const uint64_t expected = firstOnly ? 0 : expectedChecksum(rows);
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt);
  Rows b;
  SQLULEN fetched = 0;
  if (bound) {
    // These attributes carry an integer in the pointer argument. SQLFetch writes the number of
    // rows it delivered to fetched, so that variable has to live as long as the statement is
    // fetched from.
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)kRowArray, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, b.id.data(), 0, &b.ind[0]);
    SQLBindCol(stmt, 2, SQL_C_DOUBLE, b.amount.data(), 0, &b.ind[kRowArray]);
    // The buffer length is also the step between rows: the label of row i starts at byte i * 33.
    SQLBindCol(stmt, 3, SQL_C_CHAR, b.label.data(), kLabelSize, &b.ind[2 * kRowArray]);
    SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, b.created.data(), 0, &b.ind[3 * kRowArray]);
  }
  const std::string sql = fetchQuery();
  Checksum sum;
  long got = 0;
  Clock clock;
  // The timed part covers execution, fetching and the checksum of the values, but not the
  // allocation and binding above.
  clock.start();
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) r->problem = "execute: " + diagnostic(SQL_HANDLE_STMT, stmt);
  while (r->problem.empty()) {
    rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      r->problem = "fetch: " + diagnostic(SQL_HANDLE_STMT, stmt);
      break;
    }
    if (bound) {
      // The last set can be short, so fetched sets the limit and not kRowArray: 1500 rows come as
      // 1000 and 500, and the entries after that still hold the previous set.
      for (SQLULEN i = 0; i < fetched; i++) {
        // The indicator is the label's length, or the negative SQL_NULL_DATA, which counts as an
        // empty label.
        SQLLEN n = b.ind[2 * kRowArray + i];
        sum.row(b.id[i], b.amount[i], (const char *)&b.label[i * kLabelSize], n > 0 ? (size_t)n : 0,
                b.created[i]);
      }
      got += (long)fetched;
      // One row set is enough here, however many rows it holds.
      if (firstOnly) break;
      continue;
    }
    got++;
    // Columns are read in ascending order, which ODBC drivers may insist on. The first failure
    // ends the chain, so the diagnostic belongs to that call.
    bool ok =
        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &b.id[0], 0, &b.ind[0])) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_DOUBLE, &b.amount[0], 0, &b.ind[1])) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_CHAR, b.label.data(), kLabelSize, &b.ind[2])) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 4, SQL_C_TYPE_TIMESTAMP, &b.created[0], 0, &b.ind[3]));
    if (!ok) {
      r->problem = "SQLGetData: " + diagnostic(SQL_HANDLE_STMT, stmt);
      break;
    }
    sum.row(b.id[0], b.amount[0], (const char *)b.label.data(), b.ind[2] > 0 ? (size_t)b.ind[2] : 0,
            b.created[0]);
  }
  clock.stop(r);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  r->rows = got;
  if (!r->problem.empty()) return;
  if (firstOnly) {
    // One measure: the time to the first row set.
    if (got < 1 || b.id[0] != 1) r->problem = "the first row set did not start at id 1";
    // The parent divides the time by the rows; with 1 it reports the whole wait for the first set
    // and not a share per row.
    r->rows = 1;
    return;
  }
  // The count comes first because it gives a clearer message than a checksum that differs for the
  // same reason.
  if (got != rows)
    r->problem = std::to_string(got) + " rows fetched, expected " + std::to_string(rows);
  else if (sum.h != expected)
    r->problem = "checksum of the fetched values differs from the expected rows";
}

// array and single: inserts into benchinsert in one transaction.
void runInsert(Connection &c, bool array, Result *r) {
  const long rows = insertRows();
  // Both cases run the same code; single is simply a parameter array of one row.
  const long set = array ? (long)kRowArray : 1L;
  // Still in autocommit mode, so clearing the table is neither timed nor part of the measured
  // transaction.
  if (!c.exec("DELETE FROM benchinsert", &r->problem)) return;
  // The values, made before the clock starts.
  std::vector<SQLINTEGER> ids((size_t)rows);
  std::vector<double> amounts((size_t)rows);
  std::vector<SQLCHAR> labels((size_t)rows * kLabelSize);
  std::vector<SQLLEN> labelLengths((size_t)rows);
  std::vector<SQL_TIMESTAMP_STRUCT> stamps((size_t)rows);
  for (long i = 0; i < rows; i++) {
    size_t n;
    // Element i holds row i + 1, so the ids run from 1 to rows, as the sum check at the end
    // assumes.
    ids[(size_t)i] = (SQLINTEGER)(i + 1);
    expectedRow(i + 1, &amounts[(size_t)i], (char *)&labels[(size_t)i * kLabelSize], &n,
                &stamps[(size_t)i]);
    labelLengths[(size_t)i] = (SQLLEN)n;
  }
  // From here the inserts share one transaction, which lasts until SQLEndTran.
  SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt);
  // The parameters are bound once to these buffers, and each execution reads whatever they hold at
  // that time.
  Rows b;
  std::vector<SQLUSMALLINT> status((size_t)set);
  SQLULEN processed = 0;
  // Each SQLExecute now takes set rows from the bound buffers, fills one status entry per row, and
  // reports in processed how many it handled.
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)set, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  bool ok = SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR *)"INSERT INTO benchinsert VALUES (?, ?, ?, ?)",
                                     SQL_NTS)) &&
            SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                           b.id.data(), 0, &b.ind[0])) &&
            SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                           b.amount.data(), 0, &b.ind[kRowArray])) &&
            SQL_SUCCEEDED(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                           kLabelSize - 1, 0, b.label.data(), kLabelSize,
                                           &b.ind[2 * kRowArray])) &&
            SQL_SUCCEEDED(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                           SQL_TYPE_TIMESTAMP, 19, 0, b.created.data(), 0,
                                           &b.ind[3 * kRowArray]));
  if (!ok) r->problem = "prepare/bind: " + diagnostic(SQL_HANDLE_STMT, stmt);
  Clock clock;
  clock.start();
  // rows is a multiple of set in both cases, so the copies stay within the vectors. With 20000
  // rows, array executes 20 times and single 20000 times.
  for (long at = 0; ok && at < rows; at += set) {
    memcpy(b.id.data(), &ids[(size_t)at], sizeof(SQLINTEGER) * (size_t)set);
    memcpy(b.amount.data(), &amounts[(size_t)at], sizeof(double) * (size_t)set);
    memcpy(b.label.data(), &labels[(size_t)at * kLabelSize], (size_t)(kLabelSize * set));
    // Only the labels need a length per row; the other indicators remain 0 from their
    // construction.
    memcpy(&b.ind[2 * kRowArray], &labelLengths[(size_t)at], sizeof(SQLLEN) * (size_t)set);
    memcpy(b.created.data(), &stamps[(size_t)at], sizeof(SQL_TIMESTAMP_STRUCT) * (size_t)set);
    SQLRETURN rc = SQLExecute(stmt);
    if (!SQL_SUCCEEDED(rc)) {
      r->problem =
          "execute at row " + std::to_string(at + 1) + ": " + diagnostic(SQL_HANDLE_STMT, stmt);
      ok = false;
      break;
    }
    // A successful return code alone does not show that the whole array was handled, so the count
    // and then each status are checked.
    if ((long)processed != set) {
      r->problem =
          std::to_string(processed) + " parameter rows processed, expected " + std::to_string(set);
      ok = false;
    }
    for (long i = 0; ok && i < set; i++)
      if (status[(size_t)i] != SQL_PARAM_SUCCESS &&
          status[(size_t)i] != SQL_PARAM_SUCCESS_WITH_INFO) {
        r->problem = "parameter status " + std::to_string(status[(size_t)i]) + " at row " +
                     std::to_string(at + i + 1);
        ok = false;
      }
  }
  // The commit is inside the timed part, so the rate includes making the rows permanent. It is
  // skipped after an error.
  if (ok && !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT))) {
    r->problem = "commit: " + diagnostic(SQL_HANDLE_DBC, c.dbc);
    ok = false;
  }
  clock.stop(r);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // Back to autocommit, so that the check query below does not open a manual transaction that
  // could still be pending at SQLDisconnect.
  SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
  r->rows = rows;
  if (!ok) return;
  // The rows stored: their count and sums of the ids and the amounts.
  std::vector<double> v = c.numbers("SELECT COUNT(*), SUM(id), SUM(amount) FROM benchinsert", 3);
  // The sum 1 + 2 + ... + rows: 20000 rows give 200010000 for the ids and 50002500 for the
  // amounts. Both are exact in a double, so plain comparison is enough.
  double idSum = (double)rows * (double)(rows + 1) / 2;
  if (v.empty() || v[0] != (double)rows || v[1] != idSum || v[2] != idSum * kAmountStep)
    r->problem = "the rows stored differ from the rows inserted";
}

void runConnect(const std::string &conn, Result *r) {
  const long n = setting("TARNW_BENCH_CONNECTS", kDefaultConnects);
  // The environment is allocated once, before the clock starts; each pass then times allocating
  // the connection handle, connecting, disconnecting and freeing it.
  Connection c;
  Clock clock;
  clock.start();
  for (long i = 0; i < n && r->problem.empty(); i++) {
    if (c.connect(conn, &r->problem)) c.close();
  }
  clock.stop(r);
  // After a failure fewer connects were made, but the parent drops the figures of a failed run.
  r->rows = n;
}

// A loopback peer in a process of its own (on the server's CPU when one is
// named) answering one byte per connection; n connects with one round trip.
void runTcp(Result *r) {
  const long n = setting("TARNW_BENCH_CONNECTS", kDefaultConnects);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so bind picks a free one; getsockname writes it back into a, where the
  // client's connect finds it.
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, (sockaddr *)&a, &len) != 0) {
    r->problem = "loopback listener";
    return;
  }
  // The socket is already listening, so early connects wait in its queue until the peer gets to
  // accept.
  pid_t peer = fork();
  if (peer == 0) {
    long cpu = setting("TARNW_BENCH_SERVER_CPU", -1);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET((int)cpu, &set);
      // Process id 0 means the caller, so only the peer is moved and the timed client keeps its
      // own CPUs.
      sched_setaffinity(0, sizeof set, &set);
    }
    for (long i = 0; i < n; i++) {
      int s = accept(listener, nullptr, nullptr);
      char byte = 0;
      if (s >= 0 && read(s, &byte, 1) == 1) (void)!write(s, &byte, 1);
      if (s >= 0) close(s);
    }
    // Leaves without running exit handlers or flushing stdio buffers copied by the fork.
    _exit(0);
  }
  close(listener);
  Clock clock;
  clock.start();
  for (long i = 0; i < n && r->problem.empty(); i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Sends the single byte at once, without waiting to combine it with later data.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte = 'x';
    if (connect(s, (sockaddr *)&a, sizeof a) != 0 || write(s, &byte, 1) != 1 ||
        read(s, &byte, 1) != 1)
      r->problem = "loopback round trip";
    close(s);
  }
  clock.stop(r);
  r->rows = n;
  // Reaps the peer after the clock has stopped, so its exit is not timed.
  waitpid(peer, nullptr, 0);
}

// The tcp case ignores the driver number. A name that matches no other branch goes to runFetch,
// which treats an unknown mode like bound.
Result runCase(const std::string &name, int driver) {
  Result r;
  if (name == "tcp") {
    runTcp(&r);
  } else {
    const Driver &d = kDrivers[driver];
    std::string conn = connectionString(d);
    if (name == "connect") {
      runConnect(conn, &r);
    } else {
      Connection c;
      if (c.connect(conn, &r.problem)) {
        if (name == "array" || name == "single")
          runInsert(c, name == "array", &r);
        else
          runFetch(c, name, &r);
      }
    }
  }
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  // On Linux ru_maxrss is in kilobytes and is a high-water mark for the whole life of the process.
  // This is why a case needs a fresh process: an earlier one would leave its peak behind.
  r.peakKb = u.ru_maxrss;
  r.ok = r.problem.empty();
  return r;
}

// ---- The parent: fresh processes, medians, goals.

// Runs one case in a fresh process of this program.
Result spawn(const char *self, const std::string &name, int driver) {
  Result r;
  int fds[2];
  if (pipe(fds) != 0) {
    r.problem = "pipe";
    return r;
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe, so the result line that main prints reaches
    // the parent.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string d = std::to_string(driver);
    execl(self, self, "--run", name.c_str(), d.c_str(), (char *)nullptr);
    // Reached only when execl fails; the parent then finds no result line.
    _exit(127);
  }
  // The parent must give up its own write end, or the read loop below would not see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[kMessageSize];
  // Reads to the end before waiting, so a child with much output cannot block on a full pipe while
  // the parent waits for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  char problem[kMessageSize] = {0};
  int ok = 0;
  // Five conversions are enough, because a successful run has an empty problem and the sixth then
  // matches nothing. The format must agree with the printf in main, and 511 with kMessageSize - 1.
  // Other text ahead of "result" makes the match fail.
  if (sscanf(out.c_str(), "result %d %lf %ld %lf %ld %511[^\n]", &ok, &r.seconds, &r.rows, &r.cpu,
             &r.peakKb, problem) >= 5) {
    r.ok = ok != 0;
    r.problem = problem;
  } else {
    // This is the raw wait status: exit code 127 shows as 32512.
    r.problem = "the run ended without a result (status " + std::to_string(status) + ")";
  }
  return r;
}

// Collects the runs of one case with one driver. Both ok and problem can be set, when some runs
// succeeded and others failed; the figures then come from the successful ones.
struct Stats {
  bool ok = false;
  std::string problem;
  std::vector<double> values, cpuPerRow, peakMb;
  // Takes a copy because it sorts, which keeps the stored values in run order. An even count
  // averages the middle two: 1, 2, 4, 8 give 3. No values give 0.
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double med() const { return median(values); }
  double lo() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double hi() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  double cpu() const { return median(cpuPerRow); }
  double peak() const { return median(peakMb); }
};

struct Case {
  const char *name;
  const char *unit;  // of the values
  bool rate;         // rows per second (else milliseconds per operation)
};
// The order must match the enum kBound to kConnect in main, which indexes stats by these
// positions.
const Case kCases[] = {
    {"bound", "rows/s", true}, {"getdata", "rows/s", true}, {"first", "ms", false},
    {"array", "rows/s", true}, {"single", "rows/s", true},  {"connect", "ms", false},
};

bool available(int driver) { return !connectionString(kDrivers[driver]).empty(); }

// Makes the tables a driver's runs need: fetchbench on PostgreSQL (SQLite
// has it from the seed), benchinsert everywhere.
bool prepare(int driver, std::string *problem) {
  const Driver &d = kDrivers[driver];
  Connection c;
  if (!c.connect(connectionString(d), problem)) return false;
  const bool pg = d.dialect == Dialect::kPostgres;
  // A missing table makes the query fail and leaves n empty, which is treated like a table with
  // too few rows.
  std::vector<double> n = c.numbers("SELECT COUNT(*) FROM fetchbench", 1);
  if (pg && (n.empty() || n[0] < (double)fetchRows())) {
    // Builds at least the default number of rows, so a run with a small setting does not leave a
    // table that the next default run has to build again.
    long rows = std::max(fetchRows(), (long)kDefaultRows);
    if (!c.exec("DROP TABLE IF EXISTS fetchbench", problem) ||
        !c.exec("CREATE TABLE fetchbench (id INTEGER PRIMARY KEY, amount DOUBLE PRECISION, "
                "label VARCHAR(32), created TIMESTAMP)",
                problem) ||
        !c.exec("INSERT INTO fetchbench SELECT i, i * 0.25, 'row ' || i, "
                "TIMESTAMP '2024-01-01 00:00:00' + i * INTERVAL '1 second' "
                "FROM generate_series(1, " +
                    std::to_string(rows) + ") AS i",
                problem))
      return false;
    n = c.numbers("SELECT COUNT(*) FROM fetchbench", 1);
  }
  if (n.empty() || n[0] < (double)fetchRows()) {
    *problem = "the table fetchbench has fewer than " + std::to_string(fetchRows()) + " rows";
    return false;
  }
  std::string ddl = std::string("CREATE TABLE benchinsert (id INTEGER, amount ") +
                    (pg ? "DOUBLE PRECISION" : "DOUBLE") +
                    ", label VARCHAR(32), created TIMESTAMP)";
  // The drop fails when the table does not exist yet, as on a first run; only the CREATE decides
  // the result.
  std::string ignored;
  c.exec("DROP TABLE benchinsert", &ignored);
  return c.exec(ddl, problem);
}

}  // namespace

int main(int argc, char **argv) {
  // The child's side: run one case, print one line, exit. The argument count matches the execl in
  // spawn.
  if (argc == 4 && strcmp(argv[1], "--run") == 0) {
    int driver = atoi(argv[3]);
    if (driver < 0 || driver >= kDriverCount) return 2;
    Result r = runCase(argv[2], driver);
    printf("result %d %.9f %ld %.9f %ld %s\n", r.ok ? 1 : 0, r.seconds, r.rows, r.cpu, r.peakKb,
           r.problem.c_str());
    return r.ok ? 0 : 1;
  }
  const char *self = "/proc/self/exe";
  char path[4096];
  // readlink adds no terminator, hence the byte kept free for it. If it fails, the link itself is
  // passed to execl, and in the forked child it still leads to this program.
  ssize_t pn = readlink(self, path, sizeof path - 1);
  if (pn > 0) {
    path[pn] = '\0';
    self = path;
  }
  const long repeat = setting("TARNW_BENCH_REPEAT", kDefaultRepeat);
  printf(
      "Fetch: %ld rows (4 columns, bound row array %ld); inserts: %ld rows; %ld runs per "
      "case, each in a fresh process\n",
      fetchRows(), (long)kRowArray, insertRows(), repeat);
  // The table positions of the drivers that are configured and prepared; a driver that fails
  // either step is reported and left out without ending the benchmark.
  std::vector<int> drivers;
  for (int i = 0; i < kDriverCount; i++) {
    std::string problem;
    if (!available(i)) {
      printf("Skipped %s: %s not set\n", kDrivers[i].name, kDrivers[i].variable);
      continue;
    }
    if (!prepare(i, &problem)) {
      printf("Skipped %s: %s\n", kDrivers[i].name, problem.c_str());
      continue;
    }
    drivers.push_back(i);
  }
  fflush(stdout);
  const int caseCount = (int)(sizeof kCases / sizeof kCases[0]);
  // stats[case][driver]; the tcp baseline apart.
  std::vector<std::vector<Stats>> stats(caseCount, std::vector<Stats>(kDriverCount));
  Stats tcp;
  for (int k = 0; k < caseCount; k++) {
    for (long rep = 0; rep < repeat; rep++) {
      std::vector<int> order = drivers;
      // Odd repetitions run the drivers backwards, so a slow drift of the machine does not always
      // favour the same one.
      if (rep % 2 == 1) std::reverse(order.begin(), order.end());
      for (int i : order) {
        Stats &s = stats[k][i];
        Result r = spawn(self, kCases[k].name, i);
        if (!r.ok) {
          if (s.problem.empty()) s.problem = r.problem;
          continue;
        }
        s.ok = true;
        // A million rows in 2 seconds give 500000 rows/s; 20 connects in 0.1 seconds give 5 ms
        // each.
        s.values.push_back(kCases[k].rate ? (double)r.rows / r.seconds
                                          : r.seconds * kMilli / (double)r.rows);
        s.cpuPerRow.push_back(r.cpu * kMicro / (double)r.rows);
        s.peakMb.push_back((double)r.peakKb / kBytesPerKilobyte);
      }
    }
  }
  for (long rep = 0; rep < repeat; rep++) {
    // The 0 only has to pass the child's range check.
    Result r = spawn(self, "tcp", 0);
    if (!r.ok) {
      tcp.problem = r.problem;
      continue;
    }
    tcp.ok = true;
    tcp.values.push_back(r.seconds * kMilli / (double)r.rows);
    tcp.cpuPerRow.push_back(r.cpu * kMicro / (double)r.rows);
  }

  printf("\nClient CPU in microseconds per row (rows/s cases) or per operation (ms cases)\n");
  printf("%-8s %-17s %12s %12s %12s %-7s %11s %9s\n", "case", "driver", "median", "min", "max",
         "unit", "cpu us/op", "peak MB");
  for (int k = 0; k < caseCount; k++)
    for (int i : drivers) {
      const Stats &s = stats[k][i];
      if (!s.ok) {
        printf("%-8s %-17s FAILED: %s\n", kCases[k].name, kDrivers[i].name, s.problem.c_str());
        continue;
      }
      // Both formats take the same arguments; rates print without decimals and milliseconds with
      // three.
      const char *fmt = kCases[k].rate ? "%-8s %-17s %12.0f %12.0f %12.0f %-7s %11.3f %9.1f%s\n"
                                       : "%-8s %-17s %12.3f %12.3f %12.3f %-7s %11.3f %9.1f%s\n";
      printf(fmt, kCases[k].name, kDrivers[i].name, s.med(), s.lo(), s.hi(), kCases[k].unit,
             s.cpu(), s.peak(), s.problem.empty() ? "" : "  (some runs failed)");
    }
  if (tcp.ok)
    printf("%-8s %-17s %12.3f %12.3f %12.3f %-7s %11.3f\n", "tcp", "(loopback)", tcp.med(),
           tcp.lo(), tcp.hi(), "ms", tcp.cpu());
  else
    printf("%-8s %-17s FAILED: %s\n", "tcp", "(loopback)", tcp.problem.c_str());

  // The goals: ratio, goal, whether met.
  printf("\nGoals (this driver's medians):\n");
  // Returns null when the driver has no successful run of the case, so the goals can tell a
  // missing figure from a measured one. The pointers stay valid because stats no longer changes
  // size.
  auto of = [&](int k, const char *name) -> const Stats * {
    for (int i = 0; i < kDriverCount; i++)
      if (strcmp(kDrivers[i].name, name) == 0) return stats[k][i].ok ? &stats[k][i] : nullptr;
    return nullptr;
  };
  // With known false the ratio is ignored, so callers pass 0 where a figure is missing and avoid
  // using a null pointer.
  auto goal = [](const char *what, double ratio, bool atMost, double target, bool known) {
    if (!known) {
      printf("  %-58s n/a (a run is missing)\n", what);
      return;
    }
    bool met = atMost ? ratio <= target : ratio >= target;
    printf("  %-58s %8.2f  (goal %s %.2f)  %s\n", what, ratio, atMost ? "<=" : ">=", target,
           met ? "met" : "NOT MET");
  };
  // The better of two modes: the higher rate, the lower CPU or time.
  auto best = [](const Stats *a, const Stats *b, double (Stats::*f)() const, bool higher) {
    if (a == nullptr) return b == nullptr ? 0.0 : (b->*f)();
    if (b == nullptr) return (a->*f)();
    return higher ? std::max((a->*f)(), (b->*f)()) : std::min((a->*f)(), (b->*f)());
  };
  enum { kBound, kGetData, kFirst, kArray, kSingle, kConnect };
  const Stats *tb = of(kBound, "tarnfield"), *tg = of(kGetData, "tarnfield");
  const Stats *pb = of(kBound, "psqlodbc"), *pbd = of(kBound, "psqlodbc-declare");
  const Stats *sb = of(kBound, "sqliteodbc"), *sbs = of(kBound, "sqliteodbc-step");
  const Stats *tf = of(kFirst, "tarnfield"), *pfd = of(kFirst, "psqlodbc-declare");
  const Stats *ta = of(kArray, "tarnfield"), *ts = of(kSingle, "tarnfield");
  const Stats *pa = of(kArray, "psqlodbc"), *pad = of(kArray, "psqlodbc-declare");
  const Stats *tc = of(kConnect, "tarnfield");
  // For example 0.4 us against the better of 1.0 and 1.2 us gives 0.40, which meets the goal of at
  // most 0.5.
  goal("bound CPU/row / psqlODBC's (better mode)",
       tb ? tb->cpu() / best(pb, pbd, &Stats::cpu, false) : 0, true, 0.5, tb && (pb || pbd));
  goal("bound rows/s / SQLite ODBC's best", tb ? tb->med() / best(sb, sbs, &Stats::med, true) : 0,
       false, 1.0, tb && (sb || sbs));
  goal("bound rows/s / psqlODBC's best", tb ? tb->med() / best(pb, pbd, &Stats::med, true) : 0,
       false, 1.5, tb && (pb || pbd));
  goal("SQLGetData rows/s / bound rows/s", tg && tb ? tg->med() / tb->med() : 0, false, 0.85,
       tg && tb);
  goal("SQLGetData CPU/row / bound CPU/row", tg && tb ? tg->cpu() / tb->cpu() : 0, true, 1.3,
       tg && tb);
  goal("time to first row / psqlODBC UseDeclareFetch's", tf && pfd ? tf->med() / pfd->med() : 0,
       true, 1.0, tf && pfd);
  // An absolute figure in megabytes, not a ratio to another driver.
  goal("peak memory of the bound fetch, MB", tb ? tb->peak() : 0, true, kPeakGoalMegabytes, tb);
  goal("array insert rows/s / single-row insert rows/s", ta && ts ? ta->med() / ts->med() : 0,
       false, 10, ta && ts);
  goal("array insert rows/s / psqlODBC's best",
       ta ? ta->med() / best(pa, pad, &Stats::med, true) : 0, false, 2, ta && (pa || pad));
  // There is no default for the round trips: with 0 the goal is printed as n/a.
  long trips = setting("TARNW_BENCH_ROUND_TRIPS", 0);
  if (trips > 0) {
    char what[128];
    snprintf(what, sizeof what, "connect+disconnect / (%ld round trips x loopback)", trips);
    // With 10 round trips of 0.05 ms the baseline is 0.5 ms, so a connect of 0.8 ms gives 1.60 and
    // meets the goal of at most 2.
    goal(what, tc && tcp.ok ? tc->med() / ((double)trips * tcp.med()) : 0, true, 2, tc && tcp.ok);
  } else {
    goal("connect+disconnect / (round trips x loopback): round trips unknown", 0, true, 2, false);
  }
  // Failed runs and goals not met appear only in the printed report, not in the exit status.
  return 0;
}
