/*
 * Checks the alias table that maps code set names to MIB numbers. The order check is run on the
 * real table and on small broken ones, and the lookup on known names, unknown names and each row.
 */
#include "runtime/ianacsos.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IanacsosTest, TableOrderAndCheck) {
  ASSERT_EQ(gIANACSOS_AliasTabSize, 24);
  EXPECT_STREQ(gIANACSOS_AliasTab[0].name, "ANSI_X3.4-1968");
  EXPECT_STREQ(gIANACSOS_AliasTab[23].name, "UTF-8");
  EXPECT_EQ(IANACSOS_CheckAliasTab(), 0);

  // Order ignores case: 'C' after 'a' is fine, but 'C' before 'b' is not, so index 1 is reported.
  const IANACSOS_AliasRow unsorted[] = {{"a", 1}, {"C", 2}, {"b", 3}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(IANACSOS_CheckTable(unsorted, 3), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "i = 1, C b\n");
  // Names that differ only in case count as duplicates and fail too.
  const IANACSOS_AliasRow duplicate[] = {{"a", 1}, {"A", 2}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(IANACSOS_CheckTable(duplicate, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "i = 0, a A\n");
}

TEST(IanacsosTest, Lookups) {
  struct Case {
    const char *name;
    int32_t result, mib;
  } cases[] = {
      {"ANSI_X3.4-1968", 0, 3}, {"utf-8", 0, 106},    {"Koi8-r", 0, 2084},
      {"BIG5HKSCS", 0, -1},     {"euc-tw", 0, -1},    {"UTF-8", 0, 106},
      {"iso-8859-15", 0, 111},  {"TIS-620", 0, 2259}, {"GB2312", 0, 2025},
      {"en_US", 1, -1},         {"", 1, -1},          {"UTF8", 1, -1},
      {"ISO-8859-1 ", 1, -1},
  };
  for (const Case &c : cases) {
    // The preset shows that an unknown name also writes -1. Result 0 with -1 means a known name
    // without a number.
    int32_t mib = 12345;
    EXPECT_EQ(IANACSOS_GetMibEnum(c.name, &mib), c.result) << c.name;
    EXPECT_EQ(mib, c.mib) << c.name;
  }
  // Every row is found by its own name.
  for (int32_t i = 0; i < gIANACSOS_AliasTabSize; i++) {
    int32_t mib = 0;
    EXPECT_EQ(IANACSOS_GetMibEnum(gIANACSOS_AliasTab[i].name, &mib), 0);
    EXPECT_EQ(mib, gIANACSOS_AliasTab[i].mibEnum);
  }
}

}  // namespace
