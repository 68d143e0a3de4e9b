// Profiles of the test server (test code, never installed): what it answers,
// read from an ini file through the runtime's configuration store, and the
// payload keys read from the client configuration it mirrors.
#ifndef TARNW_TESTSERVER_CORE_TSPROFILE_H
#define TARNW_TESTSERVER_CORE_TSPROFILE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "testserver/core/tsfault.h"

namespace twts {

enum { kDesKeySize = 8, kTripleDesKeySize = 24 };

// A provide value: an integer or a string.
struct ProvideValue {
  bool isString = false;
  int32_t number = 0;
  std::string text;
};

// A security mechanism the server accepts: the plug-in file, its entry and
// the provider's mechanism name.
struct Mechanism {
  std::string library, entry, providerName;
};

// A data source of the server: the values sub-verb 106 answers, by attribute
// id, and two faults ([DataSource.<name>]).
struct DataSource {
  std::map<int32_t, ProvideValue> values;
  bool answerExtra = false;  // AnswerExtra=<id>:<value>: also answers this id unasked
  int32_t extraId = 0;
  ProvideValue extraValue;
  int32_t wrongTypeId = 0;  // WrongType=<id>: this id in the other value type
};

// A scripted answer of an administration sub-verb ([AdminVerb.<code>]): its
// result and the values of its result list.
struct AdminScript {
  int32_t result = 0;
  std::map<int32_t, ProvideValue> values;
};

// How a cell holds its value: as text, or (a fetched column of the SQLite
// back end) in the binary form the fetch writes without a text round trip.
enum class CellForm : uint8_t { kText, kInteger, kDouble, kDate, kTime, kTimestamp };

// A value of a scripted row, an input or an output, as text; a fetched
// column may hold it in a binary form instead, with `length` the size of its
// text (the record's indicator).
struct Cell {
  bool null = true;
  std::string text;
  CellForm form = CellForm::kText;
  int32_t length = 0;
  int64_t integer = 0;
  double real = 0;
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;  // nanoseconds
};
using Row = std::vector<Cell>;

// A scripted statement ([Script.<name>] with SQL=, or [RSN.<number>]).
struct Script {
  std::string sql;
  int32_t rsn = -1;
  int32_t columns = 0;    // result columns; 0: no result set
  std::vector<Row> rows;  // Row.1, Row.2, ...: cells split at '|', \N is NULL
  int32_t repeat = 1;     // the rows are delivered this many times
  int32_t count = 0;      // rows affected without a result set
  std::string failure;    // Error=: the execution fails
  int32_t failAtRow = 0;  // FetchErrorAt=: the fetch of this row fails
  std::string fetchFailure = "[HY000]Fetch failed";
  bool delay = false;                  // Delay=1: waits for a cancel
  Row outputs;                         // Outputs=: output parameter values
  std::string next;                    // Next=: the script of the next result
  std::map<int32_t, Row> describe[3];  // Describe.<id>, ParamDescribe.<id>: one cell per row
  std::vector<int32_t> arrayCounts;    // ArrayCounts=: per-row counts of an array execution
  std::string closeFailure;            // CloseError=: the Close of the statement fails
};

struct Profile {
  // [Server] Workers: the threads serving requests (0: one per CPU).
  int32_t workers = 0;
  // Connect reply ([Connect]).
  std::string magic = "Tarnfield";
  int32_t protocolVersion = 9, serverType = 1, serverVersion = 0x05050000;
  int32_t selectMask = -1;  // -1: the offered mask
  int32_t encryption = 0;
  bool omitEncryption = false;  // no item 11
  std::string codePage = "UTF-8";
  int32_t dataModelVersion = 1285;  // item 13 and the administration version query
  bool omitDataModel = false;       // no item 13
  bool reverseItems = false, duplicateItems = false, unknownItem = false;
  bool badItemLength = false;  // the protocol version item with length 5
  int32_t keyLength = -1;      // -1: 8 bytes for kinds 1, 2 and 2 for kind 3
  bool omitKey = false;        // no item 12, whatever the kind
  // Replies ([Reply]).
  int32_t replyVersion = 0;  // 0: the negotiated version
  int32_t replyStatus = 0;   // 1 to 3 forces the status of every reply
  std::string failureText = "forced failure";
  bool badPadding = false;  // encrypted replies with broken padding
  int32_t delayVerb = 0;    // the reply to this verb waits for a cancel
  int32_t failEntry = 0;    // this 1-based entry fails with failureDiagnostic
  std::string failureDiagnostic = "[HY000]entry failed";
  // [Fault]: the faulty-server mode (tsfault.h).
  Fault fault;
  // Logon ([Logon]).
  int32_t firstSessionId = 1;
  std::string logonCodePage = "UTF-8";
  std::string logonRefusal;  // not empty: the logon fails with this diagnostic
  // Provides per level 1 to 3 ([Provide.1] ...): id to value.
  std::map<int32_t, ProvideValue> provides[4];
  // [DataSources] Default= and [DataSource.<name>]: sub-verb 106's table.
  std::string defaultDataSource;
  std::map<std::string, DataSource> dataSources;
  // [AdminVerb.<code>]: answers of the other sub-verbs (unscripted: 0, no values).
  std::map<int32_t, AdminScript> adminScripts;
  // [Script.<name>] and [RSN.<number>]: by name ("RSN.<number>" for those).
  std::map<std::string, Script> scripts;
  // [Statements] FirstStatementId: the first statement id of a connection.
  int32_t firstStatementId = 1;
  // [XA]: return codes by verb, failures, recovered ids.
  std::map<int32_t, int32_t> xaCodes;
  std::map<int32_t, std::string> xaFailures;
  int32_t xaRecover = 0;
  // [DataModel] File: a data-model file (relative: beside the profile) that
  // verb 31 works on; its DmVersion answers item 13, provide 2041 and the
  // version query, its mechanism entities make the mechanism table.
  std::string dataModelFile;
  // [DataModel] Service: the service the server is in its monitoring tree
  // and its events' source; EventLog, EventLogSize: the event-log file it
  // appends to (relative: beside the profile; made when missing).
  std::string service = "testserver";
  std::string eventLogFile;
  int32_t eventLogSize = 65536;
  // [Management] Running: services a ping finds running (names split at '|').
  std::vector<std::string> runningServices;
  // [Management], [Monitor], [EventLog]: scripted bodies of verbs 32, 33, 36.
  int32_t managementResult = 0;
  int32_t monitorResult = 0;
  std::vector<std::string> monitorObjects;
  int32_t eventLogResult = 0, eventLogEvents = 0, eventLogFlag = 0;
  std::string eventLogUser, eventLogHost;
  // ---- SQLite back end.
  // [SQLite] Database: the alias every logon opens (empty: the script back
  // end answers); Directory: the seed scripts' folder (the profile's when
  // empty); DataDirectory: where the database files go (VO_TMPDIR, TMPDIR
  // or /tmp when empty). [Databases] alias=seed script.
  std::string sqliteDatabase, sqliteDirectory, sqliteDataDirectory;
  // [SQLite] ReverseCatalogRows: catalog requests answer their rows in
  // reverse order (a client must keep the order rows arrive in).
  bool sqliteReverseCatalogRows = false;
  std::map<std::string, std::string> databases;
  // ---- End of SQLite back end.
  // [Users]: user name to password; empty accepts every logon.
  std::map<std::string, std::string> users;
  // [Mechanisms]: name (as the client names it) to plug-in.
  std::map<std::string, Mechanism> mechanisms;
  // [PAM] ConfDir: the PAM configuration directory a plug-in built with the
  // test seam of the user access logs on with (empty: the system's).
  std::string pamConfDir;
  // The message catalogue beside the client configuration (mechanisms' texts).
  std::string catalogue;
  // [Encryption] of the client configuration.
  bool desKeySet = false, tripleDesKeySet = false;
  uint8_t desKey[kDesKeySize] = {}, tripleDesKey[kTripleDesKeySize] = {};
};

// Reads the profile (an empty path gives the defaults) and the client
// configuration's keys (an empty path reads none). Relative plug-in paths
// are taken from the client configuration's folder. False with a message.
bool loadProfile(const std::string &path, const std::string &clientConfig, Profile *profile,
                 std::string *error);

// The threads the profile asks for: its Workers, else the machine's CPUs.
int workerCount(const Profile &profile);

}  // namespace twts

#endif
