#include "testserver/backend/tscatalog.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "testserver/backend/tsbackend.h"
#include "testserver/backend/tssqltypes.h"

namespace twts {

namespace {

// Result columns of each request.
enum : int32_t {
  // Each count has to equal the number of cells its method pushes per row. ScriptBackend cuts or
  // pads fetched rows to this width, so a mismatch would lose or blank cells without an error.
  kColumnsColPriv = 8,
  kColumnsColumns = 18,
  kColumnsForeign = 14,
  kColumnsForeignOld = 13,  // without DEFERRABILITY
  kColumnsPrimary = 6,
  kColumnsProcCols = 19,
  kColumnsProcedures = 8,
  kColumnsSpecial = 8,
  kColumnsStatistics = 13,
  kColumnsTablePriv = 7,
  kColumnsTables = 5,
  kColumnsTypeInfo = 15
};

// ODBC values the answers carry (besides the type codes).
enum : int32_t {
  kNoNulls = 0,
  kNullable = 1,
  kRadix = 10,
  kBestRowid = 1,        // SQLSpecialColumns identifier types
  kScopeCurrentRow = 0,  // scopes of a row identifier
  kScopeSession = 2,
  kNotPseudo = 1,
  kPseudo = 2,
  kIndexUnique = 0,  // SQLStatistics unique option
  kTableStat = 0,    // statistics row types
  kIndexOther = 3,
  kNotDeferrable = 7,
  kRuleCascade = 0,
  kRuleRestrict = 1,
  kRuleSetNull = 2,
  kRuleNoAction = 3,
  kRuleSetDefault = 4,
  kSearchable = 3,
  kSearchableLike = 1,
  kLongSize = 1073741823,
  kTimestampDigits = 6
};

// Octet lengths of the fixed-size types.
enum : int32_t {
  kBytesBigInt = 8,
  kBytesInteger = 4,
  kBytesSmallInt = 2,
  kBytesTinyInt = 1,
  kBytesDouble = 8,
  kBytesDate = 6,
  kBytesTime = 6,
  kBytesTimestamp = 16,
  kNumericExtra = 2  // a decimal's sign and point
};

const char kMain[] = "main";  // the catalog and schema when the server reports them

// Relies on a default Cell being null; textCell has to clear that flag itself.
Cell nullCell() { return Cell(); }

Cell textCell(const std::string &t) {
  Cell c;
  c.null = false;
  c.text = t;
  return c;
}

Cell textOrNull(const char *t) { return t != nullptr ? textCell(t) : nullCell(); }

// Numbers travel as decimal text, so numeric result columns and names share one cell form.
Cell numberCell(int64_t n) { return textCell(std::to_string(n)); }

bool sameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // plain char can give for bytes above 127.
  for (size_t i = 0; i < a.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

// The request's arguments: the input variables in order.
class Arguments {
 public:
  explicit Arguments(const Row &inputs) : inputs_(inputs) {}
  // The text of argument i (1-based); null when it is NULL or missing.
  const std::string *text(size_t i) const {
    // The pointer leads into the inputs row, so it is good only as long as that row is. A present
    // but empty text returns a pointer, not null, and callers depend on the difference.
    return i >= 1 && i <= inputs_.size() && !inputs_[i - 1].null ? &inputs_[i - 1].text : nullptr;
  }
  int32_t number(size_t i, int32_t fallback) const {
    if (i < 1 || i > inputs_.size() || inputs_[i - 1].null) return fallback;
    // Goes through cellText because a number may arrive in binary form. Text that does not start
    // with a number gives 0, not the fallback.
    return (int32_t)strtol(cellText(inputs_[i - 1]).c_str(), nullptr, 10);
  }
  // A plain name argument: NULL restricts nothing, an empty text matches
  // what has no name (a value of null), any other text the same name.
  bool name(size_t i, const char *value) const {
    const std::string *a = text(i);
    if (a == nullptr) return true;
    // With value null, as for a catalog that is not reported, only an empty argument matches:
    // asking for "main" then finds nothing.
    return value == nullptr ? a->empty() : sameName(*a, value);
  }
  // A search-pattern argument: NULL restricts nothing; a value of null is
  // matched as an empty name.
  bool pattern(size_t i, const char *value) const {
    const std::string *a = text(i);
    // A null value becomes "", which "%" accepts, so a search for every schema still works when
    // schemas are not reported.
    return a == nullptr || patternMatches(value != nullptr ? value : "", *a);
  }

 private:
  const Row &inputs_;
};

// A table or view of the database.
struct Table {
  std::string name;
  std::string type;  // "TABLE", "VIEW" or "SYSTEM TABLE"
  bool withoutRowid = false;
};

std::string upper(std::string t) {
  for (char &c : t) c = (char)toupper((unsigned char)c);
  return t;
}

// For names put directly into SQL, since a table name in FROM cannot be a bound parameter. Inner
// quotes are doubled: a"b becomes "a""b".
std::string quoted(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// SQLite keeps one message per connection, so this has to be called before another statement runs
// on it.
std::string failureOf(sqlite3 *db) { return std::string("[HY000]") + sqlite3_errmsg(db); }

// Runs sql with text parameters, calling row for each result row; false
// with a failure.
template <typename F>
bool query(sqlite3 *db, const std::string &sql, const std::vector<std::string> &params, F row,
           std::string *failure) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *failure = failureOf(db);
    return false;
  }
  // SQLite numbers parameters from 1, hence the + 1. SQLITE_TRANSIENT makes SQLite take its own
  // copy of each text.
  for (size_t i = 0; i < params.size(); i++)
    sqlite3_bind_text(st, (int)i + 1, params[i].c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  // Finalized before the result is judged, so the statement is released on the failure path too.
  // Rows handed to the callback before an error stay where it put them.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    *failure = failureOf(db);
    return false;
  }
  return true;
}

// Null for an SQL NULL, and otherwise valid only until the next step or finalize. Callers copy it
// at once and must rule out NULL before assigning it to a string.
const char *columnText(sqlite3_stmt *st, int i) { return (const char *)sqlite3_column_text(st, i); }

// The tables and views, by type and then name.
bool listTables(sqlite3 *db, std::vector<Table> *tables, std::string *failure) {
  // The coalesce gives an empty text when no SQL is stored, so the third column can be turned into
  // a string without a null test.
  bool ok = query(
      db, "SELECT name, type, coalesce(sql, '') FROM sqlite_master WHERE type IN ('table', 'view')",
      {},
      [&](sqlite3_stmt *st) {
        Table t;
        t.name = columnText(st, 0);
        std::string type = columnText(st, 1);
        t.type = type == "view"                         ? "VIEW"
                 : t.name.compare(0, 7, "sqlite_") == 0 ? "SYSTEM TABLE"
                                                        : "TABLE";
        t.withoutRowid = upper(columnText(st, 2)).find("WITHOUT ROWID") != std::string::npos;
        tables->push_back(t);
      },
      failure);
  // The order follows the type's text, so SYSTEM TABLE comes before TABLE and VIEW. Names compare
  // by byte, upper case before lower. The methods below append rows in this order.
  std::stable_sort(tables->begin(), tables->end(), [](const Table &a, const Table &b) {
    return a.type != b.type ? a.type < b.type : a.name < b.name;
  });
  return ok;
}

// A column of a table (PRAGMA table_info).
struct Column {
  int32_t ordinal = 0;  // 1-based
  std::string name, declared;
  bool notNull = false;
  bool hasDefault = false;
  std::string defaultValue;
  int32_t keySequence = 0;  // position in the primary key, 0 for none
};

bool listColumns(sqlite3 *db, const std::string &table, std::vector<Column> *columns,
                 std::string *failure) {
  return query(
      db, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", {table},
      [&](sqlite3_stmt *st) {
        Column c;
        // SQLite counts columns from 0 and the answers from 1.
        c.ordinal = sqlite3_column_int(st, 0) + 1;
        c.name = columnText(st, 1);
        c.declared = sqliteDeclaredText(columnText(st, 2));
        c.notNull = sqlite3_column_int(st, 3) != 0;
        // A column without a default yields NULL here, which must not reach the string. A default
        // written as NULL arrives as the text "NULL" and does count as a default.
        c.hasDefault = sqlite3_column_type(st, 4) != SQLITE_NULL;
        if (c.hasDefault) c.defaultValue = columnText(st, 4);
        // Already 1-based: for PRIMARY KEY (b, a), b gets 1 and a gets 2 whatever their order in
        // the table.
        c.keySequence = sqlite3_column_int(st, 5);
        columns->push_back(c);
      },
      failure);
}

// The ODBC description of a column's declared type.
struct TypeOf {
  int32_t sqlType = kSqlVarChar, size = 255, scale = 0;
  std::string name;
};

TypeOf typeOf(const Column &c) {
  TypeOf t;
  std::string declared = upper(c.declared);
  // The type name is what stands before the bracket, upper-cased and without trailing blanks:
  // "varchar (20)" gives "VARCHAR". Without a bracket, find returns npos and the whole text is
  // taken.
  t.name = declared.substr(0, declared.find('('));
  while (!t.name.empty() && t.name.back() == ' ') t.name.pop_back();
  if (t.name.empty()) t.name = "TEXT";
  // All three values are set again after a refusal, so nothing the call may have written to them
  // remains. The name keeps the declared word.
  if (!sqliteDeclaredType(c.declared.c_str(), &t.sqlType, &t.size, &t.scale))
    t.sqlType = kSqlVarChar, t.size = 255, t.scale = 0;
  return t;
}

bool isCharacter(int32_t t) { return t == kSqlChar || t == kSqlVarChar || t == kSqlLongVarChar; }
bool isBinary(int32_t t) { return t == kSqlVarBinary || t == kSqlLongVarBinary; }
// These types report their scale as decimal digits and, with DOUBLE, a radix of 10.
bool isExact(int32_t t) {
  return t == kSqlNumeric || t == kSqlInteger || t == kSqlSmallInt || t == kSqlBigInt ||
         t == kSqlTinyInt;
}

// Bytes a value of the type takes (BUFFER_LENGTH).
int32_t octets(const TypeOf &t) {
  switch (t.sqlType) {
    case kSqlBigInt: return kBytesBigInt;
    case kSqlInteger: return kBytesInteger;
    case kSqlSmallInt: return kBytesSmallInt;
    case kSqlTinyInt: return kBytesTinyInt;
    case kSqlDouble: return kBytesDouble;
    case kSqlDate: return kBytesDate;
    case kSqlTime: return kBytesTime;
    case kSqlTimestamp: return kBytesTimestamp;
    // A NUMERIC of precision 10 takes 12 bytes: its digits, a sign and a point.
    case kSqlNumeric: return t.size + kNumericExtra;
    default: return t.size;
  }
}

Cell decimalDigits(const TypeOf &t) {
  if (isExact(t.sqlType)) return numberCell(t.scale);
  if (t.sqlType == kSqlTimestamp) return numberCell(kTimestampDigits);
  if (t.sqlType == kSqlTime) return numberCell(0);
  // Null says that digits do not apply, as for text, binary, DATE and DOUBLE; 0 would claim a
  // scale.
  return nullCell();
}

class Answerer {
 public:
  Answerer(sqlite3 *db, const Row &inputs, const CatalogSettings &settings, Script *answer,
           std::string *failure)
      : db_(db), args_(inputs), settings_(settings), out_(*answer), failure_(failure) {}

  // A number outside the listed cases falls through to the type list, so callers should ask
  // isCatalogRequest first.
  bool run(int32_t rsn) {
    switch (rsn) {
      case kRsnColumnPrivileges: return empty(kColumnsColPriv);
      case kRsnColumns: return columns();
      case kRsnForeignKeys: return foreignKeys();
      case kRsnPrimaryKeys: return primaryKeys();
      case kRsnProcedureColumns: return empty(kColumnsProcCols);
      case kRsnProcedures: return empty(kColumnsProcedures);
      case kRsnSpecialColumns: return specialColumns();
      case kRsnStatistics: return statistics();
      case kRsnTablePrivileges: return empty(kColumnsTablePriv);
      case kRsnTables: return tables();
      default: return typeInfo();
    }
  }

 private:
  // Null stands for "not reported" and serves twice: names() turns it into null cells, and the
  // argument filters compare against it.
  const char *catalog() const { return settings_.catalogs ? kMain : nullptr; }
  const char *schema() const { return settings_.schemas ? kMain : nullptr; }

  bool empty(int32_t columns) {
    // The column count alone makes this an empty result set; with 0 columns, ScriptBackend would
    // report a row count instead.
    out_.columns = columns;
    return true;
  }

  // The tables whose catalog, schema and name arguments (at first, first
  // + 1, first + 2) accept them; the name as a pattern or a plain name.
  bool tablesFor(size_t first, bool namePattern, bool schemaPattern, std::vector<Table> *found) {
    // The database has one catalog and one schema, so those two arguments accept or reject the
    // whole list at once and only the name is tested per table. A rejection returns true with
    // found empty, because finding nothing is no failure.
    std::vector<Table> all;
    if (!listTables(db_, &all, failure_)) return false;
    if (!args_.name(first, catalog())) return true;
    if (schemaPattern ? !args_.pattern(first + 1, schema()) : !args_.name(first + 1, schema()))
      return true;
    for (const Table &t : all)
      if (namePattern ? args_.pattern(first + 2, t.name.c_str())
                      : args_.name(first + 2, t.name.c_str()))
        found->push_back(t);
    return true;
  }

  // Writes the first three cells of a row, so it must come before the others are pushed.
  // Foreign-key rows use it twice, for the parent and then for the child.
  void names(Row *r, const std::string &table) {
    r->push_back(textOrNull(catalog()));
    r->push_back(textOrNull(schema()));
    r->push_back(textCell(table));
  }

  // 10: catalog, schema pattern, table pattern, table types.
  bool tables() {
    out_.columns = kColumnsTables;
    const std::string *c = args_.text(1), *s = args_.text(2), *t = args_.text(3),
                      *y = args_.text(4);
    // Null is not the same as empty here: the special listings below need arguments that are
    // present and empty, and a null one leads to the ordinary search.
    auto is = [](const std::string *a, const char *v) { return a != nullptr && *a == v; };
    // ODBC's special listings: "%" in one argument with the named others empty asks for the
    // catalogs, the schemas or the table types themselves. They have to be tested before the
    // ordinary search, where an empty table name would match nothing.
    if (is(c, "%") && is(s, "") && is(t, "")) {
      if (catalog() != nullptr)
        out_.rows.push_back({textCell(kMain), nullCell(), nullCell(), nullCell(), nullCell()});
      return true;
    }
    if (is(s, "%") && is(c, "") && is(t, "")) {
      if (schema() != nullptr)
        out_.rows.push_back({nullCell(), textCell(kMain), nullCell(), nullCell(), nullCell()});
      return true;
    }
    if (is(y, "%") && is(c, "") && is(s, "") && is(t, "")) {
      for (const char *type : {"SYSTEM TABLE", "TABLE", "VIEW"})
        out_.rows.push_back({nullCell(), nullCell(), nullCell(), textCell(type), nullCell()});
      return true;
    }
    std::vector<std::string> wanted = typeList(y);
    std::vector<Table> found;
    if (!tablesFor(1, true, true, &found)) return false;
    for (const Table &table : found) {
      // The types compare exactly, which works because typeList upper-cases the request and
      // listTables stores upper-case names.
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), table.type) == wanted.end())
        continue;
      Row r;
      names(&r, table.name);
      r.push_back(textCell(table.type));
      r.push_back(nullCell());
      out_.rows.push_back(r);
    }
    return true;
  }

  // "'TABLE', view": the upper-cased items without blanks and quotes; empty
  // for every type.
  static std::vector<std::string> typeList(const std::string *y) {
    std::vector<std::string> items;
    if (y == nullptr) return items;
    std::string list = upper(*y);
    size_t start = 0;
    // The <= lets an empty text or one ending in a comma through for one more turn, which yields
    // an empty item and ends the loop.
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
      size_t a = item.find_first_not_of(' '), b = item.find_last_not_of(' ');
      item = a == std::string::npos ? std::string() : item.substr(a, b - a + 1);
      // Two characters at least, so that a single quote mark is not taken as both the opening and
      // the closing one.
      if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
        item = item.substr(1, item.size() - 2);
      // Empty items are dropped, so a text of commas and blanks gives an empty list and therefore
      // sets no restriction.
      if (!item.empty()) items.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return items;
  }

  // 2: catalog, schema pattern, table pattern, column pattern.
  bool columns() {
    out_.columns = kColumnsColumns;
    std::vector<Table> found;
    if (!tablesFor(1, true, true, &found)) return false;
    for (const Table &table : found) {
      std::vector<Column> cols;
      if (!listColumns(db_, table.name, &cols, failure_)) return false;
      for (const Column &c : cols) {
        // The pattern is applied after the columns are read; their ordinals come from the table
        // and keep their gaps, so a match on the third column alone still reports 3.
        if (!args_.pattern(4, c.name.c_str())) continue;
        TypeOf t = typeOf(c);
        // A primary-key column is reported as not nullable even when its declaration lacks NOT
        // NULL.
        bool nullable = !c.notNull && c.keySequence == 0;
        bool datetime =
            t.sqlType == kSqlDate || t.sqlType == kSqlTime || t.sqlType == kSqlTimestamp;
        // Cells go by position, so the pushes below must stay in ODBC's column order; fields that
        // do not apply get a null cell to hold their place.
        Row r;
        names(&r, table.name);
        r.push_back(textCell(c.name));
        r.push_back(numberCell(t.sqlType));
        r.push_back(textCell(t.name));
        r.push_back(numberCell(t.size));
        r.push_back(numberCell(octets(t)));
        r.push_back(decimalDigits(t));
        r.push_back(isExact(t.sqlType) || t.sqlType == kSqlDouble ? numberCell(kRadix)
                                                                  : nullCell());
        r.push_back(numberCell(nullable ? kNullable : kNoNulls));
        r.push_back(nullCell());  // REMARKS
        r.push_back(c.hasDefault ? textCell(c.defaultValue) : nullCell());
        // For dates and times this field holds the general datetime code, and the next one tells
        // them apart. DATE gives subcode 1; reaching ODBC's 2 and 3 for time and timestamp needs
        // their type codes to follow DATE's in that order.
        r.push_back(numberCell(datetime ? kSqlDatetime : t.sqlType));
        r.push_back(datetime ? numberCell(t.sqlType - kSqlDate + 1) : nullCell());
        // The length in bytes is given for text and binary columns only and repeats the column
        // size.
        r.push_back(isCharacter(t.sqlType) || isBinary(t.sqlType) ? numberCell(t.size)
                                                                  : nullCell());
        r.push_back(numberCell(c.ordinal));
        r.push_back(textCell(nullable ? "YES" : "NO"));
        out_.rows.push_back(r);
      }
    }
    return true;
  }

  // 4: catalog, schema, table.
  bool primaryKeys() {
    out_.columns = kColumnsPrimary;
    std::vector<Table> found;
    if (!tablesFor(1, false, false, &found)) return false;
    for (const Table &table : found) {
      std::vector<Column> cols;
      if (!listColumns(db_, table.name, &cols, failure_)) return false;
      // Puts the key columns in key order instead of table order. Columns outside the key have
      // sequence 0, gather at the front and are skipped below.
      std::stable_sort(cols.begin(), cols.end(), [](const Column &a, const Column &b) {
        return a.keySequence < b.keySequence;
      });
      for (const Column &c : cols) {
        if (c.keySequence == 0) continue;
        Row r;
        names(&r, table.name);
        r.push_back(textCell(c.name));
        r.push_back(numberCell(c.keySequence));
        r.push_back(nullCell());  // PK_NAME
        out_.rows.push_back(r);
      }
    }
    return true;
  }

  static int32_t rule(const char *action) {
    std::string a = action != nullptr ? upper(action) : std::string();
    if (a == "CASCADE") return kRuleCascade;
    if (a == "RESTRICT") return kRuleRestrict;
    if (a == "SET NULL") return kRuleSetNull;
    if (a == "SET DEFAULT") return kRuleSetDefault;
    // Covers "NO ACTION", a null text and any word not listed above.
    return kRuleNoAction;
  }

  // 3: primary-key catalog, schema, table; foreign-key catalog, schema,
  // table.
  bool foreignKeys() {
    out_.columns = settings_.deferrability ? kColumnsForeign : kColumnsForeignOld;
    std::vector<Table> children;
    // The child's arguments start at 4 and choose which tables to scan, because SQLite records
    // foreign keys with the table that declares them. Asking only for a parent's references
    // therefore scans every table.
    if (!tablesFor(4, false, false, &children)) return false;
    // The parent's catalog and schema are the same for every key, so they are tested once; its
    // name is tested per key below.
    if (!args_.name(1, catalog()) || !args_.name(2, schema())) return true;
    struct Key {
      std::string parent, from, to;
      int32_t id = 0, seq = 0, update = 0, remove = 0;
      bool toNull = false;
    };
    for (const Table &child : children) {
      std::vector<Key> keys;
      bool ok = query(
          db_,
          "SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete "
          "FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
          {child.name},
          [&](sqlite3_stmt *st) {
            Key k;
            k.id = sqlite3_column_int(st, 0);
            k.seq = sqlite3_column_int(st, 1);
            k.parent = columnText(st, 2);
            k.from = columnText(st, 3);
            // SQLite gives NULL here when the REFERENCES clause names no column. This has to be
            // noted before the text is read, since a null pointer must not be assigned to a
            // string.
            k.toNull = sqlite3_column_type(st, 4) == SQLITE_NULL;
            if (!k.toNull) k.to = columnText(st, 4);
            k.update = rule(columnText(st, 5));
            k.remove = rule(columnText(st, 6));
            keys.push_back(k);
          },
          failure_);
      if (!ok) return false;
      for (Key &k : keys) {
        if (!args_.name(3, k.parent.c_str())) continue;
        if (k.toNull) {
          // A reference to the parent's primary key: its column of this
          // position.
          std::vector<Column> cols;
          if (!listColumns(db_, k.parent, &cols, failure_)) return false;
          // seq counts from 0 and keySequence from 1, so the key's second column, seq 1, pairs
          // with the parent's column of sequence 2. If the parent has none, the name stays empty.
          for (const Column &c : cols)
            if (c.keySequence == k.seq + 1) k.to = c.name;
        }
        Row r;
        names(&r, k.parent);
        r.push_back(textCell(k.to));
        names(&r, child.name);
        r.push_back(textCell(k.from));
        // Restarts at 1 for each foreign key. The query's order by id and seq keeps the columns of
        // one key together.
        r.push_back(numberCell(k.seq + 1));
        r.push_back(numberCell(k.update));
        r.push_back(numberCell(k.remove));
        r.push_back(nullCell());  // FK_NAME
        r.push_back(nullCell());  // PK_NAME
        if (settings_.deferrability) r.push_back(numberCell(kNotDeferrable));
        out_.rows.push_back(r);
      }
    }
    return true;
  }

  // 7: identifier type, catalog, schema, table, scope, nullable.
  bool specialColumns() {
    out_.columns = kColumnsSpecial;
    int32_t identifier = args_.number(1, kBestRowid);
    int32_t scope = args_.number(5, kScopeCurrentRow);
    // Other identifier types get an empty result, with the column count already set so that it is
    // still a result set.
    if (identifier != kBestRowid) return true;  // no row versions
    std::vector<Table> found;
    if (!tablesFor(2, false, false, &found)) return false;
    for (const Table &table : found) {
      if (table.type == "VIEW") continue;
      std::vector<Column> cols;
      if (!listColumns(db_, table.name, &cols, failure_)) return false;
      // An INTEGER PRIMARY KEY is the rowid itself and lasts; a bare rowid
      // may change (VACUUM) and holds for the current row only.
      const Column *key = nullptr;
      int32_t keyColumns = 0;
      for (const Column &c : cols)
        if (c.keySequence != 0) {
          keyColumns++;
          // Holds the last key column seen, so it is meaningful only when keyColumns is 1. It
          // points into cols, which must not change while it is used.
          key = &c;
        }
      Row r;
      // The count is tested first, which keeps a null key from being read. The offered scope must
      // cover the requested one: this key lasts for the session, so requests 0, 1 and 2 all accept
      // it.
      if (keyColumns == 1 && upper(key->declared) == "INTEGER" && scope <= kScopeSession) {
        TypeOf t = typeOf(*key);
        r = {numberCell(kScopeSession),
             textCell(key->name),
             numberCell(t.sqlType),
             textCell(t.name),
             numberCell(t.size),
             numberCell(octets(t)),
             numberCell(0),
             numberCell(kNotPseudo)};
      } else if (!table.withoutRowid && scope <= kScopeCurrentRow) {
        r = {numberCell(kScopeCurrentRow),
             textCell("ROWID"),
             numberCell(kSqlBigInt),
             textCell("BIGINT"),
             numberCell(19),
             numberCell(kBytesBigInt),
             numberCell(0),
             numberCell(kPseudo)};
      } else {
        continue;
      }
      out_.rows.push_back(r);
    }
    return true;
  }

  // 8: catalog, schema, table, unique, accuracy.
  bool statistics() {
    out_.columns = kColumnsStatistics;
    // A missing argument means unique indexes only. The table's own row is written in both cases.
    bool uniqueOnly = args_.number(4, kIndexUnique) == kIndexUnique;
    std::vector<Table> found;
    if (!tablesFor(1, false, false, &found)) return false;
    for (const Table &table : found) {
      if (table.type == "VIEW") continue;
      int64_t count = 0;
      // Counts the rows by reading the table, so the figure is exact but takes longer on large
      // tables. The name is quoted because it cannot be bound.
      if (!query(
              db_, "SELECT count(*) FROM " + quoted(table.name), {},
              [&](sqlite3_stmt *st) { count = sqlite3_column_int64(st, 0); }, failure_))
        return false;
      // Every table starts with this row of its own. The index cells are null, and they must still
      // be pushed to keep the row count in its column.
      Row stat;
      names(&stat, table.name);
      stat.push_back(nullCell());  // NON_UNIQUE
      stat.push_back(nullCell());  // INDEX_QUALIFIER
      stat.push_back(nullCell());  // INDEX_NAME
      stat.push_back(numberCell(kTableStat));
      for (int i = 0; i < 3; i++) stat.push_back(nullCell());  // position, column, order
      stat.push_back(numberCell(count));
      stat.push_back(nullCell());  // PAGES
      stat.push_back(nullCell());  // FILTER_CONDITION
      out_.rows.push_back(stat);
      struct Index {
        std::string name;
        bool unique = false;
      };
      // The indexes are gathered first and their columns queried afterwards, so the rows can be
      // sorted and no query runs inside another.
      std::vector<Index> indexes;
      if (!query(
              db_, "SELECT name, \"unique\" FROM pragma_index_list(?1)", {table.name},
              [&](sqlite3_stmt *st) {
                indexes.push_back({columnText(st, 0), sqlite3_column_int(st, 1) != 0});
              },
              failure_))
        return false;
      std::stable_sort(indexes.begin(), indexes.end(), [](const Index &a, const Index &b) {
        // When only one of the two is unique, returning a.unique puts that one first; otherwise
        // the name decides.
        return a.unique != b.unique ? a.unique : a.name < b.name;
      });
      for (const Index &index : indexes) {
        if (uniqueOnly && !index.unique) continue;
        bool ok = query(
            db_, "SELECT seqno, name FROM pragma_index_info(?1) ORDER BY seqno", {index.name},
            [&](sqlite3_stmt *st) {
              Row r;
              names(&r, table.name);
              // The field is NON_UNIQUE, so the flag is turned round: a unique index gives 0.
              r.push_back(numberCell(index.unique ? 0 : 1));
              r.push_back(nullCell());
              r.push_back(textCell(index.name));
              r.push_back(numberCell(kIndexOther));
              // One row per index column, numbered from 1: an index on (a, b) gives positions 1
              // and 2 under the same index name.
              r.push_back(numberCell(sqlite3_column_int(st, 0) + 1));
              // SQLite reports no name for an index on an expression or on the rowid, and the cell
              // is null then.
              r.push_back(textOrNull(columnText(st, 1)));
              r.push_back(textCell("A"));
              r.push_back(nullCell());
              r.push_back(nullCell());
              r.push_back(nullCell());
              out_.rows.push_back(r);
            },
            failure_);
        if (!ok) return false;
      }
    }
    return true;
  }

  // 11: the data type (0 all). TYPE_NAME, DATA_TYPE, COLUMN_SIZE,
  // LITERAL_PREFIX, LITERAL_SUFFIX, CREATE_PARAMS, NULLABLE,
  // CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE, FIXED_PREC_SCALE,
  // AUTO_UNIQUE_VALUE, LOCAL_TYPE_NAME, MINIMUM_SCALE, MAXIMUM_SCALE.
  bool typeInfo() {
    out_.columns = kColumnsTypeInfo;
    struct Entry {
      const char *name;
      int32_t size;  // 0: the type map's
      const char *prefix, *suffix, *params;
      int32_t minScale, maxScale;  // -1: NULL
    };
    static const Entry kEntries[] = {{"CHAR", 254, "'", "'", "length", -1, -1},
                                     {"VARCHAR", kLongSize, "'", "'", "max length", -1, -1},
                                     {"TEXT", 0, "'", "'", nullptr, -1, -1},
                                     {"NUMERIC", 31, nullptr, nullptr, "precision,scale", 0, 31},
                                     {"INTEGER", 0, nullptr, nullptr, nullptr, 0, 0},
                                     {"SMALLINT", 0, nullptr, nullptr, nullptr, 0, 0},
                                     {"TINYINT", 0, nullptr, nullptr, nullptr, 0, 0},
                                     {"BIGINT", 0, nullptr, nullptr, nullptr, 0, 0},
                                     {"DOUBLE", 0, nullptr, nullptr, nullptr, -1, -1},
                                     {"VARBINARY", kLongSize, "X'", "'", "max length", -1, -1},
                                     {"BLOB", 0, "X'", "'", nullptr, -1, -1},
                                     {"DATE", 0, "'", "'", nullptr, -1, -1},
                                     {"TIME", 0, "'", "'", nullptr, 0, 0},
                                     {"TIMESTAMP", 0, "'", "'", nullptr, 0, kTimestampDigits}};
    // 0, also used when the argument is missing, lists all types.
    int32_t wanted = args_.number(1, 0);
    for (const Entry &e : kEntries) {
      int32_t type = 0, size = 0, scale = 0;
      // The code and usual size come from the same mapping that typeOf uses for declared columns,
      // so both answers agree on a type. The size in the entry, when not 0, takes precedence.
      sqliteDeclaredType(e.name, &type, &size, &scale);
      // Does not stop at the first match: entries that map to the same code are all returned.
      if (wanted != 0 && type != wanted) continue;
      bool character = isCharacter(type);
      // -1 marks a type without a scale, because 0 is a real scale, as for INTEGER.
      auto scaleCell = [](int32_t v) { return v < 0 ? nullCell() : numberCell(v); };
      out_.rows.push_back(
          {textCell(e.name), numberCell(type), numberCell(e.size != 0 ? e.size : size),
           textOrNull(e.prefix), textOrNull(e.suffix), textOrNull(e.params), numberCell(kNullable),
           numberCell(character ? 1 : 0),
           numberCell(type == kSqlLongVarChar || type == kSqlLongVarBinary ? kSearchableLike
                                                                           : kSearchable),
           isExact(type) || type == kSqlDouble ? numberCell(0) : nullCell(), numberCell(0),
           isExact(type) ? numberCell(0) : nullCell(), textCell(e.name), scaleCell(e.minScale),
           scaleCell(e.maxScale)});
    }
    return true;
  }

  sqlite3 *db_;
  Arguments args_;
  const CatalogSettings &settings_;
  Script &out_;
  std::string *failure_;
};

}  // namespace

// Needs the first and last request numbers to enclose the others without a gap; a number between
// them that run() does not list would get the type list.
bool isCatalogRequest(int32_t rsn) { return rsn >= kRsnColumnPrivileges && rsn <= kRsnTypeInfo; }

bool catalogAnswer(sqlite3 *db, int32_t rsn, const Row &inputs, const CatalogSettings &settings,
                   Script *answer, std::string *failure) {
  *answer = Script();
  // Set after the script is cleared, which would otherwise wipe it.
  answer->rsn = rsn;
  // On failure the answer may already hold some rows, so the caller must use the failure text and
  // not the script.
  if (!Answerer(db, inputs, settings, answer, failure).run(rsn)) return false;
  // Reversing comes last, when all rows are in place; it turns the row order only. The type list
  // keeps its order even then.
  if (settings.reversed && rsn != kRsnTypeInfo)
    std::reverse(answer->rows.begin(), answer->rows.end());
  return true;
}

// Compares without regard to case. '%' stands for any run of bytes, an empty one included, '_' for
// exactly one, and the escape takes the next character literally: with '\' as escape, "a\_b"
// accepts "a_b" but not "axb".
bool patternMatches(const std::string &value, const std::string &pattern, char escape) {
  // Backtracking over the last '%' seen: linear in practice.
  size_t v = 0, p = 0, starP = std::string::npos, starV = 0;
  while (v < value.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      // An escape at the very end has nothing to escape and is compared as an ordinary character.
      // An escaped character that differs goes on to the backtracking below, without being tried
      // as a wildcard.
      if (c == escape && p + 1 < pattern.size()) {
        if (tolower((unsigned char)pattern[p + 1]) == tolower((unsigned char)value[v])) {
          p += 2;
          v++;
          continue;
        }
      } else if (c == '%') {
        // Remembers the place after the '%' and lets it match nothing at first. A later '%'
        // replaces an earlier one, which never needs to be tried again.
        starP = ++p;
        starV = v;
        continue;
      } else if (c == '_' || tolower((unsigned char)c) == tolower((unsigned char)value[v])) {
        p++;
        v++;
        continue;
      }
    }
    // Without a '%' to stretch, a mismatch or an early end of the pattern is final.
    if (starP == std::string::npos) return false;
    p = starP;
    // Lets the '%' take one more byte and tries the rest again. For "abcb" and "%b", the first b
    // matches but c is left over, so the '%' grows to "abc" and the last b ends the match.
    v = ++starV;
  }
  while (p < pattern.size() && pattern[p] == '%') p++;
  // The value is used up here, so what remains of the pattern may only have been '%' signs;
  // anything else still wants a character.
  return p == pattern.size();
}

}  // namespace twts
