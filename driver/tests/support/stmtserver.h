// Fixture of the driver's statement tests against the in-process test
// server: the ODBC layers' catalogue in the bundle, the server started on a
// profile, a logged-on session and a driver connection over it whose
// diagnostic list is the thread's current one.
#ifndef TARNW_DRIVER_TESTS_SUPPORT_STMTSERVER_H
#define TARNW_DRIVER_TESTS_SUPPORT_STMTSERVER_H

#include <filesystem>
#include <string>
#include <vector>

#include "client/tests/support/e2efix.h"
#include "driver/twlconn.h"
#include "driver/twlstmt.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/odbctest.h"

namespace driver_test {

class StatementServerTest : public client_test::ServerTest {
 protected:
  // Where the ODBC layers look for their catalogue.
  static constexpr const char *kBundle = "Tarnfield.bundle/Contents/MacOS";
  // Starts the server on profile and connects the driver connection.
  void open(const std::string &profile) {
    std::error_code failed;
    std::filesystem::create_directories(path(kBundle), failed);
    ASSERT_NE(buildCatalogue(std::string(kBundle) + "/oxtwl20i.mo",
                             odbc_test::catalogueSource()),
              "");
    savedInstance_ = BVOHINST;
    BVOHINST = "oxtwl20";
    startServerFile(profile);
    s_ = session(&c_);
    ASSERT_NE(s_, 0);
    env_ = new BaseEnv(22);
    conn_ = new TarnfieldConnection(env_);
    conn_->clientConnection = c_;
    conn_->session = s_;
    conn_->serverVersion = TWL_VERSION_5_5;
    // A UTF-8 application, as on Debian.
    conn_->ansiCodePageName = ramAllocStr("UTF-8");
    conn_->diagnostics.enterCall(0);
  }
  // Starts the server on profile, asks it for the session information a
  // statement reads and defines both describe layouts.
  void openWithSessionInfo(const std::string &profile) {
    open(profile);
    const int32_t ids[] = {kRSRVC_PID_DESCRIBE_PARAMETER, kRSRVC_PID_SUPPORTSQUERYTIMEOUT};
    conn_->provides = (TSPProvide *)ramAllocZ(sizeof(TSPProvide) * 2);
    for (int32_t id : ids)
      conn_->provides[conn_->provideCount++] = {id, 4, TSP_PROVIDE_INTEGER, nullptr};
    ASSERT_EQ(conn_->collectConnectionInfo(), 0) << joined(states()) << lastText();
    conn_->describeParamSupported = conn_->provideInteger(kRSRVC_PID_DESCRIBE_PARAMETER);
    ASSERT_EQ(conn_->defineDescribeCursor(), 0);
    ASSERT_EQ(conn_->defineDescribeParam(), 0);
  }
  void TearDown() override {
    if (conn_ != nullptr) {
      conn_->diagnostics.exitCall(SQL_SUCCESS);
      delete conn_;
      delete env_;
    }
    if (c_ != 0) {
      EXPECT_EQ(TqLogoff(s_), 0);
      EXPECT_EQ(TqDisconnect(c_), 0);
    }
    if (savedInstance_ != nullptr) BVOHINST = savedInstance_;
    ServerTest::TearDown();
  }
  std::vector<std::string> states() { return odbc_test::diagStates(conn_->diagnostics); }
  std::string lastText() {
    BaseError *e = conn_->diagnostics.getErrorAtPos((int32_t)conn_->diagnostics.recordCount());
    return e != nullptr ? e->getErrorText() : "";
  }
  void clearDiagnostics() {
    conn_->diagnostics.exitCall(SQL_SUCCESS);
    conn_->diagnostics.enterCall(0);
  }
  static std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
  }

  const char *savedInstance_ = nullptr;
  int16_t c_ = 0, s_ = 0;
  BaseEnv *env_ = nullptr;
  TarnfieldConnection *conn_ = nullptr;
};

// A statement server on the script profile driver-stmt.ini, with the
// session information a statement reads asked from the server and both
// describe layouts defined.
class DriverStatement : public StatementServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    openWithSessionInfo(TARNW_SOURCE_DIR "/testserver/profiles/driver-stmt.ini");
  }
  TarnfieldStatement *statement() {
    TarnfieldStatement *s = new TarnfieldStatement(conn_);
    EXPECT_EQ(s->initialize(), 0) << joined(states());
    return s;
  }
  // Prepares text as the framework's function does; 0 or 1.
  int prepare(TarnfieldStatement *s, uint16_t function, const char *text) {
    BaseSqlString sql(text, SQL_NTS);
    s->functionId = function;
    return s->prepareCompile(&sql);
  }
  int count(const std::string &part) {
    int n = 0;
    for (const std::string &l : server_->transcript())
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
  // Column n as cType into buffer, with SQLGetData's bookkeeping: another
  // column starts afresh, a cut piece moves the position on as the
  // framework does (hex text counts the column's bytes); the length or
  // indicator.
  SQLLEN get(TarnfieldStatement *s, uint16_t n, int16_t cType, void *buffer, int32_t size) {
    SQLLEN length = 0;
    BaseOutString out(buffer, size, nullptr, nullptr);
    out.length64 = &length;
    if (n != s->lastGetDataCol) {
      s->lastGetDataCol = n;
      s->getDataState[BASE_GETDATA_CONSUMED] = s->getDataState[BASE_GETDATA_POSITION] = s->getDataState[BASE_GETDATA_RETURNED] = 0;
    }
    BaseErrorList &list = conn_->diagnostics;
    const uint32_t before = list.count;
    EXPECT_EQ(s->getData(n, cType, &out), 0) << joined(states()) << lastText() << joined(server_->transcript());
    bool onlyWarnings = list.count > before;
    for (uint32_t k = before; k < list.count; k++)
      if (!list.errorAt(k)->isWarning()) onlyWarnings = false;
    if (!onlyWarnings || list.getLastError()->classNumber != BASE_ERR_TRUNCATED) return length;
    const bool wide = cType == SQL_C_WCHAR, ucs2 = wide && out.cpType == voCPUCS2;
    // The value's bytes a cut piece delivered, its terminator not counted.
    const int32_t piece = size <= 0                            ? 0
                          : cType != SQL_C_CHAR && !wide       ? size
                          : !ucs2                              ? size - 1
                          : size <= 2                          ? 0
                                                               : size - 2;
    int32_t advance = s->getDataState[BASE_GETDATA_CONSUMED] != 0 ? s->getDataState[BASE_GETDATA_CONSUMED] : piece, returned = piece;
    if ((cType == SQL_C_CHAR || wide) && isBinarySqlType(s->column(n)->conciseType))
      advance = returned = piece / (2 * (ucs2 ? 2 : 1));
    s->getDataState[BASE_GETDATA_POSITION] += advance;
    s->getDataState[BASE_GETDATA_RETURNED] += returned;
    return length;
  }
};

}  // namespace driver_test

#endif
