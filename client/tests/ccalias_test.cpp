/*
 * Checks the table that maps character set names to numbers, and the lookups built on it. The
 * first test establishes that neighbouring rows are in order under the runtime's own comparison,
 * the next looks each row's name up in three spellings, and the third pins known names and misses.
 * The last test covers the separate classification of Japanese code pages.
 */
#include "client/ccalias.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/glib.h"

namespace {

// Changes ASCII letters and leaves digits and punctuation alone, independent of the locale:
// "Cp970" becomes "CP970" or "cp970".
std::string withCase(const char *name, bool upper) {
  std::string s(name);
  for (char &c : s) {
    if (upper && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return s;
}

TEST(IanaAliasTable, SortedWithOnlyThePrivateDoublesEqual) {
  // An empty table would let the loops of this test and the next pass without checking anything.
  ASSERT_GT(gIANACS_AliasTabSize, 0);
  int equalPairs = 0;
  for (int32_t i = 0; i + 1 < gIANACS_AliasTabSize; i++) {
    const int c = IANACS_GetMibEnum_Cmp(&gIANACS_AliasTab[i], &gIANACS_AliasTab[i + 1]);
    EXPECT_LE(c, 0) << gIANACS_AliasTab[i].name << " / " << gIANACS_AliasTab[i + 1].name;
    if (c == 0) {
      equalPairs++;
      const std::string n = gIANACS_AliasTab[i].name;
      EXPECT_TRUE(n == "Cp970" || n == "Cp1006") << n;
    }
  }
  EXPECT_EQ(equalPairs, 2);
  // The strict check of the runtime finds the doubles.
  EXPECT_EQ(IANACS_CheckAliasTab(), 1);
}

TEST(IanaAliasTable, EveryNameIsFoundInAnyLetterCase) {
  for (int32_t i = 0; i < gIANACS_AliasTabSize; i++) {
    const IANACSOS_AliasRow &r = gIANACS_AliasTab[i];
    // When two neighbouring rows share a name, the lookup must give the number of the first, so
    // the second row expects its predecessor's number instead of its own.
    const bool doubled = i > 0 && GLIB_stricmp(r.name, gIANACS_AliasTab[i - 1].name) == 0;
    const int32_t want = doubled ? gIANACS_AliasTab[i - 1].mibEnum : r.mibEnum;
    for (const std::string &n :
         {std::string(r.name), withCase(r.name, true), withCase(r.name, false)}) {
      int32_t mib = 0;
      ASSERT_EQ(IANACS_GetMibEnum(n.c_str(), &mib), 0) << n;
      EXPECT_EQ(mib, want) << n;
    }
  }
}

TEST(IanaAliasTable, KnownNamesAndMisses) {
  struct {
    const char *name;
    int32_t result, mib;
  } cases[] = {
      {"ASCII", 0, 3},
      {"US-ASCII", 0, 3},
      {"ANSI_X3.4-1968", 0, 3},
      {"ISO-8859-1", 0, 4},
      {"latin1", 0, 4},
      {"CP819", 0, 4},
      {"Shift_JIS", 0, 17},
      {"SJIS", 0, 17},
      {"MS_Kanji", 0, 17},
      {"csShiftJIS", 0, 17},
      {"EUC-JP", 0, 18},
      {"eucjp", 0, 18},
      {"EUC_JP", 0, 18},
      {"UTF-8", 0, 106},
      {"utf-8", 0, 106},
      {"UTF8", 0, 106},
      {"ibm-1208", 0, 106},
      {"GBK", 0, 113},
      {"CP936", 0, 113},
      {"MS936", 0, 113},
      {"GB18030", 0, 114},
      {"UTF-16", 0, 1015},
      {"Windows-31J", 0, 2024},
      {"MS932", 0, 2024},
      {"csWindows31J", 0, 2024},
      {"GB2312", 0, 2025},
      {"EUC-CN", 0, 2025},
      {"Big5", 0, 2026},
      {"csBig5", 0, 2026},
      {"windows-1252", 0, 2252},
      {"Cp737", 0, 10000},
      {"MS874", 0, 10034},
      {"MacRoman", 0, 10042},
      {"Cp970", 0, 10019},
      {"cp1006", 0, 10021},  // doubled: the lower number
      {"", 1, -1},
      {"nosuch", 1, -1},
      {"UTF-", 1, -1},
      {"UTF-8 ", 1, -1},
      {"zzzz", 1, -1},
      {"!", 1, -1},
  };
  // A miss gives 1 and stores -1, which the start value 0 tells apart from an untouched output.
  // "UTF-" and "UTF-8 " show that neither a prefix nor a name with a trailing blank matches.
  for (const auto &k : cases) {
    int32_t mib = 0;
    EXPECT_EQ(IANACS_GetMibEnum(k.name, &mib), k.result) << k.name;
    EXPECT_EQ(mib, k.mib) << k.name;
  }
  int32_t mib = 0;
  EXPECT_EQ(IANACS_GetMibEnum(nullptr, &mib), 1);
  EXPECT_EQ(mib, -1);
}

TEST(LocalUnicodeWorkaround, JapaneseCodePages) {
  struct {
    const char *name;
    int32_t kind;
  } cases[] = {{"SJIS", 1},   {"Shift_JIS", 1}, {"MS932", 1}, {"windows-31j", 1},
               {"EUC-JP", 2}, {"eucJP", 2},     {"UTF-8", 0}, {"ISO-8859-1", 0},
               {"nosuch", 0}, {"", 0},          {nullptr, 0}};
  // Unknown, empty and null names all give 0, the same answer as a known code page that needs no
  // workaround.
  for (const auto &k : cases)
    EXPECT_EQ(CC_GetLocalUnicodeWorkaround(k.name), k.kind) << (k.name ? k.name : "(null)");
}

}  // namespace
