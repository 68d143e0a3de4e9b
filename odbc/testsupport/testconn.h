// A driver connection for the framework tests: the driver's hooks answer as
// a script says and record that they were called.
#ifndef TARNW_ODBC_TESTSUPPORT_TESTCONN_H
#define TARNW_ODBC_TESTSUPPORT_TESTCONN_H

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "odbc/connection/baseconn.h"
#include "odbc/testsupport/hookscript.h"

namespace odbc_test {

// Driver resource numbers the test driver answers.
enum TestResource : uint16_t {
  TEST_RES_MESSAGE = 1234,   // "Driver message %s1"
  TEST_RES_UNKNOWN = 1299    // answered with an empty text
};

class TestConnection : public BaseConnection, public HookScript {
 public:
  explicit TestConnection(BaseEnv *env);

  int allocStatement(BaseStatement **statement) override;
  int getDllName(char *buffer) override;
  int connectInit(VoValueParser *parser) override;
  int connectLogon() override;
  int setToAllocatedState() override;
  int connectLogonDialogStart(void *window, uint16_t completion, VoValueParser *parser) override;
  int getDriverResourceStr(uint16_t number, char *buffer) override;
  int getAskedForInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType) override;
  int isFunctionSupported(uint16_t functionId, int *supported) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;

  // Hooks scripted through HookScript: "connectInit", "connectLogon",
  // "setToAllocatedState", "connectLogonDialogStart"; `during` also runs
  // inside "isFunctionSupported".

  // Driver information: entries of the driver's first table (kinds 0-5, 7)
  // and of a second table chained behind it.
  void setInfo(uint16_t infoType, intptr_t value, BaseInfoValType kind, bool secondTable = false);
  void setInfoText(uint16_t infoType, const char *text, bool secondTable = false);
  // Answers of getAskedForInfo: integers, or texts handed out as new copies.
  std::map<uint16_t, std::pair<BaseInfoValType, std::string>> asked;
  std::set<uint16_t> askFails;
  std::vector<uint16_t> askedFor;

  std::map<uint16_t, std::string> resources;
  std::set<uint16_t> unsupportedFunctions;
  int failFunctionQuery = -1;       // function id whose query fails
  uint32_t functionQueries = 0;
  // allocStatement builds and initialises a TestStatement unless this is
  // non-zero: then it refuses with this ODBC error.
  uint16_t allocStatementError = 0;

 private:
  void rebuildTables();

  std::vector<BaseInfoEntry> first_, second_;
  std::deque<std::string> textStore_;
  BaseInfoType firstTable_, secondTable_;
};

}  // namespace odbc_test

#endif
