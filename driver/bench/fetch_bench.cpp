// Fetches the rows of the table fetchbench (INTEGER, DOUBLE, VARCHAR(32),
// TIMESTAMP) through the unixODBC driver manager, once with bound columns
// and a row array of 1000 and once row by row with SQLGetData, against
// every data source the environment names:
//   TARNW_BENCH_CONN         this driver (the test server's SQLite back end)
//   TARNW_BENCH_SQLITE_CONN  the SQLite ODBC driver over the same file
//   TARNW_BENCH_PG_CONN      psqlODBC on a local PostgreSQL
// each a connection string for SQLDriverConnect. A data source that is not
// named is skipped with a line saying so. TARNW_BENCH_ROWS sets the number
// of rows fetched (default 1000000). Reports rows per second and the ratios
// to the baseline: the SQLite ODBC driver when it ran, else this driver's
// bound-column run. driver/bench/run_fetch_bench.sh sets all of this up.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/bench/ratioreporter.h"

namespace {

constexpr SQLULEN kRowArray = 1000;
constexpr long kDefaultRows = 1000000;
constexpr SQLLEN kLabelSize = 33;  // VARCHAR(32) and its terminator

long rowCount() {
  const char *v = getenv("TARNW_BENCH_ROWS");
  long n = v != nullptr ? strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : kDefaultRows;
}

std::string query() {
  return "SELECT id, amount, label, created FROM fetchbench WHERE id <= " +
         std::to_string(rowCount()) + " ORDER BY id";
}

// The first diagnostic record of a handle, for error lines.
std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &len)))
    return "(no diagnostic)";
  return "[" + std::string((char *)state) + "] " + (char *)text;
}

// One connection to a data source, opened once for all its runs.
struct Source {
  const char *name;      // "tarnfield", "sqliteodbc", "psqlodbc"
  const char *variable;  // the environment variable of its connection string
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool open = false;

  bool connect(std::string *problem) {
    const char *conn = getenv(variable);
    if (conn == nullptr || *conn == '\0') {
      *problem = std::string(variable) + " not set";
      return false;
    }
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)conn, SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      *problem = "connect failed: " + diagnostic(SQL_HANDLE_DBC, dbc);
      return false;
    }
    open = true;
    return true;
  }

  void close() {
    if (open) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    open = false;
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }

  bool exec(const std::string &sql, std::string *problem) {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) *problem = diagnostic(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  }

  // The rows of fetchbench, or -1.
  long tableRows() {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLINTEGER n = -1;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)"SELECT COUNT(*) FROM fetchbench", SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(stmt)) ||
        !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &ind)))
      n = -1;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return n;
  }
};

Source sources[] = {
    {"tarnfield", "TARNW_BENCH_CONN"},
    {"sqliteodbc", "TARNW_BENCH_SQLITE_CONN"},
    {"psqlodbc", "TARNW_BENCH_PG_CONN"},
};

// PostgreSQL has no seed script: the table is made here when it is missing
// or too small.
bool preparePostgres(Source &s, std::string *problem) {
  if (s.tableRows() >= kDefaultRows) return true;
  return s.exec("DROP TABLE IF EXISTS fetchbench", problem) &&
         s.exec("CREATE TABLE fetchbench (id INTEGER PRIMARY KEY, amount DOUBLE PRECISION, "
                "label VARCHAR(32), created TIMESTAMP)", problem) &&
         s.exec("INSERT INTO fetchbench SELECT i, i * 0.25, 'row ' || i, "
                "TIMESTAMP '2024-01-01 00:00:00' + i * INTERVAL '1 second' "
                "FROM generate_series(1, " + std::to_string(kDefaultRows) + ") AS i",
                problem);
}

// The buffers of one row array, column-wise.
struct Rows {
  std::vector<SQLINTEGER> id = std::vector<SQLINTEGER>(kRowArray);
  std::vector<double> amount = std::vector<double>(kRowArray);
  std::vector<SQLCHAR> label = std::vector<SQLCHAR>(kRowArray * kLabelSize);
  std::vector<SQL_TIMESTAMP_STRUCT> created = std::vector<SQL_TIMESTAMP_STRUCT>(kRowArray);
  std::vector<SQLLEN> ind = std::vector<SQLLEN>(kRowArray * 4);
};

// One run: execute the query and fetch every row; the rows fetched or -1.
long fetchAll(Source &s, bool bound, std::string *problem) {
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &stmt);
  Rows r;
  SQLULEN fetched = 0, lastFetched = 0;
  if (bound) {
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRowArray, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, r.id.data(), 0, &r.ind[0]);
    SQLBindCol(stmt, 2, SQL_C_DOUBLE, r.amount.data(), 0, &r.ind[kRowArray]);
    SQLBindCol(stmt, 3, SQL_C_CHAR, r.label.data(), kLabelSize, &r.ind[2 * kRowArray]);
    SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, r.created.data(), 0, &r.ind[3 * kRowArray]);
  }
  const std::string sql = query();
  long rows = 0;
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    *problem = "execute: " + diagnostic(SQL_HANDLE_STMT, stmt);
    rows = -1;
  }
  while (rows >= 0) {
    rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      *problem = "fetch: " + diagnostic(SQL_HANDLE_STMT, stmt);
      rows = -1;
      break;
    }
    if (bound) {
      rows += (long)fetched;
      lastFetched = fetched;
      continue;
    }
    rows++;
    bool ok = SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &r.id[0], 0, &r.ind[0])) &&
              SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_DOUBLE, &r.amount[0], 0, &r.ind[1])) &&
              SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_CHAR, r.label.data(), kLabelSize, &r.ind[2])) &&
              SQL_SUCCEEDED(SQLGetData(stmt, 4, SQL_C_TYPE_TIMESTAMP, &r.created[0], 0, &r.ind[3]));
    if (!ok) {
      *problem = "SQLGetData: " + diagnostic(SQL_HANDLE_STMT, stmt);
      rows = -1;
    }
  }
  // Ids run from 1, so the last row fetched carries the row count: a check
  // that the values arrived, not only the rows.
  size_t last = bound && lastFetched > 0 ? lastFetched - 1 : 0;
  if (rows == rowCount() && r.id[last] != (SQLINTEGER)rows) {
    *problem = "last id " + std::to_string(r.id[last]) + ", expected " + std::to_string(rows);
    rows = -1;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rows;
}

void BM_Fetch(benchmark::State &state, Source *s, bool bound) {
  std::string problem;
  for (auto _ : state) {
    long rows = fetchAll(*s, bound, &problem);
    if (rows != rowCount()) {
      if (problem.empty())
        problem = std::to_string(rows) + " rows fetched, expected " + std::to_string(rowCount());
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * rowCount());
}

std::string runName(const Source &s, bool bound) {
  return std::string("Fetch/") + s.name + (bound ? "/bound" : "/getdata");
}

// The name the reporter keeps a run under: the registered name and the
// settings every run has.
std::string reportedName(const Source &s, bool bound) {
  return runName(s, bound) + "/iterations:1/real_time";
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  printf("Rows per run: %ld (4 columns; bound row array %lu)\n", rowCount(),
         (unsigned long)kRowArray);
  // This driver first: its first logon makes the SQLite file the SQLite
  // ODBC driver reads.
  for (Source &s : sources) {
    std::string problem;
    bool ready = s.connect(&problem);
    if (ready && strcmp(s.name, "psqlodbc") == 0) ready = preparePostgres(s, &problem);
    if (ready && s.tableRows() < rowCount()) {
      problem = "the table fetchbench has fewer than " + std::to_string(rowCount()) + " rows";
      ready = false;
    }
    if (!ready) {
      printf("Skipped %s: %s\n", s.name, problem.c_str());
      s.close();
      continue;
    }
    for (bool bound : {true, false})
      benchmark::RegisterBenchmark(runName(s, bound).c_str(), BM_Fetch, &s, bound)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }
  fflush(stdout);
  tarnw_bench::RatioReporter reporter("items_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const Source &sqlite = sources[1];
  printf("\nRows per second relative to %s:\n",
         sqlite.open ? "the SQLite ODBC driver (same fetch)" : "this driver's bound-column run");
  for (const Source &s : sources) {
    if (!s.open) continue;
    for (bool bound : {true, false}) {
      const Source &baseline = sqlite.open ? sqlite : sources[0];
      bool baseBound = sqlite.open ? bound : true;
      if (&s == &baseline && bound == baseBound) continue;
      reporter.printRatio(runName(s, bound) + " / " + runName(baseline, baseBound),
                          reportedName(s, bound).c_str(), reportedName(baseline, baseBound).c_str());
    }
  }
  for (Source &s : sources) s.close();
  benchmark::Shutdown();
  return 0;
}
