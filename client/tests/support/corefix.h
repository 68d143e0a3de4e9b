// Test fixture of the client tests that need a started client core: a test
// bundle with the real client catalogue, the utilities and the contexts
// started, and the client lock held for the whole test (as the dispatcher
// holds it around every verb). Header only, for the client's tests.
#ifndef TARNW_CLIENT_TESTS_COREFIX_H
#define TARNW_CLIENT_TESTS_COREFIX_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "client/cccntxt.h"
#include "client/ccutils.h"
#include "client/tests/support/testbundle.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/testenv.h"

namespace client_test {

// A verb call: its request block, result slot and verb context.
struct Verb {
  int32_t result = 0;
  TqVerbRequest request{};
  CCC_Comm comm{};
  explicit Verb(int16_t handle, int32_t verb = TSP_VERB_COMMIT) {
    request.version1 = TQ_REQUEST_VERSION1;
    request.version2 = TQ_REQUEST_VERSION2;
    request.verb = verb;
    request.mode = TQ_REQUEST_MODE;
    request.result = &result;
    request.handle = handle;
    comm.request = &request;
  }
};

class CoreTest : public tarnw_test::TempDirTest {
 protected:
  // Extra configuration for the bundle; set before SetUp runs.
  std::string extraIni_;

  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir(path("b").c_str(), 0700), 0);
    TestBundle b;
    b.logging = "7";
    b.extraIni = extraIni_;
    driverDir_ = writeTestBundle(path("b"), b);
    ASSERT_FALSE(driverDir_.empty());
    const std::string config = driverDir_ + kTestBundleIni;
    TqInitInfo info = {TARNW_BINARY_DIR "/messages/oxtwl20i.cat", driverDir_.c_str(),
                       config.c_str()};
    ASSERT_EQ(CCU_Init(&info), CCU_STARTED);
    started_ = true;
    ASSERT_EQ(CCC_Init(), CCC_OK);
    ASSERT_EQ(CS_Enter(&gCCU.lock, gCCU.errorStack), 0);
    locked_ = true;
  }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (started_) {
      EXPECT_EQ(CCC_Exit(), CCC_OK);
      if (locked_) CS_Leave(&gCCU.lock, gCCU.errorStack);
      CCU_Exit();
    }
    TempDirTest::TearDown();
  }

  // The client log of this process.
  std::string log() const {
    char name[64];
    CCU_LogFilePath(name, sizeof name, "", (long)getpid());
    return readFile("b/Contents/MacOS/" + std::string(name));
  }

  std::string driverDir_;
  bool started_ = false;
  bool locked_ = false;
};

}  // namespace client_test

#endif
