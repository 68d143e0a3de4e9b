// The dialog runner as a program: a private bundle, a profile of the test
// server, a script of dialog events; what it prints is checked line by line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/tests/support/e2ebundle.h"
#include "odbc/testsupport/odbctest.h"

namespace {

class DialogRunner : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    ASSERT_EQ(driver_test::layOutDriverDirectory(path(kBundle)), "");
  }
  // Runs the runner on the bundle with the profile and the arguments.
  tarnw_test::ProgramRun run(const std::string &profile, std::vector<std::string> args) {
    EXPECT_TRUE(writeFile("server.ini", profile));
    args.insert(args.begin(),
                {"--bundle", path("Tarnfield.bundle"), "--profile", path("server.ini")});
    return tarnw_test::runProgram(TARNW_DIALOG_RUNNER, args);
  }
  static std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> all;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) all.push_back(l);
    return all;
  }
  static bool hasLineStarting(const std::string &out, const std::string &start) {
    for (const std::string &l : lines(out))
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
};

// Two dialogs answered with new values: the connect goes to the server the
// connect dialog names and logs on as the logon dialog's user; passwords
// show nowhere.
TEST_F(DialogRunner, OkWithNewValues) {
  ASSERT_EQ(driver_test::layOutNibs(path("Tarnfield.bundle/Contents/Resources")), "");
  ASSERT_TRUE(writeFile("script",
                        "# the connect dialog\n"
                        "type connectDialog conn 128 127.0.0.1\n"
                        "type connectDialog conn 129 {port}\n"
                        "press connectDialog ok\n"
                        "type logonDialog logo 128 bob\n"
                        "type logonDialog logo 129 s\xC3\xA9"
                        "cret\n"
                        "press logonDialog ok\n"));
  tarnw_test::ProgramRun r =
      run(driver_test::driverProfile({{"Users.bob",
                                       "s\xC3\xA9"
                                       "cret"}}),
          {"--script", path("script"), "DRIVER={Tarnfield};HST=nowhere.invalid"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> all = lines(r.out);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "result: SQL_SUCCESS") << r.out;
  EXPECT_FALSE(hasLineStarting(r.out, "diagnostic:")) << r.out;
  for (const char *line :
       {"window: show connectDialog conn/128=nowhere.invalid conn/129= conn/130=",
        "window: type connectDialog conn/128=127.0.0.1",
        "window: press connectDialog 'ok  ' -> -9874",
        "window: show logonDialog logo/128= logo/129=", "window: type logonDialog logo/129=****",
        "window: dispose logonDialog", "script: played", "client connection: open",
        "server connections: 1"})
    EXPECT_TRUE(hasLineStarting(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(hasLineStarting(r.out, "output: DRIVER={Tarnfield};HST=127.0.0.1;SDSN=;PRT="))
      << r.out;
  EXPECT_NE(r.out.find(";UID=bob;PWD=****\n"), std::string::npos) << r.out;
  EXPECT_TRUE(hasLineStarting(r.out, "server: logon")) << r.out;
  EXPECT_EQ(r.out.find("cret"), std::string::npos) << r.out;
}

// A cancel in the connect dialog opens nothing; one in the logon dialog
// releases the connection the server had accepted.
TEST_F(DialogRunner, CancelInEachDialog) {
  ASSERT_EQ(driver_test::layOutNibs(path("Tarnfield.bundle/Contents/Resources")), "");
  const struct {
    const char *dialog;
    const char *text;
    bool serverConnected;
  } cases[] = {
      {"connectDialog", "DRIVER={Tarnfield};HST=127.0.0.1", false},
      {"logonDialog", "DRIVER={Tarnfield};HST=127.0.0.1;PRT={port}", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dialog);
    tarnw_test::ProgramRun r = run(driver_test::driverProfile({}),
                                   {"--event", std::string("press ") + c.dialog + " not!", c.text});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lines(r.out)[0], "result: SQL_NO_DATA") << r.out;
    EXPECT_FALSE(hasLineStarting(r.out, "diagnostic:")) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, std::string("window: dispose ") + c.dialog)) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "script: played")) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "client connection: none")) << r.out;
    EXPECT_EQ(hasLineStarting(r.out, "server: connect "), c.serverConnected) << r.out;
    EXPECT_FALSE(hasLineStarting(r.out, "server: logon")) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "server connections: 0")) << r.out;
  }
}

// Without nibs no window opens: the connect fails with driver message 1217
// and the script is left as it was.
TEST_F(DialogRunner, BundleWithoutNibs) {
  tarnw_test::ProgramRun r = run(driver_test::driverProfile({}),
                                 {"--event", "press logonDialog ok", "--completion", "complete",
                                  "DRIVER={Tarnfield};HST=127.0.0.1;PRT={port}"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines(r.out)[0], "result: SQL_ERROR") << r.out;
  EXPECT_TRUE(hasLineStarting(r.out,
                              "diagnostic: HY000 0 [Holmvik][ODBC Tarnfield driver]The "
                              "connect or logon dialog cannot be shown."))
      << r.out;
  EXPECT_FALSE(hasLineStarting(r.out, "window:")) << r.out;
  EXPECT_TRUE(hasLineStarting(r.out, "script: 1 events left")) << r.out;
  EXPECT_TRUE(hasLineStarting(r.out, "client connection: none")) << r.out;
}

// Bad command lines end with the usage and status 2, before any connect.
TEST_F(DialogRunner, BadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--event", "wave connectDialog", "DRIVER={Tarnfield}"},
      {"--event", "press connectDialog toolong", "DRIVER={Tarnfield}"},
      {"--event", "type connectDialog conn x text", "DRIVER={Tarnfield}"},
      {"--completion", "sometimes", "DRIVER={Tarnfield}"},
      {"--script", "/nonexistent/script", "DRIVER={Tarnfield}"},
      {"--event", "press connectDialog ok"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[1]);
    tarnw_test::ProgramRun r = run(driver_test::driverProfile({}), args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
