/*
 * Builds the server's Profile from an ini file and takes the encryption keys from the client's own
 * configuration. loadProfile passes the values already in the Profile as fallbacks, so a missing
 * key leaves a default in place. Small parsers turn the texts into values, rows and scripts, and
 * Ini hides the resource library behind them. The order matters: the data-model file is applied
 * after the plain sections because it overrides some of them, and cross-checks run once the
 * sections they refer to are read. A false return leaves the Profile partly filled, with the
 * reason in error.
 */
#include "testserver/core/tsprofile.h"

#include <stdlib.h>
#include <string.h>

#include <thread>

#include "client/vgssmap.h"
#include "runtime/errlib.h"
#include "runtime/rsciro.h"
#include "runtime/rscmgr.h"
#include "wire/ktdm.h"

namespace twts {

namespace {

// kValueCapacity sizes the buffer for one value, its terminator included; kFallbackWorkers serves
// when the number of CPUs is unknown.
enum { kValueCapacity = 1100, kFallbackWorkers = 4 };

// One open ini file.
class Ini {
 public:
  // A constructor has no result to return, so a failed allocation or open shows only in ok(),
  // which loadProfile asks before it reads a key.
  explicit Ini(const std::string &path) {
    ERRLIB_ErrorStack_Create(&st_);
    ok_ = RSC_IRO_AllocHandle(&h_, path.c_str(), st_) == 0 &&
          RSC_Handle_Open(h_, RSC_MODE_READ, st_) == 0;
  }
  ~Ini() {
    if (h_ != nullptr) {
      RSC_Handle_Close(h_, st_);
      RSC_Handle_Free(h_, st_);
    }
    // The stack goes last, since closing and freeing the handle still report to it.
    ERRLIB_ErrorStack_Destroy(st_);
  }
  // A copy would close and free the same handle a second time.
  Ini(const Ini &) = delete;
  Ini &operator=(const Ini &) = delete;
  bool ok() const { return ok_; }

  std::string text(const char *section, const char *key, const std::string &fallback) {
    char buf[kValueCapacity];
    if (RSC_Key_GetValue(h_, section, key, RSC_TYPE_TEXT, buf, sizeof buf, fallback.c_str(), st_) !=
        0) {
      // Errors are cleared here because a failed read counts as a missing key; the shared stack
      // starts empty for the next call.
      ERRLIB_ErrorStack_Clear(st_);
      return fallback;
    }
    return buf;
  }
  // Numbers in C syntax (0x05050000, -1).
  int32_t number(const char *section, const char *key, int32_t fallback) {
    // An empty value counts as missing. The text is parsed as long long and then narrowed, so a
    // mask such as 0xFFFFFFFF arrives as -1; with base 0 a leading zero means octal, so 010 is 8.
    std::string t = text(section, key, "");
    if (t.empty()) return fallback;
    return (int32_t)strtoll(t.c_str(), nullptr, 0);
  }
  bool flag(const char *section, const char *key) { return number(section, key, 0) != 0; }

  std::vector<std::string> sections() {
    std::vector<std::string> out;
    int32_t count = 0, longest = 0;
    if (RSC_Handle_GetInfo(h_, &count, &longest, st_) != 0 || count <= 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return out;
    }
    // The names come back in slots of equal width, each with room for the longest name and its
    // terminator. With a longest name of 8 a slot is 9 bytes, and the third name starts at offset
    // 18.
    int32_t slot = longest + 1;
    std::vector<char> names((size_t)slot * (size_t)count, '\0');
    if (RSC_Handle_ListSections(h_, names.data(), &count, slot, st_) != 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return out;
    }
    for (int32_t i = 0; i < count; i++) out.emplace_back(names.data() + (size_t)slot * i);
    return out;
  }

  std::vector<std::string> keys(const char *section) {
    std::vector<std::string> out;
    int32_t count = 0, longest = 0;
    // A section that cannot be read gives an empty list, so loops over optional sections such as
    // [Users] or [XA] simply do nothing.
    if (RSC_Section_GetInfo(h_, section, &count, &longest, st_) != 0 || count <= 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return out;
    }
    int32_t slot = longest + 1;
    std::vector<char> names((size_t)slot * (size_t)count, '\0');
    if (RSC_Section_ListKeys(h_, section, names.data(), &count, slot, st_) != 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return out;
    }
    for (int32_t i = 0; i < count; i++) out.emplace_back(names.data() + (size_t)slot * i);
    return out;
  }

 private:
  ERRLIB_ErrorStack *st_ = nullptr;
  RSC_Handle *h_ = nullptr;
  bool ok_ = false;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key of exactly 2 * size hexadecimal digits.
bool parseKey(const std::string &text, uint8_t *out, size_t size) {
  // The length is checked first, so the loop can read two digits per byte without running off the
  // text: "0AFF" with size 2 gives 0x0A and 0xFF. A bad digit further on leaves out partly
  // written, so the result decides whether the key may be used.
  if (text.size() != size * 2) return false;
  for (size_t i = 0; i < size; i++) {
    int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = (uint8_t)(hi << 4 | lo);
  }
  return true;
}

// "123" or "-5" is an integer; anything else, or a value in double quotes,
// a string.
ProvideValue parseValue(const std::string &text) {
  ProvideValue v;
  char *end = nullptr;
  long long n = strtoll(text.c_str(), &end, 0);
  // The whole text must be used up: 0x10 is the number 16, while 12ab is a string. Empty text
  // needs its own test, because strtoll stops at its terminator too and it would pass as 0.
  if (!text.empty() && end != nullptr && *end == '\0') {
    v.number = (int32_t)n;
    return v;
  }
  v.isString = true;
  // Quotes force a string, so "123" in quotes becomes the text 123. The size test keeps a single
  // quote character from counting as both the opening and the closing one.
  v.text = text.size() >= 2 && text.front() == '"' && text.back() == '"'
               ? text.substr(1, text.size() - 2)
               : text;
  return v;
}

// id=value lines of a section (numeric keys only) into values.
void readValues(Ini &ini, const std::string &section, std::map<int32_t, ProvideValue> *values) {
  for (const std::string &k : ini.keys(section.c_str())) {
    char *end = nullptr;
    long id = strtol(k.c_str(), &end, 10);
    // Named settings such as WrongType or Result share the section with the ids and are passed
    // over here; their own readers fetch them.
    if (k.empty() || *end != '\0') continue;
    (*values)[(int32_t)id] = parseValue(ini.text(section.c_str(), k.c_str(), ""));
  }
}

bool startsWith(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// Cells split at '|': \N is NULL, \L<n> n bytes of "abc...z" repeated.
Row parseRow(const std::string &text) {
  // Even empty text gives one cell, empty but not NULL, so callers that want no cells must test
  // for that. For example, a|\N| gives three cells: a, NULL and an empty one.
  Row row;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    std::string t = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    Cell c;
    if (t != "\\N") {
      c.null = false;
      // At least one character must follow \L, otherwise the cell is plain text. \L28 gives the
      // alphabet followed by ab.
      if (t.size() > 2 && t.compare(0, 2, "\\L") == 0) {
        long n = strtol(t.c_str() + 2, nullptr, 10);
        for (long i = 0; i < n; i++) c.text.push_back((char)('a' + i % 26));
      } else {
        c.text = t;
      }
    }
    row.push_back(c);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return row;
}

// One script section.
Script readScript(Ini &ini, const std::string &section) {
  const char *sec = section.c_str();
  Script sc;
  sc.sql = ini.text(sec, "SQL", "");
  sc.columns = ini.number(sec, "Columns", 0);
  for (int32_t i = 1;; i++) {
    std::string key = "Row." + std::to_string(i);
    // The control character stands for a missing key, so that an empty value still makes a row.
    // Numbering starts at 1 and the first gap ends the list: with Row.1 and Row.3 only the first
    // is read.
    std::string v = ini.text(sec, key.c_str(), "\x01");
    if (v == "\x01") break;
    sc.rows.push_back(parseRow(v));
  }
  sc.repeat = ini.number(sec, "Repeat", 1);
  sc.count = ini.number(sec, "Count", 0);
  sc.failure = ini.text(sec, "Error", "");
  sc.failAtRow = ini.number(sec, "FetchErrorAt", 0);
  sc.fetchFailure = ini.text(sec, "FetchError", sc.fetchFailure);
  sc.delay = ini.flag(sec, "Delay");
  std::string outputs = ini.text(sec, "Outputs", "");
  if (!outputs.empty()) sc.outputs = parseRow(outputs);
  sc.next = ini.text(sec, "Next", "");
  sc.closeFailure = ini.text(sec, "CloseError", "");
  for (const std::string &k : ini.keys(sec)) {
    // The index is the describe kind, 1 for columns and 2 for parameters, so slot 0 is unused.
    // Describe.4 fills describe[1][4]; ParamDescribe.4 does not begin with "Describe." and goes to
    // describe[2][4] alone.
    const char *prefixes[] = {"", "Describe.", "ParamDescribe."};
    for (int kind = 1; kind <= 2; kind++)
      if (startsWith(k, prefixes[kind]))
        sc.describe[kind][(int32_t)strtol(k.c_str() + strlen(prefixes[kind]), nullptr, 10)] =
            parseRow(ini.text(sec, k.c_str(), ""));
  }
  // A missing key still yields one empty cell, which the text test drops, so no count of 0 is
  // added by accident.
  for (const Cell &c : parseRow(ini.text(sec, "ArrayCounts", "")))
    if (!c.text.empty()) sc.arrayCounts.push_back((int32_t)strtol(c.text.c_str(), nullptr, 10));
  return sc;
}

const char kDataSourcePrefix[] = "DataSource.";
const char kAdminVerbPrefix[] = "AdminVerb.";
const char kScriptPrefix[] = "Script.";
const char kRsnPrefix[] = "RSN.";

// [DataSource.<name>] and [AdminVerb.<code>] sections.
bool readAdminSections(Ini &ini, Profile *p, std::string *error) {
  p->defaultDataSource = ini.text("DataSources", "Default", p->defaultDataSource);
  for (const std::string &section : ini.sections()) {
    if (startsWith(section, kDataSourcePrefix)) {
      // Indexing creates the data source even when the section has no values, which is enough for
      // the check of the default below.
      DataSource &ds = p->dataSources[section.substr(strlen(kDataSourcePrefix))];
      readValues(ini, section, &ds.values);
      std::string extra = ini.text(section.c_str(), "AnswerExtra", "");
      if (!extra.empty()) {
        size_t colon = extra.find(':');
        if (colon == std::string::npos) {
          *error = section + ": AnswerExtra needs <id>:<value>";
          return false;
        }
        ds.answerExtra = true;
        // strtol stops at the colon: 12:abc gives id 12 and the string abc. Later colons belong to
        // the value.
        ds.extraId = (int32_t)strtol(extra.c_str(), nullptr, 10);
        ds.extraValue = parseValue(extra.substr(colon + 1));
      }
      ds.wrongTypeId = ini.number(section.c_str(), "WrongType", 0);
    } else if (startsWith(section, kScriptPrefix)) {
      p->scripts[section.substr(strlen(kScriptPrefix))] = readScript(ini, section);
    } else if (startsWith(section, kRsnPrefix)) {
      Script sc = readScript(ini, section);
      sc.rsn = (int32_t)strtol(section.c_str() + strlen(kRsnPrefix), nullptr, 10);
      // Stored under the full section name, so [RSN.7] and [Script.7] keep separate entries,
      // "RSN.7" and "7".
      p->scripts[section] = sc;
    } else if (startsWith(section, kAdminVerbPrefix)) {
      AdminScript &a =
          p->adminScripts[(int32_t)strtol(section.c_str() + strlen(kAdminVerbPrefix), nullptr, 10)];
      a.result = ini.number(section.c_str(), "Result", 0);
      readValues(ini, section, &a.values);
    }
  }
  // Checked after the loop, since the sections may stand in any order.
  if (!p->defaultDataSource.empty() && p->dataSources.count(p->defaultDataSource) == 0) {
    *error = "the default data source " + p->defaultDataSource + " has no section";
    return false;
  }
  return true;
}

std::string folderOf(const std::string &path) {
  // A bare file name gives ".", and /x.ini gives an empty folder, which still yields a correct
  // absolute path once "/" and a name are appended.
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

namespace {

enum : int32_t { kProvideDataModelVersion = 2041 };

// What the data-model file decides of the profile: its version and, when
// it has mechanism entities, the mechanism table.
bool applyDataModel(Profile *p, const std::string &base, std::string *error) {
  ERRLIB_ErrorStack *st = nullptr;
  ERRLIB_ErrorStack_Create(&st);
  KTRNDM *model = nullptr;
  bool ok = KTRNDM_INI_Open(&model, p->dataModelFile.c_str(), st) == 0;
  if (!ok) {
    *error = "cannot read the data model " + p->dataModelFile;
  } else {
    p->dataModelVersion = model->dmVersion;
    ProvideValue v;
    v.number = model->dmVersion;
    // The version is also put among the level 1 values, replacing one the profile gave there, so
    // both places agree with the file.
    p->provides[1][kProvideDataModelVersion] = v;
    VGSS_MechMapEntry *rows = nullptr;
    int32_t count = 0;
    // The table is replaced as a whole, and only when the model yields at least one mechanism;
    // otherwise the entries from [Mechanisms] stay.
    if (VGSS_BuildMechMap(model, nullptr, 0, &rows, &count, st) == 0 && count > 0) {
      p->mechanisms.clear();
      for (int32_t i = 0; i < count; i++) {
        Mechanism m{rows[i].libraryPath, rows[i].entryPoint, rows[i].providerMechName};
        if (!m.library.empty() && m.library[0] != '/') m.library = base + "/" + m.library;
        p->mechanisms[rows[i].mechanismName] = m;
      }
    }
    VGSS_FreeMechMap(rows, count, st);
  }
  KTRNDM_Destroy(model, st);
  ERRLIB_ErrorStack_Destroy(st);
  return ok;
}

}  // namespace

bool loadProfile(const std::string &path, const std::string &clientConfig, Profile *p,
                 std::string *error) {
  // Relative mechanism libraries and the PAM folder start from the client configuration's folder,
  // whereas the data model, event log and default SQLite directory start from the profile's.
  std::string base = clientConfig.empty() ? std::string(".") : folderOf(clientConfig);
  // Without a profile path the defaults stand, and only the client's keys are read below.
  if (!path.empty()) {
    Ini ini(path);
    if (!ini.ok()) {
      *error = "cannot read the profile " + path;
      return false;
    }
    p->workers = ini.number("Server", "Workers", p->workers);
    if (p->workers < 0) {
      *error = "[Server] Workers must be 0 (one per CPU) or more";
      return false;
    }
    const char *c = "Connect";
    p->magic = ini.text(c, "Magic", p->magic);
    p->protocolVersion = ini.number(c, "ProtocolVersion", p->protocolVersion);
    p->serverType = ini.number(c, "ServerType", p->serverType);
    p->serverVersion = ini.number(c, "ServerVersion", p->serverVersion);
    p->selectMask = ini.number(c, "SelectMask", p->selectMask);
    p->encryption = ini.number(c, "Encryption", p->encryption);
    p->omitEncryption = ini.flag(c, "OmitEncryption");
    p->codePage = ini.text(c, "CodePage", p->codePage);
    p->dataModelVersion = ini.number(c, "DataModelVersion", p->dataModelVersion);
    p->omitDataModel = ini.flag(c, "OmitDataModel");
    p->reverseItems = ini.flag(c, "ReverseItems");
    p->duplicateItems = ini.flag(c, "DuplicateItems");
    p->unknownItem = ini.flag(c, "UnknownItem");
    p->badItemLength = ini.flag(c, "BadItemLength");
    p->keyLength = ini.number(c, "KeyLength", p->keyLength);
    p->omitKey = ini.flag(c, "OmitKey");
    const char *r = "Reply";
    p->replyVersion = ini.number(r, "Version", p->replyVersion);
    p->replyStatus = ini.number(r, "Status", p->replyStatus);
    p->failureText = ini.text(r, "FailureText", p->failureText);
    p->badPadding = ini.flag(r, "BadPadding");
    p->delayVerb = ini.number(r, "DelayVerb", p->delayVerb);
    p->failEntry = ini.number(r, "FailEntry", p->failEntry);
    p->failureDiagnostic = ini.text(r, "FailureDiagnostic", p->failureDiagnostic);
    auto faultKey = [&](const char *key) { return ini.text("Fault", key, ""); };
    // Without a Kind this succeeds and leaves the fault at none, so the section is optional.
    if (!readFault(faultKey, &p->fault, error)) return false;
    const char *l = "Logon";
    p->firstSessionId = ini.number(l, "FirstSessionId", p->firstSessionId);
    p->logonCodePage = ini.text(l, "CodePage", p->logonCodePage);
    p->logonRefusal = ini.text(l, "Refusal", p->logonRefusal);
    for (int level = 1; level <= 3; level++)
      readValues(ini, "Provide." + std::to_string(level), &p->provides[level]);
    if (!readAdminSections(ini, p, error)) return false;
    p->firstStatementId = ini.number("Statements", "FirstStatementId", p->firstStatementId);
    for (const std::string &k : ini.keys("XA")) {
      // Both prefixes are five characters long, hence the offset: Code.21 sets the return code of
      // verb 21, and Fail.21 its failure text.
      if (startsWith(k, "Code."))
        p->xaCodes[(int32_t)strtol(k.c_str() + 5, nullptr, 10)] = ini.number("XA", k.c_str(), 0);
      else if (startsWith(k, "Fail."))
        p->xaFailures[(int32_t)strtol(k.c_str() + 5, nullptr, 10)] = ini.text("XA", k.c_str(), "");
    }
    p->xaRecover = ini.number("XA", "Recover", 0);
    p->managementResult = ini.number("Management", "Result", 0);
    p->monitorResult = ini.number("Monitor", "Result", 0);
    for (const Cell &c : parseRow(ini.text("Monitor", "Objects", "")))
      if (!c.text.empty()) p->monitorObjects.push_back(c.text);
    p->eventLogResult = ini.number("EventLog", "Result", 0);
    p->eventLogEvents = ini.number("EventLog", "Events", 0);
    p->eventLogFlag = ini.number("EventLog", "Flag", 0);
    p->eventLogUser = ini.text("EventLog", "User", "");
    p->eventLogHost = ini.text("EventLog", "Host", "");
    for (const Cell &c : parseRow(ini.text("Management", "Running", "")))
      if (!c.text.empty()) p->runningServices.push_back(c.text);
    // ---- SQLite back end.
    p->sqliteDatabase = ini.text("SQLite", "Database", "");
    p->sqliteDirectory = ini.text("SQLite", "Directory", "");
    if (p->sqliteDirectory.empty()) p->sqliteDirectory = folderOf(path);
    p->sqliteDataDirectory = ini.text("SQLite", "DataDirectory", "");
    p->sqliteReverseCatalogRows = ini.flag("SQLite", "ReverseCatalogRows");
    for (const std::string &alias : ini.keys("Databases"))
      p->databases[alias] = ini.text("Databases", alias.c_str(), "");
    // This has to follow the loop over [Databases], which fills the map it searches.
    if (!p->sqliteDatabase.empty() && p->databases.count(p->sqliteDatabase) == 0) {
      *error = "the database " + p->sqliteDatabase + " has no seed script in [Databases]";
      return false;
    }
    // ---- End of SQLite back end.
    for (const std::string &user : ini.keys("Users"))
      p->users[user] = ini.text("Users", user.c_str(), "");
    for (const std::string &name : ini.keys("Mechanisms")) {
      // name=file,entry,provider mechanism name
      std::string v = ini.text("Mechanisms", name.c_str(), "");
      // b stays npos when the first comma is missing, so one test covers both. In lib.so,init,name
      // the parts are cut at the two commas, and further commas remain in the provider name.
      size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
      if (b == std::string::npos) {
        *error = "mechanism " + name + " needs file,entry,provider name";
        return false;
      }
      Mechanism m{v.substr(0, a), v.substr(a + 1, b - a - 1), v.substr(b + 1)};
      if (!m.library.empty() && m.library[0] != '/') m.library = base + "/" + m.library;
      p->mechanisms[name] = m;
    }
    p->pamConfDir = ini.text("PAM", "ConfDir", "");
    if (!clientConfig.empty()) p->catalogue = base + "/oxtwl20i.cat";
    if (!p->pamConfDir.empty() && p->pamConfDir[0] != '/')
      p->pamConfDir = base + "/" + p->pamConfDir;
    p->dataModelFile = ini.text("DataModel", "File", "");
    if (!p->dataModelFile.empty() && p->dataModelFile[0] != '/')
      p->dataModelFile = folderOf(path) + "/" + p->dataModelFile;
    // Run after [Connect], [Provide.1] and [Mechanisms] are read; earlier, their values would
    // overwrite what the model decides.
    if (!p->dataModelFile.empty() && !applyDataModel(p, base, error)) return false;
    p->service = ini.text("DataModel", "Service", p->service.c_str());
    p->eventLogFile = ini.text("DataModel", "EventLog", "");
    if (!p->eventLogFile.empty() && p->eventLogFile[0] != '/')
      p->eventLogFile = folderOf(path) + "/" + p->eventLogFile;
    p->eventLogSize = ini.number("DataModel", "EventLogSize", p->eventLogSize);
  }
  if (!clientConfig.empty()) {
    Ini ini(clientConfig);
    if (!ini.ok()) {
      *error = "cannot read the client configuration " + clientConfig;
      return false;
    }
    // A missing key, or one of the wrong length, is no error here: it only leaves its flag false.
    p->desKeySet = parseKey(ini.text("Encryption", "DESKey", ""), p->desKey, kDesKeySize);
    p->tripleDesKeySet =
        parseKey(ini.text("Encryption", "TripleDESKey", ""), p->tripleDesKey, kTripleDesKeySize);
  }
  return true;
}

int workerCount(const Profile &profile) {
  if (profile.workers > 0) return profile.workers;
  // hardware_concurrency may return 0 when it cannot tell, and a server with no workers would
  // answer nothing.
  unsigned cpus = std::thread::hardware_concurrency();
  return cpus > 0 ? (int)cpus : kFallbackWorkers;
}

}  // namespace twts
