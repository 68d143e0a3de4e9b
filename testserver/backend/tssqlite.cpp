#include "testserver/backend/tssqlite.h"

#include <ctype.h>
#include <float.h>
#include <math.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "runtime/convlib.h"
#include "testserver/backend/tscatalog.h"
#include "testserver/backend/tsescape.h"
#include "testserver/backend/tssqltypes.h"

namespace twts {

namespace {

// The keyset's rowid parameter, beside the ODBC type codes.
enum : int32_t { kSqlRowid = -10005 };

// Describe item ids.
enum : int32_t {
  kItemAutoUnique = 1,
  kItemCaseSensitive = 2,
  kItemCatalog = 3,
  kItemFixedPrecScale = 4,
  kItemName = 5,
  kItemSize = 6,
  kItemBaseName = 7,
  kItemNullable = 8,
  kItemScale = 9,
  kItemSchema = 10,
  kItemSearchable = 11,
  kItemTable = 12,
  kItemSqlType = 13,
  kItemTypeName = 14,
  kItemUnsigned = 15,
  kItemUpdatable = 16,
  kItemRowVersion = 18,
  kItemEncoding = 19,
  kItemLiteralPrefix = 21,
  kItemLiteralSuffix = 22,
  kItemMinScale = 23,
  kItemMaxScale = 24
};

// What a describe asks for.
enum : int32_t { kDescribeKindColumns = 1, kDescribeKindParams = 2 };

// The kinds FreeVariables names.
enum : int16_t { kFreeBoth = 0, kFreeColumns = 1, kFreeParams = 2 };

enum : int32_t {
  kProvideQueryTimeout = 10001,
  kProvideAutocommit = 11103,
  kProvideMaxSchemaName = 11146,
  kProvideMaxCatalogName = 11148,
  kProvideDescribeParams = 11216,      // 1: the server describes parameters
  kVersionDeferrability = 0x05050000,  // foreign keys have 14 columns from 5.5
  kRunBound = 30,                      // seconds any one step may run
  kProgressOps = 1000,                 // virtual machine steps between progress checks
  kBusyPauseMs = 1,                    // between looks at another connection's lock
  kArrayRowFailed = -3,                // an array row that was not processed
  kNullableNo = 0,
  kNullableYes = 1,
  kNullableUnknown = 2,
  kSearchableChar = 1,
  kSearchableAll = 3,
  kLongSize = 1073741823,  // longest SQLite value
  kTextSize = 255,         // expressions of text
  kSignLength = 1,         // a decimal's display length: its sign
  kPointLength = 1,        // and its decimal point
  kTimestampScale = 6,
  kNanosPerSecond = 1000000000,
  kFractionDigits = 9,
  kYearWidth = 4,   // characters of a datetime text's year, sign included
  kFieldWidth = 2,  // and of its other fields
  kDecimalBase = 10,
  kDoubleDigits = 17,       // significant digits that carry a double through text
  kDoubleExactDigits = 15,  // significant digits of a decimal a double keeps
  kLeadingWords = 3         // words that tell what a statement does
};

const char kCanceled[] = "[HY008]Operation canceled";
const char kTimedOut[] = "[HYT00]Query timeout expired";
const char kOutOfRange[] = "[22003]Numeric value out of range";
const char kBadDatetime[] = "[22007]Invalid datetime format";

// A described column type: SQL type, column size, scale.
struct ColumnType {
  int32_t sqlType = kSqlVarChar, size = kTextSize, scale = 0;
};

std::string upper(std::string t) {
  for (char &c : t) c = (char)toupper((unsigned char)c);
  return t;
}

// DECIMAL and NUMERIC columns of more digits than a double carries are
// declared with this word added after their type's name: it gives them
// SQLite's BLOB affinity, which keeps a value as it was bound, so that a
// value of more digits stays the text of its digits (bindValue binds the
// others as numbers). Describes and catalog answers never show the word.
const char kKeepDigitsWord[] = "DIGITBLOB";

bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '$'; }

// Where the string, quoted name or comment starting at i ends; i when none
// starts there.
size_t pastQuoted(const std::string &sql, size_t i) {
  char c = sql[i];
  size_t end = std::string::npos;
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    end = sql.find(c == '[' ? ']' : c, i + 1);
    return end == std::string::npos ? sql.size() : end + 1;
  }
  if (sql.compare(i, 2, "--") == 0) {
    end = sql.find('\n', i);
    return end == std::string::npos ? sql.size() : end + 1;
  }
  if (sql.compare(i, 2, "/*") == 0) {
    end = sql.find("*/", i + 2);
    return end == std::string::npos ? sql.size() : end + 2;
  }
  return i;
}

// Whether a statement's first words declare columns.
bool declaresColumns(const std::vector<std::string> &w) {
  if (w.size() >= 2 && w[0] == "ALTER" && w[1] == "TABLE") return true;
  if (w.size() < 2 || w[0] != "CREATE") return false;
  return w[1] == "TABLE" ||
         (w.size() >= 3 && (w[1] == "TEMP" || w[1] == "TEMPORARY") && w[2] == "TABLE");
}

// Wide decimals of the text's CREATE TABLE and ALTER TABLE statements with
// kKeepDigitsWord added.
std::string keepDecimalDigits(const std::string &sql) {
  std::string out;
  out.reserve(sql.size());
  std::vector<std::string> words;  // the current statement's first ones
  for (size_t i = 0; i < sql.size();) {
    size_t quoted = pastQuoted(sql, i);
    if (quoted != i) {
      out.append(sql, i, quoted - i);
      i = quoted;
      continue;
    }
    if (!isNameChar(sql[i])) {
      if (sql[i] == ';') words.clear();
      out.push_back(sql[i++]);
      continue;
    }
    size_t end = i;
    while (end < sql.size() && isNameChar(sql[end])) end++;
    std::string word = upper(sql.substr(i, end - i));
    out.append(sql, i, end - i);
    i = end;
    if (words.size() < kLeadingWords) words.push_back(word);
    if ((word != "DECIMAL" && word != "NUMERIC" && word != "DEC") || !declaresColumns(words))
      continue;
    size_t at = sql.find_first_not_of(" \t\r\n", end);
    if (at == std::string::npos || sql[at] != '(') continue;
    at = sql.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos) continue;
    int precision = 0;
    for (; at < sql.size() && isdigit((unsigned char)sql[at]) && precision <= kDoubleExactDigits;
         at++)
      precision = precision * kDecimalBase + (sql[at] - '0');
    if (precision > kDoubleExactDigits) out += std::string(" ") + kKeepDigitsWord;
  }
  return out;
}

// A declared type as the statement declared it (without kKeepDigitsWord).
std::string declaredText(const char *declared) {
  std::string d = declared != nullptr ? declared : "";
  size_t at = upper(d).find(std::string(" ") + kKeepDigitsWord);
  if (at != std::string::npos) d.erase(at, 1 + strlen(kKeepDigitsWord));
  return d;
}

// Significant digits of a decimal text: without its sign, leading zeros
// and the fraction's trailing zeros.
int significantDigits(const char *text) {
  std::string digits;
  for (const char *p = text; *p != '\0'; p++)
    if (isdigit((unsigned char)*p)) digits.push_back(*p);
  const char *point = strchr(text, '.');
  if (point != nullptr) {
    size_t fraction = strlen(point + 1);
    while (fraction > 0 && !digits.empty() && digits.back() == '0') {
      digits.pop_back();
      fraction--;
    }
  }
  size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : (int)(digits.size() - first);
}

// The SQL type of a declared column type ("VARCHAR(32)", "DECIMAL(10,2)");
// false for a name the table does not know.
bool declaredType(const char *declaredAs, ColumnType *t) {
  struct Entry {
    const char *name;
    int32_t sqlType, size;
  };
  // Sizes of -1 take the declared length.
  static const Entry kTypes[] = {{"INT", kSqlInteger, 10},
                                 {"INTEGER", kSqlInteger, 10},
                                 {"BIGINT", kSqlBigInt, 19},
                                 {"SMALLINT", kSqlSmallInt, 5},
                                 {"TINYINT", kSqlTinyInt, 3},
                                 {"REAL", kSqlDouble, 15},
                                 {"FLOAT", kSqlDouble, 15},
                                 {"DOUBLE", kSqlDouble, 15},
                                 {"DOUBLE PRECISION", kSqlDouble, 15},
                                 {"NUMERIC", kSqlNumeric, -1},
                                 {"DECIMAL", kSqlNumeric, -1},
                                 {"CHAR", kSqlChar, -1},
                                 {"CHARACTER", kSqlChar, -1},
                                 {"VARCHAR", kSqlVarChar, -1},
                                 {"TEXT", kSqlLongVarChar, kLongSize},
                                 {"CLOB", kSqlLongVarChar, kLongSize},
                                 {"VARBINARY", kSqlVarBinary, -1},
                                 {"BLOB", kSqlLongVarBinary, kLongSize},
                                 {"DATE", kSqlDate, 10},
                                 {"TIME", kSqlTime, 8},
                                 {"TIMESTAMP", kSqlTimestamp, 26},
                                 {"DATETIME", kSqlTimestamp, 26}};
  if (declaredAs == nullptr) return false;
  std::string d = upper(declaredText(declaredAs));
  size_t paren = d.find('(');
  std::string name = d.substr(0, paren);
  while (!name.empty() && isspace((unsigned char)name.back())) name.pop_back();
  int p = -1, s = 0;
  if (paren != std::string::npos) sscanf(d.c_str() + paren, "(%d , %d", &p, &s);
  for (const Entry &e : kTypes) {
    if (name != e.name) continue;
    t->sqlType = e.sqlType;
    t->size = e.size;
    t->scale = 0;
    if (e.size < 0) {
      // NUMERIC/DECIMAL default to 18 digits, CHAR to 1, the others to 255.
      int fallback = e.sqlType == kSqlNumeric ? 18 : e.sqlType == kSqlChar ? 1 : kTextSize;
      t->size = p > 0 ? p : fallback;
      if (e.sqlType == kSqlNumeric) t->scale = s;
    }
    if (e.sqlType == kSqlTimestamp) t->scale = kTimestampScale;
    return true;
  }
  return false;
}

// The size a column's describe carries: the precision, except for NUMERIC
// and DECIMAL, whose size is their display length (a sign, and a point
// when there is a scale), from which the client takes the precision back.
int32_t describedSize(const ColumnType &t) {
  if (t.sqlType != kSqlNumeric) return t.size;
  return t.size + kSignLength + (t.scale > 0 ? kPointLength : 0);
}

// Beside SQLite's storage classes: a text longer than an expression's
// described size.
enum : int { kClassLongText = 0x100 };

// The storage classes of the row the statement stands on.
std::vector<int> rowClasses(sqlite3_stmt *st) {
  std::vector<int> out;
  for (int i = 0; i < sqlite3_column_count(st); i++) {
    int cls = sqlite3_column_type(st, i);
    if (cls == SQLITE_TEXT && sqlite3_column_bytes(st, i) > kTextSize) cls = kClassLongText;
    out.push_back(cls);
  }
  return out;
}

// The type of an expression by its value's storage class.
ColumnType classType(int storageClass) {
  ColumnType t;
  if (storageClass == kClassLongText) t = {kSqlLongVarChar, kLongSize, 0};
  if (storageClass == SQLITE_INTEGER) t = {kSqlBigInt, 19, 0};
  if (storageClass == SQLITE_FLOAT) t = {kSqlDouble, 15, 0};
  if (storageClass == SQLITE_BLOB) t = {kSqlLongVarBinary, kLongSize, 0};
  return t;
}

const char *className(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_BLOB: return "BLOB";
    default: return "TEXT";
  }
}

bool isCharacter(int32_t t) { return t == kSqlChar || t == kSqlVarChar || t == kSqlLongVarChar; }
bool isBinary(int32_t t) { return t == kSqlVarBinary || t == kSqlLongVarBinary; }
bool isDatetime(int32_t t) { return t == kSqlDate || t == kSqlTime || t == kSqlTimestamp; }

std::string hexOf(const std::string &bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string bytesOfHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back((char)strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// A date, time or timestamp text in its parts; false when it is none.
struct Datetime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long fraction = 0;  // nanoseconds
  bool hasDate = false, hasTime = false;
};

// A decimal of at most `width` characters, sign included, after optional
// white space (as the C library's scanners read "%<width>d"); false when no
// digit follows.
bool scanNumber(const char **at, int width, int *value) {
  const char *p = *at;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;  // white space
  const char *start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    p++;
  }
  int v = 0;
  const char *digits = p;
  while (p - start < width && isdigit((unsigned char)*p)) v = v * 10 + (*p++ - '0');
  if (p == digits) return false;
  *value = negative ? -v : v;
  *at = p;
  return true;
}

// Reads "<n><separator><n><separator><n>" with numbers of at most `width`
// characters; false unless all three are there.
bool scanTriple(const char **at, int firstWidth, int width, char separator, int *a, int *b,
                int *c) {
  const char *p = *at;
  if (!scanNumber(&p, firstWidth, a) || *p++ != separator || !scanNumber(&p, width, b) ||
      *p++ != separator || !scanNumber(&p, width, c))
    return false;
  *at = p;
  return true;
}

bool parseDatetime(const char *text, Datetime *d) {
  const char *p = text;
  if (scanTriple(&p, kYearWidth, kFieldWidth, '-', &d->year, &d->month, &d->day)) {
    d->hasDate = true;
    if (*p == ' ' || *p == 'T') p++;
  } else {
    p = text;
  }
  if (*p != '\0') {
    if (!scanTriple(&p, kFieldWidth, kFieldWidth, ':', &d->hour, &d->minute, &d->second))
      return false;
    d->hasTime = true;
    if (*p == '.') {
      // Fraction digits to nanoseconds.
      p++;
      int digits = 0;
      for (; isdigit((unsigned char)*p); p++)
        if (digits++ < kFractionDigits) d->fraction = d->fraction * 10 + (*p - '0');
      for (; digits < kFractionDigits; digits++) d->fraction *= 10;
    }
    if (*p != '\0') return false;
  }
  if (!d->hasDate && !d->hasTime) return false;
  if (d->hasDate && (d->month < 1 || d->month > 12 || d->day < 1 || d->day > 31)) return false;
  return d->hour >= 0 && d->hour < 24 && d->minute >= 0 && d->minute < 60 && d->second >= 0 &&
         d->second < 62;
}

bool parseDatetime(const std::string &text, Datetime *d) { return parseDatetime(text.c_str(), d); }

// A timestamp value as SQLite keeps it, from the wire's text (fraction in
// nanoseconds): fraction digits only when set.
std::string storedTimestamp(const std::string &wire) {
  Datetime d;
  if (!parseDatetime(wire, &d) || !d.hasDate) return wire;
  unsigned long ns = 0;
  size_t dot = wire.rfind('.');
  if (d.hasTime && dot != std::string::npos && dot > wire.rfind(':'))
    ns = strtoul(wire.c_str() + dot + 1, nullptr, 10) % (unsigned long)kNanosPerSecond;
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
           d.minute, d.second);
  std::string out = buf;
  if (ns != 0) {
    snprintf(buf, sizeof buf, ".%09lu", ns);
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  return out;
}

// Whether the text starts a transaction statement (no automatic BEGIN then).
bool isTransactionControl(const std::string &sql) {
  static const char *const kWords[] = {"BEGIN",    "COMMIT",    "END",
                                       "ROLLBACK", "SAVEPOINT", "RELEASE"};
  size_t a = sql.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return false;
  std::string head = upper(sql.substr(a, 10));
  for (const char *w : kWords)
    if (head.compare(0, strlen(w), w) == 0) return true;
  return false;
}

bool fits(int16_t type, int64_t v) {
  switch (type) {
    case kTypeInt8: return v >= INT8_MIN && v <= INT8_MAX;
    case kTypeInt16: return v >= INT16_MIN && v <= INT16_MAX;
    default: return v >= INT32_MIN && v <= INT32_MAX;
  }
}

constexpr double kFixedFrom = 1e-4;   // smallest magnitude printed in fixed notation
constexpr double kExactBelow = 1e15;  // whole parts of at most 15 digits
const int32_t kShortFractionBits = 10;

// Characters of a decimal printed at least `width` wide (sign included).
int32_t decimalLength(int64_t v, int32_t width) {
  uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  int32_t n = v < 0 ? 2 : 1;
  for (; magnitude >= kDecimalBase; magnitude /= kDecimalBase) n++;
  return n > width ? n : width;
}

// Characters of a double printed with its round-trip digits. A short
// binary fraction of a moderate size (as most stored amounts are) prints
// exactly, in fixed notation: its whole digits, and a point and one digit
// per fraction bit when it has any.
int32_t doubleLength(double d) {
  const double magnitude = fabs(d);
  if (magnitude >= kFixedFrom && magnitude < kExactBelow) {
    const int32_t whole = decimalLength((int64_t)magnitude, 1);
    double scaled = magnitude;
    for (int32_t bits = 0; bits <= kShortFractionBits && whole + bits <= kDoubleDigits; bits++) {
      if (scaled == floor(scaled)) return (signbit(d) ? 1 : 0) + whole + (bits > 0 ? 1 + bits : 0);
      scaled *= 2;  // exact
    }
  }
  char buf[64];
  std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, kDoubleDigits);
  return r.ec == std::errc() ? (int32_t)(r.ptr - buf) : 0;
}

int32_t dateLength(const Datetime &d) { return decimalLength(d.year, kYearWidth) + 6; }
const int32_t kTimeLength = 8;  // hh:mm:ss

// The value of column i of the current row in the client type of v (none:
// as stored); false with a failure when it has no such form. Integers,
// doubles, dates, times and timestamps stay in their binary form.
bool encode(sqlite3_stmt *st, int i, const VarInfo *v, Cell *cell, std::string *failure) {
  int cls = sqlite3_column_type(st, i);
  cell->null = cls == SQLITE_NULL;
  cell->form = CellForm::kText;
  cell->text.clear();
  if (cell->null) return true;
  switch (v == nullptr ? (int16_t)kTypeString : v->type) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32: {
      // Every integer type of the client is at most 32 bits wide.
      double d = sqlite3_column_double(st, i);
      int64_t n = sqlite3_column_int64(st, i);
      if (d < (double)INT32_MIN - 1 || d > (double)INT32_MAX + 1 || !fits(v->type, n)) {
        *failure = kOutOfRange;
        return false;
      }
      cell->form = CellForm::kInteger;
      cell->integer = n;
      cell->length = decimalLength(n, 1);
      return true;
    }
    case kTypeDouble:
      cell->form = CellForm::kDouble;
      cell->real = sqlite3_column_double(st, i);
      cell->length = doubleLength(cell->real);
      return true;
    case kTypeDate:
    case kTypeTime:
    case kTypeTimestamp: {
      Datetime d;
      const char *text = cls == SQLITE_TEXT ? (const char *)sqlite3_column_text(st, i) : nullptr;
      bool ok = text != nullptr && parseDatetime(text, &d) &&
                (v->type == kTypeTime ? d.hasTime : d.hasDate);
      if (!ok) {
        *failure = kBadDatetime;
        return false;
      }
      cell->year = d.year;
      cell->month = d.month;
      cell->day = d.day;
      cell->hour = d.hour;
      cell->minute = d.minute;
      cell->second = d.second;
      cell->fraction = d.fraction;
      if (v->type == kTypeDate) {
        cell->form = CellForm::kDate;
        cell->length = dateLength(d);
      } else if (v->type == kTypeTime) {
        cell->form = CellForm::kTime;
        cell->length = kTimeLength;
      } else {
        cell->form = CellForm::kTimestamp;
        cell->length = dateLength(d) + 1 + kTimeLength + 1 + decimalLength(d.fraction, 1);
      }
      return true;
    }
    default: break;
  }
  const char *blob = (const char *)sqlite3_column_blob(st, i);
  size_t bytes = blob == nullptr ? 0 : (size_t)sqlite3_column_bytes(st, i);
  if (v == nullptr) {
    cell->text.assign(blob == nullptr ? "" : blob, bytes);
    return true;
  }
  std::string raw(blob == nullptr ? "" : blob, bytes);
  char buf[64];
  switch (v->type) {
    case kTypeReal: {
      double d = sqlite3_column_double(st, i);
      if (d > FLT_MAX || d < -FLT_MAX) {
        *failure = kOutOfRange;
        return false;
      }
      snprintf(buf, sizeof buf, "%.*g", (int)kDoubleDigits, d);
      cell->text = buf;
      return true;
    }
    case kTypeString: cell->text = cls == SQLITE_BLOB ? hexOf(raw) : raw; return true;
    case kTypeBinary: cell->text = raw; return true;
    case kTypePacked: {
      std::string number = raw;
      if (cls == SQLITE_FLOAT) {
        snprintf(buf, sizeof buf, "%.15g", sqlite3_column_double(st, i));
        number = buf;
        if (number.find_first_of("eE") != std::string::npos) {
          snprintf(buf, sizeof buf, "%.6f", sqlite3_column_double(st, i));
          number = buf;
        }
      }
      uint8_t bytes[CONV_TSPBCD_MAX_BYTES];
      // Whole digits beyond the definition's precision do not fit.
      if (CONV_StringToTSPBCD(bytes, number.c_str()) != 0 ||
          (v->precision > 0 && (int)bytes[0] - (int8_t)bytes[1] > v->precision - v->scale)) {
        *failure = kOutOfRange;
        return false;
      }
      cell->text = hexOf(std::string((const char *)bytes, (size_t)bytes[0] / 2 + 3));
      return true;
    }
    default: cell->text = raw; return true;
  }
}

}  // namespace

std::string sqliteDeclaredText(const char *declared) { return declaredText(declared); }

bool sqliteDeclaredType(const char *declared, int32_t *sqlType, int32_t *size, int32_t *scale) {
  ColumnType t;
  if (!declaredType(declared, &t)) return false;
  *sqlType = t.sqlType;
  *size = t.size;
  *scale = t.scale;
  return true;
}

std::string cellText(const Cell &c) {
  char buf[64];
  switch (c.form) {
    case CellForm::kText: return c.text;
    case CellForm::kInteger: return std::to_string(c.integer);
    case CellForm::kDouble: snprintf(buf, sizeof buf, "%.*g", (int)kDoubleDigits, c.real); break;
    case CellForm::kDate:
      snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
      break;
    case CellForm::kTime:
      snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
      break;
    case CellForm::kTimestamp:
      snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%ld", c.year, c.month, c.day, c.hour,
               c.minute, c.second, (long)c.fraction);
      break;
  }
  return buf;
}

namespace {

// Binds one value received in the client type at the parameter number.
int bindValue(sqlite3_stmt *st, int index, int16_t type, int16_t sqlType, const Cell &c) {
  if (c.null) return sqlite3_bind_null(st, index);
  const std::string &t = c.text;
  switch (type) {
    case kTypeInt8:
    case kTypeInt16:
    case kTypeInt32: return sqlite3_bind_int64(st, index, strtoll(t.c_str(), nullptr, 10));
    case kTypeReal:
    case kTypeDouble: return sqlite3_bind_double(st, index, strtod(t.c_str(), nullptr));
    case kTypeBinary:
      // The keyset's rowid travels as its digits.
      if (sqlType == kSqlRowid)
        return sqlite3_bind_int64(st, index, strtoll(t.c_str(), nullptr, 10));
      return sqlite3_bind_blob(st, index, t.data(), (int)t.size(), SQLITE_TRANSIENT);
    case kTypeTimestamp: {
      std::string stored = storedTimestamp(t);
      return sqlite3_bind_text(st, index, stored.data(), (int)stored.size(), SQLITE_TRANSIENT);
    }
    case kTypePacked: {
      std::string bytes = bytesOfHex(t);
      char text[CONV_TSPBCD_MAX_TEXT];
      if (bytes.size() < 3 || CONV_TSPBCDToString(text, (const uint8_t *)bytes.data()) != 0)
        return SQLITE_MISMATCH;
      if (strchr(text, '.') == nullptr && strlen(text) < 19)
        return sqlite3_bind_int64(st, index, strtoll(text, nullptr, 10));
      // A value a double keeps goes as a number (a NUMERIC column stores
      // it as the text would have given); a wider one as its text, which a
      // wide DECIMAL column keeps whole.
      if (significantDigits(text) <= kDoubleExactDigits)
        return sqlite3_bind_double(st, index, strtod(text, nullptr));
      return sqlite3_bind_text(st, index, text, -1, SQLITE_TRANSIENT);
    }
    default: return sqlite3_bind_text(st, index, t.data(), (int)t.size(), SQLITE_TRANSIENT);
  }
}

bool isInputKind(int16_t kind) { return kind == kKindInput || kind == kKindInOut; }

// Whether a text holds nothing but separators and white space: no further
// statement.
bool onlySeparators(const std::string &text, size_t from) {
  return text.find_first_not_of("; \t\r\n", from) == std::string::npos;
}

// Whether the statement's markers carry their numbers in the whole text
// ("?3", as escape translation writes them) rather than counting from 1.
bool numberedMarkers(sqlite3_stmt *st) {
  for (int i = 1; i <= sqlite3_bind_parameter_count(st); i++) {
    const char *name = sqlite3_bind_parameter_name(st, i);
    if (name != nullptr && name[0] == '?' && isdigit((unsigned char)name[1])) return true;
  }
  return false;
}

// Database files seeded in this process, by path, with the profiles of
// the servers whose connections use each.
std::mutex seedMu;
std::map<std::string, std::set<const Profile *>> seeded;

// What SQLite keeps beside a database file.
const char *const kDatabaseFileSuffixes[] = {"", "-journal", "-wal", "-shm"};

std::string readFile(const std::string &path, bool *ok) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  *ok = f.good() || f.eof();
  return s.str();
}

}  // namespace

void removeDatabases(const Profile &profile) {
  std::lock_guard<std::mutex> g(seedMu);
  for (auto it = seeded.begin(); it != seeded.end();) {
    if (it->second.erase(&profile) == 0 || !it->second.empty()) {
      ++it;
      continue;
    }
    for (const char *suffix : kDatabaseFileSuffixes) unlink((it->first + suffix).c_str());
    it = seeded.erase(it);
  }
}

std::unique_ptr<Backend> makeBackend(const Profile &profile, const Provides *provides) {
  if (profile.sqliteDatabase.empty())
    return std::make_unique<ScriptBackend>(profile, profile.firstStatementId);
  return std::make_unique<SqliteBackend>(profile, provides);
}

SqliteBackend::SqliteBackend(const Profile &profile, const Provides *provides)
    : profile_(profile),
      provides_(provides),
      scripts_(profile, profile.firstStatementId),
      next_(profile.firstStatementId) {}

SqliteBackend::~SqliteBackend() {
  for (auto &kv : statements_) sqlite3_finalize(kv.second.stmt);
  std::lock_guard<std::mutex> g(mu_);
  for (auto &kv : dbs_) sqlite3_close(kv.second);
}

int32_t SqliteBackend::provided(int32_t id, int32_t fallback) const {
  // The statement's value first, then the session's and the connection's.
  for (int level = 3; level >= 1; level--) {
    auto it = provides_[level].find(id);
    if (it != provides_[level].end() && !it->second.isString) return it->second.number;
  }
  return fallback;
}

int SqliteBackend::progress(void *self) {
  SqliteBackend *b = (SqliteBackend *)self;
  if (b->canceled_) return 1;
  return std::chrono::steady_clock::now() < b->deadline_ ? 0 : 1;
}

int SqliteBackend::busy(void *self, int tries) {
  SqliteBackend *b = (SqliteBackend *)self;
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) b->busySince_ = now;
  int32_t t = b->provided(kProvideQueryTimeout, 0);
  if (b->canceled_ || now - b->busySince_ >= std::chrono::seconds(t > 0 ? t : kRunBound)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
  return 1;
}

void SqliteBackend::arm() {
  int32_t t = provided(kProvideQueryTimeout, 0);
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(t > 0 ? t : kRunBound);
}

// Only the start of a request forgets a cancel: one that came while the
// statement was still being compiled or bound stops its first step.
void SqliteBackend::requestStarts() { canceled_ = false; }

void SqliteBackend::cancel() {
  canceled_ = true;
  std::lock_guard<std::mutex> g(mu_);
  for (auto &kv : dbs_) sqlite3_interrupt(kv.second);
}

std::string SqliteBackend::failureOf(sqlite3 *db, int rc) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT) return canceled_ ? kCanceled : kTimedOut;
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const char *state = "HY000";
  if ((rc & 0xff) == SQLITE_CONSTRAINT)
    state = "23000";
  else if (text.compare(0, 13, "no such table") == 0)
    state = "42S02";
  else if (text.compare(0, 14, "no such column") == 0)
    state = "42S22";
  else if (text.find("syntax error") != std::string::npos)
    state = "42000";
  else if ((rc & 0xff) == SQLITE_RANGE)
    state = "07009";
  return "[" + std::string(state) + "]" + text;
}

sqlite3 *SqliteBackend::database(int32_t session, std::string *failure) {
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = dbs_.find(session);
    if (it != dbs_.end()) return it->second;
  }
  auto broken = broken_.find(session);
  if (broken != broken_.end()) {
    *failure = broken->second;
    return nullptr;
  }
  // <data directory>/<alias>-<pid>.sqlite, seeded once per process.
  std::string dir = profile_.sqliteDataDirectory;
  for (const char *env : {"VO_TMPDIR", "TMPDIR"})
    if (dir.empty() && getenv(env) != nullptr) dir = getenv(env);
  if (dir.empty()) dir = "/tmp";
  const std::string &alias = profile_.sqliteDatabase;
  std::string path = dir + "/" + alias + "-" + std::to_string(getpid()) + ".sqlite";
  sqlite3 *db = nullptr;
  std::string problem;
  {
    std::lock_guard<std::mutex> g(seedMu);
    bool fresh = seeded.count(path) == 0;
    if (fresh) unlink(path.c_str());
    // A connection's requests run one at a time, so its database needs no
    // lock of SQLite's around every call (a cancel only interrupts it,
    // which SQLite allows from any thread).
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      problem = "[HY000]Cannot open database " + alias + ": " + sqlite3_errstr(rc);
    } else if (fresh) {
      auto named = profile_.databases.find(alias);
      std::string script = named == profile_.databases.end() ? std::string() : named->second;
      if (!script.empty() && script[0] != '/') script = profile_.sqliteDirectory + "/" + script;
      bool ok = false;
      std::string sql = script.empty() ? std::string() : keepDecimalDigits(readFile(script, &ok));
      char *message = nullptr;
      if (!ok) {
        problem = "[HY000]Cannot read the seed script of " + alias;
      } else if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        problem = "[HY000]Seeding " + alias + " failed: " + (message ? message : "");
      }
      sqlite3_free(message);
    }
    if (problem.empty()) seeded[path].insert(&profile_);
  }
  if (!problem.empty()) {
    sqlite3_close(db);
    broken_[session] = problem;
    *failure = problem;
    return nullptr;
  }
  sqlite3_progress_handler(db, kProgressOps, &SqliteBackend::progress, this);
  // Connections write one at a time: a step that finds the database locked
  // by another waits for it.
  sqlite3_busy_handler(db, &SqliteBackend::busy, this);
  std::lock_guard<std::mutex> g(mu_);
  dbs_[session] = db;
  return db;
}

int32_t SqliteBackend::open(int32_t session) {
  int32_t id = next_++;
  statements_[id].session = session;
  lastSession_ = session;
  scripts_.prepare(id, std::string());
  return id;
}

void SqliteBackend::close(int32_t statement) {
  auto it = statements_.find(statement);
  if (it != statements_.end()) sqlite3_finalize(it->second.stmt);
  statements_.erase(statement);
  scripts_.close(statement);
}

int32_t SqliteBackend::session(int32_t statement) {
  auto it = statements_.find(statement);
  return it == statements_.end() ? 0 : it->second.session;
}

void SqliteBackend::reset(Statement &s) {
  if (s.stmt != nullptr) sqlite3_reset(s.stmt);
  s.open = s.positioned = s.done = s.again = false;
  s.deferred.clear();
  s.current.clear();
}

void SqliteBackend::rewind(Statement &s) {
  if (!s.later) return;
  sqlite3_finalize(s.stmt);
  s.stmt = nullptr;
  s.compiled.clear();
  s.later = false;
}

void SqliteBackend::prepare(int32_t statement, const std::string &sql) {
  Statement &s = statements_[statement];
  reset(s);
  rewind(s);
  s.sql = sql;
  s.scripted = false;
  scripts_.prepare(statement, sql);
}

bool SqliteBackend::compile(Statement &s, sqlite3 *db, std::string *failure) {
  if (s.stmt != nullptr && s.compiled == s.sql) return true;
  sqlite3_finalize(s.stmt);
  s.stmt = nullptr;
  s.compiled.clear();
  s.firstClasses.clear();
  s.later = false;
  s.markerBase = 0;
  if (!translateEscapes(s.sql, &s.native, failure)) return false;
  s.native = keepDecimalDigits(s.native);
  if (!prepareFrom(s, db, 0, failure)) return false;
  if (s.stmt == nullptr) {
    *failure = "[42000]No statement in the text";
    return false;
  }
  s.compiled = s.sql;
  return true;
}

bool SqliteBackend::prepareFrom(Statement &s, sqlite3 *db, size_t offset, std::string *failure) {
  // Empty statements (a lone ";") are skipped; none left: stmt stays null.
  while (s.stmt == nullptr && offset < s.native.size()) {
    const char *start = s.native.c_str() + offset;
    const char *rest = nullptr;
    int rc = sqlite3_prepare_v2(db, start, (int)(s.native.size() - offset), &s.stmt, &rest);
    if (rc != SQLITE_OK) {
      *failure = failureOf(db, rc);
      sqlite3_finalize(s.stmt);
      s.stmt = nullptr;
      s.tail = s.native.size();
      return false;
    }
    offset += rest != nullptr && rest > start ? (size_t)(rest - start) : s.native.size() - offset;
  }
  s.tail = offset;
  return true;
}

bool SqliteBackend::bindRow(Statement &s, const Row &inputs, std::string *failure) {
  return bindMarkers(s, inputs, s.longs, failure);
}

bool SqliteBackend::bindMarkers(Statement &s, const Row &inputs,
                                const std::map<int32_t, std::pair<int16_t, Cell>> &longs,
                                std::string *failure) {
  sqlite3_reset(s.stmt);
  sqlite3_clear_bindings(s.stmt);
  // Parameter numbers count the markers of the whole text; the statement
  // binds its own. Counted markers start after those of the statements
  // before; numbered ones ("?3") carry their number. The last statement
  // also takes the numbers beyond its markers (and fails on them).
  int offset = numberedMarkers(s.stmt) ? 0 : s.markerBase;
  int count = sqlite3_bind_parameter_count(s.stmt);
  bool last = onlySeparators(s.native, s.tail);
  auto local = [&](int number) {
    int index = number - offset;
    return index < 1 || (index > count && !last) ? 0 : index;
  };
  size_t next = 0;
  int rc = SQLITE_OK;
  for (size_t i = 0; i < s.params.size() && rc == SQLITE_OK; i++) {
    const VarInfo &v = s.params[i];
    if (!isInputKind(v.kind) || next >= inputs.size()) continue;
    const Cell &c = inputs[next++];
    int number = v.ordinal > 0 ? v.ordinal : (int)i + 1;
    int index = local(number);
    if (index > 0 && longs.count(number) == 0) rc = bindValue(s.stmt, index, v.type, v.sqlType, c);
  }
  for (auto it = longs.begin(); it != longs.end() && rc == SQLITE_OK; ++it)
    if (int index = local(it->first))
      rc = bindValue(s.stmt, index, it->second.first, 0, it->second.second);
  if (rc == SQLITE_OK) return true;
  *failure = rc == SQLITE_MISMATCH ? std::string("[22018]Invalid parameter value")
                                   : failureOf(sqlite3_db_handle(s.stmt), rc);
  return false;
}

bool SqliteBackend::beginIfManual(sqlite3 *db, const std::string &sql, std::string *failure) {
  // Autocommit off (11103 = 0): a transaction is open from the first
  // statement until COMMIT or ROLLBACK.
  if (provided(kProvideAutocommit, 1) != 0 || !sqlite3_get_autocommit(db) ||
      isTransactionControl(sql))
    return true;
  int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  *failure = failureOf(db, rc);
  return false;
}

int SqliteBackend::step(Statement &s) {
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_ROW) {
    s.positioned = true;
    if (s.firstClasses.empty()) s.firstClasses = rowClasses(s.stmt);
  } else if (rc == SQLITE_DONE) {
    s.done = true;
  }
  return rc;
}

Outcome SqliteBackend::execute(int32_t statement, const std::string *sql, int32_t rsn,
                               const Row &inputs) {
  Statement &s = statements_[statement];
  reset(s);
  rewind(s);
  s.further = false;
  if (rsn >= 0) {
    s.scripted = true;
    if (isCatalogRequest(rsn)) return catalog(statement, rsn, inputs);
    return scripts_.execute(statement, nullptr, rsn, inputs);
  }
  s.scripted = false;
  if (sql != nullptr) s.sql = *sql;
  scripts_.prepare(statement, s.sql);
  Outcome o;
  sqlite3 *db = database(s.session, &o.failure);
  bool ok = db != nullptr && compile(s, db, &o.failure) && bindRow(s, inputs, &o.failure) &&
            beginIfManual(db, s.sql, &o.failure);
  // The text's later statements bind from the same values.
  s.inputs = inputs;
  s.batchLongs.swap(s.longs);
  s.longs.clear();
  if (!ok) return o;
  arm();
  int rc = step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    o.failure = failureOf(db, rc);
    reset(s);
    return o;
  }
  o.resultSet = sqlite3_column_count(s.stmt) > 0;
  o.rowCount = o.resultSet ? -1 : sqlite3_changes(db);
  s.open = o.resultSet;
  s.further = true;
  return o;
}

Outcome SqliteBackend::executeArray(int32_t statement, const std::vector<Row> &rows) {
  Statement &s = statements_[statement];
  reset(s);
  rewind(s);
  if (s.scripted) return scripts_.executeArray(statement, rows);
  Outcome o;
  sqlite3 *db = database(s.session, &o.failure);
  if (db == nullptr || !compile(s, db, &o.failure) || !beginIfManual(db, s.sql, &o.failure))
    return o;
  s.further = false;  // an array runs the text's first statement only
  // Each row on its own: a failed row counts kArrayRowFailed and the
  // others go on; the execution fails only when every row did.
  std::string first;
  arm();
  for (const Row &row : rows) {
    std::string failure;
    int rc = SQLITE_DONE;
    if (bindRow(s, row, &failure)) {
      while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) failure = failureOf(db, rc);
    }
    o.arrayCounts.push_back(failure.empty() ? sqlite3_changes(db) : kArrayRowFailed);
    if (!failure.empty() && first.empty()) first = failure;
  }
  s.longs.clear();
  reset(s);
  bool anyDone = false;
  for (int32_t k : o.arrayCounts) anyDone = anyDone || k != kArrayRowFailed;
  if (!anyDone && !rows.empty()) o.failure = first;
  return o;
}

Outcome SqliteBackend::catalog(int32_t statement, int32_t rsn, const Row &inputs) {
  Outcome o;
  // The type map needs no database.
  sqlite3 *db = nullptr;
  if (rsn != kRsnTypeInfo && (db = database(statements_[statement].session, &o.failure)) == nullptr)
    return o;
  CatalogSettings settings;
  settings.catalogs = provided(kProvideMaxCatalogName, 0) != 0;
  settings.schemas = provided(kProvideMaxSchemaName, 0) != 0;
  settings.reversed = profile_.sqliteReverseCatalogRows;
  settings.deferrability = profile_.serverVersion >= kVersionDeferrability;
  Script answer;
  if (!catalogAnswer(db, rsn, inputs, settings, &answer, &o.failure)) return o;
  return scripts_.serve(statement, std::move(answer));
}

bool SqliteBackend::immediate(const std::string &sql, int32_t *count, std::string *failure) {
  *count = 0;
  sqlite3 *db = database(lastSession_, failure);
  if (db == nullptr || !beginIfManual(db, sql, failure)) return false;
  arm();
  std::string native;
  if (!translateEscapes(sql, &native, failure)) return false;
  native = keepDecimalDigits(native);
  int before = sqlite3_total_changes(db);
  int rc = sqlite3_exec(db, native.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *failure = failureOf(db, rc);
    return false;
  }
  *count = sqlite3_total_changes(db) - before;
  return true;
}

DescribeRows SqliteBackend::describe(int32_t statement, int32_t kind) {
  auto it = statements_.find(statement);
  const bool params = kind == kDescribeKindParams && provided(kProvideDescribeParams, 0) == 1;
  if (it == statements_.end() || (kind != kDescribeKindColumns && !params) || it->second.scripted)
    return scripts_.describe(statement, kind);
  Statement &s = it->second;
  DescribeRows rows;
  std::string failure;
  sqlite3 *db = database(s.session, &failure);
  if (db == nullptr || !compile(s, db, &failure)) return rows;
  if (params) return describeParams(s);
  sqlite3_stmt *info = nullptr;
  sqlite3_prepare_v2(db, "SELECT \"notnull\", pk FROM pragma_table_info(?1) WHERE name = ?2", -1,
                     &info, nullptr);
  auto text = [](const char *t) {
    Cell c;
    c.null = false;
    c.text = t != nullptr ? t : "";
    return c;
  };
  auto number = [&](int64_t v) { return text(std::to_string(v).c_str()); };
  const std::vector<int> classes = s.firstClasses.empty() ? longValuesAhead(s, db) : s.firstClasses;
  for (int i = 0; i < sqlite3_column_count(s.stmt); i++) {
    const char *declared = sqlite3_column_decltype(s.stmt, i);
    const char *table = sqlite3_column_table_name(s.stmt, i);
    const char *origin = sqlite3_column_origin_name(s.stmt, i);
    int cls = (size_t)i < classes.size() ? classes[(size_t)i] : SQLITE_TEXT;
    ColumnType t;
    if (!declaredType(declared, &t)) t = classType(cls);
    // Nullability from the table's own description; the rowid is never NULL.
    int nullable = kNullableUnknown;
    if (table != nullptr && origin != nullptr && info != nullptr) {
      sqlite3_reset(info);
      sqlite3_bind_text(info, 1, table, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(info, 2, origin, -1, SQLITE_TRANSIENT);
      nullable = kNullableNo;
      if (sqlite3_step(info) == SQLITE_ROW)
        nullable = sqlite3_column_int(info, 0) != 0 || sqlite3_column_int(info, 1) != 0
                       ? kNullableNo
                       : kNullableYes;
    }
    const char *quote = isCharacter(t.sqlType) || isDatetime(t.sqlType) ? "'" : "";
    std::map<int32_t, Cell> r;
    r[kItemAutoUnique] = number(0);
    r[kItemCaseSensitive] = number(isCharacter(t.sqlType) ? 1 : 0);
    r[kItemCatalog] = text("");
    r[kItemFixedPrecScale] = number(0);
    r[kItemName] = text(sqlite3_column_name(s.stmt, i));
    r[kItemSize] = number(describedSize(t));
    r[kItemBaseName] = text(origin);
    r[kItemNullable] = number(nullable);
    r[kItemScale] = number(t.scale);
    r[kItemSchema] = text("");
    r[kItemSearchable] =
        number(t.sqlType == kSqlLongVarChar || t.sqlType == kSqlLongVarBinary ? kSearchableChar
                                                                              : kSearchableAll);
    r[kItemTable] = text(table);
    r[kItemSqlType] = number(t.sqlType);
    r[kItemTypeName] = text(declared != nullptr ? declaredText(declared).c_str() : className(cls));
    r[kItemUnsigned] = number(0);
    r[kItemUpdatable] = number(table != nullptr ? 1 : 0);
    r[kItemRowVersion] = number(0);
    r[kItemEncoding] = text("UTF-8");
    r[kItemLiteralPrefix] = text(isBinary(t.sqlType) ? "X'" : quote);
    r[kItemLiteralSuffix] = text(isBinary(t.sqlType) ? "'" : quote);
    r[kItemMinScale] = number(0);
    r[kItemMaxScale] = number(t.sqlType == kSqlNumeric ? t.size : t.scale);
    rows.push_back(r);
  }
  sqlite3_finalize(info);
  return rows;
}

std::vector<int> SqliteBackend::longValuesAhead(const Statement &s, sqlite3 *db) {
  std::vector<int> classes;
  if (!sqlite3_stmt_readonly(s.stmt) || sqlite3_column_count(s.stmt) == 0) return classes;
  sqlite3_stmt *ahead = nullptr;
  if (sqlite3_prepare_v2(db, sqlite3_sql(s.stmt), -1, &ahead, nullptr) == SQLITE_OK &&
      ahead != nullptr) {
    arm();
    if (sqlite3_step(ahead) == SQLITE_ROW) classes = rowClasses(ahead);
  }
  sqlite3_finalize(ahead);
  for (int &cls : classes)
    if (cls != SQLITE_BLOB && cls != kClassLongText) cls = SQLITE_TEXT;
  return classes;
}

// SQLite knows no parameter types: every marker of the statement the text
// is at reads as a nullable-unknown VARCHAR of 255 characters.
DescribeRows SqliteBackend::describeParams(const Statement &s) {
  auto text = [](const char *t) {
    Cell c;
    c.null = false;
    c.text = t;
    return c;
  };
  auto number = [&](int64_t v) { return text(std::to_string(v).c_str()); };
  std::map<int32_t, Cell> r;
  r[kItemSqlType] = number(kSqlVarChar);
  r[kItemUnsigned] = number(0);
  r[kItemNullable] = number(kNullableUnknown);
  r[kItemSize] = number(kTextSize);
  r[kItemScale] = number(0);
  r[kItemEncoding] = text("UTF-8");
  return DescribeRows((size_t)sqlite3_bind_parameter_count(s.stmt), r);
}

int32_t SqliteBackend::fetch(int32_t statement, Row *row, std::string *failure) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return 0;
  Statement &s = it->second;
  if (s.scripted) return scripts_.fetch(statement, row, failure);
  if (s.again) {
    s.again = false;
    *row = s.current;
    return 1;
  }
  if (!s.open) return 0;
  if (!s.deferred.empty()) {
    *failure = s.deferred;
    reset(s);
    return -1;
  }
  if (!s.positioned) {
    if (s.done) return 0;
    arm();
    int rc = step(s);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) {
      *failure = failureOf(sqlite3_db_handle(s.stmt), rc);
      reset(s);
      return -1;
    }
  }
  s.positioned = false;
  // The row is read into the statement's current row, whose cells (and
  // their text room) are used again row after row.
  Row &r = s.current;
  r.resize((size_t)sqlite3_column_count(s.stmt));
  for (size_t i = 0; i < r.size(); i++) {
    // The variable of this column, by its ordinal (a long column has none);
    // a variable defined without an ordinal stands at its position.
    const VarInfo *v = nullptr;
    for (size_t j = 0; j < s.columns.size(); j++)
      if ((s.columns[j].ordinal >= 1 ? (size_t)s.columns[j].ordinal - 1 : j) == i)
        v = &s.columns[j];
    if (!encode(s.stmt, (int)i, v, &r[i], failure)) {
      r.clear();
      return -1;
    }
  }
  *row = r;
  return 1;
}

void SqliteBackend::unfetch(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return;
  if (it->second.scripted) return scripts_.unfetch(statement);
  it->second.again = !it->second.current.empty();
}

bool SqliteBackend::pending(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return false;
  Statement &s = it->second;
  if (s.scripted) return scripts_.pending(statement);
  if (s.again || s.positioned || !s.deferred.empty()) return true;
  if (!s.open || s.done) return false;
  // A look ahead; a failure waits for the next fetch.
  arm();
  int rc = step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) s.deferred = failureOf(sqlite3_db_handle(s.stmt), rc);
  return rc != SQLITE_DONE;
}

const Row *SqliteBackend::current(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return nullptr;
  if (it->second.scripted) return scripts_.current(statement);
  return it->second.current.empty() ? nullptr : &it->second.current;
}

void SqliteBackend::closeCursor(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return;
  if (it->second.scripted) scripts_.closeCursor(statement);
  reset(it->second);
}

Outcome SqliteBackend::nextResult(int32_t statement) {
  auto it = statements_.find(statement);
  if (it == statements_.end()) return Outcome();
  Statement &s = it->second;
  if (s.scripted) return scripts_.nextResult(statement);
  // The text's next statement runs now and gives the result; the rows of
  // the current one go.
  reset(s);
  if (s.stmt == nullptr || !s.further || onlySeparators(s.native, s.tail)) return Outcome();
  Outcome o;
  sqlite3 *db = database(s.session, &o.failure);
  if (db == nullptr) return o;
  s.markerBase += numberedMarkers(s.stmt) ? 0 : sqlite3_bind_parameter_count(s.stmt);
  sqlite3_finalize(s.stmt);
  s.stmt = nullptr;
  s.later = true;
  s.firstClasses.clear();
  bool ok = prepareFrom(s, db, s.tail, &o.failure);
  if (ok && s.stmt == nullptr) return o;  // only comments were left
  ok = ok && bindMarkers(s, s.inputs, s.batchLongs, &o.failure) &&
       beginIfManual(db, sqlite3_sql(s.stmt), &o.failure);
  int rc = SQLITE_DONE;
  if (ok) {
    arm();
    rc = step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) o.failure = failureOf(db, rc);
  }
  if (!o.failure.empty()) {
    // A failing statement ends the text.
    reset(s);
    s.further = false;
    return o;
  }
  o.moved = true;
  o.resultSet = sqlite3_column_count(s.stmt) > 0;
  o.rowCount = o.resultSet ? -1 : sqlite3_changes(db);
  s.open = o.resultSet;
  return o;
}

bool SqliteBackend::endTransaction(int32_t session, const char *verb, std::string *failure) {
  sqlite3 *db = database(session, failure);
  if (db == nullptr) return false;
  // Cursors of the session close with the transaction.
  for (auto &kv : statements_)
    if (kv.second.session == session && !kv.second.scripted) reset(kv.second);
  if (sqlite3_get_autocommit(db)) return true;
  int rc = sqlite3_exec(db, verb, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  *failure = failureOf(db, rc);
  return false;
}

bool SqliteBackend::commit(int32_t session, std::string *failure) {
  return endTransaction(session, "COMMIT", failure);
}

bool SqliteBackend::rollback(int32_t session, std::string *failure) {
  return endTransaction(session, "ROLLBACK", failure);
}

void SqliteBackend::interrupt(int32_t statement) { closeCursor(statement); }

void SqliteBackend::define(int32_t statement, const VarInfo &v) {
  Statement &s = statements_[statement];
  (v.kind == kKindColumn ? s.columns : s.params).push_back(v);
}

void SqliteBackend::freeVariables(int32_t statement, int16_t kind) {
  Statement &s = statements_[statement];
  if (kind == kFreeBoth || kind == kFreeColumns) s.columns.clear();
  if (kind == kFreeBoth || kind == kFreeParams) s.params.clear();
}

void SqliteBackend::longValue(int32_t statement, int32_t param, int16_t type, const Cell &value) {
  statements_[statement].longs[param] = {type, value};
}

}  // namespace twts
