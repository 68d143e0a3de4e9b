/*
 * Tests the driver's connection object from keyword parsing and dialogs through information
 * answers, options and type lookup to its reset. No client core runs here, so a connect or logon
 * that is attempted ends in 1, while a cancelled dialog ends in 0; the tests use that difference
 * to tell the two apart. The fixture feeds the connection parsed strings, scripted dialog answers
 * and made-up session information, and checks its members, its answers and the diagnostics it
 * posted. State and diagnostics carry over within a test, so the order of the steps matters.
 */
#include "driver/twlconn.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "driver/tests/support/drivertest.h"
#include "driver/twldiag.h"
#include "driver/twldialog.h"
#include "foundation/ramalloc.h"
#include "foundation/vostring.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/testaccess.h"

namespace {

using driver_test::DriverTest;

// Dialogs that answer as told and record what they were shown.
class ScriptedDialogs : public TwlDialogs {
 public:
  // The fields are recorded before they are overwritten, so the entry holds what the connection
  // filled in. With an outcome other than OK the buffers stay as they came.
  TwlDialogOutcome showConnect(TarnfieldConnection *, char host[TWL_DIALOG_FIELD],
                               char port[TWL_DIALOG_FIELD], char dsn[TWL_DIALOG_FIELD]) override {
    shown.push_back(std::string("connect ") + host + ":" + port + ":" + dsn);
    if (outcome == TWL_DIALOG_OK) {
      strcpy(host, "dialoghost");
      strcpy(port, "7001");
      // An emptied field must replace a keyword's value too, which only shows if the dialog hands
      // back an empty text where the connection string had one.
      strcpy(dsn, "");
    }
    return outcome;
  }
  // Only the user id is recorded. An OK answer empties it and types a password, so a test can tell
  // an emptied value from one left alone.
  TwlDialogOutcome showLogon(TarnfieldConnection *, char user[TWL_DIALOG_FIELD],
                             char password[TWL_DIALOG_FIELD]) override {
    shown.push_back(std::string("logon ") + user);
    if (outcome == TWL_DIALOG_OK) {
      strcpy(user, "");
      strcpy(password, "typed");
    }
    return outcome;
  }
  // Cancelled is the default, so a test that sets nothing takes the path where the dialog appears
  // and nothing is opened.
  TwlDialogOutcome outcome = TWL_DIALOG_CANCELLED;
  std::vector<std::string> shown;
};

class ConnTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // With this variable set the connect dialog is refused, as DialogsThatCannotBeShown checks. A
    // value inherited from the developer's terminal would change the results of the other dialog
    // tests.
    unsetenv("TERM_PROGRAM");
    conn->dialogs = &dialogs;
  }
  // A parser over a connection string kept by the fixture.
  VoValueParser *parse(const std::string &text) {
    texts_.push_back(text);
    VoValueParser *p =
        baseParseConnectString(texts_.back().c_str(), (uint32_t)texts_.back().size());
    // The fixture owns the parser; callers get a borrowed pointer that must not be deleted.
    parsers_.emplace_back(p);
    return p;
  }
  // Session information as after a logon: integers and texts by provide id.
  void giveProvides(int32_t version, const std::map<int32_t, int32_t> &numbers,
                    const std::map<int32_t, std::string> &texts = {}) {
    // Fills the provide table with the integers first and then the texts, each group ascending by
    // id because the maps are ordered. The table as a whole is therefore not sorted: a text with
    // id 11128 comes after an integer with id 11280. The count must equal the rows filled below.
    conn->serverVersion = version;
    conn->provideCount = (int32_t)(numbers.size() + texts.size());
    conn->provides = (TSPProvide *)ramAllocZ(sizeof(TSPProvide) * (size_t)conn->provideCount);
    int32_t i = 0;
    for (const auto &n : numbers) {
      TSPProvide &r = conn->provides[i++];
      r = {n.first, 4, TSP_PROVIDE_INTEGER, ramAlloc(4)};
      memcpy(r.value, &n.second, 4);
    }
    for (const auto &t : texts) {
      TSPProvide &r = conn->provides[i++];
      // The row states a length of 512 whatever the text's own length. The zeroed block has one
      // byte more, so a text of up to 512 characters keeps its terminator.
      r = {t.first, 512, TSP_PROVIDE_STRING, ramAllocZ(513)};
      strcpy((char *)r.value, t.second.c_str());
    }
    // Set after the table is filled: information and option requests made before this helper ran
    // answer 1 without a diagnostic.
    BaseTestAccess::loggedOn(conn) = 1;
  }
  std::string value(const char *shortKey, const char *longKey) {
    char *out = nullptr;
    EXPECT_EQ(conn->getConnectionValue(nullptr, shortKey, longKey, nullptr, &out, nullptr, 0), 0);
    std::string v = out != nullptr ? out : "<none>";
    ramFree(out);
    return v;
  }
  // The connection points at this object, and its outcome and record last for the whole test. A
  // test that counts dialogs in several steps has to clear the record in between.
  ScriptedDialogs dialogs;

 private:
  std::vector<std::string> texts_;
  // Declared after the texts so that it is destroyed before them: members go in reverse order, and
  // the parsers were built over those strings.
  std::vector<std::unique_ptr<VoValueParser>> parsers_;
};

TEST_F(ConnTest, ServerAttributesBecomeDefaults) {
  KTRN_AttrList *answer = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&answer), 0);
  KTRN_AttrList_AddString(&answer, 36, "sales");
  KTRN_AttrList_AddInteger(&answer, 142, 1);
  KTRN_AttrList_AddInteger(&answer, 71, 1);
  KTRN_AttrList_AddString(&answer, 77, "dbmslogon(uid,pwd)");
  KTRN_AttrList_AddInteger(&answer, 999, 5);     // unknown
  KTRN_AttrList_AddString(&answer, 29, "four");  // known, wrong type
  // The two attributes that cannot be used do not fail the call. Each becomes a 01000 warning, in
  // the order of the list: 999 first, then 29.
  ASSERT_EQ(conn->parseDefaults(answer), 0);
  KTRN_AttrList_Destroy(answer);
  // Each keyword ends with a semicolon and one more closes the text. Attribute 77 adds no keyword
  // but sets the logon methods, so a list with nothing else, as further down, gives just ";".
  EXPECT_EQ(std::string(conn->serverDefaultsText->data, conn->serverDefaultsText->length),
            "DB=sales;FCT=1;FNO=1;;");
  EXPECT_EQ(conn->logonMethods, (uint32_t)TWL_LOGON_UID_PWD);
  ASSERT_EQ(states(), (std::vector<std::string>{"01000", "01000"}));
  EXPECT_EQ(text(1), "The server data source returned the unknown attribute 999; it was ignored.");
  EXPECT_EQ(record(2)->number, TWL_MSG_ATTRIBUTE_TYPE);
  EXPECT_EQ(
      text(2),
      "The server data source returned attribute 29 with an unexpected type; it was ignored.");

  // Keyword lookups that find nothing else take the defaults.
  EXPECT_EQ(value("FCT", "FixCharTrim"), "1");
  EXPECT_EQ(value("DB", "Database"), "sales");
  EXPECT_EQ(value("LCCS", "LimitCursorColumnsize"), "<none>");
  ASSERT_EQ(conn->connectInit(nullptr), 0);
  EXPECT_EQ(conn->fixCharTrim, 1);
  EXPECT_EQ(conn->fetchNextOnly, 1);
  EXPECT_STREQ(BaseTestAccess::databaseName(conn), "sales");

  KTRN_AttrList *other = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&other), 0);
  // Written in mixed case where the first list used lower case, so the method name has to be
  // recognised either way.
  KTRN_AttrList_AddString(&other, 77, "DBMSLogon(DBUID,DBPWD)");
  // Both members are released by hand and point at freed memory until the next call sets them
  // again, so nothing may look up a default in between.
  delete conn->serverDefaults;
  delete conn->serverDefaultsText;
  ASSERT_EQ(conn->parseDefaults(other), 0);
  KTRN_AttrList_Destroy(other);
  EXPECT_EQ(conn->logonMethods, (uint32_t)TWL_LOGON_DBUID_DBPWD);
  EXPECT_EQ(std::string(conn->serverDefaultsText->data, conn->serverDefaultsText->length), ";");
}

TEST_F(ConnTest, KeywordOptions) {
  // A pending user id and password win over the stored ones when the connection is initialised.
  // The pending user id is null afterwards, so it is applied once.
  conn->pendingUserId = ramAllocStr("changed");
  conn->pendingPassword = ramAllocStr("newsecret");
  BaseTestAccess::userName(conn) = ramAllocStr("old");
  ASSERT_EQ(
      conn->connectInit(parse("SSCLCBL=x;LCCS=abc;LPBS=5;BFFU=0;TWAS=3;MAWCP=1;DBUID=d;DBPWD=p")),
      0);
  // The keyword counts units of 1024 bytes: 8 gives 8192 below. The unreadable "x" falls back to
  // 4096, and the unreadable LCCS value to 0.
  EXPECT_EQ(BaseTestAccess::staticCursorLongColBuffLen(conn), 4096);
  EXPECT_EQ(conn->lccs, 0);
  EXPECT_EQ(conn->lpbs, 5);
  EXPECT_EQ(conn->blockFetchForUpdate, 0);
  EXPECT_EQ(conn->twas, 3);
  EXPECT_EQ(conn->mawcp, 1);
  EXPECT_EQ(conn->getOutputParams, 7);
  EXPECT_STREQ(conn->dbUserId, "d");
  EXPECT_STREQ(conn->dbPassword, "p");
  EXPECT_STREQ(BaseTestAccess::userName(conn), "changed");
  EXPECT_STREQ(BaseTestAccess::password(conn), "newsecret");
  EXPECT_EQ(conn->pendingUserId, nullptr);
  EXPECT_NE(BaseTestAccess::converter(conn), nullptr);
  ASSERT_EQ(conn->connectInit(parse("SSCLCBL=8")), 0);
  EXPECT_EQ(BaseTestAccess::staticCursorLongColBuffLen(conn), 8192);
}

TEST_F(ConnTest, ConnectWithoutAClientCore) {
  // The client core was never started: the connect fails at once.
  int cancelled = 7;
  ASSERT_EQ(
      conn->initDriverValueParser(nullptr, SQL_DRIVER_NOPROMPT, &cancelled,
                                  parse("HST=h1;PRT=5000;SDSN=ds;LDAP=1x;SCTO=12;APPNAME=app")),
      1);
  EXPECT_EQ(cancelled, 0);
  // The keywords are stored before the connect is tried, so they can be read back although it
  // failed.
  EXPECT_STREQ(conn->host, "h1");
  EXPECT_STREQ(conn->port, "5000");
  EXPECT_STREQ(conn->serverDataSource, "ds");
  EXPECT_STREQ(conn->applicationName, "app");
  // The value given was "1x": the leading digit counts and the rest is ignored.
  EXPECT_EQ(conn->useLdap, 1);
  EXPECT_EQ(conn->sessionConnectTimeout, 12u);
  EXPECT_EQ(states(), (std::vector<std::string>{"HY000", "HY001"}));
  EXPECT_EQ(record(1)->number, TWL_MSG_ALLOC_CONNECT);
  EXPECT_EQ(conn->clientConnection, 0);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ConnTest, ConnectDialogByCompletionMode) {
  const struct {
    uint16_t completion;
    const char *text;
    bool shown;
  } cases[] = {
      {SQL_DRIVER_PROMPT, "HST=h;PRT=1", true},
      {SQL_DRIVER_COMPLETE, "HST=h;PRT=1", false},
      {SQL_DRIVER_COMPLETE_REQUIRED, "PRT=1", true},
      {SQL_DRIVER_COMPLETE, "HST=h", true},
      {SQL_DRIVER_COMPLETE, "HST=h;LDAP=1", true},
      {SQL_DRIVER_COMPLETE, "HST=h;LDAP=1;DN=cn", false},
      {SQL_DRIVER_NOPROMPT, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.completion) + " " + c.text);
    dialogs.shown.clear();
    int cancelled = 0;
    int rc = conn->initDriverValueParser(nullptr, c.completion, &cancelled, parse(c.text));
    EXPECT_EQ(dialogs.shown.size(), c.shown ? 1u : 0u);
    // Shown and cancelled: nothing opened; not shown: the connect runs.
    EXPECT_EQ(rc, c.shown ? 0 : 1);
    EXPECT_EQ(cancelled, c.shown ? 1 : 0);
    // The cancel is reported through the parameter, and the member reads 0 on return. A cancelled
    // logon dialog in makeSession, which has no such parameter, leaves the member set instead.
    EXPECT_EQ(conn->cancelled, 0);
  }
}

TEST_F(ConnTest, DialogsThatCannotBeShown) {
  setenv("TERM_PROGRAM", "xterm", 1);
  EXPECT_EQ(conn->initDriverValueParser(nullptr, SQL_DRIVER_PROMPT, nullptr, parse("")), 1);
  // Removed before the loop so that the failures there come from the dialogs themselves and not
  // from the environment.
  unsetenv("TERM_PROGRAM");
  EXPECT_TRUE(dialogs.shown.empty());
  // A single record shows that the connect was not tried after the refusal; an attempt would have
  // added its own two.
  ASSERT_EQ(states(), std::vector<std::string>{"HY000"});
  EXPECT_EQ(record(1)->number, TWL_MSG_NO_DIALOG);

  // No dialog object and one that cannot show anything must look the same to the caller: result 1,
  // the same line on stderr and one more diagnostic each, 1 + 2 = 3 in the end.
  for (bool none : {true, false}) {
    conn->dialogs = none ? nullptr : &dialogs;
    dialogs.outcome = TWL_DIALOG_CANNOT_SHOW;
    testing::internal::CaptureStderr();
    EXPECT_EQ(showConnectDialog(conn), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tarnfield: Couldn't find Bundle/Nib to open dialog!\n");
  }
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 3u);
}

TEST_F(ConnTest, ConnectDialogValuesReplaceTheKeywords) {
  dialogs.outcome = TWL_DIALOG_OK;
  // The result is 1 because an accepted dialog goes on to the connect, which fails here.
  EXPECT_EQ(conn->initDriverValueParser(nullptr, SQL_DRIVER_PROMPT, nullptr, parse("HST=a;SDSN=s")),
            1);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"connect a::s"});
  EXPECT_STREQ(conn->host, "dialoghost");
  EXPECT_STREQ(conn->port, "7001");
  EXPECT_STREQ(conn->serverDataSource, "");
}

TEST_F(ConnTest, LogonDialog) {
  conn->logonMethods = TWL_LOGON_UID_PWD;
  BaseTestAccess::userName(conn) = ramAllocStr("u");
  // Complete: shown only while a value is missing; cancel opens nothing.
  EXPECT_EQ(conn->makeSession(nullptr, SQL_DRIVER_COMPLETE), 0);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"logon u"});
  EXPECT_EQ(conn->cancelled, 1);
  EXPECT_EQ(conn->session, 0);

  // OK: the typed values replace user id and password (an empty user id
  // stays empty), then the logon runs and fails without a client core.
  conn->cancelled = 0;
  dialogs.outcome = TWL_DIALOG_OK;
  EXPECT_EQ(conn->makeSession(nullptr, SQL_DRIVER_PROMPT), 1);
  EXPECT_STREQ(BaseTestAccess::userName(conn), "");
  EXPECT_STREQ(BaseTestAccess::password(conn), "typed");
  EXPECT_EQ(conn->logonMethods, (uint32_t)TWL_LOGON_UID_PWD);
  // A database name adds its own bit to the logon methods. The check before this line saw only the
  // user id and password bit, the one after the next logon sees both.
  BaseTestAccess::databaseName(conn) = ramAllocStr("db");
  ramFree(BaseTestAccess::userName(conn));
  BaseTestAccess::userName(conn) = ramAllocStr("u");
  dialogs.shown.clear();
  // The password typed in the previous step is still stored and the user id is back, so nothing is
  // missing and no dialog appears.
  EXPECT_EQ(conn->makeSession(nullptr, SQL_DRIVER_COMPLETE), 1);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(conn->logonMethods, (uint32_t)(TWL_LOGON_UID_PWD | TWL_LOGON_DATABASE));
  EXPECT_EQ(conn->makeSession(nullptr, SQL_DRIVER_NOPROMPT), 1);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ConnTest, DialogStartWritesTheOutputString) {
  conn->logonMethods = TWL_LOGON_UID_PWD;
  conn->host = ramAllocStr("h");
  conn->hostPassword = ramAllocStr("hp");
  BaseTestAccess::databaseName(conn) = ramAllocStr("db");
  VoValueParser *out = parse("DSN=x;NPWD=new;NewPassword=new2");
  // The scripted dialog cancels, yet the parser is still brought up to date with the connection's
  // values.
  EXPECT_EQ(conn->connectLogonDialogStart(nullptr, SQL_DRIVER_PROMPT, out), 0);
  EXPECT_EQ(conn->cancelled, 1);
  VoString built;
  ASSERT_EQ(out->buildString(built), 0);
  std::string s(built.data, built.length);
  // The new password must not come back in the output string under its short or its long name.
  EXPECT_EQ(s.find("NPWD"), std::string::npos) << s;
  EXPECT_EQ(s.find("NewPassword"), std::string::npos) << s;
  EXPECT_NE(s.find("HST=h"), std::string::npos) << s;
  EXPECT_NE(s.find("HPWD=hp"), std::string::npos) << s;
  EXPECT_NE(s.find("DB=db"), std::string::npos) << s;
  EXPECT_LT(s.find("HST=h"), s.find("HPWD=hp")) << s;
}

TEST_F(ConnTest, InformationAnswers) {
  intptr_t v = 0;
  BaseInfoValType kind = BASE_INFO_NOT_FOUND;
  EXPECT_EQ(conn->getAskedForInfo(SQL_ACTIVE_STATEMENTS, &v, &kind), 1);  // before logon
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 0u);
  // The main values differ from each other, so an answer shows which row it came from: 3 active
  // statements, isolation 8, 0x1FF for ALTER TABLE and an index size of 4000.
  giveProvides(0x05020000,
               {{11102, 3},
                {11167, 8},
                {11270, 0xF},
                {11201, 0x1FF},
                {11028, 0},
                {11216, 1},
                {11236, 4000},
                {11280, 0}},
               {{11133, "\""}, {11128, "cat"}});
  conn->fetchNextOnly = 1;
  struct Case {
    uint16_t info;
    BaseInfoValType kind;
    intptr_t number;
    const char *text;
  };
  // Runs a table of requests through the shared v and kind. A case without a text compares the
  // number; otherwise v holds a pointer to a string that the caller must free.
  auto check = [&](const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.info);
      // A failed assertion here leaves only the lambda: the remaining cases are skipped, but the
      // test goes on.
      ASSERT_EQ(conn->getAskedForInfo(c.info, &v, &kind), 0);
      EXPECT_EQ(kind, c.kind);
      if (c.text == nullptr) {
        EXPECT_EQ(v, c.number);
      } else {
        EXPECT_STREQ((const char *)v, c.text);
        ramFree((void *)v);
      }
    }
  };
  // The masks are sums of ODBC bits. Scroll options 0x11 are forward-only (1) and static (0x10),
  // and GetData extensions 0xB are any column (1), any order (2) and bound (8), without block (4).
  check({{SQL_ACTIVE_STATEMENTS, BASE_INFO_INT16, 3, nullptr},
         {SQL_DEFAULT_TXN_ISOLATION, BASE_INFO_INT32, 8, nullptr},
         {SQL_FETCH_DIRECTION, BASE_INFO_INT32, 1, nullptr},
         {SQL_SCROLL_OPTIONS, BASE_INFO_INT32, 0x11, nullptr},
         {SQL_GETDATA_EXTENSIONS, BASE_INFO_INT32, 0xB, nullptr},
         {SQL_ALTER_TABLE, BASE_INFO_INT32, 0x1FF, nullptr},
         {SQL_MAX_INDEX_SIZE, BASE_INFO_LIMIT32, 4000, nullptr},
         {SQL_MAX_ROW_SIZE, BASE_INFO_LIMIT32, 0, nullptr},
         {SQL_KEYSET_CURSOR_ATTRIBUTES1, BASE_INFO_INT32, 0, nullptr},
         {SQL_STATIC_CURSOR_ATTRIBUTES2, BASE_INFO_INT32, 0x5089, nullptr},
         {SQL_MULTIPLE_ACTIVE_TXN, BASE_INFO_STRING, 0, "Y"},
         {SQL_MAX_ROW_SIZE_INCLUDES_LONG, BASE_INFO_STRING, 0, "N"},
         {SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_STRING, 0, "\""},
         {SQL_DESCRIBE_PARAMETER, BASE_INFO_STRING, 0, "N"}});
  EXPECT_EQ(conn->getAskedForInfo(SQL_DRIVER_VER, &v, &kind), 1);

  // 5.4: the newer provides answer; ODBC 2 applications see a masked
  // SQL_ALTER_TABLE; keysets switch the cursor answers.
  conn->keysetsSupported = 1;
  conn->describeParamSupported = 1;
  env->flags |= BASE_ENV_ODBC2;
  // Only the version and the flags change while the provide rows stay, so each different answer
  // below is due to them. Scroll options gain the keyset bit, 0x11 + 2 = 0x13, and ALTER TABLE
  // keeps only its add and drop column bits, 0x1FF & 3 = 3.
  conn->serverVersion = 0x05040000;
  check({{SQL_MULTIPLE_ACTIVE_TXN, BASE_INFO_STRING, 0, "N"},
         {SQL_ALTER_TABLE, BASE_INFO_INT32, 3, nullptr},
         {SQL_SCROLL_OPTIONS, BASE_INFO_INT32, 0x13, nullptr},
         {SQL_KEYSET_CURSOR_ATTRIBUTES2, BASE_INFO_INT32, 0x5089, nullptr},
         {SQL_DESCRIBE_PARAMETER, BASE_INFO_STRING, 0, "Y"}});

  const BaseInfoType *table = InfoTable();
  // Adding or removing a table entry means changing this count. The loop below requires strictly
  // rising info types, which also rules out duplicates.
  ASSERT_EQ(table->count, 141);
  for (int i = 1; i < table->count; i++)
    EXPECT_LT(table->entries[i - 1].infoType, table->entries[i].infoType);
  findInfo(table, SQL_MAX_CURSOR_NAME_LEN, &v, &kind);
  EXPECT_EQ(kind, BASE_INFO_INT16);
  EXPECT_EQ(v, 18);
}

TEST_F(ConnTest, FunctionsByTheServersCatalogRequests) {
  // One bit of the server's mask is set, and of the catalog functions asked for only SQLTables is
  // reported. SQLPrepare does not depend on the mask, and the number 42 is answered with 0 rather
  // than an error.
  giveProvides(0x05030000, {{11025, 0x200}});
  const struct {
    uint16_t function;
    int supported;
  } cases[] = {{SQL_API_SQLTABLES, 1},
               {SQL_API_SQLCOLUMNS, 0},
               {SQL_API_SQLSTATISTICS, 0},
               {SQL_API_SQLDESCRIBEPARAM, 0},
               {SQL_API_SQLBROWSECONNECT, 0},
               {SQL_API_SQLPREPARE, 1},
               {42, 0}};
  for (const auto &c : cases) {
    // A start value that is no valid answer, so an untouched result would fail the comparison.
    int supported = -1;
    EXPECT_EQ(conn->isFunctionSupported(c.function, &supported), 0);
    EXPECT_EQ(supported, c.supported) << c.function;
  }
}

TEST_F(ConnTest, DriverSpecificAttributes) {
  EXPECT_EQ(conn->setConnectOption(SQL_ATTR_PACKET_SIZE, 4096, 0), 1);
  EXPECT_EQ(conn->setConnectOption(1041, 1, 0), 0);
  EXPECT_EQ(conn->setConnectOption(1048, 1, 0), 1);
  EXPECT_EQ(states(), (std::vector<std::string>{"HYC00", "HYC00"}));
  uint32_t value = 9;
  // Before the logon: no answer and no diagnostic.
  EXPECT_EQ(conn->getConnectOption(SQL_ATTR_AUTOCOMMIT, &value, 4, nullptr), 1);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 2u);
  giveProvides(0x05030000, {{11103, 0}, {11167, 2}, {11148, 0}});
  EXPECT_EQ(conn->getConnectOption(SQL_ATTR_AUTOCOMMIT, &value, 4, nullptr), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(conn->getConnectOption(SQL_ATTR_TXN_ISOLATION, &value, 4, nullptr), 0);
  EXPECT_EQ(value, 2u);
  char catalog[16];
  // Unlike a request before the logon, this one fails with a diagnostic, the third of the test.
  EXPECT_EQ(conn->getConnectOption(SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, nullptr), 1);
  EXPECT_EQ(BaseTestAccess::diagnostics(conn).recordCount(), 3u);
}

TEST_F(ConnTest, ResourceStringsAndTypeInformation) {
  char buffer[BASE_HOOK_BUFFER];
  conn->getDriverResourceStr(TWL_MSG_SERVER_TOO_OLD, buffer);
  EXPECT_STREQ(buffer, "The server is older than version 5.0 and cannot be used.");
  uint16_t number = 0;
  // Added strings are numbered upwards from the base and read back through the ordinary resource
  // lookup. The first gets the base itself and 25 more end at base + 25; the first must still read
  // correctly after them, and a number nobody added gives an empty text.
  ASSERT_EQ(conn->addToTypeStringsArray("precision,scale", 15, &number), 0);
  EXPECT_EQ(number, TWL_TYPE_STRINGS_BASE);
  for (int i = 0; i < 25; i++) ASSERT_EQ(conn->addToTypeStringsArray("x", 1, &number), 0);
  EXPECT_EQ(number, TWL_TYPE_STRINGS_BASE + 25);
  conn->getDriverResourceStr(TWL_TYPE_STRINGS_BASE, buffer);
  EXPECT_STREQ(buffer, "precision,scale");
  conn->getDriverResourceStr(TWL_TYPE_STRINGS_BASE + 99, buffer);
  EXPECT_STREQ(buffer, "");

  // Before 5.5: the type array, and the unsigned mask built from it once.
  conn->serverVersion = 0x05040000;
  BaseTestAccess::typeTable(conn) = (BaseTypeInfo *)ramAllocZ(2 * sizeof(BaseTypeInfo));
  BaseTestAccess::typeCount(conn) = 2;
  // The initialisers are positional, so a change to the field order of the type structure has to
  // be repeated here. The name is allocated because the reset at the end frees the table.
  BaseTestAccess::typeTable(conn)[0] = {ramAllocStr("INTEGER UNSIGNED"),
                                        0,
                                        SQL_INTEGER,
                                        10,
                                        nullptr,
                                        nullptr,
                                        0,
                                        1,
                                        2,
                                        BASE_TYPE_UNSIGNED,
                                        0,
                                        0,
                                        0};
  BaseTestAccess::typeTable(conn)[1] = {
      ramAllocStr("VARCHAR"), 0, SQL_VARCHAR, 255, nullptr, nullptr, 0, 1, 3,
      BASE_TYPE_UNSIGNED,     0, 0,           0};
  DescribeCursorStruct d{};
  d.typeName = (char *)"VARCHAR";
  EXPECT_EQ(conn->findTypeInfo(&d), &BaseTestAccess::typeTable(conn)[1]);
  d.typeName = (char *)"varchar";
  // Type names are compared with regard to case.
  EXPECT_EQ(conn->findTypeInfo(&d), nullptr);
  EXPECT_EQ(conn->isTypeUnsigned(SQL_INTEGER), 1);
  // The VARCHAR row carries the unsigned flag as well but does not count: the mask takes in the
  // integer row only.
  EXPECT_EQ(conn->isTypeUnsigned(SQL_VARCHAR), 0);
  EXPECT_EQ(conn->isTypeUnsigned(SQL_SMALLINT), 0);
  EXPECT_EQ(conn->unsignedTypes, 4);

  // From 5.5: a node per new type name, from the describe record.
  conn->serverVersion = 0x05050000;
  d.typeName = (char *)"GEOMETRY";
  d.literalPrefix = (char *)"'";
  d.literalSuffix = (char *)"";
  d.maximumScale = 3;
  BaseTypeInfo *made = conn->findTypeInfo(&d);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->literalPrefix, "'");
  // An empty suffix in the describe record is stored as null, not as an empty string.
  EXPECT_EQ(made->literalSuffix, nullptr);
  EXPECT_EQ(made->maximumScale, 3);
  // The second lookup finds the node by its name and returns the same one, so a type name does not
  // pile up nodes.
  EXPECT_EQ(conn->findTypeInfo(&d), made);

  // A full reset frees all of it and can run twice.
  EXPECT_EQ(conn->setToAllocatedState(), 0);
  // The second run would free memory twice if the first left a pointer behind. The unsigned mask
  // goes back to -1, its not yet built state, so a later type array is not judged by the old mask.
  EXPECT_EQ(conn->setToAllocatedState(), 0);
  EXPECT_EQ(BaseTestAccess::typeTable(conn), nullptr);
  EXPECT_EQ(conn->typeList, nullptr);
  EXPECT_EQ(conn->typeStringCount, 0);
  EXPECT_EQ(conn->clientConnection, 0);
  EXPECT_EQ(conn->session, 0);
  EXPECT_EQ(conn->unsignedTypes, -1);
}

// The setup rows: labels from the catalogue, all of the first level; the
// framework's lookup by label number finds a value under either name.
TEST_F(ConnTest, SetupInformationRows) {
  const struct {
    const char *longName, *shortName, *label, *value;
    int16_t kind;
    int32_t length;
    uint8_t optional;
  } rows[] = {
      {"Description", "", "Description", "Description=my source", 0, 80, 1},
      {"Host", "HST", "Host", "HST=h1", 0, 512, 0},
      {"Port", "PRT", "Port", "Port=7000", 0, 512, 0},
      {"ServerDataSource", "SDSN", "Server data source", "SDSN=Main", 0, 512, 1},
      {"UseLDAP", "LDAP", "Use LDAP", "UseLDAP=1", 2, 0, 1},
      {"DistinguishedName", "DN", "Distinguished name", "DN=cn=x", 0, 512, 1},
  };
  // Stops the test on a different row count, since the loop below indexes the connection's table
  // by the expected rows.
  ASSERT_EQ(BaseTestAccess::browseRowCount(conn), 6);
  const BaseBrowseAttribute *table = BaseTestAccess::browseTable(conn);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    const auto &r = rows[i];
    const BaseBrowseAttribute &row = table[i];
    SCOPED_TRACE(r.longName);
    EXPECT_STREQ(row.longName, r.longName);
    EXPECT_STREQ(row.shortName, r.shortName);
    char label[BASE_HOOK_BUFFER];
    // Filled with nonzero bytes so that the label only compares equal if the call writes its own
    // terminator.
    memset(label, 0xFF, sizeof label);
    EXPECT_EQ(conn->getDriverResourceStr(row.keyNumber, label), 0);
    EXPECT_STREQ(label, r.label);
    EXPECT_EQ(row.valueType, r.kind);
    EXPECT_EQ(row.size, r.length);
    EXPECT_EQ(row.level, 0);
    EXPECT_EQ(row.optional, r.optional);
    char *out = nullptr;
    uint16_t where = 0;
    // The row's key number serves both as the label's resource number and as the lookup key. The
    // unrelated first pair makes sure the value is found by name and not by position.
    EXPECT_EQ(conn->getConnectionValue(parse(std::string("Other=1;") + r.value), row.keyNumber,
                                       nullptr, &out, &where, 0),
              0);
    std::string given = r.value;
    // Cut at the first equals sign only, so "DN=cn=x" is expected to give "cn=x".
    EXPECT_STREQ(out, given.substr(given.find('=') + 1).c_str());
    ramFree(out);
  }
  EXPECT_STREQ(table[4].choices, "1,0");
}

}  // namespace
