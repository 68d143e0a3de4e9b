// Keyword options, connection attributes and information answers of the
// driver's connection.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "client/clprov.h"
#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "foundation/catstr.h"
#include "foundation/cnvcache.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseattr.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/baseerror.h"

namespace {

enum { CONVERTER_CACHE = 31, KILOBYTE = 1024, INTEGER_LENGTH = 4 };

// The marker count expandEscapes reports: any but 0 has the framework scan.
enum : uint32_t { SCAN_EVERY_MARKER = 1 };

// Driver-specific connection attributes.
enum : int32_t {
  ATTR_ACCEPTED = 1041,
  ATTR_REFUSED_FIRST = 1047,
  ATTR_REFUSED_LAST = 1049,
  ATTR_SERVER_VERSION = 1050
};

// How an information answer is formed from its provide.
enum AnswerForm : uint8_t { FORM_INT16, FORM_YES_NO, FORM_TEXT, FORM_INT32, FORM_LIMIT32 };

struct Answer {
  uint16_t infoType;
  AnswerForm form;
  int32_t provideId;
  int32_t fromVersion;  // older servers: the special answer below
};

const Answer kAnswers[] = {
    {1, FORM_INT16, 11102, 0}, {15, FORM_INT16, 11153, 0}, {22, FORM_INT16, 11104, 0},
    {23, FORM_INT16, 11126, 0}, {24, FORM_INT16, 11127, 0}, {28, FORM_INT16, 11132, 0},
    {30, FORM_INT16, 11144, 0}, {32, FORM_INT16, 11146, 0}, {33, FORM_INT16, 11147, 0},
    {34, FORM_INT16, 11148, 0}, {35, FORM_INT16, 11149, 0}, {46, FORM_INT16, 11166, 0},
    {74, FORM_INT16, 11125, 0}, {75, FORM_INT16, 11151, 0}, {85, FORM_INT16, 11238, 0},
    {88, FORM_INT16, 11226, 0}, {93, FORM_INT16, 11241, 0}, {97, FORM_INT16, 11230, 0},
    {98, FORM_INT16, 11231, 0}, {99, FORM_INT16, 11232, 0}, {100, FORM_INT16, 11233, 0},
    {101, FORM_INT16, 11234, 0}, {106, FORM_INT16, 11237, 0}, {114, FORM_INT16, 11205, 0},
    {10005, FORM_INT16, 11235, 0},
    {11, FORM_YES_NO, 11243, 0}, {19, FORM_YES_NO, 11101, 0}, {20, FORM_YES_NO, 11100, 0},
    {21, FORM_YES_NO, 11157, 0}, {25, FORM_YES_NO, 11014, 0}, {27, FORM_YES_NO, 11131, 0},
    {36, FORM_YES_NO, 11150, 0}, {38, FORM_YES_NO, 11155, 0}, {73, FORM_YES_NO, 11154, 0},
    {87, FORM_YES_NO, 11207, 0}, {90, FORM_YES_NO, 11240, 0}, {113, FORM_YES_NO, 11229, 0},
    {37, FORM_YES_NO, 11280, TWL_VERSION_5_4}, {103, FORM_YES_NO, 11276, TWL_VERSION_5_4},
    {14, FORM_TEXT, 11161, 0}, {16, FORM_TEXT, 11128, 0}, {17, FORM_TEXT, 11129, 0},
    {18, FORM_TEXT, 11130, 0}, {29, FORM_TEXT, 11133, 0}, {39, FORM_TEXT, 11156, 0},
    {40, FORM_TEXT, 11158, 0}, {41, FORM_TEXT, 11159, 0}, {42, FORM_TEXT, 11160, 0},
    {45, FORM_TEXT, 11164, 0}, {47, FORM_TEXT, 11169, 0}, {89, FORM_TEXT, 11228, 0},
    {94, FORM_TEXT, 11245, 0}, {10004, FORM_TEXT, 11252, 0},
    {26, FORM_INT32, 11167, 0}, {48, FORM_INT32, 11113, 0}, {49, FORM_INT32, 11152, 0},
    {50, FORM_INT32, 11162, 0}, {51, FORM_INT32, 11163, 0}, {52, FORM_INT32, 11165, 0},
    {53, FORM_INT32, 11105, 0}, {54, FORM_INT32, 11106, 0}, {55, FORM_INT32, 11107, 0},
    {56, FORM_INT32, 11108, 0}, {57, FORM_INT32, 11109, 0}, {58, FORM_INT32, 11110, 0},
    {59, FORM_INT32, 11111, 0}, {60, FORM_INT32, 11112, 0}, {61, FORM_INT32, 11114, 0},
    {62, FORM_INT32, 11116, 0}, {63, FORM_INT32, 11117, 0}, {64, FORM_INT32, 11118, 0},
    {65, FORM_INT32, 11119, 0}, {66, FORM_INT32, 11120, 0}, {67, FORM_INT32, 11121, 0},
    {68, FORM_INT32, 11122, 0}, {69, FORM_INT32, 11123, 0}, {70, FORM_INT32, 11124, 0},
    {71, FORM_INT32, 11115, 0}, {72, FORM_INT32, 11168, 0}, {91, FORM_INT32, 11244, 0},
    {92, FORM_INT32, 11206, 0}, {95, FORM_INT32, 11246, 0}, {96, FORM_INT32, 11249, 0},
    {109, FORM_INT32, 11247, 0}, {110, FORM_INT32, 11248, 0}, {115, FORM_INT32, 11239, 0},
    {117, FORM_INT32, 11200, 0}, {118, FORM_INT32, 11257, 0}, {119, FORM_INT32, 11253, 0},
    {120, FORM_INT32, 11203, 0}, {121, FORM_INT32, 11204, 0}, {127, FORM_INT32, 11208, 0},
    {128, FORM_INT32, 11209, 0}, {129, FORM_INT32, 11210, 0}, {130, FORM_INT32, 11211, 0},
    {131, FORM_INT32, 11212, 0}, {132, FORM_INT32, 11213, 0}, {133, FORM_INT32, 11214, 0},
    {134, FORM_INT32, 11215, 0}, {136, FORM_INT32, 11217, 0}, {137, FORM_INT32, 11218, 0},
    {138, FORM_INT32, 11219, 0}, {139, FORM_INT32, 11220, 0}, {140, FORM_INT32, 11221, 0},
    {141, FORM_INT32, 11222, 0}, {142, FORM_INT32, 11223, 0}, {143, FORM_INT32, 11224, 0},
    {148, FORM_INT32, 11255, 0}, {149, FORM_INT32, 11227, 0}, {155, FORM_INT32, 11258, 0},
    {156, FORM_INT32, 11259, 0}, {157, FORM_INT32, 11260, 0}, {158, FORM_INT32, 11261, 0},
    {159, FORM_INT32, 11262, 0}, {160, FORM_INT32, 11263, 0}, {161, FORM_INT32, 11264, 0},
    {162, FORM_INT32, 11265, 0}, {163, FORM_INT32, 11266, 0}, {164, FORM_INT32, 11267, 0},
    {165, FORM_INT32, 11268, 0}, {169, FORM_INT32, 11251, 0}, {170, FORM_INT32, 11254, 0},
    {172, FORM_INT32, 11256, 0},
    {102, FORM_LIMIT32, 11236, 0}, {104, FORM_LIMIT32, 11275, TWL_VERSION_5_4},
    {108, FORM_LIMIT32, 11279, TWL_VERSION_5_4}, {112, FORM_LIMIT32, 11278, TWL_VERSION_5_4}};

// Answers computed by the driver rather than copied.
enum : uint16_t {
  INFO_FETCH_DIRECTION = 8,
  INFO_SCROLL_OPTIONS = 44,
  INFO_GETDATA_EXTENSIONS = 81,
  INFO_ALTER_TABLE = 86,
  INFO_KEYSET_ATTRIBUTES1 = 150,
  INFO_KEYSET_ATTRIBUTES2 = 151,
  INFO_STATIC_ATTRIBUTES1 = 167,
  INFO_STATIC_ATTRIBUTES2 = 168,
  INFO_DESCRIBE_PARAMETER = 10002
};
const uint16_t kComputed[] = {INFO_FETCH_DIRECTION,    INFO_SCROLL_OPTIONS,     INFO_GETDATA_EXTENSIONS,
                              INFO_ALTER_TABLE,        INFO_KEYSET_ATTRIBUTES1, INFO_KEYSET_ATTRIBUTES2,
                              INFO_STATIC_ATTRIBUTES1, INFO_STATIC_ATTRIBUTES2, INFO_DESCRIBE_PARAMETER};

enum : int32_t {
  FETCH_NEXT_ONLY = 1,
  FETCH_ALL_DIRECTIONS = 63,
  SCROLL_FORWARD_STATIC = 0x11,
  SCROLL_WITH_KEYSET = 0x13,
  GETDATA_MASK = 0xB,
  ODBC2_ALTER_TABLE_MASK = 3,
  CURSOR_ATTRIBUTES1 = 0xE007,
  CURSOR_ATTRIBUTES2 = 0x5089
};

// The rows answered from the table itself.
const BaseInfoEntry kFixedRows[] = {{7, (intptr_t) "5.50", BASE_INFO_STRING},
                                    {31, 18, BASE_INFO_INT16},
                                    {78, 0, BASE_INFO_INT32},
                                    {146, 0xE001, BASE_INFO_INT32},
                                    {147, 0x4881, BASE_INFO_INT32}};

// Catalog functions by the bit of the server's request mask.
struct CatalogFunction {
  uint16_t functionId;
  int32_t bit;
};
const CatalogFunction kCatalogFunctions[] = {
    {SQL_API_SQLCOLUMNPRIVILEGES, 1}, {SQL_API_SQLCOLUMNS, 2},     {SQL_API_SQLFOREIGNKEYS, 4},
    {SQL_API_SQLPRIMARYKEYS, 8},      {SQL_API_SQLPROCEDURECOLUMNS, 16}, {SQL_API_SQLPROCEDURES, 32},
    {SQL_API_SQLSPECIALCOLUMNS, 64},  {SQL_API_SQLSTATISTICS, 128}, {SQL_API_SQLTABLEPRIVILEGES, 256},
    {SQL_API_SQLTABLES, 512}};
// The ODBC 1 option functions and SQLBrowseConnect.
const uint16_t kNeverSupported[] = {42, 46, 50, 51, SQL_API_SQLBROWSECONNECT};

const Answer *findAnswer(uint16_t infoType) {
  for (const Answer &a : kAnswers)
    if (a.infoType == infoType) return &a;
  return nullptr;
}

}  // namespace

const BaseInfoType *twlInfoTable() {
  static const std::vector<BaseInfoEntry> rows = [] {
    std::vector<BaseInfoEntry> r(std::begin(kFixedRows), std::end(kFixedRows));
    for (const Answer &a : kAnswers) r.push_back({a.infoType, 0, BASE_INFO_ASK});
    for (uint16_t t : kComputed) r.push_back({t, 0, BASE_INFO_ASK});
    std::sort(r.begin(), r.end(),
              [](const BaseInfoEntry &a, const BaseInfoEntry &b) { return a.infoType < b.infoType; });
    return r;
  }();
  static const BaseInfoType table{(int16_t)rows.size(), nullptr, rows.data()};
  return &table;
}

// ---------------------------------------------------------------- keywords

int TarnfieldConnection::connectInit(VoValueParser *parser) {
  if (converter == nullptr) {
    converter = new CharacterConverter();
    if (converter == nullptr) return 1;
    if (converter->initialize(CONVERTER_CACHE) != 0) {
      delete converter;
      converter = nullptr;
      return 1;
    }
  }
  if (pendingUserId != nullptr) {
    ramFree(userName);
    userName = pendingUserId;
    pendingUserId = nullptr;
  }
  if (pendingPassword != nullptr) {
    ramFree(password);
    password = pendingPassword;
    pendingPassword = nullptr;
  }
  char *description = nullptr;
  if (readValue(parser, "DESC", "Description", "0", &description) != 0) return 1;
  ramFree(description);
  if (readValue(parser, "DB", "Database", nullptr, &databaseName) != 0 ||
      readValue(parser, "DBUID", "DBLogonID", nullptr, &dbUserId) != 0 ||
      readValue(parser, "DBPWD", "DBPassword", nullptr, &dbPassword) != 0)
    return 1;
  // Numbers and switches: a value that does not convert takes the default.
  struct Option {
    const char *shortKey, *longKey, *defaultValue;
    int32_t *target;
    bool isSwitch;
    int32_t scale;
  } const options[] = {
      {"FCT", "FixCharTrim", "0", &fixCharTrim, true, 1},
      {"SSCLCBL", "TwlStaticCursorLongColBuffLen", "4", &staticCursorLongColBuffLen, false, KILOBYTE},
      {"FNO", "FetchNextOnly", "0", &fetchNextOnly, true, 1},
      {"BFFU", "BlockFetchForUpdate", "1", &blockFetchForUpdate, true, 1},
      {"GOP", "GetOutputParams", "7", &getOutputParams, false, 1},
      {"TWAS", "TransliterationWorkaroundServer", "0", &twas, false, 1},
      {"LPBS", "LimitParameterBindSize", "0", &lpbs, false, 1},
      {"WABPD54", "WABadParamDescribe54", "0", &wabpd54, true, 1},
      {"LCCS", "LimitCursorColumnsize", "0", &lccs, false, 1},
      {"MAWCP", "MSAccessWorkaroundCreateParams", "0", &mawcp, true, 1}};
  for (const Option &o : options) {
    char *text = nullptr;
    if (getConnectionValue(parser, o.shortKey, o.longKey, o.defaultValue, &text, nullptr, 0) != 0)
      return 1;
    const char *use = text != nullptr ? text : o.defaultValue;
    int32_t value = 0;
    if (o.isSwitch) {
      value = use[0] == '1';
    } else {
      char *end = nullptr;
      long n = strtol(use, &end, 10);
      if (end == use || *end != '\0') n = strtol(o.defaultValue, nullptr, 10);
      value = (int32_t)n;
    }
    *o.target = value * o.scale;
    ramFree(text);
  }
  return 0;
}

// ---------------------------------------------------------------- provides and attributes

int32_t TarnfieldConnection::provideInteger(int32_t id) const {
  for (int32_t i = 0; i < provideCount; i++)
    if (provides[i].id == id && provides[i].type == TSP_PROVIDE_INTEGER && provides[i].value != nullptr)
      return *(const int32_t *)provides[i].value;
  return 0;
}

int TarnfieldConnection::getProvideInfo(int32_t id, TSPProvide **record) {
  *record = nullptr;
  for (int32_t i = 0; i < provideCount; i++)
    if (provides[i].id == id) {
      *record = &provides[i];
      break;
    }
  if (*record == nullptr || id != kRSRVC_PID_CURRENT_CATALOG) return 0;
  memset((*record)->value, 0, (size_t)(*record)->length + 1);
  return verbResult(TqProvide(session, TWL_LEVEL_SESSION, CL_PROVIDE_GET, 1, *record, 0), session,
                    TWL_LEVEL_SESSION);
}

SQLRETURN TarnfieldConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                                 SQLINTEGER stringLength) {
  if (attribute != SQL_ATTR_PACKET_SIZE || connected)
    return BaseConnection::SQLSetConnectAttr(attribute, value, stringLength);
  if (standardEntrance(SQL_API_SQLSETCONNECTATTR, 0) != 0) return standardExit(SQL_ERROR, 0);
  addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
  return standardExit(SQL_ERROR, 0);
}

int TarnfieldConnection::setConnectOption(int32_t attribute, intptr_t value, int32_t length) {
  int32_t id = 0;
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: id = kRSRVC_PID_AUTOCOMMIT; break;
    case SQL_ATTR_TXN_ISOLATION: id = kRSRVC_PID_TXN_ISOLATION; break;
    case SQL_ATTR_CURRENT_CATALOG: id = kRSRVC_PID_CURRENT_CATALOG; break;
    case SQL_ATTR_PACKET_SIZE:
      addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
      return 1;
    case ATTR_ACCEPTED: return 0;
    default:
      if (attribute >= ATTR_REFUSED_FIRST && attribute <= ATTR_REFUSED_LAST) {
        addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
        return 1;
      }
      return BaseConnection::setConnectOption(attribute, value, length);
  }
  TSPProvide *record = nullptr;
  if (getProvideInfo(id, &record) != 0) return 1;
  if (record == nullptr) return BaseConnection::setConnectOption(attribute, value, length);
  void *newValue = nullptr;
  if (record->type == TSP_PROVIDE_STRING) {
    const char *text = (const char *)value;
    size_t n = text == nullptr ? 0 : length == SQL_NTS || length < 0 ? strlen(text) : (size_t)length;
    if (n > (size_t)record->length) n = (size_t)record->length;
    char *copy = (char *)ramAllocZ((size_t)record->length + 1);
    if (copy == nullptr) return 1;
    if (n != 0) memcpy(copy, text, n);
    newValue = copy;
  } else {
    int32_t *number = (int32_t *)ramAlloc(INTEGER_LENGTH);
    if (number == nullptr) return 1;
    *number = attribute == SQL_ATTR_AUTOCOMMIT ? (value != 0 ? 1 : 0) : (int32_t)value;
    newValue = number;
  }
  void *oldValue = record->value;
  record->value = newValue;
  if (verbResult(TqProvide(session, TWL_LEVEL_SESSION, CL_PROVIDE_SET, 1, record, 0), session,
                 TWL_LEVEL_SESSION) != 0) {
    record->value = oldValue;
    ramFree(newValue);
    return 1;
  }
  ramFree(oldValue);
  if (attribute == SQL_ATTR_AUTOCOMMIT) autocommit = value != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
  return 0;
}

int TarnfieldConnection::getConnectOption(int32_t attribute, void *value, int32_t bufferLength,
                                          int32_t *stringLength) {
  auto put = [value](int32_t v) {
    memcpy(value, &v, sizeof v);
    return 0;
  };
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_CURRENT_CATALOG:
    case ATTR_SERVER_VERSION:
    case BASE_ATTR_CONNECTION_DEAD:
      if (!loggedOn || provides == nullptr) return 1;
      break;
    case SQL_ATTR_PACKET_SIZE:
      addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
      return 1;
    default: return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
  }
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: return put(provideInteger(kRSRVC_PID_AUTOCOMMIT) != 0 ? 1 : 0);
    case SQL_ATTR_TXN_ISOLATION: return put(provideInteger(kRSRVC_PID_TXN_ISOLATION));
    case SQL_ATTR_CURRENT_CATALOG: {
      if (!catalogsSupported) {
        addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
        return 1;
      }
      TSPProvide *record = nullptr;
      if (getProvideInfo(kRSRVC_PID_CURRENT_CATALOG, &record) != 0 || record == nullptr) return 1;
      const char *text = (const char *)record->value;
      int32_t n = (int32_t)strlen(text);
      if (stringLength != nullptr) *stringLength = n;
      if (bufferLength > 0) {
        int32_t k = n < bufferLength - 1 ? n : bufferLength - 1;
        memcpy(value, text, (size_t)k);
        ((char *)value)[k] = '\0';
        if (k < n) addOdbcWarning(BASE_ERR_TRUNCATED);
      }
      return 0;
    }
    case ATTR_SERVER_VERSION: {
      int32_t version = 0;
      TSPProvide p{kTSP_PID_SERVERVERSION, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &version};
      return connectionProvide(CL_PROVIDE_GET, &p) != 0 ? 1 : put(version);
    }
    default: {
      int32_t dead = 0;
      TSPProvide p{kTSP_PID_CONNECTIONDEAD, INTEGER_LENGTH, TSP_PROVIDE_INTEGER, &dead};
      return connectionProvide(CL_PROVIDE_GET, &p) != 0 ? 1 : put(dead == 1 ? SQL_CD_TRUE : SQL_CD_FALSE);
    }
  }
}

// ---------------------------------------------------------------- information

int TarnfieldConnection::getAskedForInfo(uint16_t infoType, intptr_t *value, BaseInfoValType *valueType) {
  if (!loggedOn || provides == nullptr) return 1;
  auto text = [valueType, value](const char *t) {
    char *copy = ramAllocStr(t);
    if (copy == nullptr) return 1;
    *valueType = BASE_INFO_STRING;
    *value = (intptr_t)copy;
    return 0;
  };
  auto int32 = [valueType, value](int32_t v) {
    *valueType = BASE_INFO_INT32;
    *value = v;
    return 0;
  };
  switch (infoType) {
    case INFO_FETCH_DIRECTION: return int32(fetchNextOnly ? FETCH_NEXT_ONLY : FETCH_ALL_DIRECTIONS);
    case INFO_SCROLL_OPTIONS: return int32(keysetsSupported ? SCROLL_WITH_KEYSET : SCROLL_FORWARD_STATIC);
    case INFO_GETDATA_EXTENSIONS: return int32(provideInteger(kRSRVC_PID_GETDATA_EXTENSIONS) & GETDATA_MASK);
    case INFO_ALTER_TABLE: {
      int32_t v = provideInteger(kRSRVC_PID_ALTER_TABLE);
      return int32(odbc2Behaviour() ? v & ODBC2_ALTER_TABLE_MASK : v);
    }
    case INFO_KEYSET_ATTRIBUTES1: return int32(keysetsSupported ? CURSOR_ATTRIBUTES1 : 0);
    case INFO_KEYSET_ATTRIBUTES2: return int32(keysetsSupported ? CURSOR_ATTRIBUTES2 : 0);
    case INFO_STATIC_ATTRIBUTES1: return int32(CURSOR_ATTRIBUTES1);
    case INFO_STATIC_ATTRIBUTES2: return int32(CURSOR_ATTRIBUTES2);
    case INFO_DESCRIBE_PARAMETER: return text(describeParamSupported ? "Y" : "N");
    default: break;
  }
  const Answer *a = findAnswer(infoType);
  if (a == nullptr) return 1;
  if (serverVersion < a->fromVersion) {
    if (a->form == FORM_YES_NO) return text(a->infoType == SQL_MULTIPLE_ACTIVE_TXN ? "Y" : "N");
    *valueType = BASE_INFO_LIMIT32;
    *value = 0;
    return 0;
  }
  TSPProvide *record = nullptr;
  if (getProvideInfo(a->provideId, &record) != 0) return 1;
  if (record == nullptr) return 1;
  switch (a->form) {
    case FORM_INT16:
      *valueType = BASE_INFO_INT16;
      *value = (int16_t) * (const int32_t *)record->value;
      return 0;
    case FORM_YES_NO: return text(*(const int32_t *)record->value == 1 ? "Y" : "N");
    case FORM_TEXT: return text((const char *)record->value);
    case FORM_INT32: return int32(*(const int32_t *)record->value);
    case FORM_LIMIT32:
      *valueType = BASE_INFO_LIMIT32;
      *value = *(const int32_t *)record->value;
      return 0;
  }
  return 1;
}

int TarnfieldConnection::isFunctionSupported(uint16_t functionId, int *supported) {
  *supported = 1;
  for (uint16_t never : kNeverSupported)
    if (functionId == never) *supported = 0;
  if (functionId == SQL_API_SQLDESCRIBEPARAM) *supported = describeParamSupported != 0;
  int32_t mask = provideInteger(kRSRVC_PID_RSN_ODBC3);
  for (const CatalogFunction &f : kCatalogFunctions)
    if (f.functionId == functionId) *supported = (mask & f.bit) != 0;
  return 0;
}

// The server reads escapes itself: the text goes to it as the application
// wrote it. One marker is reported so that the framework's analysis of the
// text always runs and counts the markers, the "?" of {?=call ...} among
// them.
int TarnfieldConnection::expandEscapes(BaseInString *, uint32_t, uint32_t *markers,
                                       int *returnValueRemoved, int32_t, int *procedureKind) {
  if (markers != nullptr) *markers = SCAN_EVERY_MARKER;
  if (returnValueRemoved != nullptr) *returnValueRemoved = 0;
  if (procedureKind != nullptr) *procedureKind = 0;
  return 0;
}

int TarnfieldConnection::getDriverResourceStr(uint16_t number, char *buffer) {
  if (number < TWL_TYPE_STRINGS_BASE) {
    winGetString(buffer, number);
    return 0;
  }
  uint16_t n = (uint16_t)(number - TWL_TYPE_STRINGS_BASE);
  snprintf(buffer, BASE_HOOK_BUFFER, "%s", n < typeStringCount ? typeStrings[n] : "");
  return 0;
}
