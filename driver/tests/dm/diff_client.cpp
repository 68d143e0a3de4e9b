// The C client of the differential tests (diff_runner.py): parameter arrays
// and timestamp parameters through libodbc alone, without pyodbc. It prints
// what the application sees, one line per fact, so that the runner can put
// the lines of two drivers side by side:
//
//   diff_client <connection string> <mode> <table> [set-up statement...]
//
// rowwise, columnwise: one array of sets (INTEGER, VARCHAR(32), DOUBLE,
//   VARBINARY(16)) with NULLs and lengths that vary per set, bound row-wise
//   or column-wise; then the parameter statuses, the sets processed and the
//   table's rows.
// failing-set: the row-wise array whose fourth set repeats a key.
// timestamps: SQL_C_TYPE_TIMESTAMP parameters of column size 19/0, 23/3,
//   26/6 and 29/9, each with a fraction of as many digits; then the stored
//   text and the fetched fractions.
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

enum {
  kSets = 6,
  kNameSize = 33,
  kDataSize = 16,
  kTextSize = 256,
  kStateSize = 6,
  kClassLength = 2
};
// Column sizes of the INTEGER and DOUBLE parameters.
enum { kIntegerDigits = 10, kDoubleDigits = 15 };
// argv: program, connection string, mode, table, then the set-up.
enum { kArguments = 4 };

// The sets of the array: names and data of lengths 0 to the column's limit,
// NULL in every column somewhere.
struct Set {
  int id;
  const char *name;  // nullptr: NULL
  bool amountNull;
  double amount;
  int dataLength;  // -1: NULL
};
const Set kArray[kSets] = {
    {1, "a", false, 1.5, 1},
    {2, "", false, -0.25, 0},
    {3, nullptr, true, 0, 16},
    {4, "0123456789012345678901234567890", false, 1e300, -1},
    {5,
     "Gr\xc3\xbc\xc3\x9f"
     "e",
     false, 0.1, 7},
    {6, "tail", true, 0, 3},
};
const int kRepeatedSet = 3;  // failing-set: this set takes the first set's key

struct Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

// "ok", "info", "error", "no-data" or the number.
std::string outcome(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "ok";
    case SQL_SUCCESS_WITH_INFO: return "info";
    case SQL_ERROR: return "error";
    case SQL_NO_DATA: return "no-data";
    default: return std::to_string(rc);
  }
}

// The SQLSTATE classes of every record, "-" when there is none.
std::string classes(SQLSMALLINT type, SQLHANDLE h) {
  enum { kMaxRecords = 20 };
  std::string all;
  SQLCHAR state[kStateSize], text[kTextSize];
  SQLINTEGER native;
  SQLSMALLINT length;
  for (SQLSMALLINT n = 1;
       n <= kMaxRecords &&
       SQL_SUCCEEDED(SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length));
       n++)
    all += (all.empty() ? "" : ",") + std::string((char *)state, kClassLength);
  return all.empty() ? "-" : all;
}

void report(const char *what, SQLRETURN rc, Handles &h) {
  printf("%s %s %s\n", what, outcome(rc).c_str(),
         rc == SQL_SUCCESS ? "-" : classes(SQL_HANDLE_STMT, h.stmt).c_str());
}

// Bytes 0, 1, 2, ... of set i's data.
void fillData(unsigned char *data, int length, int set) {
  for (int i = 0; i < length; i++) data[i] = (unsigned char)(set * kDataSize + i);
}

// Every row of the table as "row <cells>", each cell fetched as text
// (NULL as \N), the amount as a double printed exactly.
void printRows(Handles &h, const std::string &select) {
  SQLFreeStmt(h.stmt, SQL_CLOSE);
  SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
  SQLRETURN rc = SQLExecDirect(h.stmt, (SQLCHAR *)select.c_str(), SQL_NTS);
  report("select", rc, h);
  if (!SQL_SUCCEEDED(rc)) return;
  SQLSMALLINT columns = 0;
  SQLNumResultCols(h.stmt, &columns);
  enum { kMaxRows = 100 };
  for (int guard = 0; guard < kMaxRows && SQL_SUCCEEDED(rc = SQLFetch(h.stmt)); guard++) {
    std::string line = "row";
    for (SQLSMALLINT c = 1; c <= columns; c++) {
      SQLLEN type = 0;
      SQLColAttribute(h.stmt, c, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
      SQLLEN length = 0;
      if (type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL) {
        double v = 0;
        rc = SQLGetData(h.stmt, c, SQL_C_DOUBLE, &v, 0, &length);
        char text[kTextSize];
        snprintf(text, sizeof text, "%.17g", v);
        line += std::string(" | ") + (length == SQL_NULL_DATA ? "\\N" : text);
      } else if (type == SQL_TYPE_TIMESTAMP) {
        SQL_TIMESTAMP_STRUCT v{};
        rc = SQLGetData(h.stmt, c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &length);
        char text[kTextSize];
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d fraction %09u", v.year, v.month,
                 v.day, v.hour, v.minute, v.second, (unsigned)v.fraction);
        line += std::string(" | ") + (length == SQL_NULL_DATA ? "\\N" : text);
      } else {
        char text[kTextSize] = "";
        rc = SQLGetData(h.stmt, c, SQL_C_CHAR, text, sizeof text, &length);
        line += std::string(" | ") + (length == SQL_NULL_DATA ? "\\N" : text);
      }
      if (!SQL_SUCCEEDED(rc))
        line += " <" + outcome(rc) + " " + classes(SQL_HANDLE_STMT, h.stmt) + ">";
    }
    printf("%s\n", line.c_str());
  }
  printf("end %s\n", outcome(rc).c_str());
  SQLFreeStmt(h.stmt, SQL_CLOSE);
}

void printStatuses(const SQLUSMALLINT *status, SQLULEN processed) {
  std::string line = "statuses";
  for (int i = 0; i < kSets; i++) line += " " + std::to_string(status[i]);
  printf("%s\nprocessed %lu\n", line.c_str(), (unsigned long)processed);
}

struct Row {
  SQLINTEGER id;
  SQLLEN idLength;
  char name[kNameSize];
  SQLLEN nameLength;
  double amount;
  SQLLEN amountLength;
  unsigned char data[kDataSize];
  SQLLEN dataLength;
};

void rowWise(Handles &h, const std::string &table, bool repeatKey) {
  Row rows[kSets];
  memset(rows, 0, sizeof rows);
  for (int i = 0; i < kSets; i++) {
    const Set &s = kArray[i];
    rows[i].id = repeatKey && i == kRepeatedSet ? kArray[0].id : s.id;
    if (s.name != nullptr) {
      snprintf(rows[i].name, kNameSize, "%s", s.name);
      rows[i].nameLength = (SQLLEN)strlen(s.name);
    } else {
      rows[i].nameLength = SQL_NULL_DATA;
    }
    rows[i].amount = s.amount;
    rows[i].amountLength = s.amountNull ? SQL_NULL_DATA : 0;
    fillData(rows[i].data, s.dataLength, i);
    rows[i].dataLength = s.dataLength < 0 ? SQL_NULL_DATA : s.dataLength;
  }
  SQLUSMALLINT status[kSets];
  for (SQLUSMALLINT &s : status) s = SQL_PARAM_UNUSED;
  SQLULEN processed = 0;
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, kIntegerDigits, 0,
                   &rows[0].id, 0, &rows[0].idLength);
  SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kNameSize - 1, 0,
                   rows[0].name, kNameSize, &rows[0].nameLength);
  SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, kDoubleDigits, 0,
                   &rows[0].amount, 0, &rows[0].amountLength);
  SQLBindParameter(h.stmt, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, kDataSize, 0,
                   rows[0].data, kDataSize, &rows[0].dataLength);
  std::string insert = "INSERT INTO " + table + " (id, name, amount, data) VALUES (?, ?, ?, ?)";
  report("execute", SQLExecDirect(h.stmt, (SQLCHAR *)insert.c_str(), SQL_NTS), h);
  printStatuses(status, processed);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0);
}

void columnWise(Handles &h, const std::string &table) {
  SQLINTEGER ids[kSets];
  SQLLEN idLengths[kSets], nameLengths[kSets], amountLengths[kSets], dataLengths[kSets];
  char names[kSets][kNameSize];
  double amounts[kSets];
  unsigned char data[kSets][kDataSize];
  memset(names, 0, sizeof names);
  memset(data, 0, sizeof data);
  for (int i = 0; i < kSets; i++) {
    const Set &s = kArray[i];
    ids[i] = s.id;
    idLengths[i] = 0;
    if (s.name != nullptr) {
      snprintf(names[i], kNameSize, "%s", s.name);
      nameLengths[i] = SQL_NTS;
    } else {
      nameLengths[i] = SQL_NULL_DATA;
    }
    amounts[i] = s.amount;
    amountLengths[i] = s.amountNull ? SQL_NULL_DATA : 0;
    fillData(data[i], s.dataLength, i);
    dataLengths[i] = s.dataLength < 0 ? SQL_NULL_DATA : s.dataLength;
  }
  SQLUSMALLINT status[kSets];
  for (SQLUSMALLINT &s : status) s = SQL_PARAM_UNUSED;
  SQLULEN processed = 0;
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  std::string insert = "INSERT INTO " + table + " (id, name, amount, data) VALUES (?, ?, ?, ?)";
  report("prepare", SQLPrepare(h.stmt, (SQLCHAR *)insert.c_str(), SQL_NTS), h);
  SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, kIntegerDigits, 0, ids, 0,
                   idLengths);
  SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kNameSize - 1, 0, names,
                   kNameSize, nameLengths);
  SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, kDoubleDigits, 0, amounts,
                   0, amountLengths);
  SQLBindParameter(h.stmt, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, kDataSize, 0, data,
                   kDataSize, dataLengths);
  report("execute", SQLExecute(h.stmt), h);
  printStatuses(status, processed);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
}

// One row per column size: 19/0, 23/3, 26/6, 29/9, the fraction (in
// nanoseconds) with as many digits as the size allows.
void timestamps(Handles &h, const std::string &table) {
  struct Size {
    SQLULEN columnSize;
    SQLSMALLINT digits;
    SQLUINTEGER fraction;
  };
  const Size kSizes[] = {{19, 0, 0}, {23, 3, 123000000}, {26, 6, 123456000}, {29, 9, 123456789}};
  std::string insert = "INSERT INTO " + table + " (id, ts) VALUES (?, ?)";
  int id = 0;
  for (const Size &s : kSizes) {
    SQLINTEGER key = ++id;
    SQL_TIMESTAMP_STRUCT ts{2024, 5, 6, 7, 8, 9, s.fraction};
    SQLLEN keyLength = 0, tsLength = sizeof ts;
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, kIntegerDigits, 0, &key,
                     0, &keyLength);
    SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                     s.columnSize, s.digits, &ts, 0, &tsLength);
    std::string what = "insert " + std::to_string(s.columnSize) + "/" + std::to_string(s.digits);
    report(what.c_str(), SQLExecDirect(h.stmt, (SQLCHAR *)insert.c_str(), SQL_NTS), h);
  }
  printRows(h, "SELECT id, CAST(ts AS TEXT), ts FROM " + table + " ORDER BY id");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < kArguments) {
    fprintf(stderr, "usage: %s <connection string> <mode> <table> [set-up statement...]\n",
            argv[0]);
    return 2;
  }
  std::string mode = argv[2], table = argv[3];
  Handles h;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env);
  SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc);
  SQLRETURN rc = SQLDriverConnect(h.dbc, nullptr, (SQLCHAR *)argv[1], SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    printf("connect %s %s\n", outcome(rc).c_str(), classes(SQL_HANDLE_DBC, h.dbc).c_str());
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &h.stmt);
  for (int i = kArguments; i < argc; i++) {
    rc = SQLExecDirect(h.stmt, (SQLCHAR *)argv[i], SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      printf("set-up %s %s\n", outcome(rc).c_str(), classes(SQL_HANDLE_STMT, h.stmt).c_str());
      return 1;
    }
    SQLFreeStmt(h.stmt, SQL_CLOSE);
  }
  // hex() answers NULL with an empty text: a NULL stays NULL.
  std::string select =
      "SELECT id, name, amount, CASE WHEN data IS NULL THEN NULL ELSE hex(data) "
      "END FROM " +
      table + " ORDER BY id";
  if (mode == "rowwise" || mode == "failing-set") {
    rowWise(h, table, mode == "failing-set");
    printRows(h, select);
  } else if (mode == "columnwise") {
    columnWise(h, table);
    printRows(h, select);
  } else if (mode == "timestamps") {
    timestamps(h, table);
  } else {
    fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, h.stmt);
  SQLDisconnect(h.dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, h.dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, h.env);
  return 0;
}
