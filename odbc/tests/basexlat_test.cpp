/*
 * Runs text through a connection's translation library and checks what becomes of the data, the
 * library handle, its name and its entry points. A load either sets these together or leaves none
 * of them, so the tests read them back after failed loads too. Several tests call the connection's
 * internals directly, so the fixture puts the connection inside a diagnostics call first and takes
 * it out afterwards. Libraries come in through loadTranslationDll, the connection string or the
 * connection attribute, and the translate option then steers what the test library does.
 */
#include "odbc/connection/basexlat.h"

#include <gtest/gtest.h>
#include <string.h>

#include "foundation/vovalueparser.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;

namespace {

class TranslateTest : public ConnectTest {
 protected:
  void SetUp() override {
    // The next line uses conn, so the base setup has to run first. TearDown goes the other way
    // round and ends the call while conn is still there.
    ConnectTest::SetUp();
    BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLSETCONNECTATTR);
  }
  void TearDown() override {
    BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
    ConnectTest::TearDown();
  }
};

TEST_F(TranslateTest, LoadsBothEntriesOrNothing) {
  ASSERT_EQ(conn->loadTranslationDll(TARNW_XLAT_BOTH), 0);
  EXPECT_STREQ(BaseTestAccess::translateLibName(conn), TARNW_XLAT_BOTH);
  EXPECT_NE(BaseTestAccess::toDriverEntry(conn), nullptr);
  EXPECT_NE(BaseTestAccess::toDataSourceEntry(conn), nullptr);
  char text[] = "MiXed";
  // The length 5 leaves out the terminator. The library upper-cases on the way to the driver and
  // lower-cases on the way back, both in place: MiXed becomes MIXED, then mixed, which shows that
  // the two entries are not swapped.
  EXPECT_EQ(conn->toDriver(SQL_CHAR, text, 5), 0);
  EXPECT_STREQ(text, "MIXED");
  EXPECT_EQ(conn->toDataSource(SQL_CHAR, text, 5), 0);
  EXPECT_STREQ(text, "mixed");
  // Only one entry: error 112, and the first library is gone too.
  EXPECT_EQ(conn->loadTranslationDll(TARNW_XLAT_ONE), 1);
  EXPECT_EQ(states(), std::vector<std::string>{"IM009"});
  EXPECT_EQ(BaseTestAccess::translateLib(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::translateLibName(conn), nullptr);
  EXPECT_EQ(BaseTestAccess::toDriverEntry(conn), nullptr);
  // A library that is not there (the loader posts nothing when it finds no
  // file) and one that cannot be opened (its error 1523 comes first).
  BaseTestAccess::diagnostics(conn).clear();
  EXPECT_EQ(conn->loadTranslationDll("/nonexistent/xlat.so"), 1);
  EXPECT_EQ(states(), std::vector<std::string>{"IM009"});
  BaseTestAccess::diagnostics(conn).clear();
  ASSERT_TRUE(writeFile("broken.so", "not a library"));
  EXPECT_EQ(conn->loadTranslationDll(path("broken.so").c_str()), 1);
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 2u);
  EXPECT_EQ(message(1), 1523);
  EXPECT_EQ(odbcError(2), BASE_ERR_NO_TRANSLATION);
  // An empty name unloads.
  ASSERT_EQ(conn->loadTranslationDll(TARNW_XLAT_BOTH), 0);
  EXPECT_EQ(conn->loadTranslationDll(""), 0);
  EXPECT_EQ(BaseTestAccess::translateLib(conn), nullptr);
}

TEST_F(TranslateTest, LibraryMessagesAndChangedLengths) {
  ASSERT_EQ(conn->loadTranslationDll(TARNW_XLAT_BOTH), 0);
  char text[] = "abc";
  // Option 1 makes the test library refuse the data with a text of its own, which must turn up
  // inside the posted message.
  BaseTestAccess::translateOption(conn) = 1;
  EXPECT_EQ(conn->toDriver(SQL_CHAR, text, 3), 1);
  ASSERT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 1u);
  EXPECT_EQ(message(1), BASE_MSG_TRANSLATION_MESSAGE);
  EXPECT_NE(strstr(BaseTestAccess::diagnostics(conn).getErrorAtPos(1)->getErrorText(),
                   "cannot translate"),
            nullptr);
  BaseTestAccess::diagnostics(conn).clear();
  // Under option 2 the library changes the length. The in-place form has nowhere to return a new
  // length, so the call fails.
  BaseTestAccess::translateOption(conn) = 2;
  EXPECT_EQ(conn->toDataSource(SQL_CHAR, text, 3), 1);
  EXPECT_EQ(message(1), BASE_MSG_TRANSLATION_LENGTH);
  EXPECT_EQ(odbcError(1), BASE_ERR_GENERAL);
  // The two-buffer form hands the length back instead.
  BaseTestAccess::diagnostics(conn).clear();
  char out[8] = {};
  int32_t returned = 0;
  // Option 2 is still set: the three bytes of xyz come back as two, and returned tells the caller
  // so without a diagnostic.
  EXPECT_EQ(conn->toDriver(SQL_CHAR, "xyz", 3, out, sizeof out, &returned), 0);
  EXPECT_EQ(returned, 2);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 0u);
}

TEST_F(TranslateTest, WithoutLibraryDataStaysOrIsCopied) {
  char text[] = "Same";
  EXPECT_EQ(conn->toDriver(SQL_CHAR, text, 4), 0);
  EXPECT_STREQ(text, "Same");
  char out[3];
  // Five bytes go into a buffer of three: 123 is kept, returned is 3 and not the 5 offered, and
  // 01004 reports the cut. There is no room for a terminator, hence memcmp.
  memset(out, 0x7F, sizeof out);
  int32_t returned = 0;
  EXPECT_EQ(conn->toDataSource(SQL_CHAR, "12345", 5, out, 3, &returned), 0);
  EXPECT_EQ(returned, 3);
  EXPECT_EQ(memcmp(out, "123", 3), 0);
  EXPECT_EQ(states(), std::vector<std::string>{"01004"});
}

TEST_F(TranslateTest, KeywordAndAttributeLoadTheLibrary) {
  // Ends the call that SetUp opened, since the ODBC functions below are entered from outside. The
  // enterCall further down opens one again for TearDown to end.
  BaseTestAccess::diagnostics(conn).exitCall(SQL_SUCCESS);
  std::string text =
      std::string("TranslationSharedLibrary=") + TARNW_XLAT_BOTH + ";TranslationOption=7";
  conn->script("connectLogonDialogStart", {0});
  ASSERT_EQ(driverConnect(text), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::translateOption(conn), 7u);
  EXPECT_NE(BaseTestAccess::translateLib(conn), nullptr);
  char name[256];
  SQLINTEGER length = 0;
  ASSERT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(name, TARNW_XLAT_BOTH);
  EXPECT_EQ(length, (SQLINTEGER)strlen(TARNW_XLAT_BOTH));
  // Cut to the buffer with warning 01004.
  ASSERT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_TRANSLATE_LIB, name, 4, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(strlen(name), 3u);
  // A library without both entries fails the attribute and leaves none.
  EXPECT_EQ(conn->SQLSetConnectAttr(SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER)TARNW_XLAT_ONE, SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::translateLib(conn), nullptr);
  ASSERT_EQ(conn->SQLGetConnectAttr(SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(length, 0);
  // A counted name is copied before use.
  std::string padded = std::string(TARNW_XLAT_BOTH) + "garbage";
  EXPECT_EQ(conn->SQLSetConnectAttr(SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER)padded.c_str(),
                                    (SQLINTEGER)strlen(TARNW_XLAT_BOTH)),
            SQL_SUCCESS);
  EXPECT_NE(BaseTestAccess::translateLib(conn), nullptr);
  // An empty keyword value loads nothing and reads no option.
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLDRIVERCONNECT);
  BaseTestAccess::translateOption(conn) = 0;
  std::string empty = "TranslationSharedLibrary=;TranslationOption=x";
  // The parser belongs to the test, which deletes it once processConnectionString is done with it.
  VoValueParser *parser = baseParseConnectString(empty.c_str(), (uint32_t)empty.size());
  EXPECT_EQ(conn->processConnectionString(empty.c_str(), SQL_NTS, parser, 0, 0, nullptr), 0);
  delete parser;
}

}  // namespace
