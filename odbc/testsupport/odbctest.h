// Fixture of the framework tests: private HOME, ODBCINI, TARNW_ODBC_HOME and
// VO_TMPDIR, and a private driver bundle holding the ODBC layers' catalogue
// built from every message source of the repository, so that SQLSTATEs and
// texts are the real ones.
#ifndef TARNW_ODBC_TESTSUPPORT_ODBCTEST_H
#define TARNW_ODBC_TESTSUPPORT_ODBCTEST_H

#include <string.h>

#include <string>
#include <vector>

#include "foundation/catstr.h"
#include "odbc/connection/baseerror.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/testenv.h"

namespace odbc_test {

// The catalogue source: every part of messages/oxtwl20i.mo of this source
// tree, in name order.
std::string catalogueSource();

class OdbcTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Fills an output area with 0xFF.
  template <typename T>
  static void poison(T &area) {
    memset(&area, 0xFF, sizeof area);
  }
  static constexpr const char *kBundle = "Tarnfield.bundle/Contents/MacOS";

 private:
  const char *savedInstance_ = nullptr;
};

// The SQLSTATEs of a list's records, in order.
std::vector<std::string> diagStates(BaseErrorList &list);

// Switches the memory manager's failure switch off again at scope end.
struct FailNext {
  FailNext(int count, int pass) { MMFLAT_Test_FailNext(count, pass); }
  ~FailNext() { MMFLAT_Test_FailNext(0, 0); }
};

}  // namespace odbc_test

#endif
