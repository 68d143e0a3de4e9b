/*
 * Checks the character set table and the lookup by MIB number over it. One test verifies rules
 * that hold across the rows and ties the table to the alias table, whose numbers must be found by
 * IANACS_GetInfo. The other compares chosen rows and the values returned for unknown numbers.
 */
#include "runtime/ianacs.h"

#include <gtest/gtest.h>
#include <string.h>

#include "runtime/ianacsos.h"

namespace {

TEST(IanacsTest, TableIsSortedAndHoldsEveryAliasTarget) {
  // An empty table would let the loops below pass without checking anything.
  ASSERT_GT(gIANACS_InfoTabSize, 0);
  // Equal neighbours are allowed; only a falling number is an error.
  for (int32_t i = 0; i + 1 < gIANACS_InfoTabSize; i++)
    EXPECT_LE(gIANACS_InfoTab[i].mibEnum, gIANACS_InfoTab[i + 1].mibEnum) << i;
  for (int32_t i = 0; i < gIANACS_InfoTabSize; i++) {
    const IANACS_InfoRow &r = gIANACS_InfoTab[i];
    ASSERT_NE(r.name, nullptr);
    // The fixed width follows from the two widths.
    if (r.minBytes == -1 && r.maxBytes == -1)
      EXPECT_EQ(r.fixedWidth, -1) << r.name;
    else
      EXPECT_EQ(r.fixedWidth, r.minBytes == r.maxBytes ? r.minBytes : 0) << r.name;
  }
  for (int32_t i = 0; i < gIANACSOS_AliasTabSize; i++) {
    int32_t mib = gIANACSOS_AliasTab[i].mibEnum;
    // An alias may carry -1, meaning that it has no number, so there is nothing to look up.
    if (mib == -1) continue;
    IANACS_Info info;
    EXPECT_EQ(IANACS_GetInfo(mib, &info), 0) << gIANACSOS_AliasTab[i].name;
  }
}

TEST(IanacsTest, Lookups) {
  // The fixed width is 0 when the widths differ, as for 1 and 2 bytes, and otherwise equals both.
  // Two numbers may share a name, as 10019 and 10020 do, but each lookup reports the number asked
  // for.
  struct Case {
    int32_t mib;
    const char *name;
    int32_t minBytes, maxBytes, fixed;
  } cases[] = {
      {3, "US-ASCII", 1, 1, 1},
      {4, "ISO-8859-1", 1, 1, 1},
      {5, "ISO_8859-2:1987", 1, 1, 1},
      {12, "ISO_8859-9", 1, 1, 1},
      {17, "Shift_JIS", 1, 2, 0},
      {18, "Extended_UNIX_Code_Packed_Format_for_Japanese", 1, 3, 0},
      {39, "ISO-2022-JP", 1, 6, 0},
      {104, "ISO-2022-CN", 2, 8, 0},
      {106, "UTF-8", 1, 4, 0},
      {114, "GB18030", 1, 4, 0},
      {1000, "ISO-10646-UCS-2", 2, 2, 2},
      {1001, "ISO-10646-UCS-4", 4, 4, 4},
      {1013, "UTF-16BE", 2, 2, 2},
      {1015, "UTF-16", 2, 2, 2},
      {1019, "UTF-32LE", 4, 4, 4},
      {2026, "Big5", 1, 2, 0},
      {2252, "windows-1252", 1, 1, 1},
      {2259, "TIS620", 1, 1, 1},
      {10000, "Cp737", 1, 1, 1},
      {10019, "Cp970", 1, 2, 0},
      {10020, "Cp970", 1, 2, 0},
      {10021, "Cp1006", 1, 1, 1},
      {10022, "Cp1006", 1, 1, 1},
      {10038, "MacCyrillic", 1, 1, 1},  // shared with MacDingbat: the first row
      {10039, "MacGreek", 1, 1, 1},
      {10047, "MacUkraine", 1, 1, 1},
  };
  for (const Case &c : cases) {
    IANACS_Info info;
    ASSERT_EQ(IANACS_GetInfo(c.mib, &info), 0) << c.mib;
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.mibEnum, c.mib);
    EXPECT_EQ(info.minBytes, c.minBytes) << c.name;
    EXPECT_EQ(info.maxBytes, c.maxBytes) << c.name;
    EXPECT_EQ(info.fixedWidth, c.fixed) << c.name;
  }
  for (int32_t mib : {99999, 0, -1, 2, 107, 2260, 10048, INT32_MIN, INT32_MAX}) {
    // The struct starts with other values to prove that a failed lookup fills in each field: null
    // name, the number asked for and -1 widths.
    IANACS_Info info = {"x", 0, 0, 0, 0};
    EXPECT_EQ(IANACS_GetInfo(mib, &info), 1) << mib;
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.mibEnum, mib);
    EXPECT_EQ(info.minBytes, -1);
    EXPECT_EQ(info.maxBytes, -1);
    EXPECT_EQ(info.fixedWidth, -1);
  }
}

}  // namespace
