// quayrun's event reports, in process on the Win32 stand-in.
#include "cmdservice/qrreport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmdservice/quayrunmsg_ids.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32sim.h"
#include "runtime/tests/support/testenv.h"

namespace {

// Calls the reporting functions directly and reads the resulting records back from an event log
// kept below a per-test root directory. The root variable is set before the event source is
// opened, and the reports go through the global QuayrunEventLog, so TearDown closes that handle
// and clears the global before the next test opens its own.
class QuayrunReportTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv(win32sim::kRootVariable, path("root").c_str(), 1);
    QuayrunUseEventSource("quayrun");
  }
  void TearDown() override {
    if (QuayrunEventLog != nullptr) DeregisterEventSource(QuayrunEventLog);
    QuayrunEventLog = nullptr;
    unsetenv(win32sim::kRootVariable);
    TempDirTest::TearDown();
  }
  std::vector<win32sim::EventRecord> records() {
    std::vector<win32sim::EventRecord> out;
    std::string error;
    EXPECT_TRUE(win32sim::readEventLog(&out, &error)) << error;
    return out;
  }
};

TEST_F(QuayrunReportTest, AtMostFiveStringsCategoryZeroNoData) {
  // Seven strings are passed and counted, yet the record must hold just the first five; the
  // surplus is dropped without losing the report.
  QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_COMMAND_TOO_LONG, 7, "1", "2", "3", "4", "5", "6",
                     "7");
  auto r = records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].strings, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(r[0].category, 0);
  EXPECT_TRUE(r[0].data.empty());
  EXPECT_EQ(r[0].source, "quayrun");
}

TEST_F(QuayrunReportTest, SystemErrorWithoutASystemTextIsLeftOut) {
  const DWORD kUnknownCode = 99999;
  QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "CreateService", kUnknownCode);
  EXPECT_TRUE(records().empty());
  QuayrunReportSystemError(EVENTLOG_WARNING_TYPE, "DeleteService", ERROR_SERVICE_MARKED_FOR_DELETE);
  auto r = records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(r[0].id, QRMSG_SYSTEM_ERROR);
  // The data is the error code itself, one DWORD, hence four bytes.
  EXPECT_EQ(r[0].data.size(), 4u);
}

TEST_F(QuayrunReportTest, NothingWithoutAHandle) {
  DeregisterEventSource(QuayrunEventLog);
  // Clearing the global also keeps TearDown from closing the same handle twice.
  QuayrunEventLog = nullptr;
  QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_NAME, 0);
  QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "OpenSCManager", ERROR_ACCESS_DENIED);
  EXPECT_TRUE(records().empty());
}

}  // namespace
