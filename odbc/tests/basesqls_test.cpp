/*
 * Checks how BaseSqlString is constructed and who owns its buffer: a new object points into the
 * caller's text until initialize gives it a copy, and destroying it leaves the caller's text
 * alone.
 */
#include "odbc/statement/basesqls.h"

#include <gtest/gtest.h>
#include <string.h>

#include "odbc/testsupport/odbctest.h"

namespace {

class SqlStringTest : public odbc_test::OdbcTest {};

TEST_F(SqlStringTest, ConstructorsBorrowTheTextAndClassifyNothing) {
  const char text[] = "SELECT a FROM t WHERE b = ?";
  // The count of 8 ends the slice after "SELECT a", in the middle of the array.
  BaseSqlString counted(text, 8);
  EXPECT_EQ(counted.data, text);
  EXPECT_EQ(counted.length, 8u);
  EXPECT_EQ(counted.cpType, voCPLocale);
  BaseSqlString whole(text, SQL_NTS, voCPUTF8);
  EXPECT_EQ(whole.length, strlen(text));
  EXPECT_EQ(whole.cpType, voCPUTF8);
  for (BaseSqlString *s : {&counted, &whole}) {
    EXPECT_EQ(s->verb, VoVerbNone);
    EXPECT_EQ(s->noun, VoNounNone);
    EXPECT_EQ(s->forUpdatePos + s->currentOfPos, 0u);
    EXPECT_EQ(s->currentOfLen, 0);
    // One sum stands for five flags, so a failure here does not tell which of them was set.
    EXPECT_EQ(s->hasGroupBy + s->hasUnion + s->hasIntersect + s->hasHaving + s->multiTable, 0);
    EXPECT_EQ(s->paramOffsets.count, 0u);
    EXPECT_EQ(s->cursorName.length, 0u);
    EXPECT_EQ(memcmp(s->quoteChars, "'\"`", 3), 0);
  }
  BaseSqlString empty;
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.length, 0u);
  BaseSqlString wide(voCPUCS2);
  EXPECT_EQ(wide.cpType, voCPUCS2);
  EXPECT_EQ(wide.cursorName.cpType, voCPUCS2);
}

TEST_F(SqlStringTest, AnOwnedCopyIsFreedTheBorrowedTextIsNot) {
  char text[] = "DELETE FROM t";
  {
    BaseSqlString s(text, SQL_NTS);
    ASSERT_EQ(s.initialize(text, (uint32_t)strlen(text)), 0);  // now its own copy
    EXPECT_NE(s.data, text);
  }
  { BaseSqlString s(text, SQL_NTS); }
  // Reached after both destructors have run, one with an owned copy and one with the borrowed
  // array.
  EXPECT_STREQ(text, "DELETE FROM t");
}

}  // namespace
