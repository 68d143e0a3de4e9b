/*
 * Installs and removes a Windows service that runs a Java proxy through this program. Installation
 * first works out all texts (working directory, executable path, start and stop command) and only
 * then touches the system: it creates the service, stores the directory and both commands under
 * the service's registry key and registers the event log sources. Removal deletes the service and
 * its own event source. Problems are reported to the event log where they occur, so callers pass
 * on only a result code. Service changes run between openManager and closeManager, which hold the
 * service database lock when it can be had.
 */
#include "cmdservice/qrinstall.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cmdservice/qrreport.h"
#include "cmdservice/quayrunmsg_ids.h"
#include "platform/win32/win32base.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32reg.h"
#include "platform/win32/win32svc.h"
#include "runtime/glib.h"

namespace {

/* Longest working directory, path and key name, and the command buffers. */
const size_t kMaxDirectory = 256;
// Both limits count characters without the terminator, so the buffers are declared one larger.
const size_t kMaxPath = 260;
const size_t kMaxKey = 260;
// Unlike the two limits above, this size includes the terminator: a command has at most 259
// characters.
const DWORD kCommandSize = 260;
// The three bits 1, 2 and 4 give the stored value 7.
const DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// Two sets of results are in use: the service and event source functions return 1 or -1,
// QuayrunCreate returns an exit code of 0 or 1. The value 1 thus means success in one set and
// failure in the other, so compare with the names.
const int kSuccess = 1;
const int kFailure = -1;
const int kExitOk = 0;
const int kExitFailed = 1;

const char kStartOption[] = "-s";
const char kStopOption[] = "-q";
const char kDefaultExtension[] = ".exe";
/* The executable path in double quotes: a path with blanks stays one word. */
const char kBinaryPathTemplate[] = "\"%1\" -s %2";

// In all command templates %1 is the service name, %2 the virtual machine, %3 the start or stop
// option and %4 the class path. The array built in QuayrunCreate must keep this order. The .\lib
// paths are relative and so depend on the directory the command is run in.
const char kJavaClassPath[] =
    "%2 -cp %4;.\\lib\\twproxy.jar;.\\lib\\twssl.jar "
    "com.hmvik.tarnfield.proxy.ProxyServerAdmin -n %1 %3";
// With -Xrs the Java virtual machine uses fewer operating system signals, so that a user's logoff
// does not shut down a proxy running as a service.
const char kJavaClassPathReduced[] =
    "%2 -Xrs -cp %4;.\\lib\\twproxy.jar;.\\lib\\twssl.jar "
    "com.hmvik.tarnfield.proxy.ProxyServerAdmin -n %1 %3";
const char kJava[] = "%2 com.hmvik.tarnfield.proxy.ProxyServerAdmin -n %1 %3";
const char kJavaReduced[] = "%2 -Xrs com.hmvik.tarnfield.proxy.ProxyServerAdmin -n %1 %3";
const char kJviewClassPath[] =
    "%2 /cp:a %4;.\\lib\\twproxy.jar;.\\lib\\twssl.jar "
    "com.hmvik.tarnfield.proxy.ProxyServerAdmin -n %1 %3";
const char kJview[] = "%2 com.hmvik.tarnfield.proxy.ProxyServerAdmin -n %1 %3";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

/* Appends part to path within kMaxPath characters; false (reported with the
 * two parts) when it does not fit. */
bool appendPart(char *path, const char *part) {
  // The sum may reach kMaxPath exactly, as the terminator has its own place. A working directory
  // of 250 characters and a backslash, for example, leave 9 characters for the rest of the path.
  if (strlen(path) + strlen(part) > kMaxPath) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_PATH_TOO_LONG, 2, path, part);
    return false;
  }
  strcat(path, part);
  return true;
}

/* Fills key with prefix and name; false (reported) when over kMaxKey. */
bool buildKey(char *key, const char *prefix, const char *name) {
  if (strlen(prefix) + strlen(name) > kMaxKey) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_KEY_NAME_TOO_LONG, 2, prefix, name);
    return false;
  }
  strcpy(key, prefix);
  strcat(key, name);
  return true;
}

// The array flag makes FormatMessage read the arguments from an array of pointer-sized values; the
// cast only satisfies the parameter's type. A result that does not fit into kCommandSize gives 0,
// hence false, and GetLastError then tells the reason.
bool formatCommand(const char *templateText, const DWORD_PTR *arguments, char *out) {
  return FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, templateText, 0,
                        0, out, kCommandSize, (va_list *)arguments) != 0;
}

// The reduced-signals choice has no effect for jview, which has no template for it.
const char *chooseTemplate(bool jview, bool withClassPath, bool reduced) {
  if (jview) return withClassPath ? kJviewClassPath : kJview;
  if (withClassPath) return reduced ? kJavaClassPathReduced : kJavaClassPath;
  return reduced ? kJavaReduced : kJava;
}

/* Sets one string value; false (reported) on failure. */
bool setString(HKEY key, const char *name, const char *value) {
  // The size of a REG_SZ value includes the terminator, hence the 1 added to the length.
  LSTATUS status =
      RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
  if (status == ERROR_SUCCESS) return true;
  QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegSetValueEx", (DWORD)status);
  QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_VALUE_NOT_ADDED, 2, name, value);
  return false;
}

// Null means that no manager was opened; *lock is then left as the caller set it. A manager with a
// null lock is a valid result, so callers test only the manager and pass both to closeManager.
SC_HANDLE openManager(SC_LOCK *lock) {
  SC_HANDLE manager =
      OpenSCManagerA(nullptr, nullptr, GENERIC_READ | GENERIC_WRITE | SC_MANAGER_LOCK);
  if (manager == nullptr) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "OpenSCManager", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_MANAGER, 0);
    return nullptr;
  }
  *lock = LockServiceDatabase(manager);
  if (*lock == nullptr) {
    /* Reported; the work goes on without the lock. */
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "LockServiceDatabase", GetLastError());
    QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_NO_DATABASE_LOCK, 0);
  }
  return manager;
}

// The lock is released before the manager handle it was obtained through is closed. Service and
// lock may be null, but the manager must be open.
void closeManager(SC_HANDLE service, SC_LOCK lock, SC_HANDLE manager) {
  if (service != nullptr) CloseServiceHandle(service);
  if (lock != nullptr) UnlockServiceDatabase(lock);
  CloseServiceHandle(manager);
}

/* Steps of the installation once the service exists. */
int configureService(const char *serviceName, const char *executablePath,
                     const char *workingDirectory, const char *startCommand,
                     const char *stopCommand) {
  char key[kMaxKey + 1];
  if (!buildKey(key, QR_SERVICES_KEY, serviceName)) return kFailure;
  HKEY serviceKey = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0,
                                 KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &serviceKey);
  if (status != ERROR_SUCCESS) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegOpenKeyEx", (DWORD)status);
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_KEY_NOT_OPENED, 1, key);
    return kFailure;
  }
  // The values are written in this order and the first failure stops the rest; the key is closed
  // in either case before the result is looked at.
  bool set = setString(serviceKey, "WorkingDirectory", workingDirectory) &&
             setString(serviceKey, "StartCommand", startCommand) &&
             setString(serviceKey, "StopCommand", stopCommand);
  RegCloseKey(serviceKey);
  if (!set) return kFailure;
  // The program's own source is shared by all services installed this way, so its result is
  // dropped. Only the source of the service decides the outcome.
  QuayrunAddEventSource(QR_PROGRAM_SOURCE, executablePath);
  return QuayrunAddEventSource(serviceName, executablePath);
}

}  // namespace

// Registers messageFile as the place where the event viewer finds the message texts of sourceName.
// An existing key counts as success and keeps its values, even if they name another file.
int QuayrunAddEventSource(const char *sourceName, const char *messageFile) {
  char key[kMaxKey + 1];
  if (!buildKey(key, QR_EVENT_SOURCE_KEY, sourceName)) return kFailure;
  HKEY sourceKey = nullptr;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &sourceKey, &disposition);
  if (status != ERROR_SUCCESS) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegCreateKeyEx", (DWORD)status);
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_KEY_NOT_CREATED, 1, key);
    return kFailure;
  }
  int result = kSuccess;
  // RegCreateKeyEx opens a key that exists already, and only the disposition tells the two cases
  // apart. The program's source is expected to exist from the second service on, so the warning is
  // given for other names only.
  if (disposition == REG_CREATED_NEW_KEY) {
    DWORD types = kTypesSupported;
    if (!setString(sourceKey, "EventMessageFile", messageFile)) {
      result = kFailure;
    } else {
      status = RegSetValueExA(sourceKey, "TypesSupported", 0, REG_DWORD, (const BYTE *)&types,
                              sizeof types);
      if (status != ERROR_SUCCESS) {
        // A DWORD has at most 10 decimal digits, so 16 characters are enough.
        char text[16];
        snprintf(text, sizeof text, "%lu", (unsigned long)types);
        QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegSetValueEx", (DWORD)status);
        QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_VALUE_NOT_ADDED, 2, "TypesSupported", text);
        result = kFailure;
      }
    }
  } else if (GLIB_stricmp(sourceName, QR_PROGRAM_SOURCE) != 0) {
    QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_EVENTLOG_ENTRY_EXISTS, 1, key);
  }
  RegCloseKey(sourceKey);
  return result;
}

int QuayrunCreateService(const char *serviceName, const char *executablePath,
                         const char *workingDirectory, const char *startCommand,
                         const char *stopCommand) {
  char binaryPath[kCommandSize];
  DWORD_PTR binaryArguments[] = {(DWORD_PTR)executablePath, (DWORD_PTR)serviceName};
  // Formatted before the manager is opened, so that a command that is too long needs no clean-up.
  // The program C:\app\q.exe and the service Px give "C:\app\q.exe" -s Px, with the quotes around
  // the path kept.
  if (!formatCommand(kBinaryPathTemplate, binaryArguments, binaryPath)) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "FormatMessage", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_COMMAND_TOO_LONG, 3, kBinaryPathTemplate,
                       executablePath, serviceName);
    return kFailure;
  }
  SC_LOCK lock = nullptr;
  SC_HANDLE manager = openManager(&lock);
  if (manager == nullptr) return kFailure;
  // The name also serves as the display name. The service starts with the system, and a failed
  // start does not hold up the boot. With no account given it runs as LocalSystem. A name already
  // in use makes the call fail.
  SC_HANDLE service =
      CreateServiceA(manager, serviceName, serviceName, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                     binaryPath, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "CreateService", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NOT_ADDED, 1, serviceName);
    closeManager(nullptr, lock, manager);
    return kFailure;
  }
  // The registry key opened in this step is the one that CreateService made, so the step cannot
  // come earlier.
  int result =
      configureService(serviceName, executablePath, workingDirectory, startCommand, stopCommand);
  closeManager(service, lock, manager);
  return result;
}

// Returns kFailure when the manager or the service cannot be opened or the key name is too long. A
// failed deletion of the service or of its key is reported but still ends in kSuccess.
int QuayrunDeleteService(const char *serviceName) {
  SC_LOCK lock = nullptr;
  SC_HANDLE manager = openManager(&lock);
  if (manager == nullptr) return kFailure;
  SC_HANDLE service =
      OpenServiceA(manager, serviceName,
                   GENERIC_READ | GENERIC_WRITE | STANDARD_RIGHTS_REQUIRED | SERVICE_QUERY_CONFIG |
                       SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                       SERVICE_START | SERVICE_STOP | SERVICE_INTERROGATE);
  if (service == nullptr) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "OpenService", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NOT_OPENED, 1, serviceName);
    closeManager(nullptr, lock, manager);
    return kFailure;
  }
  // This only marks the service for deletion. Windows removes it once it is stopped and every
  // handle to it is closed, so the closeManager call at the end is part of the removal.
  if (!DeleteService(service)) {
    /* Reported as a warning; the removal goes on. */
    QuayrunReportSystemError(EVENTLOG_WARNING_TYPE, "DeleteService", GetLastError());
    QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_SERVICE_NOT_DELETED, 1, serviceName);
  }
  char key[kMaxKey + 1];
  if (!buildKey(key, QR_EVENT_SOURCE_KEY, serviceName)) {
    closeManager(service, lock, manager);
    return kFailure;
  }
  // Only the service's own event source goes; the program's source stays for other services.
  LSTATUS status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
  if (status != ERROR_SUCCESS) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "RegDeleteKey", (DWORD)status);
    QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_KEY_NOT_DELETED, 1, key);
  }
  closeManager(service, lock, manager);
  return kSuccess;
}

// Needs the service name, virtual machine, class path and signal choice in QuayrunConfig. Each
// step ends the run on failure, and nothing is installed before step 6.
int QuayrunCreate(const char *argv0) {
  /* 1. The working directory. */
  DWORD needed = GetCurrentDirectoryA(0, nullptr);
  char *directory = needed != 0 ? (char *)malloc(needed) : nullptr;
  if (needed == 0 || directory == nullptr || GetCurrentDirectoryA(needed, directory) == 0) {
    QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "GetCurrentDirectory", GetLastError());
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_NO_CURRENT_DIRECTORY, 0);
    free(directory);
    return kExitFailed;
  }
  // The limit of 256 fits the fixed buffer below, which has room for the terminator.
  if (strlen(directory) > kMaxDirectory) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_DIRECTORY_TOO_LONG, 1, directory);
    free(directory);
    return kExitFailed;
  }
  char workingDirectory[kMaxDirectory + 1];
  strcpy(workingDirectory, directory);
  free(directory);

  /* 2. The executable path from the program's first argument. A part longer
   * than _splitpath keeps would be cut, so such an argument cannot fit. */
  char executablePath[kMaxPath + 1] = "";
  if (strlen(argv0) > kMaxPath) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_PATH_TOO_LONG, 2, executablePath, argv0);
    return kExitFailed;
  }
  char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath(argv0, drive, dir, fname, ext);
  // A path such as C:q.exe depends on the current directory of that drive and is refused. C:\app\q
  // passes and becomes C:\app\q.exe.
  if (drive[0] != '\0') {
    if (!isSeparator(dir[0])) {
      QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_DRIVE_RELATIVE, 1, argv0);
      return kExitFailed;
    }
    if (!appendPart(executablePath, drive)) return kExitFailed;
  } else if (!isSeparator(dir[0])) {
    /* A relative directory lies below the working directory; an absolute
     * one stands as it is. */
    if (!appendPart(executablePath, workingDirectory) || !appendPart(executablePath, "\\"))
      return kExitFailed;
  }
  // The directory part from _splitpath keeps its trailing separator, so none is added here. With
  // the working directory C:\app, the argument bin\q becomes C:\app\bin\q.exe.
  if (!appendPart(executablePath, dir) || !appendPart(executablePath, fname) ||
      !appendPart(executablePath, ext[0] != '\0' ? ext : kDefaultExtension))
    return kExitFailed;

  /* 3. The virtual machine. */
  char vmName[_MAX_FNAME];
  // Only the bare name is compared, in lower case: C:\jdk\bin\JAVA.EXE counts as java, while javaw
  // is refused. The commands still use the configured text with its path.
  _splitpath(QuayrunConfig.virtualMachine, nullptr, nullptr, vmName, nullptr);
  GLIB_strlwr(vmName);
  bool jview = strcmp(vmName, "jview") == 0;
  if (!jview && strcmp(vmName, "java") != 0) {
    QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_VM_NOT_SUPPORTED, 1,
                       QuayrunConfig.virtualMachine);
    return kExitFailed;
  }

  /* 4., 5. The start and stop commands. */
  const char *templateText =
      chooseTemplate(jview, QuayrunConfig.classPath[0] != '\0', QuayrunConfig.reduceSignals != 0);
  char startCommand[kCommandSize], stopCommand[kCommandSize];
  const char *options[] = {kStartOption, kStopOption};
  char *commands[] = {startCommand, stopCommand};
  // Both commands come from the same template and differ only in %3: for the service Px one ends
  // in "-n Px -s", the other in "-n Px -q".
  for (int i = 0; i < 2; i++) {
    DWORD_PTR arguments[] = {(DWORD_PTR)QuayrunConfig.serviceName,
                             (DWORD_PTR)QuayrunConfig.virtualMachine, (DWORD_PTR)options[i],
                             (DWORD_PTR)QuayrunConfig.classPath};
    if (!formatCommand(templateText, arguments, commands[i])) {
      QuayrunReportSystemError(EVENTLOG_ERROR_TYPE, "FormatMessage", GetLastError());
      QuayrunReportEvent(EVENTLOG_ERROR_TYPE, QRMSG_COMMAND_TOO_LONG, 5, templateText,
                         QuayrunConfig.serviceName, QuayrunConfig.virtualMachine, options[i],
                         QuayrunConfig.classPath);
      return kExitFailed;
    }
  }

  /* 6. The installation. */
  if (QuayrunCreateService(QuayrunConfig.serviceName, executablePath, workingDirectory,
                           startCommand, stopCommand) == kSuccess) {
    QuayrunReportEvent(EVENTLOG_INFORMATION_TYPE, QRMSG_SERVICE_CREATED, 1,
                       QuayrunConfig.serviceName);
    return kExitOk;
  }
  QuayrunReportEvent(EVENTLOG_WARNING_TYPE, QRMSG_CREATE_FAILED, 1, QuayrunConfig.serviceName);
  return kExitFailed;
}
