#include "odbc/testsupport/testconn.h"

#include <string.h>

#include <algorithm>

#include "foundation/ramalloc.h"
#include "odbc/testsupport/teststmt.h"

namespace odbc_test {

TestConnection::TestConnection(BaseEnv *env)
    : BaseConnection(env), firstTable_{0, nullptr, nullptr}, secondTable_{0, nullptr, nullptr} {
  resources = {{BASE_RES_DBMS_NAME, "Quillbase"},
               {BASE_RES_DRIVER_NAME, "Tarnfield"},
               {BASE_RES_SCHEMA_TERM, "owner"},
               {20103, "qualifier name"},
               {BASE_RES_CATALOG_TERM, "database"},
               {BASE_RES_PROCEDURE_TERM, "procedure"},
               {BASE_RES_TABLE_TERM, "table"},
               {TEST_RES_MESSAGE, "Driver message %s1"}};
  rebuildTables();
}

int TestConnection::allocStatement(BaseStatement **statement) {
  record("allocStatement");
  *statement = nullptr;
  if (allocStatementError != 0) {
    addOdbcError(allocStatementError);
    return 1;
  }
  TestStatement *made = new TestStatement(this);
  if (made == nullptr) return 1;
  if (made->initialize() != 0) {
    delete made;
    return 1;
  }
  *statement = made;
  return 0;
}

int TestConnection::getDllName(char *buffer) {
  record("getDllName");
  strcpy(buffer, "oxtwl20.so");
  return 0;
}

int TestConnection::connectInit(VoValueParser *) { return scripted("connectInit"); }
int TestConnection::connectLogon() { return scripted("connectLogon"); }
int TestConnection::setToAllocatedState() { return scripted("setToAllocatedState"); }
int TestConnection::connectLogonDialogStart(void *, uint16_t, VoValueParser *) {
  return scripted("connectLogonDialogStart");
}

int TestConnection::getDriverResourceStr(uint16_t number, char *buffer) {
  auto r = resources.find(number);
  std::string text = r != resources.end() ? r->second : "";
  size_t n = std::min(text.size(), (size_t)BASE_HOOK_BUFFER - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}

int TestConnection::getAskedForInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType) {
  askedFor.push_back(infoType);
  if (askFails.count(infoType)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  auto a = asked.find(infoType);
  if (a == asked.end()) return BaseConnection::getAskedForInfo(infoType, value, valueType);
  *valueType = a->second.first;
  if (*valueType == BASE_INFO_STRING) {
    char *copy = ramAllocStr(a->second.second.c_str());
    if (copy == nullptr) return 1;
    *value = reinterpret_cast<intptr_t>(copy);
  } else {
    *value = std::stol(a->second.second);
  }
  return 0;
}

int TestConnection::isFunctionSupported(uint16_t functionId, int *supported) {
  functionQueries++;
  auto d = during.find("isFunctionSupported");
  if (d != during.end() && d->second) d->second();
  if ((int)functionId == failFunctionQuery) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  *supported = unsupportedFunctions.count(functionId) ? 0 : 1;
  return 0;
}

int TestConnection::driverStandardEntrance() { return entranceHook(); }
int TestConnection::driverStandardExit() { return exitHook(); }

void TestConnection::setInfo(uint16_t infoType, intptr_t value, BaseInfoValType kind,
                             bool secondTable) {
  std::vector<BaseInfoEntry> &t = secondTable ? second_ : first_;
  auto at = std::find_if(t.begin(), t.end(), [&](const BaseInfoEntry &e) { return e.infoType >= infoType; });
  if (at != t.end() && at->infoType == infoType)
    *at = {infoType, value, kind};
  else
    t.insert(at, {infoType, value, kind});
  rebuildTables();
}

void TestConnection::setInfoText(uint16_t infoType, const char *text, bool secondTable) {
  textStore_.push_back(text);
  setInfo(infoType, reinterpret_cast<intptr_t>(textStore_.back().c_str()), BASE_INFO_STRING,
          secondTable);
}

void TestConnection::rebuildTables() {
  secondTable_ = {(int16_t)second_.size(), nullptr, second_.data()};
  firstTable_ = {(int16_t)first_.size(), second_.empty() ? nullptr : &secondTable_, first_.data()};
  infoTable = &firstTable_;
}

}  // namespace odbc_test
