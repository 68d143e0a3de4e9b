// The dialog runner (test code): one SQLDriverConnect in process with the
// connect and logon dialogs played by a script, no driver manager.
//
//   tarnw_dialog_runner [--bundle DIR] [--profile F] [--completion MODE]
//                       [--script FILE] [--event LINE]... CONNECTION-STRING
//
// --bundle    the driver's bundle (<DIR>/Contents/MacOS holds oxtwl20.ini and
//             the catalogues, <DIR>/Contents/Resources the nibs); without it
//             the bundle is found the driver's way (TARNW_ODBC_HOME, ...).
// --profile   serves the connect with the test server's core (what
//             tw_testserver runs) in this process on a free port, which
//             replaces "{port}" in the connection string and in typed texts,
//             and prints the server's transcript; without it the connection
//             string names a running tw_testserver.
// --completion  noprompt, complete (the default), prompt or required.
// --script    a file of events, one a line ('#' starts a comment line);
// --event     one event; both add to the script in the order given:
//               type <window> <signature> <id> <text...>
//               press <window> <command>   (padded to four characters)
//
// Prints "result: ...", one "diagnostic: <state> <native> <text>" a record,
// "output: ..." with every password value replaced by "****", the window
// transcript as "window: ..." lines (the logon dialog's password field
// masked), how the script ended, whether the driver holds a client
// connection afterwards, and with --profile the server's transcript and
// its live connections. Exit status 0 once the connect ran, 1 when the set-up
// failed, 2 for a bad command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/twlconn.h"
#include "driver/twlinit.h"
#include "driver/twlodbc.h"
#include "foundation/catstr.h"
#include "odbc/connection/baseenv.h"
#include "platform/carbon/testsupport/scriptedwindowserver.h"
#include "testserver/core/tscore.h"
#include "testserver/core/tsprofile.h"

namespace {

enum {
  kUsageStatus = 2,
  kSetUpStatus = 1,
  kOutputRoom = 4096,
  kDiagRoom = 1024,
  kWorkers = 2,
  kSettleStepMs = 10,
  kSettleSteps = 1000,  // how long the server may take to see a connection end
  kCodeLength = 4
};

const char kUsage[] =
    "usage: tarnw_dialog_runner [--bundle DIR] [--profile F] [--completion MODE]\n"
    "                           [--script FILE] [--event LINE]... CONNECTION-STRING\n"
    "  MODE: noprompt, complete, prompt, required\n"
    "  events: type <window> <signature> <id> <text...> | press <window> <command>\n";

const char kMask[] = "****";
const char *const kPasswordKeys[] = {"PWD",  "Password",    "HPWD",  "HPassword",
                                     "NPWD", "NewPassword", "DBPWD", "DBPassword"};
// The logon dialog's password field as the transcript names it.
const char kPasswordField[] = "logo/129=";

struct Options {
  std::string bundle, profile, text;
  SQLUSMALLINT completion = SQL_DRIVER_COMPLETE;
  std::vector<std::string> events;
};

bool readScript(const std::string &file, std::vector<std::string> *events) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') events->push_back(line);
  return true;
}

bool parse(int argc, char **argv, Options *o) {
  const struct {
    const char *name;
    SQLUSMALLINT mode;
  } modes[] = {{"noprompt", SQL_DRIVER_NOPROMPT},
               {"complete", SQL_DRIVER_COMPLETE},
               {"prompt", SQL_DRIVER_PROMPT},
               {"required", SQL_DRIVER_COMPLETE_REQUIRED}};
  bool haveText = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      if (haveText) return false;
      o->text = a;
      haveText = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (a == "--bundle") {
      o->bundle = value;
    } else if (a == "--profile") {
      o->profile = value;
    } else if (a == "--event") {
      o->events.push_back(value);
    } else if (a == "--script") {
      if (!readScript(value, &o->events)) {
        fprintf(stderr, "tarnw_dialog_runner: cannot read %s\n", value.c_str());
        return false;
      }
    } else if (a == "--completion") {
      bool known = false;
      for (const auto &m : modes)
        if (value == m.name) {
          o->completion = m.mode;
          known = true;
        }
      if (!known) return false;
    } else {
      return false;
    }
  }
  return haveText;
}

std::string replacePort(std::string text, int port) {
  const std::string mark = "{port}";
  for (size_t at; (at = text.find(mark)) != std::string::npos;)
    text.replace(at, mark.size(), std::to_string(port));
  return text;
}

// Adds one event line to the scripted user; false when it is malformed.
bool addEvent(ScriptedWindowServer *user, const std::string &line, int port) {
  std::istringstream in(line);
  std::string verb, window, code;
  in >> verb >> window >> code;
  if (window.empty() || code.empty() || code.size() > kCodeLength) return false;
  char fourChars[kCodeLength + 1] = "    ";
  memcpy(fourChars, code.data(), code.size());
  if (verb == "press") {
    std::string rest;
    if (in >> rest) return false;
    user->press(window, fourChars);
    return true;
  }
  if (verb != "type") return false;
  long id = 0;
  if (!(in >> id)) return false;
  std::string text;
  std::getline(in, text);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  user->typeText(window, fourChars, (SInt32)id, replacePort(text, port));
  return true;
}

bool isPasswordKey(const std::string &key) {
  for (const char *k : kPasswordKeys)
    if (strcasecmp(key.c_str(), k) == 0) return true;
  return false;
}

// A connection string with every password value masked; braced values may
// hold ';'.
std::string maskConnectionString(const std::string &text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t eq = text.find('=', at), end = at;
    int depth = 0;
    while (end < text.size() && (depth > 0 || text[end] != ';')) {
      if (text[end] == '{') depth++;
      if (text[end] == '}' && depth > 0) depth--;
      end++;
    }
    std::string pair = text.substr(at, end - at);
    if (eq != std::string::npos && eq < end && isPasswordKey(text.substr(at, eq - at)))
      pair = text.substr(at, eq - at + 1) + kMask;
    out += pair;
    if (end < text.size()) out += ';';
    at = end + 1;
  }
  return out;
}

// A window transcript line with the password field's text masked.
std::string maskWindowLine(std::string line) {
  size_t at = line.find(kPasswordField);
  if (at == std::string::npos) return line;
  size_t from = at + strlen(kPasswordField);
  size_t next = line.find(" logo/", from);
  size_t end = line.rfind(" failed");
  if (next == std::string::npos) next = end != std::string::npos && end >= from ? end : line.size();
  if (next > from) line.replace(from, next - from, kMask);
  return line;
}

const char *resultName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    default: return "SQL_ERROR";
  }
}

void printDiagnostics(SQLHANDLE dbc) {
  for (SQLSMALLINT n = 1;; n++) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR text[kDiagRoom] = "";
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(SQL_HANDLE_DBC, dbc, n, state, &native, text, sizeof text, &length)))
      break;
    printf("diagnostic: %s %d %s\n", (char *)state, (int)native, (char *)text);
  }
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return kUsageStatus;
  }
  if (!options.bundle.empty()) setenv("TARNW_ODBC_HOME", options.bundle.c_str(), 1);
  std::unique_ptr<twts::TestServer> server;
  int port = 0;
  if (!options.profile.empty()) {
    const char *home = getenv("TARNW_ODBC_HOME");
    if (home == nullptr) {
      fputs("tarnw_dialog_runner: --profile needs --bundle or TARNW_ODBC_HOME\n", stderr);
      return kUsageStatus;
    }
    twts::Profile profile;
    std::string error;
    if (!twts::loadProfile(options.profile, std::string(home) + "/Contents/MacOS/oxtwl20.ini",
                           &profile, &error)) {
      fprintf(stderr, "tarnw_dialog_runner: %s\n", error.c_str());
      return kSetUpStatus;
    }
    server = std::make_unique<twts::TestServer>(profile);
    if (!server->start(kWorkers, 0)) {
      fprintf(stderr, "tarnw_dialog_runner: the test server does not start: %s\n",
              server->error().c_str());
      return kSetUpStatus;
    }
    port = server->port();
  }
  ScriptedWindowServer user;
  for (const std::string &e : options.events)
    if (!addEvent(&user, e, port)) {
      fprintf(stderr, "tarnw_dialog_runner: bad event: %s\n", e.c_str());
      fputs(kUsage, stderr);
      return kUsageStatus;
    }
  BVOHINST = TWL_INSTANCE_NAME;
  int status = kSetUpStatus;
  {
    TwlUxInit clientCore;
    SQLHANDLE env = nullptr, dbc = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env) == SQL_SUCCESS &&
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0) == SQL_SUCCESS &&
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS) {
      const std::string text = replacePort(options.text, port);
      char out[kOutputRoom] = {};
      SQLSMALLINT length = 0;
      SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS,
                                      (SQLCHAR *)out, sizeof out, &length, options.completion);
      printf("result: %s\n", resultName(rc));
      printDiagnostics(dbc);
      printf("output: %s\n", maskConnectionString(out).c_str());
      for (const std::string &l : user.transcript())
        printf("window: %s\n", maskWindowLine(l).c_str());
      if (user.ranOut())
        printf("script: ran out\n");
      else if (user.pending() != 0)
        printf("script: %zu events left\n", user.pending());
      else
        printf("script: played\n");
      bool open = static_cast<TarnfieldConnection *>(dbc)->clientConnection != 0;
      printf("client connection: %s\n", open ? "open" : "none");
      if (server != nullptr) {
        // The server sees a released connection end a little later.
        int expected = open ? 1 : 0;
        for (int i = 0; i < kSettleSteps && server->liveConnections() != expected; i++)
          std::this_thread::sleep_for(std::chrono::milliseconds(kSettleStepMs));
        for (const std::string &l : server->transcript()) printf("server: %s\n", l.c_str());
        printf("server connections: %d\n", server->liveConnections());
      }
      if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
      status = 0;
    }
    if (dbc != nullptr) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  if (server != nullptr) server->stop();
  fflush(stdout);
  return status;
}
