// The stand-in's own side, beside the Win32 calls: where its state lives,
// the helpers its units share, and what the service-manager runner and the
// tests need (not Win32 calls; the command service uses none of these).
#ifndef TARNW_PLATFORM_WIN32_WIN32SIM_H
#define TARNW_PLATFORM_WIN32_WIN32SIM_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32types.h"

namespace win32sim {

// The environment variable naming the directory of the registry, the
// service database's files and the event log; unset, every registry,
// service and event-log call fails with ERROR_PATH_NOT_FOUND.
constexpr const char *kRootVariable = "TARNW_WIN32_ROOT";
// Set by the runner for a service process: the descriptor of the control
// channel and the name of the service started.
constexpr const char *kChannelVariable = "TARNW_WIN32_SCM_FD";
constexpr const char *kServiceVariable = "TARNW_WIN32_SCM_SERVICE";

// The root directory (created 0700 when missing); false, with the last
// error set, when it is not set or cannot be made. sub, when given, is a
// folder below it that is made as well.
bool rootDir(std::string *dir, const char *sub = nullptr);

// Splits a command line by the Windows rules (blanks and tabs separate,
// double quotes group, 2n backslashes before a quote give n and the quote
// groups, 2n+1 give n and a literal quote, other backslashes stand).
std::vector<std::string> splitCommandLine(const char *line);

// The file a program name denotes, as an absolute path (a relative one
// taken against the current directory): '\' read as '/', a name with a '/'
// taken as it stands, otherwise the first executable file of that name in
// the directories of PATH (the system's default path when PATH is unset;
// an empty element names no directory). Empty with the last error set
// (ERROR_FILE_NOT_FOUND) when there is none.
std::string findProgram(const std::string &name);

// ASCII lower case, the registry's and the service database's comparison.
std::string lower(const std::string &text);

// One field of a line-oriented state file: '%', tab, CR, LF and other
// control characters as %XX.
std::string escape(const std::string &text);
std::string unescape(const std::string &text);

// Status of a process handle (tests and the runner): false for a handle that
// is not a process; exitCode is STILL_ACTIVE (259) while it runs.
bool processExitCode(HANDLE process, DWORD *exitCode);
constexpr DWORD kStillActive = 259;

// The text of a Win32 error code in the system's table ("" when unknown).
std::string errorText(DWORD code);

// The registry: keys by path below HKEY_LOCAL_MACHINE, compared without
// case, with their values. One file "registry" under the root, read under a
// shared flock and replaced through a temporary file and rename under an
// exclusive one; files 0600.
struct RegValue {
  std::string name;
  DWORD type = 0;
  std::string data;  // REG_SZ: the text without terminator; REG_DWORD: 4 bytes
};
struct RegKey {
  std::string path;  // as created
  std::vector<RegValue> values;
};
typedef std::map<std::string, RegKey> Registry;  // by lower-cased path
// false with the Win32 code in *code.
bool registryRead(Registry *registry, DWORD *code);
// Reads, applies change (a Win32 code; anything but ERROR_SUCCESS leaves the
// file as it was) and writes back, all under the exclusive lock.
bool registryUpdate(const std::function<DWORD(Registry &)> &change, DWORD *code);
RegValue *findValue(RegKey &key, const std::string &name);

// Service manager files in the root's "scm" folder: the status records of a service's
// run and the control socket of its dispatcher.
std::string serviceFile(const std::string &scmDir, const std::string &name, const char *suffix);

// One record of the event log "eventlog/Application.log".
struct EventRecord {
  long long time = 0;
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD id = 0;
  std::vector<std::string> strings;
  std::vector<BYTE> data;
};
// Every record of the log in order; false when the root is not set or a
// line is malformed (error names the line).
bool readEventLog(std::vector<EventRecord> *records, std::string *error);

// One status record of a service (SetServiceStatus), as the runner keeps it.
struct StatusRecord {
  DWORD type = 0, state = 0, controls = 0, win32ExitCode = 0, specificExitCode = 0, checkPoint = 0,
        waitHint = 0;
};
bool readStatus(const std::string &service, std::vector<StatusRecord> *records, std::string *error);

// The runner: starts the service's stored binary path with a control
// channel and returns once its dispatcher answered (pid of the service
// process), or 0 with the Win32 code in *code and a text in *error.
pid_t startService(const std::string &name, DWORD *code, std::string *error);
// Delivers a control code to the running service's handler; false with the
// Win32 code (ERROR_SERVICE_NOT_ACTIVE when nothing listens).
bool controlService(const std::string &name, DWORD control, DWORD *code, std::string *error);

}  // namespace win32sim

#endif
