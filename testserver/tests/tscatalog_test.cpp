// The SQLite back end's catalog requests, driven directly over a database
// of the test's own: each request's rows for its input variables (names,
// search patterns with the escape, table types, options), the profile's
// settings (catalog and schema, reversed rows, foreign keys before 5.5),
// and the pattern matcher on its own.
#include "testserver/backend/tscatalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/support/testenv.h"
#include "testserver/backend/tssqlite.h"

namespace {

// Each table is there for some case. parent leaves its INTEGER PRIMARY KEY without an index,
// child's key order (b, a) differs from its column order and its REFERENCES names no parent
// column, odd_name and oddXname differ only where '_' is a wildcard, and keyed has no rowid. The
// two rows of parent are the 2 in its statistics row.
const char kSeed[] =
    "CREATE TABLE parent (id INTEGER PRIMARY KEY, code VARCHAR(8) NOT NULL UNIQUE,"
    "  amount DECIMAL(10,2) DEFAULT 0, at TIMESTAMP);"
    "CREATE TABLE child (a INT NOT NULL, b SMALLINT, pid INTEGER"
    "  REFERENCES parent ON DELETE CASCADE, PRIMARY KEY (b, a));"
    "CREATE INDEX child_pid ON child (pid);"
    "CREATE TABLE odd_name (x TEXT);"
    "CREATE TABLE oddXname (x BLOB);"
    "CREATE TABLE keyed (k TEXT PRIMARY KEY, v INT) WITHOUT ROWID;"
    "CREATE VIEW parents AS SELECT id FROM parent;"
    "INSERT INTO parent VALUES (1, 'a', 1.5, NULL), (2, 'b', 2, NULL);";

class SqliteCatalog : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(writeFile("seed.sql", kSeed));
    profile_.sqliteDatabase = "CAT";
    profile_.sqliteDirectory = dir();
    profile_.sqliteDataDirectory = dir();
    // The key must repeat sqliteDatabase, since it ties that database name to the script written
    // above.
    profile_.databases["CAT"] = "seed.sql";
  }

  // Input variables: a text, NULL ("~") or, after '#', a small integer.
  static twts::Row inputs(const std::vector<const char *> &values) {
    twts::Row row;
    for (const char *v : values) {
      twts::Cell c;
      // Only the whole string "~" is NULL. An empty string stays an empty text, which the catalog
      // requests treat differently from NULL.
      c.null = v[0] == '~' && v[1] == 0;
      // The number travels as text without its mark: "#93" becomes "93".
      if (!c.null) c.text = v[0] == '#' ? v + 1 : v;
      row.push_back(c);
    }
    return row;
  }

  // The rows of request rsn as "a|b|~" lines, or "E" and the failure.
  std::vector<std::string> rows(int32_t rsn, const std::vector<const char *> &values,
                                int32_t *columns = nullptr) {
    // A new back end for each call takes the profile and provide values as they stand, so a test
    // can change them between two calls.
    twts::SqliteBackend b(profile_, provides_);
    int32_t id = b.open(kSession);
    // No statement text goes in; rsn alone selects the catalog request.
    twts::Outcome o = b.execute(id, nullptr, rsn, inputs(values));
    std::vector<std::string> out;
    // The failure becomes the only line, so a comparison with expected rows fails and shows its
    // text.
    if (!o.failure.empty()) return {"E" + o.failure};
    EXPECT_TRUE(o.resultSet);
    twts::Row row;
    std::string failure;
    while (b.fetch(id, &row, &failure) == 1) {
      std::string line;
      // A cell may hold a binary form, so cellText makes the text. NULL prints as "~" to stay
      // distinct from an empty text.
      for (size_t c = 0; c < row.size(); c++)
        line += (c > 0 ? "|" : "") + (row[c].null ? std::string("~") : twts::cellText(row[c]));
      out.push_back(line);
      // Set only once a row has been fetched; an empty result leaves the caller's value alone.
      if (columns != nullptr) *columns = (int32_t)row.size();
    }
    return out;
  }

  enum : int32_t { kSession = 1 };
  twts::Profile profile_;
  twts::Provides provides_[4];
};

using Lines = std::vector<std::string>;

TEST_F(SqliteCatalog, RequestsAnswerFromTheDatabase) {
  struct Case {
    const char *what;
    int32_t rsn;
    // In the order the request takes them. Request 10 takes catalog, schema, table and type list;
    // request 3 takes the parent's three names, then the child's three.
    std::vector<const char *> inputs;
    Lines expected;
  };
  // A foreign key row ends, as in ODBC, with key sequence 1, update rule 3 (no action), delete
  // rule 0 (the seed's CASCADE), two NULL constraint names and deferrability 7. In the column
  // pattern case "_" admits one-character names only, so id, pid and code drop out. Statistics put
  // the table's own row first, then unique indexes before the others.
  const Case kCases[] = {
      {"tables: every table, by type and name",
       10,
       {"~", "~", "~", "~"},
       {"~|~|child|TABLE|~", "~|~|keyed|TABLE|~", "~|~|oddXname|TABLE|~", "~|~|odd_name|TABLE|~",
        "~|~|parent|TABLE|~", "~|~|parents|VIEW|~"}},
      {"tables: a pattern, matched without case",
       10,
       {"~", "~", "PAR%", "~"},
       {"~|~|parent|TABLE|~", "~|~|parents|VIEW|~"}},
      {"tables: '_' is any character, escaped it is itself",
       10,
       {"~", "~", "odd_name", "~"},
       {"~|~|oddXname|TABLE|~", "~|~|odd_name|TABLE|~"}},
      {"tables: escaped underscore", 10, {"~", "~", "odd\\_name", "~"}, {"~|~|odd_name|TABLE|~"}},
      {"tables: a type list with quotes and blanks",
       10,
       {"~", "~", "p%", " 'view', SYSTEM TABLE"},
       {"~|~|parents|VIEW|~"}},
      {"tables: an empty schema matches tables without one",
       10,
       {"~", "", "child", ""},
       {"~|~|child|TABLE|~"}},
      {"tables: a named catalog matches none", 10, {"main", "~", "child", "~"}, {}},
      {"tables: the table types",
       10,
       {"", "", "", "%"},
       {"~|~|~|SYSTEM TABLE|~", "~|~|~|TABLE|~", "~|~|~|VIEW|~"}},
      {"tables: no catalogs reported", 10, {"%", "", "", ""}, {}},
      {"columns: declared types, sizes, defaults, nullability",
       2,
       {"~", "~", "parent", "~"},
       {"~|~|parent|id|4|INTEGER|10|4|0|10|0|~|~|4|~|~|1|NO",
        "~|~|parent|code|12|VARCHAR|8|8|~|~|0|~|~|12|~|8|2|NO",
        "~|~|parent|amount|3|DECIMAL|10|12|2|10|1|~|0|3|~|~|3|YES",
        "~|~|parent|at|93|TIMESTAMP|26|16|6|~|1|~|~|9|3|~|4|YES"}},
      {"columns: a column pattern",
       2,
       {"~", "~", "%", "_"},
       {"~|~|child|a|4|INT|10|4|0|10|0|~|~|4|~|~|1|NO",
        "~|~|child|b|5|SMALLINT|5|2|0|10|0|~|~|5|~|~|2|NO",
        "~|~|keyed|k|-1|TEXT|1073741823|"
        "1073741823|~|~|0|~|~|-1|~|1073741823|"
        "1|NO",
        "~|~|keyed|v|4|INT|10|4|0|10|1|~|~|4|~|~|2|YES",
        "~|~|oddXname|x|-4|BLOB|1073741823|1073741823|~|~|1|~|~|-4|~|1073741823|1|YES",
        "~|~|odd_name|x|-1|TEXT|1073741823|1073741823|~|~|1|~|~|-1|~|1073741823|1|YES"}},
      {"primary keys in key order", 4, {"~", "~", "child"}, {"~|~|child|b|1|~", "~|~|child|a|2|~"}},
      {"primary keys: a plain name is no pattern", 4, {"~", "~", "chil%"}, {}},
      {"foreign keys of a table, the parent's key resolved",
       3,
       {"~", "~", "~", "~", "~", "child"},
       {"~|~|parent|id|~|~|child|pid|1|3|0|~|~|7"}},
      {"foreign keys referring to a table",
       3,
       {"~", "~", "parent", "~", "~", "~"},
       {"~|~|parent|id|~|~|child|pid|1|3|0|~|~|7"}},
      {"foreign keys: another parent", 3, {"~", "~", "keyed", "~", "~", "~"}, {}},
      {"statistics: the table row, then every index",
       8,
       {"~", "~", "child", "#1", "#0"},
       {"~|~|child|~|~|~|0|~|~|~|0|~|~", "~|~|child|0|~|sqlite_autoindex_child_1|3|1|b|A|~|~|~",
        "~|~|child|0|~|sqlite_autoindex_child_1|3|2|a|A|~|~|~",
        "~|~|child|1|~|child_pid|3|1|pid|A|~|~|~"}},
      {"statistics: unique indexes only",
       8,
       {"~", "~", "parent", "#0", "#0"},
       {"~|~|parent|~|~|~|0|~|~|~|2|~|~",
        "~|~|parent|0|~|sqlite_autoindex_parent_1|3|1|code|A|~|~|~"}},
      {"special columns: an INTEGER PRIMARY KEY lasts the session",
       7,
       {"#1", "~", "~", "parent", "#2", "#1"},
       {"2|id|4|INTEGER|10|4|0|1"}},
      {"special columns: else the rowid, for the current row",
       7,
       {"#1", "~", "~", "child", "#0", "#1"},
       {"0|ROWID|-5|BIGINT|19|8|0|2"}},
      {"special columns: the rowid does not last a transaction",
       7,
       {"#1", "~", "~", "child", "#1", "#1"},
       {}},
      {"special columns: no rowid without one", 7, {"#1", "~", "~", "keyed", "#0", "#1"}, {}},
      {"special columns: no row versions", 7, {"#2", "~", "~", "parent", "#0", "#1"}, {}},
      {"procedures: none", 6, {"~", "~", "%"}, {}},
      {"procedure columns: none", 5, {"~", "~", "%", "%"}, {}},
      {"table privileges: none", 9, {"~", "~", "%"}, {}},
      {"column privileges: none", 1, {"~", "~", "parent", "%"}, {}},
      {"type information of one type",
       11,
       {"#93"},
       {"TIMESTAMP|93|26|'|'|~|1|0|3|~|0|~|TIMESTAMP|0|6"}},
  };
  // EXPECT lets the remaining cases run after a failure, and what tells which one failed.
  for (const Case &c : kCases) EXPECT_EQ(rows(c.rsn, c.inputs), c.expected) << c.what;
}

TEST_F(SqliteCatalog, EveryRequestHasItsColumns) {
  struct Case {
    int32_t rsn, columns;
  };
  // Requests with rows; the empty ones tell theirs through the script.
  const Case kCases[] = {{2, 18}, {3, 14}, {4, 6}, {7, 8}, {8, 13}, {10, 5}, {11, 15}};
  for (const Case &c : kCases) {
    int32_t columns = 0;
    // Six NULLs fill request 3, the longest list. Requests 2, 4 and 10 get more inputs than their
    // cases above use and must still answer with rows.
    std::vector<const char *> in(6, "~");
    // Requests 7, 8 and 11 take numbers in some places, so the list of NULLs does not suit them.
    if (c.rsn == 7) in = {"#1", "~", "~", "parent", "#0", "#1"};
    if (c.rsn == 8) in = {"~", "~", "parent", "#1", "#0"};
    if (c.rsn == 11) in = {"#0"};
    // A row is required here because the column count is read from a fetched row and would
    // otherwise stay 0.
    EXPECT_FALSE(rows(c.rsn, in, &columns).empty()) << c.rsn;
    EXPECT_EQ(columns, c.columns) << c.rsn;
  }
}

// The type map gives every type the SQLite back end describes, each row's
// DATA_TYPE that of its name.
TEST_F(SqliteCatalog, TypeInformationCoversTheDescribedTypes) {
  Lines all = rows(11, {"#0"});
  std::vector<int32_t> types;
  for (const std::string &line : all) {
    std::string name = line.substr(0, line.find('|'));
    int32_t type = 0, size = 0, scale = 0;
    // The bare name, without a size, must be readable as a declared type; the comparison below has
    // no type to use otherwise.
    ASSERT_TRUE(twts::sqliteDeclaredType(name.c_str(), &type, &size, &scale)) << name;
    // Cuts out the second field. In "TIMESTAMP|93|26" the name has 9 characters and the next bar
    // is at 12, so 2 characters from position 10 give "93".
    EXPECT_EQ(line.substr(name.size() + 1, line.find('|', name.size() + 1) - name.size() - 1),
              std::to_string(type))
        << name;
    types.push_back(type);
  }
  // Checks one way only: each of these must appear, while a further type passes if its name and
  // number agree.
  for (int32_t t : {1, 12, -1, 3, 4, 5, -6, -5, 8, -3, -4, 91, 92, 93})
    EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
}

TEST_F(SqliteCatalog, ProfileShapesTheAnswers) {
  // Catalog and schema reported: the names carry "main", and the
  // enumerations list it.
  provides_[2][11148] = twts::ProvideValue{false, 128, ""};
  // Both values stay set to the end of the test, so the reversed rows and the foreign key row
  // below carry "main" as well.
  provides_[2][11146] = twts::ProvideValue{false, 128, ""};
  // Naming the catalog finds the table now; without these values the same name matched nothing.
  EXPECT_EQ(rows(10, {"main", "main", "child", "~"}), Lines{"main|main|child|TABLE|~"});
  // "%" with the other names empty asks for the list of catalogs, and in the second place for the
  // list of schemas. Each fills only its own column.
  EXPECT_EQ(rows(10, {"%", "", "", ""}), Lines{"main|~|~|~|~"});
  EXPECT_EQ(rows(10, {"", "%", "", ""}), Lines{"~|main|~|~|~"});
  EXPECT_EQ(rows(10, {"other", "~", "child", "~"}), Lines{});
  // Rows in reverse order.
  profile_.sqliteReverseCatalogRows = true;
  // The usual order is by type, then name, which puts the table parent before the view parents;
  // the whole list is turned round.
  EXPECT_EQ(rows(10, {"~", "~", "par%", "~"}),
            (Lines{"main|main|parents|VIEW|~", "main|main|parent|TABLE|~"}));
  // Before 5.5 foreign keys come without DEFERRABILITY.
  profile_.serverVersion = 0x05040000;
  // The version holds the major number in its top byte and the minor in the next, so 0x05040000 is
  // 5.4. The rows are still reversed, which a single row does not show.
  int32_t columns = 0;
  EXPECT_EQ(rows(3, {"~", "~", "~", "~", "~", "child"}, &columns),
            Lines{"main|main|parent|id|main|main|child|pid|1|3|0|~|~"});
  // One fewer than the usual 14: the last column is left out, not returned as NULL.
  EXPECT_EQ(columns, 13);
}

TEST(CatalogPattern, MatchesAsODBCSearchPatterns) {
  struct Case {
    const char *value, *pattern;
    bool matches;
  };
  // Backslashes are doubled by C++, so "a\\_c" is the pattern a\_c. "abcabd" against "%abd" needs
  // backing up: the first "ab" meets c where d is wanted, and '%' must then take "abc". An escape
  // with nothing after it, as in the last case, matches nothing.
  const Case kCases[] = {
      {"", "", true},
      {"", "%", true},
      {"a", "", false},
      {"abc", "abc", true},
      {"ABC", "abc", true},
      {"abc", "ab", false},
      {"abc", "a%", true},
      {"abc", "%c", true},
      {"abc", "%b%", true},
      {"abc", "a_c", true},
      {"ac", "a_c", false},
      {"a_c", "a\\_c", true},
      {"abc", "a\\_c", false},
      {"a%c", "a\\%c", true},
      {"abc", "a\\%c", false},
      {"a\\c", "a\\\\c", true},
      {"aXbXc", "%X%c", true},
      {"abcabd", "%abd", true},
      {"abcabc", "%abd", false},
      {"abc", "%%%", true},
      {"abc", "abc\\", false},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(twts::patternMatches(c.value, c.pattern), c.matches) << c.value << " ~ " << c.pattern;
}

}  // namespace
