/*
 * Checks the message template that replaces numbered placeholders with values. Every parameter
 * takes the next number, its type picks the letter s or d, and all placeholders with that letter
 * and number are replaced in the current text. The shift operator passes values on until a failure
 * sets a flag; setParam ignores that flag, and a successful initialize clears both flag and count.
 */
#include "foundation/voparam.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

static std::string text(const VoParamString &s) {
  return std::string(s.data ? s.data : "", s.length);
}

TEST(VoParamString, FillsNumberedPlaceholdersInOrder) {
  VoParamString p;
  ASSERT_EQ(p.initialize("File %s1 has %d2 lines (%s1)."), 0);
  p << "a.txt" << (uint32_t)42;
  EXPECT_EQ(text(p), "File a.txt has 42 lines (a.txt).");
  // The count goes up even when nothing in the text matches, which keeps the numbers of later
  // parameters in step.
  p << "unused";  // a third parameter has no placeholder
  EXPECT_EQ(text(p), "File a.txt has 42 lines (a.txt).");
  EXPECT_EQ(p.paramCount, 3);
  ASSERT_EQ(p.initialize("%d1/%s2"), 0);
  EXPECT_EQ(p.paramCount, 0);
  p << (int32_t)-5 << VoSubString("xyz", 2);
  EXPECT_EQ(text(p), "-5/xy");
}

TEST(VoParamString, TenthParameterHasItsOwnPlaceholder) {
  VoParamString p;
  // From ten on the number is written with an x before it; otherwise "%s1" would also match the
  // start of "%s10".
  p.initialize("%s1|%sx10");
  for (int i = 1; i <= 10; i++) {
    std::string v = "v" + std::to_string(i);
    p.setParam(v.c_str());
  }
  EXPECT_EQ(text(p), "v1|v10");
  char match[16];
  // Builds the placeholder for the parameter that comes next: 11 after ten values, 1 on a fresh
  // object.
  p.buildMatchString(match, 'd');
  EXPECT_STREQ(match, "%dx11");
  VoParamString q;
  q.buildMatchString(match, 's');
  EXPECT_STREQ(match, "%s1");
}

TEST(VoParamString, ValuesAreNotSearchedAgainAndEmptyValuesRemove) {
  VoParamString p;
  p.initialize("[%s1][%s2]");
  p << "%s2";
  EXPECT_EQ(text(p), "[%s2][%s2]");
  p << "B";
  EXPECT_EQ(text(p), "[B][B]");  // both placeholders of parameter 2, the inserted one too
  VoParamString q;
  q.initialize("a%s1b");
  q << VoSubString("", 0);
  EXPECT_EQ(text(q), "ab");
  VoParamString u;
  u.initialize("%s2 and %s1");
  u.setParam("one");
  u.setParam("two");
  EXPECT_EQ(text(u), "two and one");
}

TEST(VoParamString, QuotedParameter) {
  VoParamString p;
  p.initialize("name=%s1");
  ASSERT_EQ(p.setQuotedParam("it's", '\''), 0);
  EXPECT_EQ(text(p), "name='it''s'");
}

TEST(VoParamString, FailureSetsTheFlagAndStopsTheChain) {
  ScopedErrorList errors;
  VoParamString p;
  p.initialize("%s1 %s2 %d3");
  {
    FailNext f(1, 0);
    // The value is longer than its placeholder, so the text has to grow, and that allocation is
    // made to fail.
    p << "a-longer-value";
  }
  EXPECT_TRUE(p.failed());
  EXPECT_EQ(p.paramCount, 1);
  p << "b";  // ignored once the flag is set
  EXPECT_EQ(p.paramCount, 1);
  EXPECT_EQ(text(p), "%s1 %s2 %d3");
  // setParam still numbers on.
  p.setParam((uint32_t)7);
  EXPECT_EQ(p.paramCount, 2);
  // The 7 was parameter 2, but the text has "%s2" and no "%d2", so it changed nothing. This value
  // is parameter 3 and fills "%d3".
  p.setParam((uint32_t)9);
  EXPECT_EQ(text(p), "%s1 %s2 9");
  ASSERT_EQ(p.initialize("x"), 0);
  EXPECT_FALSE(p.failed());
  {
    FailNext f(1, 0);
    EXPECT_EQ(p.initialize("y"), 1);
  }
  EXPECT_TRUE(p.failed());
  EXPECT_TRUE(errors.memoryPending());
}
