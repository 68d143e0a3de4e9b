/*
 * Runs literal SQL through BaseSqlString's scanner and compares the fields and the rewritten text
 * it leaves behind. Each statement is classified with getVerb before scanSql runs, and the flag
 * bits given to scanSql select marker recording, positioned clauses and the ORDER BY rewrite.
 * Later steps build on that state: markers are substituted after they have been recorded, and
 * replacing a piece of text has to keep the recorded positions in step. The scanning and rewriting
 * calls return 0 on success and 1 on failure.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/odbctest.h"

namespace {

// The list is not passed to any BaseSqlString, yet the scanner's errors arrive in it while it is
// open between enterCall and exitCall, which is why it stays open for the whole test.
class SqlScanTest : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    list.enterCall(0);
  }
  void TearDown() override {
    // Closed before the base class tears down, the reverse of the order in SetUp.
    list.exitCall(SQL_SUCCESS);
    OdbcTest::TearDown();
  }
  // Copies by length because a slice such as a cursor name can lie in the middle of a statement,
  // with no terminator behind it.
  static std::string text(const VoSubString &s) { return std::string(s.data, s.length); }
  // The slots are pointer-sized but hold plain offsets, so each one goes back through uintptr_t
  // before it is narrowed to 32 bits.
  static std::vector<uint32_t> markers(const BaseSqlString &s) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < s.paramOffsets.count; i++)
      out.push_back((uint32_t)(uintptr_t)s.paramOffsets.slots[i]);
    return out;
  }
  BaseErrorList list;
};

TEST_F(SqlScanTest, VerbAndNounComeFromTheFirstTwoWholeWords) {
  // Leading parentheses are skipped, but a comment or a quote in front of the verb ends the search
  // with no word. A WITH list counts as SELECT. CREATE UNIQUE INDEX yields VoNounOther because its
  // second word is UNIQUE, and a lone "delete" has a verb but VoNounNoWord.
  struct Case {
    const char *sql;
    VoSqlVerb verb;
    VoSqlNoun noun;
  } cases[] = {
      {"((select a from t))", VoVerbSelect, VoNounOther},
      {"WITH x AS (SELECT 1) SELECT * FROM x", VoVerbSelect, VoNounOther},
      {"SELECTED a", VoVerbOther, VoNounOther},
      {"", VoVerbNoWord, VoNounNoWord},
      {"/* note */ SELECT 1", VoVerbNoWord, VoNounNoWord},
      {"CREATE UNIQUE INDEX i ON t(a)", VoVerbCreate, VoNounOther},
      {"DROP SYNONYM s", VoVerbDrop, VoNounSynonym},
      {"create table t (a int)", VoVerbCreate, VoNounTable},
      {"alter VIEW v", VoVerbAlter, VoNounView},
      {"drop index i", VoVerbDrop, VoNounIndex},
      {"insert into t values (?)", VoVerbInsert, VoNounOther},
      {"update t set a = 1", VoVerbUpdate, VoNounOther},
      {"delete", VoVerbDelete, VoNounNoWord},
      {"grant select on t to u", VoVerbGrant, VoNounOther},
      {"revoke all", VoVerbRevoke, VoNounOther},
      {"DELETE (", VoVerbDelete, VoNounNoWord},
      {"'select'", VoVerbNoWord, VoNounNoWord},
  };
  for (const Case &c : cases) {
    BaseSqlString s(c.sql, SQL_NTS);
    EXPECT_EQ(s.getVerb(), c.verb) << c.sql;
    // The noun is read straight from the field, since getVerb sets both in one pass.
    EXPECT_EQ(s.noun, c.noun) << c.sql;
  }
  BaseSqlString once("SELECT 1", SQL_NTS);
  once.verb = VoVerbDrop;  // classified already: not scanned again
  EXPECT_EQ(once.getVerb(), VoVerbDrop);
}

TEST_F(SqlScanTest, MarkersOutsideQuotesAndCommentsAreRecorded) {
  // Offsets count bytes from 0. In the first case the markers at 26 and 54 are recorded, while the
  // ones at 37, inside quotes, and 43, inside the line comment, are not; the newline ends that
  // comment. In the fifth case the question mark behind FOR UPDATE is not recorded either.
  struct Case {
    const char *sql;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {"SELECT a FROM t WHERE b = ? AND c = '?' -- ?\n AND d = ?", {26, 54}},
      {"SELECT /* ? */ a FROM t WHERE `?` = ?", {36}},
      {"WITH x AS (SELECT a FROM t WHERE b = ?) SELECT * FROM x WHERE c = ?", {37, 66}},
      {"WITH x (c) AS (SELECT ? FROM t) SELECT * FROM x", {22}},
      {"SELECT a FROM t WHERE b = ? FOR UPDATE OF a WHERE ?", {26}},
      {"INSERT INTO t VALUES (?, ?)", {22, 25}},
  };
  for (const Case &c : cases) {
    BaseSqlString s(c.sql, SQL_NTS);
    s.getVerb();
    s.paramOffsets.addAtIndex((void *)(uintptr_t)999, 0);  // emptied first
    ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0) << c.sql;
    EXPECT_EQ(markers(s), c.offsets) << c.sql;
  }
  BaseSqlString noBit("SELECT ? FROM t", SQL_NTS);
  noBit.getVerb();
  // Without the marker bit the scan leaves this entry in place, whereas in the loop above the
  // planted 999 has to disappear.
  noBit.paramOffsets.addAtIndex((void *)(uintptr_t)7, 0);
  ASSERT_EQ(noBit.scanSql(0, nullptr), 0);
  EXPECT_EQ(markers(noBit), std::vector<uint32_t>{7});
  // Quote characters of the connection replace the defaults.
  BaseSqlString quoted("SELECT \"?\" FROM t WHERE a = '?'", SQL_NTS);
  // With the single quote as the only quote character, double quotes no longer hide a marker: the
  // one at 8 is recorded and the one in '?' is still skipped.
  memcpy(quoted.quoteChars, "'\0\0", 3);
  quoted.getVerb();
  ASSERT_EQ(quoted.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  EXPECT_EQ(markers(quoted), std::vector<uint32_t>{8});
}

TEST_F(SqlScanTest, ClauseFlagsAndForUpdate) {
  // Commas inside the IN parentheses do not make a table list, but "u, v" in the second half of a
  // UNION does. GROUP counts only with BY behind it, whatever the blanks between them. forUpdate
  // is the offset of the F in FOR, 28 in the seventh case, and 0 stands for no such clause, as
  // with FOR READ ONLY.
  struct Case {
    const char *sql;
    int multi, group, unionF, intersect, having;
    uint32_t forUpdate;
  } cases[] = {
      {"SELECT a FROM t1, t2 WHERE b IN (1,2)", 1, 0, 0, 0, 0, 0},
      {"SELECT a FROM t WHERE b IN (1,2)", 0, 0, 0, 0, 0, 0},
      {"SELECT a, b FROM t GROUP  BY a HAVING count(*) > 1", 0, 1, 0, 0, 1, 0},
      {"SELECT a FROM t UNION SELECT b FROM u, v", 1, 0, 1, 0, 0, 0},
      {"SELECT a FROM t INTERSECT SELECT b FROM u", 0, 0, 0, 1, 0, 0},
      {"SELECT a FROM t GROUP a", 0, 0, 0, 0, 0, 0},
      {"SELECT a FROM t WHERE b = 1 FOR UPDATE OF a", 0, 0, 0, 0, 0, 28},
      {"SELECT a FROM t FOR READ ONLY", 0, 0, 0, 0, 0, 0},
      {"SELECT a FROM t START WITH x CONNECT BY y", 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    BaseSqlString s(c.sql, SQL_NTS);
    s.getVerb();
    ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_POSITIONED, nullptr), 0) << c.sql;
    EXPECT_EQ(s.multiTable, c.multi) << c.sql;
    EXPECT_EQ(s.hasGroupBy, c.group) << c.sql;
    EXPECT_EQ(s.hasUnion, c.unionF) << c.sql;
    EXPECT_EQ(s.hasIntersect, c.intersect) << c.sql;
    EXPECT_EQ(s.hasHaving, c.having) << c.sql;
    EXPECT_EQ(s.forUpdatePos, c.forUpdate) << c.sql;
  }
}

TEST_F(SqlScanTest, WhereCurrentOfNamesTheCursor) {
  BaseSqlString del("DELETE FROM t WHERE CURRENT OF c1", SQL_NTS);
  del.getVerb();
  ASSERT_EQ(del.scanSql(BASE_SCAN_POSITIONED, nullptr), 0);
  EXPECT_EQ(del.currentOfPos, 20u);
  // The clause runs from CURRENT at 20 to the end of c1 at 33, so the length includes the cursor
  // name.
  EXPECT_EQ(del.currentOfLen, 13);
  EXPECT_EQ(text(del.cursorName), "c1");

  // Lower case, double blanks and a line break between the words must still match. The position is
  // that of "current", not of "where", and the name keeps its quotes and inner blank.
  BaseSqlString upd("update t set a = ? where  current\n of \"My Cur\" ", SQL_NTS);
  upd.getVerb();
  ASSERT_EQ(upd.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_POSITIONED, nullptr), 0);
  EXPECT_EQ(markers(upd), std::vector<uint32_t>{17});
  EXPECT_EQ(upd.currentOfPos, 25u);
  EXPECT_EQ(text(upd.cursorName), "\"My Cur\"");

  // CURRENT_OF is a single word, so this is an ordinary comparison: no position, no cursor name
  // and no error.
  BaseSqlString other("UPDATE t SET a = 1 WHERE CURRENT_OF = 2", SQL_NTS);
  other.getVerb();
  ASSERT_EQ(other.scanSql(BASE_SCAN_POSITIONED, nullptr), 0);
  EXPECT_EQ(other.currentOfPos, 0u);
  EXPECT_EQ(other.cursorName.length, 0u);
  EXPECT_EQ(list.recordCount(), 0u);

  // With nothing behind OF there is no cursor to name, so the scan fails and leaves exactly one
  // record.
  BaseSqlString end("UPDATE t SET a = 1 WHERE CURRENT OF", SQL_NTS);
  end.getVerb();
  EXPECT_EQ(end.scanSql(BASE_SCAN_POSITIONED, nullptr), 1);
  ASSERT_EQ(list.recordCount(), 1u);
  EXPECT_EQ(list.getErrorAtPos(1)->classNumber, 51);
  EXPECT_EQ(list.getErrorAtPos(1)->number, 6051);
}

TEST_F(SqlScanTest, OrderByExpressionsMoveIntoTheSelectList) {
  // In these cases the ORDER BY items are appended to the select list and replaced by their
  // ordinals: behind a and b, the items c and d become 3 and 4. DESC is kept, ASC is dropped, and
  // blanks inside an expression vanish, so "x.y + 1" arrives as "x.y+1".
  struct Case {
    const char *sql;
    const char *result;
    uint16_t appended;
  } cases[] = {
      {"SELECT a, b FROM t ORDER BY c DESC, d", "SELECT a, b ,c,d FROM t ORDER BY 3 DESC,4 ", 2},
      {"SELECT a FROM t", "SELECT a FROM t", 0},
      {"SELECT a FROM t ORDER BY x.y + 1 ASC FOR UPDATE",
       "SELECT a ,x.y+1 FROM t ORDER BY 2 FOR UPDATE", 1},
      {"select a from t where b = ? order by c", "select a ,c from t where b = ? order by 2 ", 1},
  };
  for (const Case &c : cases) {
    BaseSqlString s(c.sql, SQL_NTS);
    s.getVerb();
    // No case expects this start value, so a result of 0 must have been written by the scan.
    uint16_t appended = 0xFFFF;
    ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_ORDER_BY, &appended), 0) << c.sql;
    EXPECT_EQ(text(s), c.result);
    EXPECT_EQ(appended, c.appended) << c.sql;
  }
  // The caller's text is never written; FOR UPDATE moves with the insertion.
  const char sql[] = "SELECT a FROM t ORDER BY b FOR UPDATE";
  BaseSqlString s(sql, SQL_NTS);
  s.getVerb();
  ASSERT_EQ(s.scanSql(BASE_SCAN_ORDER_BY, nullptr), 0);
  EXPECT_STREQ(sql, "SELECT a FROM t ORDER BY b FOR UPDATE");
  // Inserting ",b " ahead of FROM pushes FOR from offset 27 to 30, and the recorded position has
  // to follow.
  EXPECT_EQ(std::string(s.data + s.forUpdatePos, 3), "FOR");
  EXPECT_EQ(markers(s).size(), 0u);
  // A list of more than 256 items stays as it is.
  std::string big = "SELECT a FROM t ORDER BY c0";
  // Together with c0 this makes 257 items, one more than the limit.
  for (int i = 1; i <= 256; i++) big += ", c" + std::to_string(i);
  BaseSqlString longList(big.c_str(), SQL_NTS);
  longList.getVerb();
  uint16_t appended = 9;
  ASSERT_EQ(longList.scanSql(BASE_SCAN_ORDER_BY, &appended), 0);
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(text(longList), big);
}

TEST_F(SqlScanTest, StripParamsKeepsTheDescribablePrefix) {
  // The WHERE condition, and its markers with it, gives way to "where 0=1", which matches no row
  // but leaves the columns describable. GROUP BY and HAVING are kept; ORDER BY and anything from
  // UNION on are cut. The quoted 'ORDER' must not be taken for the keyword. Two blanks appear
  // where the one before WHERE survives in front of the inserted text.
  struct Case {
    const char *sql;
    const char *result;
  } cases[] = {
      {"SELECT a FROM t WHERE b = ?", "SELECT a FROM t  where 0=1"},
      {"SELECT a, COUNT(*) FROM t WHERE b = ? GROUP BY a ORDER BY a",
       "SELECT a, COUNT(*) FROM t  where 0=1 GROUP BY a "},
      {"SELECT a FROM t", "SELECT a FROM t where 0=1"},
      {"SELECT a FROM t WHERE 'ORDER' = ? UNION SELECT b FROM u", "SELECT a FROM t  where 0=1"},
      {"SELECT a FROM t WHERE b = ? GROUP BY a HAVING c > 1 ORDER BY a",
       "SELECT a FROM t  where 0=1 GROUP BY a HAVING c > 1 "},
      {"SELECT a FROM t WHERE b = ? GROUP BY a", "SELECT a FROM t  where 0=1 GROUP BY a"},
  };
  for (const Case &c : cases) {
    BaseSqlString s(c.sql, SQL_NTS);
    VoString out;
    ASSERT_EQ(s.stripParams(out), 0) << c.sql;
    EXPECT_EQ(text(out), c.result);
  }
}

// The longest result, ":p65535" with its terminator, needs 8 of the 16 bytes.
void numbered(char *buffer, uint16_t number) { snprintf(buffer, 16, ":p%u", (unsigned)number); }

TEST_F(SqlScanTest, MarkerSubstitutionAndRewrites) {
  BaseSqlString s("INSERT INTO t VALUES (?, '?', ?)", SQL_NTS);
  s.getVerb();
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  VoString out;
  ASSERT_EQ(s.paramSubstFmtCnt(out, numbered, 0), 0);
  EXPECT_EQ(text(out), "INSERT INTO t VALUES (:p1, '?', :p2)");
  // The last argument is the number of leading markers to leave alone, and numbering starts at 1
  // with the first one replaced.
  ASSERT_EQ(s.paramSubstFmtCnt(out, numbered, 1), 0);
  EXPECT_EQ(text(out), "INSERT INTO t VALUES (?, '?',:p1)");

  // replaceSubString moves the recorded positions behind the change.
  const char sql[] = "UPDATE t SET a = 1 WHERE CURRENT OF c1";
  BaseSqlString u(sql, SQL_NTS);
  u.getVerb();
  ASSERT_EQ(u.scanSql(BASE_SCAN_POSITIONED, nullptr), 0);
  VoSubString table(u.data + 7, 1);
  ASSERT_EQ(u.replaceSubString(table, "items", 5), 0);
  EXPECT_STREQ(sql, "UPDATE t SET a = 1 WHERE CURRENT OF c1");
  EXPECT_EQ(text(u), "UPDATE items SET a = 1 WHERE CURRENT OF c1");
  // "items" is four characters longer than "t", so the clause moves from 25 to 29.
  EXPECT_EQ(u.currentOfPos, 29u);
  EXPECT_EQ(text(u.cursorName), "c1");
  // A separate slice is passed because the call also updates u.cursorName, which has to cover the
  // new, longer name afterwards.
  VoSubString name = u.cursorName;
  ASSERT_EQ(u.replaceSubString(name, "SQL_CUR0001", 11), 0);
  EXPECT_EQ(text(u.cursorName), "SQL_CUR0001");
  EXPECT_EQ(text(u), "UPDATE items SET a = 1 WHERE CURRENT OF SQL_CUR0001");
  // This slice points into the caller's array while u works on its own copy by now, so it is not
  // part of the statement and is refused.
  VoSubString outside(sql, 3);
  EXPECT_EQ(u.replaceSubString(outside, "x", 1), 1);

  // copyConstruct: everything but noun and cursor name.
  BaseSqlString copy(voCPLocale);
  ASSERT_EQ(copy.copyConstruct(u), 0);
  EXPECT_EQ(text(copy), text(u));
  EXPECT_NE(copy.data, u.data);
  EXPECT_EQ(copy.verb, VoVerbUpdate);
  EXPECT_EQ(copy.noun, VoNounNone);
  EXPECT_EQ(copy.cursorName.length, 0u);
  EXPECT_EQ(copy.currentOfPos, u.currentOfPos);
  EXPECT_EQ(copy.currentOfLen, u.currentOfLen);

  // FOR UPDATE appended and removed again, the caller's text untouched.
  const char select[] = "SELECT a FROM t";
  BaseSqlString f(select, SQL_NTS);
  ASSERT_EQ(f.addForUpdate(), 0);
  EXPECT_EQ(text(f), "SELECT a FROM t FOR UPDATE");
  // Here the position is that of the blank in front of FOR, unlike the F that scanSql records, so
  // cutting at 15 restores the exact original length.
  EXPECT_EQ(f.forUpdatePos, 15u);
  EXPECT_EQ(f.stripForUpdate(), 15u);
  EXPECT_EQ(text(f), "SELECT a FROM t");
  EXPECT_STREQ(select, "SELECT a FROM t");
  BaseSqlString none(select, SQL_NTS);
  // A result of 0 means there was no clause to remove.
  EXPECT_EQ(none.stripForUpdate(), 0u);
  EXPECT_EQ(none.length, 15u);
}

TEST_F(SqlScanTest, MemoryShortageLeavesTheTextUnchanged) {
  const char select[] = "SELECT a FROM t";
  BaseSqlString f(select, SQL_NTS);
  {
    // The inner braces end the forced failure before the checks below build their strings.
    odbc_test::FailNext fail(1, 0);
    EXPECT_EQ(f.addForUpdate(), 1);
  }
  EXPECT_EQ(text(f), "SELECT a FROM t");
  EXPECT_EQ(f.forUpdatePos, 0u);
  BaseSqlString s("SELECT a, b FROM t ORDER BY c", SQL_NTS);
  s.getVerb();
  {
    odbc_test::FailNext fail(1, 0);
    // The rewrite needs memory for the longer text; when it gets none, the statement must not be
    // left half rewritten.
    EXPECT_EQ(s.scanSql(BASE_SCAN_ORDER_BY, nullptr), 1);
  }
  EXPECT_EQ(text(s), "SELECT a, b FROM t ORDER BY c");
}

}  // namespace
