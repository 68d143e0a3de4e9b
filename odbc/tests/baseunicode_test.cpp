/*
 * Exercises the wide-character ODBC calls, which turn SQLWCHAR input into narrow text, run the
 * narrow call and turn its output back. The cases compare the converted text, the reported length
 * and the diagnostics, mostly under both UTF-8 and Latin-1 as the application's code page.
 * SQLWCHAR may hold UTF-16 or UTF-32, so expected lengths come from appUnitCount, appBytes or
 * sizeof. WideBuffer supplies poisoned output buffers, and postOn places records on a chosen
 * diagnostic list. Whether a length counts characters or bytes depends on the call, and the cases
 * pass chars() or bytes() to match.
 */
#include "odbc/connection/baseunicode.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedesc.h"
#include "odbc/statement/basestmtattr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/widetext.h"

using odbc_test::appBytes;
using odbc_test::appUnitCount;
using odbc_test::ConnectTest;
using odbc_test::diagStates;
using odbc_test::kPoisonUnit;
using odbc_test::StmtTest;

namespace {

// IANA numbers of the application code pages the tests run under.
enum : int32_t { CP_LATIN1 = 4, CP_UTF8 = 106 };

// Application wide text with its NUL.
std::vector<SQLWCHAR> wide(const std::u16string &text) {
  // The units have the width of SQLWCHAR: a supplementary character takes two elements in UTF-16
  // and one in UTF-32.
  std::vector<SQLWCHAR> out = odbc_test::appUnits(text);
  out.push_back(0);
  return out;
}

// Wide text up to its NUL, as UTF-16.
std::u16string readWide(const SQLWCHAR *text) { return odbc_test::fromAppText(text); }

// A wide buffer of n characters pre-filled with 0xFF.
struct WideBuffer {
  // The fill makes stray writes visible: a unit behind the NUL must still equal kPoisonUnit. It
  // also means that text() may be called only after a NUL has been written, since it reads up to
  // one.
  explicit WideBuffer(size_t n) : units(n) { memset(units.data(), 0xFF, n * sizeof(SQLWCHAR)); }
  SQLWCHAR *data() { return units.data(); }
  SQLSMALLINT chars() const { return (SQLSMALLINT)units.size(); }
  // For the calls that count bytes. With a two-byte SQLWCHAR a buffer of 10 characters gives 20
  // here and 10 from chars(). The result must fit SQLSMALLINT, so such a buffer can have at most
  // 16383 characters.
  SQLSMALLINT bytes() const { return (SQLSMALLINT)(units.size() * sizeof(SQLWCHAR)); }
  std::u16string text() const { return readWide(units.data()); }
  std::vector<SQLWCHAR> units;
};

// "Grüße" and a G clef (a supplementary character: two UTF-16 units).
const std::u16string kGreeting = u"Gr\u00FC\u00DFe \U0001D11E";
// The literal is split because a hex escape takes in every hex digit that follows, and the letter
// e is one. The text is 7 characters in 12 bytes.
const char kGreetingUTF8[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9D\x84\x9E";
// The greeting without its clef, which Latin-1 cannot represent. It is 5 characters and, in
// Latin-1, 5 bytes.
const std::u16string kLatin = u"Gr\u00FC\u00DFe";
const char kLatinBytes[] =
    "Gr\xFC\xDF"
    "e";

class UnicodeTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // Set after the base SetUp, which prepares the connection; the cases that need Latin-1 switch
    // over themselves.
    BaseTestAccess::appCodePage(conn) = CP_UTF8;
  }
  // The text of the application's code page, for the two pages.
  static const char *narrowOf(int32_t codePage) {
    // Any page other than UTF-8 is taken as Latin-1, here and in wideOf, so the two always give
    // the same text for one page.
    return codePage == CP_UTF8 ? kGreetingUTF8 : kLatinBytes;
  }
  static const std::u16string &wideOf(int32_t codePage) {
    return codePage == CP_UTF8 ? kGreeting : kLatin;
  }
  // Posts onto a list as the current list of the thread.
  template <typename Post>
  static void postOn(BaseErrorList &list, Post post) {
    // The posting functions take no list argument and write to the list current on the thread. It
    // is given up afterwards so that later posts do not land on it.
    VoErrorKeeper::setErrorList(&list);
    post();
    VoErrorKeeper::giveUpErrorList();
  }
};

TEST_F(UnicodeTest, ConvertUnicodeStringInBothFormsAndCodePages) {
  // The length counts characters of the wide input, not bytes of the result: 3 characters of the
  // greeting are G, r and ü, which make 4 bytes in UTF-8.
  struct Case {
    int32_t codePage;
    std::u16string text;
    int32_t length;
    std::string narrow;
  } cases[] = {
      {CP_UTF8, kGreeting, SQL_NTS, kGreetingUTF8},
      {CP_LATIN1, kLatin, SQL_NTS, kLatinBytes},
      {CP_UTF8, kGreeting, 3, "Gr\xC3\xBC"},
      {CP_LATIN1, kLatin, 4, "Gr\xFC\xDF"},
      {CP_UTF8, kGreeting, 0, ""},
  };
  for (const Case &c : cases) {
    BaseTestAccess::appCodePage(conn) = c.codePage;
    std::vector<SQLWCHAR> w = wide(c.text);
    for (int connectionForm : {1, 0}) {
      char *text = nullptr;
      int32_t length = -1;
      // The owner travels as an untyped pointer, so the form flag must agree with it: 1 for a
      // connection, 0 for a statement.
      void *owner = connectionForm ? (void *)conn : (void *)stmt;
      ASSERT_EQ(convertUnicodeString(&text, &length, w.data(), c.length, owner, connectionForm), 0);
      // Holds for length 0 as well: an empty input gives an allocated empty string, while a null
      // input gives null.
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text, (size_t)length), c.narrow) << c.codePage << " " << c.length;
      EXPECT_EQ(text[length], '\0');
      // The converted text belongs to the caller, who has to release it with ramFree.
      ramFree(text);
      int16_t length16 = -1;
      // The type of the length argument selects the overload; this one reports the length in 16
      // bits.
      ASSERT_EQ(convertUnicodeString(&text, &length16, w.data(), (int16_t)c.length, owner,
                                     connectionForm),
                0);
      EXPECT_EQ(length16, (int16_t)c.narrow.size());
      ramFree(text);
    }
  }
  // A null text gives null and 0; a missing out argument refuses quietly.
  char *text = (char *)"x";
  int32_t length = 9;
  EXPECT_EQ(convertUnicodeString(&text, &length, nullptr, SQL_NTS, conn, 1), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(convertUnicodeString(nullptr, &length, nullptr, SQL_NTS, conn, 1), 1);
}

TEST_F(UnicodeTest, BadLengthsAreRefusedWithHY090) {
  std::vector<SQLWCHAR> w = wide(kGreeting);
  std::vector<SQLWCHAR> longText = wide(std::u16string(20000, u'\u00E4'));  // 40 000 UTF-8 bytes
  // Both conversions run inside one statement call, so their records gather on the statement's
  // list and can be counted together afterwards.
  SQLRETURN rc = stmt->run(SQL_API_SQLPREPARE, [&] {
    char *text = nullptr;
    int32_t length = 0;
    int16_t length16 = 0;
    // A negative length other than SQL_NTS, which is -3, is no length at all.
    EXPECT_EQ(convertUnicodeString(&text, &length, w.data(), -7, stmt, 0), 1);
    // The text itself converts, but its 40 000 bytes do not fit a 16-bit length, whose largest
    // value is 32 767. The call refuses and hands out no text instead of reporting a wrapped
    // length.
    EXPECT_EQ(convertUnicodeString(&text, &length16, longText.data(), SQL_NTS, stmt, 0), 1);
    EXPECT_EQ(text, nullptr);
    return SQL_ERROR;
  });
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), (std::vector<std::string>{"HY090", "HY090"}));
}

TEST_F(UnicodeTest, CursorNameRoundTripEntersOnceAndCutsWholeCharacters) {
  std::vector<SQLWCHAR> name = wide(u"K\u00FCrzel\U0001D11E");
  size_t entrances = stmt->countOf("driverStandardEntrance");
  ASSERT_EQ(stmt->SQLSetCursorNameW(name.data(), SQL_NTS), SQL_SUCCESS);
  // The wide call goes on to the narrow one, yet the driver's entrance may run only once for the
  // application's single call.
  EXPECT_EQ(stmt->countOf("driverStandardEntrance"), entrances + 1);
  EXPECT_STREQ(stmt->getDriverCursorName(), "K\xC3\xBCrzel\xF0\x9D\x84\x9E");

  WideBuffer whole(32);
  SQLSMALLINT length = -1;
  ASSERT_EQ(stmt->SQLGetCursorNameW(whole.data(), whole.chars(), &length), SQL_SUCCESS);
  EXPECT_EQ(whole.text(), u"K\u00FCrzel\U0001D11E");
  const SQLSMALLINT units = (SQLSMALLINT)appUnitCount(u"K\u00FCrzel\U0001D11E");
  EXPECT_EQ(length, units);  // units of SQLWCHAR: 8 in UTF-16, 7 in UTF-32
  // The NUL stands at index units, so the next unit must be untouched.
  EXPECT_EQ(whole.units[units + 1], kPoisonUnit);
  EXPECT_TRUE(BaseTestAccess::errorList(stmt).recordCount() == 0);

  // A buffer one unit short: in UTF-16 it would split the clef's pair,
  // which is left out whole.
  WideBuffer cut(units);
  // In UTF-16 the 8 units leave 7 beside the NUL: six for the plain letters and one that cannot
  // hold the pair. In UTF-32 the 7 units leave six. The same text comes out either way, with the
  // uncut length.
  ASSERT_EQ(stmt->SQLGetCursorNameW(cut.data(), cut.chars(), &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.text(), u"K\u00FCrzel");
  EXPECT_EQ(length, units);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"01004"});

  // Under Latin-1 too the name keeps UTF-8, the form of wide text bound
  // for the server; a narrow caller reads it in Latin-1.
  BaseTestAccess::appCodePage(conn) = CP_LATIN1;
  std::vector<SQLWCHAR> latin = wide(u"K\u00FCrzel");
  // The length of 4 ends the name after the z, although the buffer goes on to its NUL.
  ASSERT_EQ(stmt->SQLSetCursorNameW(latin.data(), 4), SQL_SUCCESS);
  EXPECT_STREQ(stmt->getDriverCursorName(), "K\xC3\xBCrz");
  SQLCHAR narrow[16] = "";
  ASSERT_EQ(stmt->SQLGetCursorName(narrow, sizeof narrow, &length), SQL_SUCCESS);
  EXPECT_STREQ((const char *)narrow, "K\xFCrz");

  // A null name reaches the narrow call as null and 0, which refuses it.
  EXPECT_EQ(stmt->SQLSetCursorNameW(nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY090"});
  // The refused call has left the earlier name in place.
  EXPECT_STREQ(stmt->getDriverCursorName(), "K\xC3\xBCrz");
}

TEST_F(UnicodeTest, PrepareTakesTheNarrowTextAndARefusedEntranceStopsIt) {
  // The clef inside the statement shows that a supplementary character arrives as one four-byte
  // UTF-8 sequence, not as two converted halves.
  std::vector<SQLWCHAR> text = wide(u"SELECT '" + kGreeting + u"' FROM t");
  ASSERT_EQ(stmt->SQLPrepareW(text.data(), SQL_NTS), SQL_SUCCESS);
  ASSERT_FALSE(stmt->compiledTexts.empty());
  EXPECT_EQ(stmt->compiledTexts.back(), std::string("SELECT '") + kGreetingUTF8 + "' FROM t");

  size_t compiled = stmt->compiledTexts.size();
  // With the entrance refused, the call must stop before the driver compiles anything, so the
  // number of compiled texts stays the same.
  stmt->failEntrance = 1;
  EXPECT_EQ(stmt->SQLPrepareW(text.data(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(stmt->compiledTexts.size(), compiled);
  stmt->failEntrance = 0;
  EXPECT_EQ(stmt->SQLPrepareW(text.data(), -9), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY090"});
  // A bad length stops the call before compiling too.
  EXPECT_EQ(stmt->compiledTexts.size(), compiled);
}

TEST_F(UnicodeTest, ExecDirectRunsTheNarrowText) {
  std::vector<SQLWCHAR> text = wide(u"INSERT INTO t VALUES ('" + kGreeting + u"')");
  stmt->driverRowCount = 1;
  // The text reaches the driver in UTF-8 whatever the application code
  // page (Latin-1 lacks the clef), and the call reads it in that form.
  for (int32_t codePage : {CP_UTF8, CP_LATIN1}) {
    BaseTestAccess::appCodePage(conn) = codePage;
    ASSERT_EQ(stmt->SQLExecDirectW(text.data(), SQL_NTS), SQL_SUCCESS);
    ASSERT_FALSE(stmt->compiledTexts.empty());
    EXPECT_EQ(stmt->compiledTexts.back(),
              std::string("INSERT INTO t VALUES ('") + kGreetingUTF8 + "')");
    // The statement has to record the form of its text: under Latin-1, reading these UTF-8 bytes
    // in the application's page would garble them.
    EXPECT_EQ(stmt->getTextCodePage(), voCPUTF8);
  }
  EXPECT_EQ(stmt->SQLExecDirectW(text.data(), -9), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY090"});
}

TEST_F(UnicodeTest, NativeSqlGrowsItsBufferAndCutsOnlyForTheCaller) {
  for (int32_t codePage : {CP_UTF8, CP_LATIN1}) {
    BaseTestAccess::appCodePage(conn) = codePage;
    // Longer than the first narrow buffer in either code page.
    std::u16string sql = u"SELECT '";
    // With the 9 characters around the repeats this makes 4809 bytes in UTF-8 (400 times 12) or
    // 2009 in Latin-1 (400 times 5).
    for (int i = 0; i < 400; i++) sql += wideOf(codePage);
    sql += u"'";
    std::vector<SQLWCHAR> in = wide(sql);
    // The size counts UTF-16 units, which is never fewer than the units of SQLWCHAR needed, so ten
    // more leave room for the NUL.
    WideBuffer whole(sql.size() + 10);
    SQLINTEGER length = -1;
    ASSERT_EQ(conn->SQLNativeSqlW(in.data(), SQL_NTS, whole.data(), whole.chars(), &length),
              SQL_SUCCESS);
    EXPECT_EQ(whole.text(), sql);
    EXPECT_EQ(length, (SQLINTEGER)appUnitCount(sql));
    // A first attempt with too small a narrow buffer must leave no truncation warning behind,
    // since the application received everything.
    EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 0u);

    WideBuffer cut(10);
    ASSERT_EQ(conn->SQLNativeSqlW(in.data(), SQL_NTS, cut.data(), cut.chars(), &length),
              SQL_SUCCESS_WITH_INFO);
    // Ten characters of room hold nine and the NUL; the length still reports the whole statement,
    // so the caller can size a second attempt.
    EXPECT_EQ(cut.text(), sql.substr(0, 9));
    EXPECT_EQ(length, (SQLINTEGER)appUnitCount(sql));
    EXPECT_EQ(diagStates(BaseTestAccess::diagnostics(conn)), std::vector<std::string>{"01004"});

    length = -1;
    // Asking for the length alone is a plain success: with no buffer there is nothing to cut.
    ASSERT_EQ(conn->SQLNativeSqlW(in.data(), SQL_NTS, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, (SQLINTEGER)appUnitCount(sql));
  }
}

TEST_F(UnicodeTest, GetInfoConvertsTextItemsInBytes) {
  // The driver's name: ten characters, in bytes of SQLWCHAR.
  const SQLSMALLINT nameBytes = (SQLSMALLINT)(10 * sizeof(SQLWCHAR));
  WideBuffer info(20);  // 20 characters: the narrow call gets 20
  SQLSMALLINT length = -1;
  ASSERT_EQ(conn->SQLGetInfoW(SQL_DRIVER_NAME, info.data(), info.bytes(), &length), SQL_SUCCESS);
  EXPECT_EQ(info.text(), u"oxtwl20.so");
  EXPECT_EQ(length, nameBytes);

  // Six characters: the narrow call gets 6 and cuts; the converted text is
  // reported.
  WideBuffer small(6);
  ASSERT_EQ(conn->SQLGetInfoW(SQL_DRIVER_NAME, small.data(), small.bytes(), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(small.text(), u"oxtwl");
  // Five characters make 10 bytes with a two-byte SQLWCHAR, not the 20 of the full name: what the
  // narrow call cut away is not counted.
  EXPECT_EQ(length, (SQLSMALLINT)(5 * sizeof(SQLWCHAR)));
  EXPECT_EQ(diagStates(BaseTestAccess::diagnostics(conn)), std::vector<std::string>{"01004"});

  // Without a buffer the narrow call cuts nothing, so the length is that of the full name again.
  ASSERT_EQ(conn->SQLGetInfoW(SQL_DRIVER_NAME, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, nameBytes);

  for (int32_t codePage : {CP_UTF8, CP_LATIN1}) {
    BaseTestAccess::appCodePage(conn) = codePage;
    // The driver's text is stored in the page under test, so the same bytes would read wrongly if
    // the conversion used the other page.
    conn->setInfoText(SQL_DBMS_VER, narrowOf(codePage));
    WideBuffer text(32);
    ASSERT_EQ(conn->SQLGetInfoW(SQL_DBMS_VER, text.data(), text.bytes(), &length), SQL_SUCCESS);
    EXPECT_EQ(text.text(), wideOf(codePage));
    EXPECT_EQ(length, (SQLSMALLINT)appBytes(wideOf(codePage)));
  }

  // A numeric item is written as it stands.
  conn->setInfo(SQL_MAX_SCHEMA_NAME_LEN, 30, BASE_INFO_INT16);
  // Starts with every bit set, so a missing or partial write would show. The buffer length of 0
  // does not matter for a number, and the reported 2 is its size in bytes, not scaled to SQLWCHAR.
  SQLUSMALLINT number = 0xFFFF;
  ASSERT_EQ(conn->SQLGetInfoW(SQL_MAX_SCHEMA_NAME_LEN, &number, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(number, 30);
  EXPECT_EQ(length, 2);
}

TEST_F(UnicodeTest, GetInfoCopiesTheDriverItemsOfAnAnsiApplication) {
  enum : uint16_t { DRIVER_TEXT_ITEM = 1012 };
  conn->setInfoText(DRIVER_TEXT_ITEM, "Treiber");
  conn->setInfoText(SQL_COLLATION_SEQ, "ISO 8859-1");
  BaseTestAccess::ansiApplication(conn) = 1;
  char narrow[16];
  memset(narrow, 0xFF, sizeof narrow);
  SQLSMALLINT length = -1;
  // For an ANSI application the driver's own item is copied as narrow text: 7 bytes and a NUL fill
  // indexes 0 to 7, and index 8 must still hold the fill. Wide text would have run past it.
  ASSERT_EQ(conn->SQLGetInfoW(DRIVER_TEXT_ITEM, narrow, sizeof narrow, &length), SQL_SUCCESS);
  EXPECT_STREQ(narrow, "Treiber");
  EXPECT_EQ(length, 7);
  EXPECT_EQ((unsigned char)narrow[8], 0xFF);
  // The standard items stay wide; at 10000 and above the narrow call gets
  // the whole buffer length.
  WideBuffer text(8);
  // With two-byte units the narrow call gets all 16 bytes, enough for the 10 characters and the
  // NUL. The cut to 7 characters happens on the way back to wide text, so the full length is
  // known.
  ASSERT_EQ(conn->SQLGetInfoW(SQL_COLLATION_SEQ, text.data(), text.bytes(), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text.text(), u"ISO 885");
  // The whole text: the narrow call did not cut it.
  EXPECT_EQ(length, (SQLSMALLINT)(10 * sizeof(SQLWCHAR)));
  ASSERT_EQ(conn->SQLGetInfoW(SQL_DRIVER_NAME, text.data(), text.bytes(), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text.text(), u"oxtwl20");
  BaseTestAccess::ansiApplication(conn) = 0;
  // Removes the warnings of the two cut reads before the application counts as a Unicode one
  // again.
  BaseTestAccess::diagnostics(conn).clear();
  ASSERT_EQ(conn->SQLGetInfoW(DRIVER_TEXT_ITEM, text.data(), text.bytes(), &length), SQL_SUCCESS);
  EXPECT_EQ(text.text(), u"Treiber");  // 16 bytes: the narrow call got 8
  ASSERT_EQ(conn->SQLGetInfoW(SQL_COLLATION_SEQ, text.data(), text.bytes(), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text.text(), u"ISO 885");
  // The same item as above, but the narrow call now gets 8 bytes and cuts the text itself, so 7
  // characters are reported instead of 10.
  EXPECT_EQ(length, (SQLSMALLINT)(7 * sizeof(SQLWCHAR)));
}

TEST_F(UnicodeTest, DescribeColAndColAttributeReadLongNames) {
  std::string name;
  std::u16string wideName;
  // The name becomes 300 characters in 450 bytes of UTF-8, so a mix-up of bytes and characters
  // shows in the length.
  for (int i = 0; i < 150; i++) {
    name += "\xC3\xA4x";
    wideName += u"\u00E4x";
  }
  stmt->result = {{name, SQL_VARCHAR, 10, 0, 0, 0, ""}};
  WideBuffer whole(400);
  SQLSMALLINT length = -1, type = 0;
  SQLULEN size = 0;
  ASSERT_EQ(stmt->SQLDescribeColW(1, whole.data(), whole.chars(), &length, &type, &size, nullptr,
                                  nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(whole.text(), wideName);
  EXPECT_EQ(length, 300);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(),
            0u);  // the short narrow call's 01004 is gone

  WideBuffer cut(10);
  // The type and size outputs may be null, and a cut name still reports all 300 characters.
  ASSERT_EQ(stmt->SQLDescribeColW(1, cut.data(), cut.chars(), &length, nullptr, nullptr, nullptr,
                                  nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.text(), wideName.substr(0, 9));
  EXPECT_EQ(length, 300);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"01004"});

  // Column attributes count bytes; numeric fields pass through.
  WideBuffer label(10);
  // Here the buffer length is given in bytes. The same ten characters of room again hold nine, but
  // the full length comes back in bytes, 600 with a two-byte SQLWCHAR.
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_NAME, label.data(), label.bytes(), &length, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(label.text(), wideName.substr(0, 9));
  EXPECT_EQ(length, (SQLSMALLINT)(300 * sizeof(SQLWCHAR)));
  SQLLEN numeric = 0;
  // A numeric field comes back through the last argument, so the text buffer may be missing.
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric),
            SQL_SUCCESS);
  EXPECT_EQ(numeric, SQL_VARCHAR);
}

TEST_F(UnicodeTest, DescriptorNamesRoundTrip) {
  BaseDescriptor *ipd = BaseTestAccess::ipd(stmt);
  std::vector<SQLWCHAR> name = wide(u"Pr\u00E4mie\U0001D11E");
  // The record keeps the name in UTF-8, the application's page here: 6 letters in 7 bytes and the
  // clef in 4.
  ASSERT_EQ(ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, name.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_STREQ(ipd->getRecord(1)->name, "Pr\xC3\xA4mie\xF0\x9D\x84\x9E");

  WideBuffer field(32);
  SQLINTEGER length = -1;
  ASSERT_EQ(ipd->SQLGetDescFieldW(1, SQL_DESC_NAME, field.data(), field.bytes(), &length),
            SQL_SUCCESS);
  EXPECT_EQ(field.text(), u"Pr\u00E4mie\U0001D11E");
  EXPECT_EQ(length, (SQLINTEGER)appBytes(u"Pr\u00E4mie\U0001D11E"));
  length = -1;
  // Without a buffer nothing is converted, so the length is an upper bound worked out from the
  // narrow text: 22 bytes with a two-byte SQLWCHAR, where the name itself takes 16.
  ASSERT_EQ(ipd->SQLGetDescFieldW(1, SQL_DESC_NAME, nullptr, 0, &length), SQL_SUCCESS);
  // 11 narrow bytes, a whole SQLWCHAR each.
  EXPECT_EQ(length, (SQLINTEGER)(11 * sizeof(SQLWCHAR)));

  SQLSMALLINT nameLength = -1;
  WideBuffer rec(4);
  // This call counts characters: room for 4 gives three and the NUL, and the length is that of the
  // whole name.
  ASSERT_EQ(ipd->SQLGetDescRecW(1, rec.data(), rec.chars(), &nameLength, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(rec.text(), u"Pr\u00E4");
  EXPECT_EQ(nameLength, (SQLSMALLINT)appUnitCount(u"Pr\u00E4mie\U0001D11E"));

  // A byte length converts that many bytes' characters; a name longer than
  // the first narrow buffer is read again.
  std::u16string longName(40, u'\u00F6');
  std::vector<SQLWCHAR> longText = wide(longName);
  ASSERT_EQ(ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, longText.data(), 3 * sizeof(SQLWCHAR)),
            SQL_SUCCESS);
  EXPECT_STREQ(ipd->getRecord(1)->name, "\xC3\xB6\xC3\xB6\xC3\xB6");
  ASSERT_EQ(ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, longText.data(), SQL_NTS), SQL_SUCCESS);
  WideBuffer all(64);
  // The 40 characters are 80 bytes in UTF-8. The second read makes the result whole, and the check
  // at the end finds no warning left from the first.
  ASSERT_EQ(ipd->SQLGetDescRecW(1, all.data(), all.chars(), &nameLength, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(all.text(), longName);
  EXPECT_EQ(nameLength, 40);
  EXPECT_EQ(ipd->errorList.recordCount(), 0u);
}

TEST_F(UnicodeTest, ConnectAttributeTextsByTheirLength) {
  // Looks up the value that the connection has buffered for an attribute. It returns the first
  // node that matches, so setting an attribute twice must replace the old value for the new one to
  // be seen.
  auto buffered = [this](int32_t attribute) -> std::string {
    for (uint32_t i = 0; i < BaseTestAccess::bufferedAttributes(conn).count; i++) {
      auto *r =
          static_cast<BaseBufferedAttr *>(BaseTestAccess::bufferedAttributes(conn).getNodeAtPos(i));
      if (r->attribute == attribute) return (const char *)r->value;
    }
    return "<none>";
  };
  // Length 0: the value is narrow text and is passed unchanged.
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "Kat\xC3\xA4log", 0),
            SQL_SUCCESS);
  EXPECT_EQ(buffered(SQL_ATTR_CURRENT_CATALOG), "Kat\xC3\xA4log");
  std::vector<SQLWCHAR> text = wide(u"Kat\u00E4log");
  for (int32_t codePage : {CP_UTF8, CP_LATIN1}) {
    BaseTestAccess::appCodePage(conn) = codePage;
    ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, text.data(), SQL_NTS),
              SQL_SUCCESS);
    // Unlike cursor names and statement text, which stay in UTF-8, an attribute's text goes into
    // the application's code page, so the ä is one byte under Latin-1.
    EXPECT_EQ(buffered(SQL_ATTR_CURRENT_CATALOG),
              codePage == CP_UTF8 ? "Kat\xC3\xA4log" : "Kat\xE4log");
  }
  // Any other length counts bytes.
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, text.data(), 4 * sizeof(SQLWCHAR)),
            SQL_SUCCESS);
  // Four units are K, a, t and ä. The loop above left the page at Latin-1, hence the single byte
  // for the last.
  EXPECT_EQ(buffered(SQL_ATTR_CURRENT_CATALOG), "Kat\xE4");
  EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, text.data(), -7), SQL_ERROR);
  EXPECT_EQ(diagStates(BaseTestAccess::diagnostics(conn)), std::vector<std::string>{"HY090"});
  // Integer attributes pass through.
  ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)7, SQL_IS_UINTEGER),
            SQL_SUCCESS);
  // One call with narrow text, two in the loop, one with a byte length, the refused one and the
  // integer one make six, so a refused length counts as an entrance too.
  EXPECT_EQ(conn->countOf("driverStandardEntrance"), 6u);  // once a call

  // Reading: a text attribute converts (here the empty catalog of a data
  // source without catalogs), an integer one passes through.
  enum : uint32_t { BASE_WA_NO_DATABASE_NAME = 0x800000 };
  // Set by hand without a real connect, and put back to 0 at the end, before the fixture takes the
  // connection down.
  BaseTestAccess::connected(conn) = 1;
  BaseTestAccess::workArounds(conn) |= BASE_WA_NO_DATABASE_NAME;
  conn->setInfo(SQL_MAX_CATALOG_NAME_LEN, 0, BASE_INFO_INT16);
  WideBuffer catalog(8);
  SQLINTEGER length = -1;
  ASSERT_EQ(
      conn->SQLGetConnectAttrW(SQL_ATTR_CURRENT_CATALOG, catalog.data(), catalog.bytes(), &length),
      SQL_SUCCESS);
  EXPECT_EQ(catalog.units[0], 0);
  // The empty catalog is written as a NUL alone; the next unit keeps its fill, and the length
  // leaves the NUL out.
  EXPECT_EQ(catalog.units[1], kPoisonUnit);
  EXPECT_EQ(length, 0);
  SQLUINTEGER mode = 0xFFFFFFFF;
  // An integer attribute needs neither a buffer length nor a place for the returned length. The
  // variable starts with all bits set to show the write.
  ASSERT_EQ(conn->SQLGetConnectAttrW(SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(mode, (SQLUINTEGER)SQL_MODE_READ_WRITE);
  BaseTestAccess::connected(conn) = 0;
}

TEST_F(UnicodeTest, StatementAttribute1053TakesNarrowTextWithLengthMinus5) {
  // The export runs on an open static cursor; here it only records the
  // path it would write.
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  // The state is set by hand, and no cursor is really opened; it goes back to allocated once the
  // exports are recorded.
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  stmt->recordPersistOnly = true;
  const char *narrow = "/tmp/result.xml";
  // The length -5 marks the value as narrow text, which is passed on unconverted. The recorded
  // length is the real one, 15 bytes, and not the marker.
  ASSERT_EQ(stmt->SQLSetStmtAttrW(BASE_SATTR_PERSIST_XML, (SQLPOINTER)narrow, -5), SQL_SUCCESS);
  ASSERT_EQ(stmt->persistCalls.size(), 1u);
  EXPECT_EQ(stmt->persistCalls.back().first, narrow);
  EXPECT_EQ(stmt->persistCalls.back().second, (int32_t)strlen(narrow));
  std::vector<SQLWCHAR> text = wide(u"/tmp/r\u00E9sultat.xml");
  BaseTestAccess::appCodePage(conn) = CP_UTF8;
  // With SQL_NTS the same attribute takes wide text, which is converted, so the é arrives as two
  // bytes.
  ASSERT_EQ(stmt->SQLSetStmtAttrW(BASE_SATTR_PERSIST_XML, text.data(), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(stmt->persistCalls.size(), 2u);
  EXPECT_EQ(stmt->persistCalls.back().first, "/tmp/r\xC3\xA9sultat.xml");
  BaseTestAccess::state(stmt) = BASE_STMT_ALLOCATED;
  // Other attributes reach the narrow call as they are.
  ASSERT_EQ(stmt->SQLSetStmtAttrW(SQL_ATTR_MAX_ROWS, (SQLPOINTER)5, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->stmtOptionCalls.back(), std::make_pair((int32_t)SQL_ATTR_MAX_ROWS, (SQLULEN)5));
}

// ---------------------------------------------------------------- diagnostics

TEST_F(UnicodeTest, DiagRecConvertsStateAndMessageOnAScratchList) {
  const std::u16string prefix = u"[Holmvik][ODBC Tarnfield driver][Quillbase]";
  for (int32_t codePage : {CP_UTF8, CP_LATIN1}) {
    BaseTestAccess::appCodePage(conn) = codePage;
    // Drops the record of the previous page, so that record 1 is the one posted in this round.
    BaseTestAccess::diagnostics(conn).clear();
    postOn(BaseTestAccess::diagnostics(conn),
           [&] { addNativeError(BASE_ERR_GENERAL, 77, narrowOf(codePage)); });
    const std::u16string message = prefix + wideOf(codePage);

    WideBuffer state(8), text(128);
    SQLINTEGER native = 0;
    SQLSMALLINT length = -1;
    ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagRecW(1, state.data(), &native,
                                                               text.data(), text.chars(), &length),
              SQL_SUCCESS);
    EXPECT_EQ(state.text(), u"HY000");
    // The state is five characters with its NUL at index 5; index 6 must be untouched.
    EXPECT_EQ(state.units[6], kPoisonUnit);
    EXPECT_EQ(native, 77);
    EXPECT_EQ(text.text(), message);
    EXPECT_EQ(length, (SQLSMALLINT)appUnitCount(message));

    // Ten characters: nine and the NUL, the whole length, and no trace of
    // the conversion's warning on the handle.
    WideBuffer cut(10);
    ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagRecW(1, nullptr, nullptr, cut.data(),
                                                               cut.chars(), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(cut.text(), message.substr(0, 9));
    EXPECT_EQ(length, (SQLSMALLINT)appUnitCount(message));
    EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u);
    // One record was posted: asking for the second ends the list with SQL_NO_DATA, while record 0
    // does not exist and is an error.
    EXPECT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagRecW(2, nullptr, nullptr, cut.data(),
                                                               cut.chars(), &length),
              SQL_NO_DATA);
    EXPECT_EQ(
        BaseTestAccess::diagnostics(conn).SQLGetDiagRecW(0, nullptr, &native, nullptr, 0, nullptr),
        SQL_ERROR);
  }
}

TEST_F(UnicodeTest, DiagRecReadsLongMessagesAgainOrFallsBackTo511) {
  // Plain ASCII, so bytes, characters and units agree, and the length can be checked by adding the
  // prefix to 700.
  std::string longText(700, 'x');
  postOn(BaseTestAccess::errorList(stmt),
         [&] { addNativeError(BASE_ERR_GENERAL, 5, longText.c_str()); });
  const size_t prefixLength = strlen("[Holmvik][ODBC Tarnfield driver][Quillbase]");
  WideBuffer text(1024);
  SQLSMALLINT length = -1;
  ASSERT_EQ(BaseTestAccess::errorList(stmt).SQLGetDiagRecW(1, nullptr, nullptr, text.data(),
                                                           text.chars(), &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, (SQLSMALLINT)(prefixLength + 700));
  EXPECT_EQ(text.text().size(), prefixLength + 700);
  {
    // The call's second heap request is the longer message buffer.
    odbc_test::FailNext fail(1, 1);
    // When the longer buffer cannot be had, the call still succeeds with what the first read gave:
    // 511 characters, and that figure as the length, with the result marked as cut.
    EXPECT_EQ(BaseTestAccess::errorList(stmt).SQLGetDiagRecW(1, nullptr, nullptr, text.data(),
                                                             text.chars(), &length),
              SQL_SUCCESS_WITH_INFO);
  }
  EXPECT_EQ(length, 511);
  EXPECT_EQ(text.text().size(), 511u);
  // Neither the failed request nor the cut adds a record to the statement's own list.
  EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 1u);
}

TEST_F(UnicodeTest, DiagFieldConvertsTextFieldsInBytes) {
  postOn(BaseTestAccess::diagnostics(conn),
         [&] { addNativeError(BASE_ERR_GENERAL, 77, kGreetingUTF8); });
  WideBuffer state(6);
  SQLSMALLINT length = -1;
  // Six characters are just enough for the five of the state and the NUL, so this is a success
  // without a cut; the length is in bytes and leaves the NUL out.
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagFieldW(1, SQL_DIAG_SQLSTATE, state.data(),
                                                               state.bytes(), &length),
            SQL_SUCCESS);
  EXPECT_EQ(state.text(), u"HY000");
  EXPECT_EQ(length, (SQLSMALLINT)(5 * sizeof(SQLWCHAR)));
  WideBuffer origin(16);
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagFieldW(
                1, SQL_DIAG_CLASS_ORIGIN, origin.data(), origin.bytes(), &length),
            SQL_SUCCESS);
  EXPECT_EQ(origin.text(), u"ISO 9075");
  // A cut message: nine characters, the whole length in bytes.
  const std::u16string message = u"[Holmvik][ODBC Tarnfield driver][Quillbase]" + kGreeting;
  WideBuffer cut(10);
  // The same message that SQLGetDiagRecW measures in characters is measured in bytes here, both
  // for the room and for the full length.
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagFieldW(1, SQL_DIAG_MESSAGE_TEXT, cut.data(),
                                                               cut.bytes(), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.text(), message.substr(0, 9));
  EXPECT_EQ(length, (SQLSMALLINT)appBytes(message));
  // Integer fields pass through.
  SQLINTEGER native = 0;
  ASSERT_EQ(
      BaseTestAccess::diagnostics(conn).SQLGetDiagFieldW(1, SQL_DIAG_NATIVE, &native, 0, &length),
      SQL_SUCCESS);
  EXPECT_EQ(native, 77);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).SQLGetDiagFieldW(3, SQL_DIAG_MESSAGE_TEXT, cut.data(),
                                                               cut.bytes(), &length),
            SQL_NO_DATA);
  // Reading a cut message must not add its own warning to the list being read, or an application
  // walking the records would find one it never caused.
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u);
}

TEST_F(UnicodeTest, OnlyTheEnvironmentListRefusesTexts) {
  postOn(env->diagnostics, [] { addNativeError(BASE_ERR_GENERAL, 42, "env"); });
  WideBuffer state(6), text(32);
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Converting text takes the code page of a connection, which the environment's list does not
  // have. A request for the state or the message is therefore refused, although the record exists.
  EXPECT_EQ(env->diagnostics.SQLGetDiagRecW(1, state.data(), &native, nullptr, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(
      env->diagnostics.SQLGetDiagRecW(1, nullptr, nullptr, text.data(), text.chars(), &length),
      SQL_ERROR);
  // With the text buffers left out, the same record can be read, since a number needs no
  // conversion.
  ASSERT_EQ(env->diagnostics.SQLGetDiagRecW(1, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 42);
  EXPECT_EQ(
      env->diagnostics.SQLGetDiagFieldW(1, SQL_DIAG_SQLSTATE, state.data(), state.bytes(), &length),
      SQL_ERROR);
  SQLINTEGER count = 0;
  // Field by field it is the same: the record count passes while the state above is refused.
  ASSERT_EQ(env->diagnostics.SQLGetDiagFieldW(0, SQL_DIAG_NUMBER, &count, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  // A descriptor's list has its connection.
  postOn(BaseTestAccess::ipd(stmt)->errorList, [] { addOdbcError(BASE_ERR_GENERAL); });
  ASSERT_EQ(BaseTestAccess::ipd(stmt)->errorList.SQLGetDiagRecW(1, state.data(), nullptr, nullptr,
                                                                0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(state.text(), u"HY000");
}

// ---------------------------------------------------------------- connect

class UnicodeConnectTest : public ConnectTest {};

TEST_F(UnicodeConnectTest, DriverConnectReportsTheOutputInCharacters) {
  writeIni("");
  conn->script("connectLogonDialogStart", {0, 0});
  const std::u16string text = u"DSN=TestDsn;LogonID=j\u00FCrgen;Password=pw";
  std::vector<SQLWCHAR> in = wide(text);
  WideBuffer out(64);
  SQLSMALLINT length = -1;
  ASSERT_EQ(conn->SQLDriverConnectW(nullptr, in.data(), SQL_NTS, out.data(), out.chars(), &length,
                                    SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  // The output is converted back from the narrow connection string, so it equals the input, ü
  // included.
  EXPECT_EQ(out.text(), text);
  // No character here is supplementary, so the UTF-16 size is the count of SQLWCHAR in either
  // width.
  EXPECT_EQ(length, (SQLSMALLINT)text.size());
  // This fixture leaves the code page at its default, Latin-1, so the ü of the user name is a
  // single byte.
  EXPECT_STREQ(BaseTestAccess::userName(conn), "j\xFCrgen");
  // The connection has to be closed before the same handle can connect a second time.
  ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  // Without an output buffer only the length comes back.
  length = -1;
  ASSERT_EQ(conn->SQLDriverConnectW(nullptr, in.data(), SQL_NTS, nullptr, 0, &length,
                                    SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  EXPECT_EQ(length, (SQLSMALLINT)text.size());
  ASSERT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
}

TEST_F(UnicodeConnectTest, BrowseConnectConvertsTheRequestOfNeedData) {
  // Static, because the connection is given a pointer to these rows; the row count set with it has
  // to match the array.
  static const BaseBrowseAttribute rows[] = {{"Host", 1, 0, nullptr, 64, "HST", 1, 0}};
  writeIni("");
  BaseTestAccess::browseTable(conn) = rows;
  BaseTestAccess::browseRowCount(conn) = 1;
  // The literal is split after the escape because the digit 1 would otherwise be read as part of
  // the hex number.
  conn->browseValues["HST"] =
      "{h\xFC"
      "1,h2}";  // Latin-1, the default code page
  std::vector<SQLWCHAR> in = wide(u"DSN=TestDsn");
  WideBuffer out(64);
  SQLSMALLINT length = -1;
  // SQL_NEED_DATA is not a failure here: the output buffer then holds the request for the missing
  // attribute and must be converted just as after a success.
  ASSERT_EQ(conn->SQLBrowseConnectW(in.data(), SQL_NTS, out.data(), out.chars(), &length),
            SQL_NEED_DATA);
  EXPECT_EQ(out.text(),
            u"HST:Host={h\u00FC"
            u"1,h2};");
  // The length counts the characters of the request, without the NUL.
  EXPECT_EQ(length, (SQLSMALLINT)out.text().size());
}

}  // namespace
