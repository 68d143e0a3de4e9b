// End to end: the driver's connect road in process against the test server
// program on loopback. Each test starts tw_testserver on a port of its
// choosing with a profile derived from testserver/profiles/driver.ini,
// lays out a private bundle (support/e2ebundle.h), starts the client core the way
// the driver's load does and connects through the exported entry points.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/ccutils.h"
#include "driver/tests/support/e2ebundle.h"
#include "driver/tests/support/serverproc.h"
#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "driver/twlinit.h"
#include "driver/twlodbc.h"
#include "foundation/mds.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "platform/carbon/testsupport/scriptedwindowserver.h"

namespace {

using driver_test::driverProfile;

// The tests share one fixture: a private bundle, the started client core, one environment handle,
// the connections allocated from it and a server process with its port. A test starts the server
// first, because the connection texts carry the port this sets, then allocates a connection,
// connects and reads failures back as diagnostic lines. One derived fixture restarts the client
// core with a rewritten configuration to log on through PAM; the other lets the driver show its
// dialogs and plays the user with a scripted window server. Tear-down frees the connections, then
// the environment, then the client core, and stops the server last.
class DriverEndToEnd : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    // Ends in a slash because file names are appended to it directly, as in bundle_ +
    // "oxtwl20.ini".
    bundle_ = path(kBundle) + "/";
    ASSERT_EQ(driver_test::layOutDriverDirectory(path(kBundle)), "");
    // Comes after the bundle is laid out, since the client configuration in it is read at this
    // moment.
    start_ = std::make_unique<TwlUxInit>();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
  }
  void TearDown() override {
    // Connections go before the environment they were allocated from. A handle that was handed out
    // twice stands in dbcs_ once, so it is freed once here.
    for (SQLHANDLE d : dbcs_) SQLFreeHandle(SQL_HANDLE_DBC, d);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    // The task's slot can still name a connection that was just freed. Clearing it keeps a later
    // allocation in this process from finding that handle.
    mdsSetPerTaskData(PTD_SHARED_CONNECTION, nullptr);
    mdsSetPerTaskData(PTD_SHARED_CONNECTION_MARK, nullptr);
    start_.reset();
    stopServer();
    OdbcTest::TearDown();
  }

  // Starts the program on the profile text.
  void startServer(const std::string &profile) {
    ASSERT_TRUE(writeFile("server.ini", profile));
    ASSERT_NO_FATAL_FAILURE(
        server_.start(TARNW_TESTSERVER, path("server.ini"), bundle_ + "oxtwl20.ini"));
    // Read only once the start has succeeded; a fatal failure above returns first and leaves port_
    // as it was.
    port_ = server_.port();
  }
  // TearDown calls this again after tests that have already stopped their server, so stopping has
  // to bear being repeated.
  void stopServer() { server_.stop(); }

  // Allocates a connection and remembers it for TearDown. The check is an EXPECT because a fatal
  // assertion cannot stand in a method that returns a value.
  SQLHANDLE newConnection() {
    SQLHANDLE dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    // With a shared connection the driver returns a handle it gave out before; the search keeps
    // dbcs_ free of duplicates, which TearDown relies on.
    if (std::find(dbcs_.begin(), dbcs_.end(), dbc) == dbcs_.end()) dbcs_.push_back(dbc);
    return dbc;
  }
  // The extra options are appended straight after the password, so they must begin with a
  // semicolon: ";WA=4" gives "...;PWD=pw;WA=4".
  std::string connectText(const std::string &more = "") {
    return "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(port_) + ";UID=alice;PWD=pw" +
           more;
  }
  // Connects without any dialog and keeps the completed connection text in output_. The buffer
  // starts zeroed, so output_ is empty when the driver writes nothing.
  SQLRETURN driverConnect(SQLHANDLE dbc, const std::string &text) {
    char out[2048] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, (SQLCHAR *)out,
                                    sizeof out, &length, SQL_DRIVER_NOPROMPT);
    output_ = out;
    return rc;
  }
  // Every diagnostic of a connection: "SQLSTATE native text".
  std::vector<std::string> diagnostics(SQLHANDLE dbc) {
    std::vector<std::string> all;
    // Records are numbered from 1, and the first number without a record ends the loop. A text too
    // long for the buffer still counts as a success, so it is listed cut short rather than
    // dropped.
    for (SQLSMALLINT n = 1;; n++) {
      SQLCHAR state[6] = "";
      SQLINTEGER native = 0;
      SQLCHAR text[1024] = "";
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(
              SQLGetDiagRec(SQL_HANDLE_DBC, dbc, n, state, &native, text, sizeof text, &length)))
        break;
      // Gives lines such as "28000 0 [Holmvik]...". Tests take the first five characters as the
      // SQLSTATE and search for whole prefixes of this form, so the layout must stay.
      all.push_back(std::string((char *)state) + " " + std::to_string(native) + " " + (char *)text);
    }
    return all;
  }
  // Each line gets a newline, the last one too; an expected text that ends in a newline therefore
  // matches only at the end of a record.
  static std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
  }
  // A cast from a void pointer neither checks nor adjusts anything, so the handle has to be the
  // address of the TarnfieldConnection itself.
  static TarnfieldConnection *tarnfield(SQLHANDLE dbc) {
    return static_cast<TarnfieldConnection *>(dbc);
  }

  std::string bundle_;
  // Its lifetime is that of the started client core; destroying and making it again reads the
  // client configuration anew.
  std::unique_ptr<TwlUxInit> start_;
  SQLHANDLE env_ = nullptr;
  std::vector<SQLHANDLE> dbcs_;
  driver_test::ServerProcess server_;
  int port_ = 0;
  // The connection text that the latest connect call returned.
  std::string output_;
};

// Connects once per server version and checks what the connection learned from that server. The
// server is restarted for each row because the version comes from its profile.
TEST_F(DriverEndToEnd, DriverConnectByServerVersion) {
  const struct {
    const char *version;
    int32_t provides;
    uint16_t types;
    const char *describeParameter;
  } cases[] = {{"0x05020000", 131, 8, "N"},
               {"0x05030000", 132, 8, "N"},
               {"0x05040000", 138, 8, "N"},
               {"0x05050000", 139, 0, "N"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    startServer(driverProfile({{"Connect.ServerVersion", c.version}}));
    SQLHANDLE dbc = newConnection();
    // NPWD is passed in only to check below that it does not come back in the completed connection
    // text.
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, connectText(";NPWD=ignored"))))
        << joined(diagnostics(dbc));
    TarnfieldConnection *t = tarnfield(dbc);
    // Base 16 accepts the 0x prefix: "0x05020000" becomes 84017152.
    EXPECT_EQ(t->serverVersion, (int32_t)std::stoul(c.version, nullptr, 16));
    EXPECT_EQ(t->provideCount, c.provides);
    EXPECT_NE(t->session, 0);
    EXPECT_EQ(BaseTestAccess::quoteChars(t)[2], '"');
    // Passes only for a null pointer; an empty string would fail.
    EXPECT_STREQ(t->keysetName, nullptr);
    EXPECT_STREQ(BaseTestAccess::databaseName(t), "SAMPLEDB");
    // Compares the whole mask, so one logon method more or less than these two fails.
    EXPECT_EQ(t->logonMethods, (uint32_t)(TWL_LOGON_UID_PWD | TWL_LOGON_DATABASE));
    EXPECT_EQ(output_.find("NPWD"), std::string::npos) << output_;
    char text[64] = "";
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "\"");
    EXPECT_EQ(SQLGetInfo(dbc, SQL_DESCRIBE_PARAMETER, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, c.describeParameter);
    EXPECT_EQ(BaseTestAccess::typeCount(t), c.types);
    // The row for 0x05050000 expects a count of 0, so there the table has no entries to index.
    if (c.types != 0) {
      // The type table: REAL and DOUBLE sizes forced, CREATE_PARAMS as a
      // resource string, NULL scales 0.
      char resource[BASE_HOOK_BUFFER];
      t->getDriverResourceStr(BaseTestAccess::typeTable(t)[2].createParams, resource);
      EXPECT_STREQ(resource, "precision,scale");
      EXPECT_STREQ(BaseTestAccess::typeTable(t)[0].literalPrefix, "'");
      EXPECT_EQ(BaseTestAccess::typeTable(t)[5].columnSize, 15);
      EXPECT_EQ(t->isTypeUnsigned(SQL_INTEGER), 0);
    }
    // Disconnects while the server still runs. The handle itself lives on until TearDown, which is
    // why its clientConnection can be read afterwards.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << joined(diagnostics(dbc));
    EXPECT_EQ(t->clientConnection, 0);
    stopServer();
  }
}

TEST_F(DriverEndToEnd, ConnectThroughADataSource) {
  startServer(driverProfile({}));
  // Written after the server has started because it holds the port. The user name and password are
  // not in the file; they come as arguments of SQLConnect.
  ASSERT_TRUE(writeFile("odbc.ini",
                        "[ODBC Data Sources]\nTw=Tarnfield\n\n[Tw]\nDriver=/opt/x.so\n"
                        "Host=127.0.0.1\nPort=" +
                            std::to_string(port_) + "\n"));
  SQLHANDLE dbc = newConnection();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR *)"Tw", SQL_NTS, (SQLCHAR *)"alice", SQL_NTS,
                                       (SQLCHAR *)"pw", SQL_NTS)))
      << joined(diagnostics(dbc));
  EXPECT_NE(tarnfield(dbc)->session, 0);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

// Each row changes one setting of a working profile so that the connection is refused, by the
// server's version, by its type or by the user's password.
TEST_F(DriverEndToEnd, FailureRows) {
  const struct {
    const char *name;
    std::map<std::string, std::string> changes;
    const char *state;
    const char *text;
  } cases[] = {
      {"server 4.5", {{"Connect.ServerVersion", "0x04050000"}}, "HY000", "older than version 5.0"},
      {"server type", {{"Connect.ServerType", "2"}}, "HY000", "not of the type"},
      {"user refused", {{"Users.alice", "other"}}, "28000", "Invalid user name or password"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    startServer(driverProfile(c.changes));
    SQLHANDLE dbc = newConnection();
    EXPECT_EQ(driverConnect(dbc, connectText()), SQL_ERROR);
    std::vector<std::string> d = diagnostics(dbc);
    // Fatal, because the next line reads the first record.
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].substr(0, 5), c.state) << joined(d);
    // The SQLSTATE is checked on the first record only, while the text may stand in any of them.
    EXPECT_NE(joined(d).find(c.text), std::string::npos) << joined(d);
    EXPECT_EQ(tarnfield(dbc)->clientConnection, 0);
    stopServer();
  }
}

TEST_F(DriverEndToEnd, UnexpectedServerAttributesAreWarnings) {
  // Makes the server answer with an attribute the driver does not know, 999, and with attribute 71
  // in another type than expected. Neither may stop the connection.
  startServer(driverProfile(
      {{"DataSource.Main.AnswerExtra", "999:5"}, {"DataSource.Main.WrongType", "71"}}));
  SQLHANDLE dbc = newConnection();
  EXPECT_EQ(driverConnect(dbc, connectText()), SQL_SUCCESS_WITH_INFO);
  std::string all = joined(diagnostics(dbc));
  EXPECT_NE(all.find("The server data source returned the unknown attribute 999;"),
            std::string::npos)
      << all;
  // Searching backwards from position 0 can match only at the start, so this asks that the first
  // record be a warning.
  EXPECT_EQ(all.rfind("01000", 0), 0u) << all;
  EXPECT_NE(all.find("attribute 71 with an unexpected type"), std::string::npos) << all;
  EXPECT_NE(tarnfield(dbc)->session, 0);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

// With the value 260 the next allocation returns the connection that is already there; with 4 it
// returns a new one.
TEST_F(DriverEndToEnd, SharedConnection) {
  startServer(driverProfile({}));
  for (const char *workArounds : {"4", "260"}) {
    SCOPED_TRACE(workArounds);
    SQLHANDLE dbc = newConnection();
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(dbc, connectText(std::string(";WA=") + workArounds))))
        << joined(diagnostics(dbc));
    SQLHANDLE second = newConnection();
    EXPECT_EQ(second == dbc, std::string(workArounds) == "260");
    if (second == dbc) {
      // Freeing the second reference succeeds without ending the connection: the slot still names
      // it, and it can still be disconnected.
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
      EXPECT_EQ(mdsGetPerTaskData(PTD_SHARED_CONNECTION), dbc);
    }
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Cleared here and not only in TearDown, so that the slot no longer names the connection when
    // TearDown frees its handle.
    mdsSetPerTaskData(PTD_SHARED_CONNECTION, nullptr);
  }
}

}  // namespace

namespace {

// Goes into a single-quoted shell string and unescaped into a connection text, so it may contain a
// space but neither a quote nor a semicolon.
const char kOsPassword[] = "right horse";

// The data source asks for "OSLogon" (profiles/s8.ini): the
// driver loads the shipped plug-in from its bundle, the server a build of
// it that logs on through a PAM service of this test's own for the current
// user.
class OSLogonEndToEnd : public DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // Copied at once, since getpwuid returns storage that a later call may overwrite.
    me_ = pw->pw_name;
    namespace fs = std::filesystem;
    std::error_code failed;
    fs::copy_file(TARNW_OSLOGON_MECHANISM, bundle_ + "liboxvghu20.so", failed);
    ASSERT_FALSE(failed) << failed.message();
    ASSERT_EQ(mkdir(path("pam.d").c_str(), 0700), 0);
    // The password arrives on standard input, NUL-ended.
    ASSERT_TRUE(writeFile("check.sh", std::string("#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = '") +
                                          kOsPassword + "' ]\n"));
    // pam_exec runs the script as a program, so it needs the execute bit. The script's exit status
    // is that of its last line, the comparison.
    ASSERT_EQ(chmod(path("check.sh").c_str(), 0700), 0);
  }
  // The client configuration names the variant; the PAM account line.
  void setUp(const std::string &variant, const std::string &account) {
    // The client configuration is read when the driver starts.
    start_.reset();
    std::ofstream ini(bundle_ + "oxtwl20.ini");
    ini << "[Logging]\nLogging=0\n\n[VGSS]\nOSLogon=OSLogon\n\n[OSLogon]\nVGSSMechanismName="
           "OSLogon\n"
           "VGSSProvider=OSLogon\nproviderMechanismName="
        << variant
        << "\nsharedObject=liboxvghu20.so\nsharedObjectInitialization=CVGSS_OSLogon_Init\n";
    // Closed before the client core starts, so that the buffered text is in the file when it is
    // read.
    ini.close();
    start_ = std::make_unique<TwlUxInit>();
    // A right password ends the auth stack at once (success=done). Any other result of the script
    // is ignored and falls to the pam_debug line, which always answers auth_err, so a wrong
    // password is an authentication error whatever code pam_exec gave. The account line then
    // decides separately: pam_permit accepts, pam_debug returns the code named in its acct
    // argument.
    ASSERT_TRUE(writeFile(
        "pam.d/tarnfield",
        "auth [success=done default=ignore] pam_exec.so expose_authtok quiet " + path("check.sh") +
            "\nauth requisite pam_debug.so auth=auth_err\naccount required " + account + "\n"));
    // The server gets the same variant string as the client configuration above, and its PAM
    // lookups are pointed at this test's directory.
    startServer(driver_test::stageProfile(
        "s8.ini", {{"Mechanisms.OSLogon",
                    std::string(TARNW_OSLOGON_SEAM_MECHANISM) + ",CVGSS_OSLogon_Init," + variant},
                   {"PAM.ConfDir", path("pam.d")}}));
  }
  // Chooses the keyword pair: host gives ";HUID=...;HPWD=...", otherwise ";UID=...;PWD=...". It
  // reads port_, so setUp must have run.
  std::string credentials(bool host, const std::string &password) const {
    return std::string("DRIVER={Tarnfield};HST=127.0.0.1;PRT=") + std::to_string(port_) +
           (host ? ";HUID=" : ";UID=") + me_ + (host ? ";HPWD=" : ";PWD=") + password;
  }
  std::string me_;
};

TEST_F(OSLogonEndToEnd, RightWrongAndExpiredCredentials) {
  const struct {
    const char *variant;
    bool host;
    const char *account;
    const char *password;
    bool connects;
    const char *text;
  } cases[] = {
      {"OSLogon(Uid,Pwd)", false, "pam_permit.so", kOsPassword, true, ""},
      {"OSLogon(Huid,Hpwd)", true, "pam_permit.so", kOsPassword, true, ""},
      {"OSLogon(Uid,Pwd)", false, "pam_permit.so", "wrong", false,
       "28000 0 [Holmvik][ODBC Tarnfield driver][Tarnfield Server]Authentication failed: the user "
       "name or "
       "password is not valid."},
      {"OSLogon(Huid,Hpwd)", true, "pam_permit.so", "wrong", false,
       "Authentication failed: the user name or password is not valid."},
      // An expired password cannot be renewed without a new-password variant.
      {"OSLogon(Uid,Pwd)", false, "pam_debug.so acct=new_authtok_reqd", kOsPassword, false,
       "28000 0 [Holmvik][ODBC Tarnfield driver][Tarnfield Server]Authentication failed\n"},
      {"OSLogon(Huid,Hpwd,Npwd)", true, "pam_debug.so acct=acct_expired", kOsPassword, false,
       "The user account has expired."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + c.account + " " + c.password);
    // Restarts client core and server for each row, since both take the variant from their
    // configuration.
    ASSERT_NO_FATAL_FAILURE(setUp(c.variant, c.account));
    SQLHANDLE dbc = newConnection();
    SQLRETURN rc = driverConnect(dbc, credentials(c.host, c.password));
    const std::string diags = joined(diagnostics(dbc));
    if (c.connects) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags;
      EXPECT_NE(tarnfield(dbc)->session, 0);
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << joined(diagnostics(dbc));
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      // The new_authtok_reqd row ends its text with the newline that joined adds. "Authentication
      // failed" must therefore close the record; the wrong-password message, which goes on after a
      // colon, does not match.
      EXPECT_NE(diags.find(c.text), std::string::npos) << diags;
      // The password that was tried must not show up in a message. For the rows that use "wrong",
      // this also keeps that word out of the expected texts.
      EXPECT_EQ(diags.find(c.password), std::string::npos) << diags;
    }
    stopServer();
  }
}

}  // namespace

namespace {

// The connect and logon dialogs as windows of the bundle's nibs, played by
// a scripted user.
class DialogEndToEnd : public DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    resources_ = path("Tarnfield.bundle/Contents/Resources");
  }
  // Left to the tests instead of SetUp, because one of them needs the nibs to be absent at first.
  void layOutNibs() { ASSERT_EQ(driver_test::layOutNibs(resources_), ""); }
  // Like driverConnect, but dialogs may show. With SQL_DRIVER_COMPLETE one shows only where the
  // text lacks a value: a text with host and port goes straight to the logon dialog.
  // SQL_DRIVER_PROMPT shows both even when the text is complete.
  SQLRETURN prompt(SQLHANDLE dbc, const std::string &text,
                   SQLUSMALLINT completion = SQL_DRIVER_COMPLETE) {
    char out[2048] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, (SQLCHAR *)out,
                                    sizeof out, &length, completion);
    output_ = out;
    return rc;
  }
  static std::string lines(const std::vector<std::string> &all) {
    std::string s;
    for (const std::string &l : all) s += l + "\n";
    return s;
  }
  std::string resources_;
};

TEST_F(DialogEndToEnd, OkTakesTheNewValuesOfBothDialogs) {
  ASSERT_NO_FATAL_FAILURE(layOutNibs());
  // The password holds a character of two UTF-8 bytes. The literal is split because the "c" of
  // "cret" is a hex digit and would otherwise be read as part of the \xA9 escape.
  startServer(driverProfile({{"Users.bob",
                              "s\xC3\xA9"
                              "cret"}}));
  ScriptedWindowServer user;
  // The user's actions are queued before the connect call, which plays them as its windows show.
  // In the connect dialog, control 128 is the host and 129 the port; in the logon dialog they are
  // the user name and the password.
  user.typeText("connectDialog", "conn", 128, "127.0.0.1");
  user.typeText("connectDialog", "conn", 129, std::to_string(port_));
  user.press("connectDialog", "ok  ");
  user.typeText("logonDialog", "logo", 128, "bob");
  user.typeText("logonDialog", "logo", 129,
                "s\xC3\xA9"
                "cret");
  user.press("logonDialog", "ok  ");
  SQLHANDLE dbc = newConnection();
  // Gives an unusable host and no port, so the connect dialog opens filled with that host, and the
  // connection can succeed only with the values typed over it.
  SQLRETURN rc = prompt(dbc, "DRIVER={Tarnfield};HST=nowhere.invalid");
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << joined(diagnostics(dbc)) << lines(user.transcript());
  EXPECT_FALSE(user.ranOut());
  const std::vector<std::string> expected = {
      "create connectDialog",
      "show connectDialog conn/128=nowhere.invalid conn/129= conn/130=",
      "type connectDialog conn/128=127.0.0.1",
      "type connectDialog conn/129=" + std::to_string(port_),
      "press connectDialog 'ok  ' -> -9874",
      "hide connectDialog",
      "dispose connectDialog",
      "create logonDialog",
      "show logonDialog logo/128= logo/129=",
      "type logonDialog logo/128=bob",
      "type logonDialog logo/129=s\xC3\xA9"
      "cret",
      "press logonDialog 'ok  ' -> -9874",
      "hide logonDialog",
      "dispose logonDialog",
  };
  // Compares the whole course: the connect dialog is hidden and disposed before the logon dialog
  // is created, and no further window event may occur.
  EXPECT_EQ(user.transcript(), expected);
  EXPECT_NE(output_.find("HST=127.0.0.1"), std::string::npos) << output_;
  EXPECT_NE(output_.find("PRT=" + std::to_string(port_)), std::string::npos) << output_;
  EXPECT_NE(tarnfield(dbc)->session, 0);
  EXPECT_EQ(user.liveWindows(), 0);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(DialogEndToEnd, CancelInEitherDialogConnectsNothing) {
  ASSERT_NO_FATAL_FAILURE(layOutNibs());
  startServer(driverProfile({}));
  {
    ScriptedWindowServer user;
    // The text below has a host but no port, so the connect dialog is the one cancelled, before
    // any client connection exists.
    user.press("connectDialog", "not!");
    SQLHANDLE dbc = newConnection();
    EXPECT_EQ(prompt(dbc, "DRIVER={Tarnfield};HST=127.0.0.1"), SQL_NO_DATA)
        << joined(diagnostics(dbc));
    // A cancel is reported by SQL_NO_DATA alone, without a diagnostic record.
    EXPECT_TRUE(diagnostics(dbc).empty()) << joined(diagnostics(dbc));
    EXPECT_EQ(user.transcript().back(), "dispose connectDialog");
    EXPECT_EQ(tarnfield(dbc)->clientConnection, 0);
    EXPECT_FALSE(user.ranOut());
  }
  {
    ScriptedWindowServer user;
    user.typeText("logonDialog", "logo", 128, "alice");
    user.press("logonDialog", "not!");
    SQLHANDLE dbc = newConnection();
    // Host and port are given, so the connect dialog is skipped; the missing user name brings up
    // the logon dialog.
    EXPECT_EQ(prompt(dbc, "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(port_)),
              SQL_NO_DATA)
        << joined(diagnostics(dbc));
    EXPECT_EQ(user.transcript().front(), "create logonDialog");
    EXPECT_EQ(user.transcript().back(), "dispose logonDialog");
    // The client connection opened for the logon was released.
    EXPECT_EQ(tarnfield(dbc)->clientConnection, 0);
    EXPECT_EQ(tarnfield(dbc)->session, 0);
    EXPECT_FALSE(user.ranOut());
  }
}

// Driver message 1217.
const char kNoDialog[] =
    "HY000 0 [Holmvik][ODBC Tarnfield driver]The connect or logon dialog cannot be shown.";

TEST_F(DialogEndToEnd, WithoutNibsOrWindowServerNoDialogShows) {
  startServer(driverProfile({}));
  const std::string text = "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(port_);
  {
    ScriptedWindowServer user;
    // This press is never played. The empty transcript below shows that the driver gave up before
    // creating a window.
    user.press("logonDialog", "ok  ");
    SQLHANDLE dbc = newConnection();
    EXPECT_EQ(prompt(dbc, text), SQL_ERROR);
    EXPECT_NE(joined(diagnostics(dbc)).find(kNoDialog), std::string::npos)
        << joined(diagnostics(dbc));
    EXPECT_TRUE(user.transcript().empty()) << lines(user.transcript());
  }
  ASSERT_NO_FATAL_FAILURE(layOutNibs());
  // The scripted window server ended with the block above, so now the nibs are there but nothing
  // can show them.
  SQLHANDLE dbc = newConnection();
  EXPECT_EQ(prompt(dbc, text), SQL_ERROR);
  EXPECT_NE(joined(diagnostics(dbc)).find(kNoDialog), std::string::npos)
      << joined(diagnostics(dbc));
}

// A user who, each time a window shows, checks that the driver holds no
// lock another caller would wait for: the connection's call lock and the
// client core's lock are free, and another connection of the same
// environment answers from another thread.
class ProbingUser : public ScriptedWindowServer {
 public:
  ProbingUser(SQLHANDLE dbc, SQLHANDLE other) : dbc_(dbc), other_(other) {}
  void windowShown(WindowRef window) override {
    ScriptedWindowServer::windowShown(window);
    std::string line = window->name + ":";
    line += free(&static_cast<TarnfieldConnection *>(dbc_)->getCallLock().mutex)
                ? " call lock free"
                : " call lock held";
    // The mutex may be tried only once it has been made. The test expects "client lock free" for
    // both dialogs, so it must exist by the time the first one shows.
    if (gCCU.lockMade) line += free(&gCCU.lock) ? " client lock free" : " client lock held";
    SQLRETURN answered = SQL_ERROR;
    char version[16] = "";
    // Asks from another thread, because a thread that holds a lock may be able to take it again
    // itself. If the driver held a lock this call needs, join would not return and the test would
    // hang rather than fail.
    std::thread caller(
        [&] { answered = SQLGetInfo(other_, SQL_DRIVER_VER, version, sizeof version, nullptr); });
    caller.join();
    // The version is added so that the line shows a real answer and not only a return code.
    line += answered == SQL_SUCCESS ? std::string(" other answers ") + version : " other fails";
    probes.push_back(line);
  }
  std::vector<std::string> probes;

 private:
  // Tries the lock without waiting and gives it back at once, so that the probe does not itself
  // hold what it checks. Any failure to take it counts as held.
  static bool free(pthread_mutex_t *m) {
    if (pthread_mutex_trylock(m) != 0) return false;
    pthread_mutex_unlock(m);
    return true;
  }
  SQLHANDLE dbc_, other_;
};

TEST_F(DialogEndToEnd, NoLockIsHeldWhileAWindowIsUp) {
  ASSERT_NO_FATAL_FAILURE(layOutNibs());
  startServer(driverProfile({}));
  // The second connection is never connected; it answers for the driver's version all the same.
  SQLHANDLE dbc = newConnection(), other = newConnection();
  ProbingUser user(dbc, other);
  // Nothing is typed: the connection text is complete, so both dialogs are accepted with the
  // values they open with.
  user.press("connectDialog", "ok  ");
  user.press("logonDialog", "ok  ");
  // The connect dialog comes before the client connection, the logon
  // dialog between the connection's requests.
  EXPECT_TRUE(SQL_SUCCEEDED(prompt(
      dbc, "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(port_) + ";UID=alice;PWD=pw",
      SQL_DRIVER_PROMPT)))
      << joined(diagnostics(dbc)) << lines(user.transcript());
  const std::vector<std::string> expected = {
      "connectDialog: call lock free client lock free other answers 5.50",
      "logonDialog: call lock free client lock free other answers 5.50"};
  // One line per window shown, so this also checks that exactly two windows came up, in this
  // order.
  EXPECT_EQ(user.probes, expected) << lines(user.transcript());
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

}  // namespace
