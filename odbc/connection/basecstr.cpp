/*
 * Turns a connection string into the settings of a BaseConnection. baseParseConnectString splits
 * the text, and getConnectionValue resolves one keyword at a time through the string, "odbc.ini",
 * the driver's defaults and a built-in default, handing back an owned copy.
 * processConnectionString runs that lookup for each framework keyword and stores the converted
 * results in the connection. The "odbc.ini" step depends on dataSourceName, so
 * validateDataSourceName has to settle the name before keywords are read.
 * BaseReportUnusedConnectionAttrs belongs after the lookups, because it warns about attributes
 * that nobody has asked for by then.
 */
#include "odbc/connection/basecstr.h"

#include <string.h>
#include <strings.h>

#include "foundation/cnvcache.h"
#include "foundation/numconv.h"
#include "foundation/ramalloc.h"
#include "foundation/ucnvapcp.h"
#include "foundation/voini.h"
#include "foundation/vovalueparser.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseenv.h"

namespace {

const char kOdbcIni[] = "odbc.ini";
const char kDataSources[] = "ODBC Data Sources";
const char kDefaultDsn[] = "Default";

enum {
  INI_VALUE_SIZE = 2048,        // a keyword's value: at most 2047 characters
  INI_DRIVER_SIZE = 1024,       // a data source's driver key
  INI_DATA_SOURCE_SIZE = 1025,  // a data source's entry in [ODBC Data Sources]
  CONVERTER_CAPACITY = 31,
  KB = 1024,
  DEFAULT_MAX_ROWSET = 10000,
  MIN_LONG_COL_BUFF = 80
};

// The thread-capability words, by mode.
const char *const kThreadModes[] = {"ThreadSafe", "ThreadPerConnection", "ThreadPerDriver"};

char *copyCounted(const char *bytes, uint32_t n) { return ramAllocStr(bytes ? bytes : "", n); }

// A single quote character is too short to count as quoted, and the last character must repeat the
// first: 'abc' qualifies, 'abc" does not.
bool quotedValue(const VoSubString *v) {
  if (v->length < 2) return false;
  char q = v->data[0];
  return (q == '\'' || q == '"') && v->data[v->length - 1] == q;
}

// Moves a found value into a fresh owned copy; 1 when memory ran out.
int takeValue(const VoSubString *v, char **out) {
  if (!quotedValue(v)) {
    *out = copyCounted(v->data, v->length);
    return *out == nullptr ? 1 : 0;
  }
  // The unquoted text lives in a local VoString that ends with this function, so it is copied once
  // more into memory the caller can own.
  VoString plain;
  if (v->copyQuotedStr(plain) != 0) return 1;
  *out = copyCounted(plain.data, plain.length);
  return *out == nullptr ? 1 : 0;
}

}  // namespace

void baseReadOdbcIni(const char *section, const char *key, const char *defaultValue, char *buffer,
                     int32_t size) {
  // The lookup posts its diagnostics to this local list. It has to be given up again before the
  // function returns, or the keeper would go on pointing at a dead stack object.
  VoErrorList quiet(nullptr, 1);
  VoErrorKeeper::setErrorList(&quiet);
  buffer[0] = '\0';
  voGetProfileString(section, key, defaultValue, buffer, size, kOdbcIni);
  VoErrorKeeper::giveUpErrorList();
  buffer[size - 1] = '\0';
}

VoValueParser *baseParseConnectString(const char *text, uint32_t length) {
  VoValueParser *parser = new VoValueParser(VoSubString(text ? text : "", length), ';', nullptr, 0);
  if (parser == nullptr) return nullptr;
  // With quoting switched off in the parser, quotes around a value are left to takeValue, which
  // strips them when the value is copied out.
  parser->setQuotingChars(0, 0, 0);
  if (parser->setValidChars("_.()") != 0 || parser->initialize() != 0) {
    delete parser;
    return nullptr;
  }
  return parser;
}

void *BaseReportUnusedConnectionAttrs(VoValueParser *parser) {
  // The loop ends on a null key, so it relies on the parser handing out each unused attribute
  // once.
  while (VoSubString *key = parser->getUnusedAttribute())
    addOdbcWarning(BASE_ERR_OPTION_CHANGED, BASE_MSG_UNUSED_ATTRIBUTE) << *key;
  return nullptr;
}

// ---------------------------------------------------------------- lookup

int BaseConnection::getConnectionValue(VoValueParser *parser, const char *shortName,
                                       const char *longName, const char *defaultValue, char **out,
                                       uint16_t *whereFound, int) {
  *out = nullptr;
  // A null *out together with a return of 0 means "not set anywhere". A return of 1 is kept for
  // real failures, such as running out of memory.
  if (whereFound != nullptr) *whereFound = BASE_FOUND_NOTHING;
  bool hasDriver = false;
  if (parser != nullptr) {
    // A DRIVER attribute marks a connection without a data source, so "odbc.ini" is skipped
    // further down. The driver's defaults still apply.
    hasDriver = parser->isAttributeValue("DRIVER") != 0;
    VoSubString *v = nullptr;
    if (shortName != nullptr) {
      if (parser->getAttributeValue(longName, shortName, v) != 0) return 1;
    } else {
      v = parser->getAttributeValue(longName);
    }
    // An attribute found in the string ends the search whatever its value is; later sources cannot
    // override it.
    if (v != nullptr) {
      if (takeValue(v, out) != 0) return 1;
      if (whereFound != nullptr) *whereFound = BASE_FOUND_STRING;
      return 0;
    }
  }
  if (parser == nullptr || !hasDriver) {
    char value[INI_VALUE_SIZE];
    baseReadOdbcIni(dataSourceName ? dataSourceName : kDefaultDsn, longName, "", value,
                    sizeof value);
    // An empty result counts as missing. A key that is present in "odbc.ini" but has no value
    // therefore falls through to the driver's defaults.
    if (value[0] != '\0') {
      *out = ramAllocStr(value);
      if (*out == nullptr) return 1;
      if (whereFound != nullptr) *whereFound = BASE_FOUND_INI;
      return 0;
    }
  }
  VoValueParser *defaults = nullptr;
  if (getDriverValueParser(&defaults) != 0) return 1;
  if (defaults != nullptr) {
    // The driver's defaults may use either name; the short one is tried first. The "odbc.ini" step
    // above knows only the long name.
    VoSubString *v = shortName != nullptr ? defaults->getAttributeValue(shortName) : nullptr;
    if (v == nullptr) v = defaults->getAttributeValue(longName);
    if (v != nullptr) {
      if (takeValue(v, out) != 0) return 1;
      if (whereFound != nullptr) *whereFound = BASE_FOUND_DRIVER;
      return 0;
    }
  }
  // Without a built-in default *out stays null and the source stays BASE_FOUND_NOTHING, still with
  // a return of 0.
  if (defaultValue != nullptr) {
    *out = ramAllocStr(defaultValue);
    if (*out == nullptr) return 1;
    if (whereFound != nullptr) *whereFound = BASE_FOUND_DEFAULT;
  }
  return 0;
}

// Finds the names of a keyword by its number in the browse table and passes them to the lookup by
// name. The first matching row decides; an unknown number or a missing table gives a null value
// and no error.
int BaseConnection::getConnectionValue(VoValueParser *parser, uint16_t keyNumber,
                                       const char *defaultValue, char **out, uint16_t *whereFound,
                                       int scrambled) {
  *out = nullptr;
  for (int16_t i = 0; browseTable != nullptr && i < browseRowCount; i++) {
    const BaseBrowseAttribute &row = browseTable[i];
    if (row.keyNumber != keyNumber) continue;
    // An empty short name becomes null, because the lookup by name chooses between its one-name
    // and two-name search by that null.
    const char *shortName = row.shortName && row.shortName[0] ? row.shortName : nullptr;
    return getConnectionValue(parser, shortName, row.longName, defaultValue, out, whereFound,
                              scrambled);
  }
  if (whereFound != nullptr) *whereFound = BASE_FOUND_NOTHING;
  return 0;
}

// ---------------------------------------------------------------- keywords

namespace {

// One keyword read: the owned value and where it came from.
struct Keyword {
  char *value = nullptr;
  uint16_t where = BASE_FOUND_NOTHING;
  // The value is freed here, so code that takes it over must set value to null, as is done for
  // userName and password.
  ~Keyword() { ramFree(value); }
  bool present() const { return value != nullptr; }
  // Only the first character counts: "0" and "0x1" are false, while "1", "yes" and even an empty
  // string are true.
  bool flag() const { return value != nullptr && value[0] != '0'; }
};

}  // namespace

// Creates the converter on first use. After a failed initialize the member is null again, so a
// later call starts afresh instead of using a half-built object.
int BaseConnection::ensureConverter() {
  if (converter != nullptr) return 0;
  converter = new CharacterConverter();
  if (converter == nullptr) return 1;
  if (converter->initialize(CONVERTER_CAPACITY) != 0) {
    delete converter;
    converter = nullptr;
    return 1;
  }
  return 0;
}

// Reads the keywords one after another and stops with 1 at the first failed lookup or conversion.
// Members set before that point keep their new values. Some later steps use earlier results: the
// lock handling needs applicationUsingThreads and threadMode, and the converter needs the
// error-reporting setting.
int BaseConnection::processConnectionString(const char *text, int32_t length, VoValueParser *parser,
                                            int readUserAndPassword, uint16_t, void *) {
  // Reads one keyword into k; 1 ends the function.
  auto read = [&](Keyword &k, const char *shortName, const char *longName,
                  const char *defaultValue) {
    // The same Keyword serves many reads, and getConnectionValue overwrites the pointer without
    // freeing it, so the old value has to go first.
    ramFree(k.value);
    k.value = nullptr;
    return getConnectionValue(parser, shortName, longName, defaultValue, &k.value, &k.where, 0);
  };
  Keyword k;
  // The description is not stored. Asking for it keeps the attribute out of the unused-attribute
  // warning.
  if (read(k, "Desc", "Description", nullptr)) return 1;
  if (readUserAndPassword) {
    ramFree(userName);
    ramFree(password);
    userName = password = nullptr;
    loginFromIni = 0;
    if (read(k, "UID", "LogonID", nullptr)) return 1;
    // Ownership moves to the connection; clearing k.value stops the next read from freeing the
    // user name.
    userName = k.value;
    k.value = nullptr;
    // Saved now because the password read overwrites k.where. One of the two coming from
    // "odbc.ini" is enough to set loginFromIni.
    bool userFromIni = k.where == BASE_FOUND_INI;
    if (read(k, "PWD", "Password", nullptr)) return 1;
    password = k.value;
    k.value = nullptr;
    loginFromIni = (userFromIni || k.where == BASE_FOUND_INI) ? 1 : 0;
  }
  if (read(k, "MS", "ModifySql", "1")) return 1;
  modifySql = k.flag() ? 1 : 0;
  uint32_t *words[] = {&workArounds, &workArounds2, &workArounds3};
  const char *waNames[][2] = {
      {"WA", "WorkArounds"}, {"WA2", "WorkArounds2"}, {"WA3", "WorkArounds3"}};
  for (int i = 0; i < 3; i++)
    if (read(k, waNames[i][0], waNames[i][1], "0") || convert(k.value, words[i]) != 0) return 1;
  uint32_t number = 0;
  if (read(k, "DLDBL", "DefaultLongDataBuffLen", "1024") || convert(k.value, &number) != 0)
    return 1;
  // The keyword is given in units of 1024 bytes: the default "1024" becomes 1024 * 1024 = 1048576.
  defaultLongDataBuffLen = number * KB;
  if (read(k, "CO", "CatalogOptions", "0") || convert(k.value, &catalogOptions) != 0) return 1;
  if (read(k, "MRS", "MaxRowsetSize", "0") || convert(k.value, &maxRowsetSize) != 0) return 1;
  // Zero, which is also the default text, stands for 10000 rows.
  if (maxRowsetSize == 0) maxRowsetSize = DEFAULT_MAX_ROWSET;
  uint16_t small = 0;
  if (read(k, "FH", "FileHandles", "0") || convert(k.value, &small) != 0) return 1;
  if (read(k, nullptr, "TranslationSharedLibrary", nullptr)) return 1;
  if (k.present() && k.value[0] != '\0') {
    Keyword option;
    // translateOption is set before the library is loaded, so it is already in place when
    // loadTranslationDll runs.
    if (read(option, nullptr, "TranslationOption", "0") ||
        convert(option.value, &translateOption) != 0)
      return 1;
    if (loadTranslationDll(k.value) != 0) return 1;
  }
  if (read(k, "STK", "StaticToKeyset", "0") || convert(k.value, &small) != 0) return 1;
  staticToKeyset = small != 0 ? 1 : 0;
  if (read(k, "DCOMP", "DriverCompatibility", "0") || convert(k.value, &driverCompatibility) != 0)
    return 1;
  int32_t signedNumber = 0;
  if (read(k, "ULQ", "UseLongQualifiers", "0") || convert(k.value, &signedNumber) != 0) return 1;
  useLongQualifiers = signedNumber != 0 ? 1 : 0;
  if (read(k, "UPS", "UsePositiveScale", "1") || convert(k.value, &signedNumber) != 0) return 1;
  usePositiveScale = signedNumber != 0 ? 1 : 0;
  if (read(k, "AUT", "ApplicationUsingThreads", "1") || convert(k.value, &signedNumber) != 0)
    return 1;
  applicationUsingThreads = signedNumber != 0 ? 1 : 0;
  if (read(k, "SUW", "SetUnicodeWorkarounds", "0")) return 1;
  // Only the exact text "1" switches this on, unlike flag(), which accepts anything not starting
  // with '0'.
  setUnicodeWorkarounds = k.present() && strcmp(k.value, "1") == 0 ? 1 : 0;
  if (read(k, "TCA", "ThreadCapability", nullptr)) return 1;
  // The index in kThreadModes is cast straight to BaseThreadMode, so the two orders must match. An
  // unrecognised word leaves threadMode as it was.
  for (int mode = 0; k.present() && mode < 3; mode++)
    if (strcasecmp(k.value, kThreadModes[mode]) == 0) threadMode = (BaseThreadMode)mode;
  // A single-threaded application needs no locking, so the static critical sections, the lock
  // matching the thread mode and the call lock are all switched off.
  if (!applicationUsingThreads) {
    voDisableStaticCriticalSections();
    VoCriticalSection *modeLock = nullptr;
    // Under ThreadSafe the connection's own calls take the connection lock.
    if (ownCallsTakeConnectionLock())
      modeLock = &connectionLock;
    else if (threadMode == BASE_THREAD_PER_DRIVER && environment != nullptr)
      modeLock = BaseEnv::driverLock(environment->OdbcDriverNumber);
    if (modeLock != nullptr) {
      // This call may itself hold the lock. It is left before noLock is set, and entranceLock is
      // cleared so the end of the call does not leave it a second time.
      if (entranceLock == modeLock) {
        entranceLock = nullptr;
        modeLock->leave();
      }
      modeLock->noLock = 1;
    }
    callLock.noLock = 1;
  }
  if (read(k, "SCLCBL", "StaticCursorLongColBuffLen", "4096") ||
      convert(k.value, &staticCursorLongColBuffLen) != 0)
    return 1;
  if (staticCursorLongColBuffLen < MIN_LONG_COL_BUFF)
    staticCursorLongColBuffLen = MIN_LONG_COL_BUFF;
  if (read(k, "RCCE", "ReportCodepageConversionErrors", "0") ||
      convert(k.value, &reportCodepageConversionErrors) != 0)
    return 1;
  // These two values are not used here, since ucnvGetAppCodePage works from the whole text. The
  // reads only mark the attributes as asked for.
  if (read(k, "ACP", "AppCodePage", nullptr) || read(k, "IACP", "IANAAppCodePage", nullptr))
    return 1;
  int32_t textLength = length == SQL_NTS ? (int32_t)strlen(text ? text : "") : length;
  appCodePage = ucnvGetAppCodePage(text ? text : "", textLength, nullptr);
  if (ensureConverter() != 0) return 1;
  converter->setSubstitutionMode(reportCodepageConversionErrors);
  if (read(k, "CSAC", "ColumnSizeAsCharacter", "0")) return 1;
  // Only the lowest bit belongs to this keyword; the other bits of columnSizeFlags are kept.
  columnSizeFlags = k.flag() ? (columnSizeFlags | 1u) : (columnSizeFlags & ~1u);
  if (read(k, "EPL", "EnablePacketLogging", "0")) return 1;
  enablePacketLogging = k.flag() ? 1 : 0;
  if (read(k, "DRVR", "Driver", nullptr)) return 1;
  ramFree(driverText);
  driverText = nullptr;
  // A driver not named in the string is taken from the data source's entry in [ODBC Data Sources];
  // a "Driver" value that getConnectionValue found elsewhere is not used for driverText.
  if (k.where != BASE_FOUND_STRING) {
    char value[INI_DATA_SOURCE_SIZE];
    baseReadOdbcIni(kDataSources, dataSourceName ? dataSourceName : kDefaultDsn, "", value,
                    sizeof value);
    if (value[0] != '\0' && (driverText = ramAllocStr(value)) == nullptr) return 1;
  } else if (k.value[0] == '{') {
    // The braces are cut off: "{ABC}" has length 5, so 3 characters are copied from the second
    // one. "{}" gives an empty text.
    size_t n = strlen(k.value);
    driverText = n <= 2 ? ramAllocStr("") : ramAllocStr(k.value + 1, n - 2);
    if (driverText == nullptr) return 1;
  }
  return 0;
}

// Accepts a data source name only if its section in "odbc.ini" has a non-empty "Driver" key, and
// otherwise falls back to "Default". A null dsn keeps a name that is already set.
int BaseConnection::validateDataSourceName(const char *dsn) {
  if (dsn != nullptr) {
    // The copy is made before the old name is freed, so dsn may point at the current
    // dataSourceName, and running out of memory leaves that name intact.
    char *copy = ramAllocStr(dsn);
    if (copy == nullptr) return 1;
    ramFree(dataSourceName);
    dataSourceName = copy;
    char value[INI_DRIVER_SIZE];
    baseReadOdbcIni(dataSourceName, "Driver", "", value, sizeof value);
    if (value[0] != '\0') return 0;
    ramFree(dataSourceName);
    dataSourceName = nullptr;
  }
  if (dataSourceName == nullptr && (dataSourceName = ramAllocStr(kDefaultDsn)) == nullptr) return 1;
  return 0;
}

int BaseConnection::processConnectionFailoverLoadBalancing(char **alternateServers,
                                                           uint32_t *retryCount,
                                                           uint32_t *retryDelay, int *loadBalancing,
                                                           VoValueParser *parser) {
  enum { DEFAULT_RETRY_DELAY = 3 };
  *alternateServers = nullptr;
  *retryCount = 0;
  *retryDelay = DEFAULT_RETRY_DELAY;
  *loadBalancing = 0;
  Keyword k;
  if (getConnectionValue(parser, "ASRV", "ALTERNATESERVERS", nullptr, &k.value, &k.where, 0))
    return 1;
  if (k.present() && k.value[0] != '\0') {
    *alternateServers = k.value;
    // The caller now owns the server list; without this the Keyword destructor would free it. An
    // empty list is reported as null.
    k.value = nullptr;
  }
  Keyword count, delay, balance;
  if (getConnectionValue(parser, "CRC", "CONNECTIONRETRYCOUNT", "0", &count.value, nullptr, 0) ||
      getConnectionValue(parser, "CRD", "CONNECTIONRETRYDELAY", "3", &delay.value, nullptr, 0) ||
      getConnectionValue(parser, "LB", "LOADBALANCING", "0", &balance.value, nullptr, 0)) {
    // On failure the caller gets no list to free, even though one was already handed over above.
    ramFree(*alternateServers);
    *alternateServers = nullptr;
    return 1;
  }
  // Text that does not convert falls back to the default, 0 retries here and 3 for the delay,
  // instead of failing the connection as in processConnectionString.
  if (convert(count.value, retryCount) != 0) *retryCount = 0;
  if (convert(delay.value, retryDelay) != 0) *retryDelay = DEFAULT_RETRY_DELAY;
  *loadBalancing = balance.flag() ? 1 : 0;
  return 0;
}
