/*
 * Plays the driver's side of a connection for tests. Hooks take their answers from fields the test
 * fills beforehand, several note the call or its arguments, and some defer to BaseConnection where
 * nothing is scripted. Connect, transaction and XA hooks end in scripted(), whose non-zero result
 * is passed on as the failure. Driver information sits in two vectors sorted by type; setInfo is
 * the way to change them, because it rebuilds the table headers that point into them.
 */
#include "odbc/testsupport/testconn.h"

#include <string.h>

#include <algorithm>

#include "foundation/ramalloc.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecstr.h"
#include "odbc/testsupport/teststmt.h"

namespace odbc_test {

// The headers start empty and rebuildTables fills them at the end of the body, so the base has an
// installed information table, still without entries, before the first setInfo.
TestConnection::TestConnection(BaseEnv *env)
    : BaseConnection(env), firstTable_{0, nullptr, nullptr}, secondTable_{0, nullptr, nullptr} {
  resources = {{BASE_RES_DBMS_NAME, "Quillbase"},   {BASE_RES_DRIVER_NAME, "Tarnfield"},
               {BASE_RES_SCHEMA_TERM, "owner"},     {20103, "qualifier name"},
               {BASE_RES_CATALOG_TERM, "database"}, {BASE_RES_PROCEDURE_TERM, "procedure"},
               {BASE_RES_TABLE_TERM, "table"},      {TEST_RES_MESSAGE, "Driver message %s1"}};
  rebuildTables();
}

int TestConnection::allocStatement(BaseStatement **statement) {
  record("allocStatement");
  *statement = nullptr;
  // The refusal comes before anything is built, so madeStatement doesn't run and *statement stays
  // null, as on the other failing paths.
  if (allocStatementError != 0) {
    addOdbcError(allocStatementError);
    return 1;
  }
  TestStatement *made = new TestStatement(this);
  if (made == nullptr) return 1;
  // The caller gets no pointer on failure, so the object has to be deleted here.
  if (made->initialize() != 0) {
    delete made;
    return 1;
  }
  // The callback sees an initialised statement before the caller does, which lets a test script
  // hooks that fire on first use.
  if (madeStatement) madeStatement(made);
  *statement = made;
  return 0;
}

int TestConnection::getDllName(char *buffer) {
  record("getDllName");
  // Writes eleven bytes, terminator included; the caller's buffer must have room for them.
  strcpy(buffer, "oxtwl20.so");
  return 0;
}

// The parser that getDriverValueParser hands out is owned here, so callers must not delete it or
// use it after the connection is gone.
TestConnection::~TestConnection() { delete defaults_; }

int TestConnection::connectInit(VoValueParser *parser) {
  if (parser != nullptr) {
    // A missing attribute becomes an empty string, so Host=alpha without a Port is noted as
    // "alpha:". A null parser adds no entry, so initServers can be shorter than the number of
    // calls.
    auto text = [parser](const char *key) {
      VoSubString *v = parser->getAttributeValue(key);
      return v != nullptr ? std::string(v->data, v->length) : std::string();
    };
    initServers.push_back(text("Host") + ":" + text("Port"));
  }
  return scripted("connectInit");
}
int TestConnection::connectLogon() { return scripted("connectLogon"); }
int TestConnection::setToAllocatedState() { return scripted("setToAllocatedState"); }
int TestConnection::connectLogonDialogStart(void *, uint16_t, VoValueParser *) {
  // A scripted failure ends the hook before the connect is finished; otherwise, with
  // dialogConnects set, the result of doPostConnectActivity becomes the hook's own.
  if (int rc = scripted("connectLogonDialogStart")) return rc;
  return dialogConnects ? doPostConnectActivity() : 0;
}

int TestConnection::enlistInXa() { return scripted("enlistInXa"); }
int TestConnection::unEnlistInXa() { return scripted("unEnlistInXa"); }

int TestConnection::startTransaction() { return scripted("startTransaction"); }

int TestConnection::endTransaction(uint16_t type) {
  // Noted before the script runs, so a failing endTransaction is listed too.
  endedTransactions.push_back(type);
  return scripted("endTransaction");
}

int TestConnection::getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                                     int32_t *stringLength) {
  if (attribute != SQL_ATTR_CONNECTION_DEAD)
    return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
  // Copies four bytes without looking at bufferLength or setting stringLength; value must have
  // room for a uint32_t.
  memcpy(value, &connectionDead, sizeof connectionDead);
  return 0;
}

int TestConnection::modifyBrowse(const char *text, char **out) {
  *out = nullptr;
  // A null text is looked up under the empty key. An unknown name is no error: *out stays null and
  // the result is still 0. A known one yields a fresh copy that this class doesn't keep.
  auto v = browseValues.find(text ? text : "");
  if (v != browseValues.end()) *out = ramAllocStr(v->second.c_str());
  return 0;
}

int TestConnection::initDriverValueParser(void *, uint16_t, int *cancelled, VoValueParser *) {
  record("initDriverValueParser");
  // Cancelling is reported through the out parameter while the hook itself succeeds.
  if (cancelled != nullptr) *cancelled = cancelDialog ? 1 : 0;
  return 0;
}

int TestConnection::getDriverValueParser(VoValueParser **parser) {
  *parser = nullptr;
  if (serverDefaults.empty()) return 0;
  // The parser is cached with the text it came from, so repeated calls return the same pointer
  // until serverDefaults changes. The change deletes the old parser, and pointers from earlier
  // calls become invalid.
  if (defaults_ == nullptr || defaultsText_ != serverDefaults) {
    delete defaults_;
    defaultsText_ = serverDefaults;
    defaults_ = baseParseConnectString(defaultsText_.c_str(), (uint32_t)defaultsText_.size());
    // defaults_ is now null, so the next call parses again even though defaultsText_ already
    // matches.
    if (defaults_ == nullptr) return 1;
  }
  *parser = defaults_;
  return 0;
}

// Host (required) and Port (optional, default "1").
static const char kFailoverLong[] = "Host\0*Port\0";
// The three lists pair up by position: Host with HST, *Port with PRT and the default 1. An entry
// added to one must be added to the others at the same place.
static const char kFailoverShort[] = "HST\0PRT\0";
static const char kFailoverDefaults[] =
    "\0"
    "1\0";

const char *TestConnection::getFailoverAttributes() {
  // Takes precedence over failoverTables, but only for this list; the short names and defaults
  // still follow failoverTables.
  if (noFailoverTable) return nullptr;
  return failoverTables ? kFailoverLong : BaseConnection::getFailoverAttributes();
}
const char *TestConnection::getFailoverShortAttributes() {
  return failoverTables ? kFailoverShort : BaseConnection::getFailoverShortAttributes();
}
const char *TestConnection::getFailoverDefaultValues() {
  return failoverTables ? kFailoverDefaults : BaseConnection::getFailoverDefaultValues();
}

// An answer has two halves: the reply in asked, which getAskedForInfo reads, and a BASE_INFO_ASK
// entry in the first table whose own value 0 is only a filler. Integers are kept as decimal text
// so one map serves both kinds: 42 is stored as "42" and turned back by std::stol.
void TestConnection::answer(uint16_t infoType, intptr_t value) {
  asked[infoType] = {BASE_INFO_INT32, std::to_string(value)};
  setInfo(infoType, 0, BASE_INFO_ASK);
}

void TestConnection::answerText(uint16_t infoType, const char *text) {
  asked[infoType] = {BASE_INFO_STRING, text};
  setInfo(infoType, 0, BASE_INFO_ASK);
}

int TestConnection::getDriverResourceStr(uint16_t number, char *buffer) {
  auto r = resources.find(number);
  std::string text = r != resources.end() ? r->second : "";
  // Longer texts are cut so that the terminator still fits in BASE_HOOK_BUFFER bytes, the size the
  // caller's buffer must have. Unknown numbers give an empty text and still succeed.
  size_t n = std::min(text.size(), (size_t)BASE_HOOK_BUFFER - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 0;
}

int TestConnection::getAskedForInfo(uint16_t infoType, intptr_t *value,
                                    BaseInfoValType *valueType) {
  // The order matters: the request is noted first, askFails then wins over a scripted answer, and
  // types without an answer go to the base.
  askedFor.push_back(infoType);
  if (askFails.count(infoType)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  auto a = asked.find(infoType);
  if (a == asked.end()) return BaseConnection::getAskedForInfo(infoType, value, valueType);
  *valueType = a->second.first;
  if (*valueType == BASE_INFO_STRING) {
    // The text travels as a pointer inside the integer *value, so the caller has to check
    // valueType before using it. Each call makes a new copy, leaving the one in asked untouched.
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
  // This hook doesn't pass through scripted(), so it runs its `during` callback itself. The
  // counter is already raised by then, and an empty callback is skipped because calling one would
  // throw.
  auto d = during.find("isFunctionSupported");
  if (d != during.end() && d->second) d->second();
  // Compared as int so that the default -1 matches no id; a uint16_t is never negative.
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
  // Finds the first entry not below infoType, which keeps the vector sorted and free of
  // duplicates. With types 2, 6 and 9 present, setting 6 overwrites its entry, while setting 7
  // inserts before 9.
  auto at = std::find_if(t.begin(), t.end(),
                         [&](const BaseInfoEntry &e) { return e.infoType >= infoType; });
  if (at != t.end() && at->infoType == infoType)
    *at = {infoType, value, kind};
  else
    t.insert(at, {infoType, value, kind});
  // An insert can move the vector's storage and changes its size, so the headers' raw pointers and
  // counts must be renewed.
  rebuildTables();
}

void TestConnection::setInfoText(uint16_t infoType, const char *text, bool secondTable) {
  // The table entry holds a raw pointer to this text. A deque doesn't move its elements on
  // push_back, so earlier pointers stay valid; a vector could move them. Replaced texts are kept
  // until the connection goes.
  textStore_.push_back(text);
  setInfo(infoType, reinterpret_cast<intptr_t>(textStore_.back().c_str()), BASE_INFO_STRING,
          secondTable);
}

void TestConnection::rebuildTables() {
  secondTable_ = {(int16_t)second_.size(), nullptr, second_.data()};
  // The second table is chained in only when it has entries. Counts are stored as int16_t, so a
  // table must stay within 32767 entries.
  firstTable_ = {(int16_t)first_.size(), second_.empty() ? nullptr : &secondTable_, first_.data()};
  installInfoTable(&firstTable_);
}

int TestConnection::expandNativeEscape(VoString &out, const VoSubString &content, int32_t kind,
                                       int32_t function) {
  if (nativeEscapeFails) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // Kind 2, function 7 and content abc give "<2:7:abc>". The content is taken by its length, not
  // up to a terminator.
  std::string native = "<" + std::to_string(kind) + ":" + std::to_string(function) + ":" +
                       std::string(content.data, content.length) + ">";
  return out.concat(native.data(), (uint32_t)native.size());
}

// Execute support.
int TestConnection::setConnectOption(int32_t attribute, intptr_t value, int32_t length) {
  // Noted before the base sees it, so a switch the base refuses is listed as well.
  if (attribute == SQL_ATTR_AUTOCOMMIT) autocommitSwitches.push_back(value);
  return BaseConnection::setConnectOption(attribute, value, length);
}

}  // namespace odbc_test
