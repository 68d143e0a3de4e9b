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
  TEST_RES_MESSAGE = 1234,  // "Driver message %s1"
  TEST_RES_UNKNOWN = 1299   // answered with an empty text
};

class TestStatement;

class TestConnection : public BaseConnection, public HookScript {
 public:
  explicit TestConnection(BaseEnv *env);

  int allocStatement(BaseStatement **statement) override;
  // Runs on every statement allocStatement made, before it is handed out.
  std::function<void(TestStatement *)> madeStatement;
  int getDllName(char *buffer) override;
  int connectInit(VoValueParser *parser) override;
  int connectLogon() override;
  int setToAllocatedState() override;
  int connectLogonDialogStart(void *window, uint16_t completion, VoValueParser *parser) override;
  int getDriverResourceStr(uint16_t number, char *buffer) override;
  int getAskedForInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType) override;
  int isFunctionSupported(uint16_t functionId, int *supported) override;
  int startTransaction() override;
  int endTransaction(uint16_t type) override;
  int getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                       int32_t *stringLength) override;
  int modifyBrowse(const char *text, char **out) override;
  int initDriverValueParser(void *window, uint16_t completion, int *cancelled,
                            VoValueParser *parser) override;
  int getDriverValueParser(VoValueParser **parser) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;
  int enlistInXa() override;
  int unEnlistInXa() override;
  const char *getFailoverAttributes() override;
  const char *getFailoverShortAttributes() override;
  const char *getFailoverDefaultValues() override;
  ~TestConnection() override;

  // Escapes: expandNativeEscape writes "<kind:function:content>", or
  // fails (error 60) while nativeEscapeFails is set.
  int expandNativeEscape(VoString &out, const VoSubString &content, int32_t kind,
                         int32_t function) override;
  bool nativeEscapeFails = false;

  // Hooks scripted through HookScript: "connectInit", "connectLogon",
  // "setToAllocatedState", "connectLogonDialogStart", "startTransaction",
  // "endTransaction", "enlistInXa", "unEnlistInXa"; `during` also runs inside
  // "isFunctionSupported".

  // An information item answered by getAskedForInfo.
  void answer(uint16_t infoType, intptr_t value);
  void answerText(uint16_t infoType, const char *text);

  // initDriverValueParser reports a cancelled dialog.
  bool cancelDialog = false;
  // The driver's server defaults ("key=value;..."), empty: no parser.
  std::string serverDefaults;
  // A successful connectLogonDialogStart finishes the connect.
  bool dialogConnects = true;
  // Failover tables: Host (required) and Port (optional, default "1"), or
  // none at all.
  bool failoverTables = false;
  bool noFailoverTable = false;
  // What connectInit saw of the parser: "Host:Port" per call.
  std::vector<std::string> initServers;
  // endTransaction's completion types, in order.
  std::vector<uint16_t> endedTransactions;
  // Answer of attribute 1209.
  uint32_t connectionDead = 0;
  // modifyBrowse answers: short name to value.
  std::map<std::string, std::string> browseValues;

  // Driver information: entries of the driver's first table (kinds 0-5, 7)
  // and of a second table chained behind it.
  void setInfo(uint16_t infoType, intptr_t value, BaseInfoValType kind, bool secondTable = false);
  void setInfoText(uint16_t infoType, const char *text, bool secondTable = false);
  // Answers of getAskedForInfo: integers, or texts handed out as new copies.
  std::map<uint16_t, std::pair<BaseInfoValType, std::string>> asked;
  std::set<uint16_t> askFails;
  std::vector<uint16_t> askedFor;

  // Execute support: every autocommit switch, in order.
  int setConnectOption(int32_t attribute, intptr_t value, int32_t length) override;
  std::vector<intptr_t> autocommitSwitches;

  std::map<uint16_t, std::string> resources;
  std::set<uint16_t> unsupportedFunctions;
  int failFunctionQuery = -1;  // function id whose query fails
  uint32_t functionQueries = 0;
  // allocStatement builds and initialises a TestStatement unless this is
  // non-zero: then it refuses with this ODBC error.
  uint16_t allocStatementError = 0;

 private:
  void rebuildTables();

  VoValueParser *defaults_ = nullptr;
  std::string defaultsText_;
  std::vector<BaseInfoEntry> first_, second_;
  std::deque<std::string> textStore_;
  BaseInfoType firstTable_, secondTable_;
};

}  // namespace odbc_test

#endif
