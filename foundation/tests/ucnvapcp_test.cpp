/*
 * Checks how an application code page is found, from number tables up to connection strings and
 * the ini file. The scanners read keywords and numbers from wide or narrow text and translate ACP
 * values through the tables, while IACP and IANAAppCodePage values are taken as they are. When the
 * string yields no code page, the lookup goes on to the data source's ini section, then to [ODBC],
 * then to the default 4. Names handed back through the last argument belong to the caller, who
 * releases them with ucnv_free.
 */
#include "foundation/ucnvapcp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "runtime/odbcini.h"
#include "runtime/tests/support/testenv.h"

namespace {

std::u16string operator""_w(const char16_t *s, size_t n) { return std::u16string(s, n); }

// The pointer is into the string's own buffer, so the string must be a named variable that
// outlives the use and is not changed meanwhile.
const uint16_t *units(const std::u16string &s) { return (const uint16_t *)s.data(); }

TEST(AppCodePageTables, RowsAndLookups) {
  EXPECT_EQ(OrmilToIANATableSize, 78);
  // Strictly rising keys: a duplicate row fails as well as a misplaced one.
  for (int32_t i = 1; i < OrmilToIANATableSize; i++)
    EXPECT_LT(OrmilToIANATable[i - 1].key, OrmilToIANATable[i].key);
  EXPECT_EQ(ucnvOrmilToIANA(-1), 1015);
  EXPECT_EQ(ucnvOrmilToIANA(1252), 2252);
  EXPECT_EQ(ucnvOrmilToIANA(1258), 2258);
  EXPECT_EQ(ucnvOrmilToIANA(8), UCNV_NOT_FOUND);
  EXPECT_EQ(ucnvIANAToIBM(4), 1252);
  EXPECT_EQ(ucnvIANAToIBM(2000005036), 5036);
  EXPECT_EQ(ucnvIBMToIANA(13488), 1013);
  EXPECT_EQ(ucnvIBMToIANA(37), 2028);
  EXPECT_EQ(ucnvIBMToIANA(500), UCNV_NOT_FOUND);
  EXPECT_EQ(UCNV_NOT_FOUND, INT32_MIN);
  EXPECT_STREQ(ucnvIANAidToICUname(4), "ISO-8859-1");
  EXPECT_STREQ(ucnvIANAidToICUname(2252), "windows-1252");
  EXPECT_EQ(ucnvIANAidToICUname(99999), nullptr);
  // Key 6 lies between two rows, so the lookup must not settle for a neighbour.
  UcnvNameRow names[] = {{1, "one"}, {5, "five"}, {9, "nine"}};
  EXPECT_STREQ(ucnvMapToName(5, names, 3), "five");
  EXPECT_EQ(ucnvMapToName(6, names, 3), nullptr);
}

TEST(AppCodePageScan, KeywordMatchAndNumbers) {
  std::u16string t = u"iAcP"_w;
  // Both spellings are passed so that each unit may match either case: "iAcP" takes i from the
  // second and A from the first.
  EXPECT_EQ(ucnvEquals(units(t), units(t) + 4, "IACP", "iacp"), 1);
  EXPECT_EQ(ucnvEquals(units(t), units(t) + 2, "IACP", "iacp"), 1);  // ends before the keyword
  std::u16string s = u"\xD83D\xDE00"_w;
  EXPECT_EQ(ucnvEquals(units(s), units(s) + 2, "IACP", "iacp"), 0);

  // The cursor stops at the first unit that is not part of the number: " = -12;x" gives -12 and
  // leaves ";x". Without a leading "=" it does not move, so "x=5" leaves 3 units. An overflowing
  // number is not found, but its digits are still consumed.
  struct {
    const char16_t *text;
    int32_t value;
    size_t rest;  // units left behind the cursor
  } rows[] = {{u" = -12;x", -12, 2},
              {u"=;", 0, 1},
              {u"x=5", UCNV_NOT_FOUND, 3},
              {u"=7a", 7, 1},
              {u"=99999999999", UCNV_NOT_FOUND, 0},
              {u"=2147483647", INT32_MAX, 0}};
  for (auto &r : rows) {
    std::u16string v(r.text);
    const uint16_t *cursor = units(v);
    EXPECT_EQ(ucnvGetNumericValue(&cursor, units(v) + v.size()), r.value);
    EXPECT_EQ((size_t)(units(v) + v.size() - cursor), r.rest);
  }
}

TEST(AppCodePageScan, ConnectionStrings) {
  // An IANA keyword beats ACP in either order. ACP values are mapped, so 1252 gives 2252 and an
  // empty value, read as 0, gives 3. A later bad entry such as "ACPX=5" or a bare "IACP" cancels
  // the 1252 found before it. The first DSN wins and loses its leading blank.
  struct {
    const char16_t *text;
    int32_t cp;
    const char16_t *dsn;  // null: none found
  } rows[] = {
      {u"DSN=Sales;IACP=2252", 2252, u"Sales"},
      {u"ACP=1252;UID=x", 2252, nullptr},
      {u"ACP=1252;IANAAppCodePage=106", 106, nullptr},
      {u"IANAAppCodePage=106;ACP=1252", 106, nullptr},
      {u"acp = 932", 17, nullptr},
      {u"ACP=12345", UCNV_NOT_FOUND, nullptr},
      {u"IACP=;DSN=x", 0, nullptr},
      {u"ACP=;DSN=x", 3, u"x"},
      {u"ACP=1252;ACPX=5", UCNV_NOT_FOUND, nullptr},
      {u"ACP=1252;IACP", UCNV_NOT_FOUND, nullptr},
      {u"ACP=1252;DSNX;UID=a", 2252, nullptr},
      {u"DSN= A b;DSN=B", UCNV_NOT_FOUND, u"A b"},
      {u"\xD83D\xDE00"
       u"ACP=1252",
       2252, nullptr},
      {u"IACP=99999999999;ACP=1252", UCNV_NOT_FOUND, nullptr},
      {u"", UCNV_NOT_FOUND, nullptr},
  };
  for (auto &r : rows) {
    std::u16string text(r.text);
    uint16_t *name = nullptr;
    EXPECT_EQ(ucnvUnicodeIANAAppCodePage(units(text), (int32_t)text.size(), &name), r.cp)
        << std::string(text.begin(), text.end());
    if (r.dsn == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::u16string((const char16_t *)name), std::u16string(r.dsn));
    }
    ucnv_free(name);
  }
  // A null address for the name is accepted.
  std::u16string text = u"DSN=A;IACP=5"_w;
  // Length -1 means the text runs to its terminator.
  EXPECT_EQ(ucnvUnicodeIANAAppCodePage(units(text), -1, nullptr), 5);
}

TEST(AppCodePageScan, NarrowStrings) {
  char *name = nullptr;
  EXPECT_EQ(ucnvAnsiIANAAppCodePage("DSN=Sales;ACP=1252", 18, &name), 2252);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Sales");
  ucnv_free(name);
  EXPECT_EQ(ucnvAnsiIANAAppCodePage("IACP=106", -1, nullptr), 106);
  EXPECT_EQ(ucnvAnsiIANAAppCodePage("IACP=106", 4, nullptr), UCNV_NOT_FOUND);  // "IACP" only
}

// The ODBC ini text loaded from a private "odbc.ini".
class AppCodePageIni : public tarnw_test::TempDirTest {
 protected:
  void load(const std::string &text) {
    // The old loader goes first: reset with a new object would construct the new one before
    // destroying the old.
    loader_.reset();
    ASSERT_TRUE(writeFile("odbc.ini", text));
    setenv("ODBCINI", path("odbc.ini").c_str(), 1);
    loader_.reset(new IniInitialize());
  }
  void TearDown() override {
    loader_.reset();
    TempDirTest::TearDown();
  }
  std::unique_ptr<IniInitialize> loader_;
};

TEST_F(AppCodePageIni, DataSourceThenOdbcSectionThenDefault) {
  load(
      "[Sales]\nAppCodePage=1252\n[Other]\nIANAAppCodePage=-1\nAppCodePage=12345\n"
      "[ODBC]\nIANAAppCodePage=106\n");
  // Sales maps its own 1252 to 2252. In Other, -1 and the unmapped 12345 both count as no answer,
  // so [ODBC] supplies 106, as it does for a null name.
  EXPECT_EQ(ucnvGetAppCodePageFromDSN("Sales"), 2252);
  EXPECT_EQ(ucnvGetAppCodePageFromDSN("Other"), 106);
  EXPECT_EQ(ucnvGetAppCodePageFromDSN(nullptr), 106);
  char *name = nullptr;
  EXPECT_EQ(ucnvGetAppCodePage("DSN=Sales", 9, &name), 2252);
  EXPECT_STREQ(name, "Sales");
  ucnv_free(name);
  EXPECT_EQ(ucnvGetAppCodePage("DSN=Sales;IACP=5", 16, nullptr), 5);  // no ini lookup
  // An unusable code page in the string does not end the search; the DSN beside it still leads to
  // the ini file.
  EXPECT_EQ(ucnvGetAppCodePage("DSN=Other;ACP=12345", 19, nullptr), 106);
  EXPECT_EQ(ucnvGetAppCodePage("DSN=Other;IACP=99999999999", 26, nullptr), 106);
  std::u16string wide = u"DSN=Sales"_w;
  uint16_t *wname = nullptr;
  EXPECT_EQ(ucnvGetAppCodePageW(units(wide), (int32_t)wide.size(), &wname), 2252);
  ASSERT_NE(wname, nullptr);
  EXPECT_EQ(std::u16string((const char16_t *)wname), u"Sales"_w);
  ucnv_free(wname);
  // The data source is looked up even when the caller does not want its name.
  EXPECT_EQ(ucnvGetAppCodePageW(units(wide), (int32_t)wide.size(), nullptr), 2252);

  load("[ODBC]\nAppCodePage=932\n");
  EXPECT_EQ(ucnvGetAppCodePageFromDSN("Sales"), 17);
  load("[Sales]\nUID=x\n");
  // Neither the section nor [ODBC] names a code page, which leaves the default.
  EXPECT_EQ(ucnvGetAppCodePageFromDSN("Sales"), 4);
  EXPECT_EQ(ucnvGetAppCodePage("UID=x", 5, nullptr), 4);
}

}  // namespace
