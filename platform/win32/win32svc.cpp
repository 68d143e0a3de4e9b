/*
 * Keeps a service manager's state in files under the root's scm folder and in the registry, and
 * runs the service process's side of it. The manager calls check a handle's kind, and where needed
 * its granted access, before they touch any file. In a service process StartServiceCtrlDispatcherA
 * must come first: it fills gDispatcher, then starts the service main, which registers a handler
 * and reports states through the handle it gets back. The dispatcher's thread meanwhile answers
 * requests on the control socket. Both threads share gDispatcher under its mutex, and an eventfd
 * tells the polling thread that a flag has changed.
 */
#include "platform/win32/win32svc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/win32/win32base.h"
#include "platform/win32/win32handles.h"
#include "platform/win32/win32reg.h"
#include "platform/win32/win32sim.h"

namespace win32sim {
namespace {

constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char *kScmFolder = "scm";
constexpr const char *kLockFile = "lock";
constexpr mode_t kFileMode = 0600;
constexpr size_t kMaxServiceName = 256;
constexpr size_t kDwordSize = 4;
constexpr int kRequestTimeoutMs = 5000;
constexpr size_t kRequestMax = 64;

// The access kept here is the granted mask from managerAccess, not the mask asked for; later calls
// test its bits.
struct ManagerObject : Object {
  DWORD access = 0;
};
// The name keeps the caller's spelling. This does no harm, since the registry key and the file
// names are both formed from its lower case.
struct ServiceObject : Object {
  std::string name;
  DWORD access = 0;
};
// Remembers the file to remove, so that unlocking needs no second look at the root directory.
struct LockObject : Object {
  std::string path;
};
// Carries no data: its type alone proves to SetServiceStatus that a handler was registered. The
// state itself is in gDispatcher.
struct StatusObject : Object {};

// Specific rights pass through and generic ones are expanded. SC_MANAGER_CONNECT is granted even
// when 0 is asked, and GENERIC_READ gives 0x20015 (0x20000, 0x10, 0x4 and 0x1).
DWORD managerAccess(DWORD asked) {
  DWORD granted = SC_MANAGER_CONNECT | (asked & SC_MANAGER_ALL_ACCESS);
  if (asked & GENERIC_READ)
    granted |= READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (asked & GENERIC_WRITE) granted |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (asked & GENERIC_EXECUTE) granted |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (asked & GENERIC_ALL) granted |= SC_MANAGER_ALL_ACCESS;
  return granted;
}

// Nothing is granted by default here. GENERIC_WRITE does not bring DELETE, so a handle meant for
// DeleteService has to ask for DELETE, SERVICE_ALL_ACCESS or GENERIC_ALL.
DWORD serviceAccess(DWORD asked) {
  DWORD granted = asked & SERVICE_ALL_ACCESS;
  if (asked & GENERIC_READ)
    granted |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
               SERVICE_ENUMERATE_DEPENDENTS;
  if (asked & GENERIC_WRITE) granted |= SERVICE_CHANGE_CONFIG;
  if (asked & GENERIC_EXECUTE)
    granted |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  if (asked & GENERIC_ALL) granted |= SERVICE_ALL_ACCESS;
  return granted;
}

std::string serviceKey(const std::string &name) { return kServicesKey + name; }

// Separators are refused because the name becomes the last part of a registry path, where a
// backslash would start a further level. A name of 256 bytes passes, 257 or an empty one does not.
bool validName(LPCSTR name) {
  if (name == nullptr) return false;
  size_t length = strlen(name);
  return length > 0 && length <= kMaxServiceName && strpbrk(name, "\\/") == nullptr;
}

RegValue stringValue(const char *name, const std::string &text) {
  RegValue value;
  value.name = name;
  value.type = REG_SZ;
  value.data = text;
  return value;
}

RegValue numberValue(const char *name, DWORD number) {
  RegValue value;
  value.name = name;
  value.type = REG_DWORD;
  // The length is given explicitly because the bytes usually contain zeros. They are stored in the
  // machine's own byte order: 2 becomes 02 00 00 00 on a little-endian one.
  value.data.assign((const char *)&number, kDwordSize);
  return value;
}

// Signal 0 only probes. EPERM means that the process exists but belongs to another user. Zero must
// be excluded, since kill would take it as the caller's own process group and a lock file without
// a readable pid would look held.
bool pidAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// The service process's side: one dispatcher per process.
struct Dispatcher {
  // Guards the fields below, except that wake() reads wakeFd without it: that descriptor is set
  // before the service thread starts and does not change afterwards.
  std::mutex lock;
  // Not cleared when the dispatcher returns, so a second call in the same process is refused.
  bool active = false;
  std::string name;
  std::string statusPath;
  LPHANDLER_FUNCTION handler = nullptr;
  // The dispatcher leaves only when both flags are set; they may be set in either order.
  bool stopped = false;
  bool mainDone = false;
  int wakeFd = -1;
};
Dispatcher gDispatcher;

// The eventfd adds up its writes, so several wakes before the next poll are taken by one read.
void wake() {
  uint64_t one = 1;
  if (write(gDispatcher.wakeFd, &one, sizeof one) < 0) {
    // The counter cannot overflow here; nothing to do.
  }
}

// Reads byte by byte so that nothing after the newline is consumed. The timeout applies to each
// byte, not to the whole line. The longest accepted line has 63 characters; after 64 without a
// newline it gives up, as it does on end of file.
bool readLine(int fd, std::string *line) {
  line->clear();
  while (line->size() < kRequestMax) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kRequestTimeoutMs) != 1) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
  return false;
}

void reply(int fd, const std::string &text) {
  std::string line = text + "\n";
  // Without MSG_NOSIGNAL a requester that has already closed its end would raise SIGPIPE, which by
  // default ends the service process.
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
    // The requester went away; nothing to tell.
  }
}

// One request on a control connection.
void serveRequest(int fd) {
  std::string line;
  if (!readLine(fd, &line)) return;
  // Answered without looking at the handler, so a start can be confirmed before the service main
  // has registered one.
  if (line == "hello") {
    reply(fd, "started");
    return;
  }
  unsigned long control = 0;
  // "control 4" gives 4, the interrogate code; a line that does not match is answered with "error
  // 87".
  if (sscanf(line.c_str(), "control %lu", &control) != 1) {
    reply(fd, "error " + std::to_string(ERROR_INVALID_PARAMETER));
    return;
  }
  LPHANDLER_FUNCTION handler;
  bool stopped;
  {
    // The lock is released before the handler is called, because a handler normally calls
    // SetServiceStatus, which takes the same non-recursive mutex and would deadlock.
    std::lock_guard<std::mutex> guard(gDispatcher.lock);
    handler = gDispatcher.handler;
    stopped = gDispatcher.stopped;
  }
  // Tested before the handler, which stays registered after the service has stopped.
  if (stopped) {
    reply(fd, "error " + std::to_string(ERROR_SERVICE_NOT_ACTIVE));
  } else if (handler == nullptr) {
    reply(fd, "error " + std::to_string(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
  } else {
    // The handler runs right here, so "ok" means that it has returned, and no other request is
    // served until then.
    handler((DWORD)control);
    reply(fd, "ok");
  }
}

}  // namespace

// The runner and the service process meet at these paths, so both must form them here. Spellings
// that differ in case give the same file: 16 hex digits, a dot and the suffix.
std::string serviceFile(const std::string &scmDir, const std::string &name, const char *suffix) {
  // FNV-1a of the lower-cased name: short enough for a socket path.
  uint64_t hash = 14695981039346656037ULL;
  for (char c : lower(name)) {
    // The cast keeps a byte above 127 from being sign-extended, which would flip the upper bits of
    // the hash where char is signed.
    hash ^= (unsigned char)c;
    hash *= 1099511628211ULL;
  }
  char text[32];
  snprintf(text, sizeof text, "%016llx", (unsigned long long)hash);
  return scmDir + "/" + text + "." + suffix;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
  if (machineName != nullptr || databaseName != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string root;
  // The path is not used further; the call makes a missing root fail here, with the last error
  // already set, rather than at a later call.
  if (!rootDir(&root, kScmFolder)) return nullptr;
  auto object = std::make_shared<ManagerObject>();
  object->access = managerAccess(desiredAccess);
  return (SC_HANDLE)addHandle(object);
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  auto object = findObject((HANDLE)handle);
  // The kind is tested before anything is removed, so a lock or status handle passed here is
  // refused and stays valid.
  if ((!std::dynamic_pointer_cast<ManagerObject>(object) &&
       !std::dynamic_pointer_cast<ServiceObject>(object)) ||
      !removeHandle((HANDLE)handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE manager) {
  auto object = findHandle<ManagerObject>((HANDLE)manager);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(object->access & SC_MANAGER_LOCK)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string root;
  if (!rootDir(&root, kScmFolder)) return nullptr;
  std::string path = root + "/" + kLockFile;
  // A lock left by a process that no longer runs is taken over once.
  for (int attempt = 0; attempt < 2; attempt++) {
    // O_EXCL makes creating the file the lock itself: of several processes trying at once, one
    // succeeds and the others get EEXIST.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      std::string pid = std::to_string(getpid()) + "\n";
      bool written = write(fd, pid.data(), pid.size()) == (ssize_t)pid.size();
      close(fd);
      // A file without a pid would read as holder 0 and be taken for an abandoned lock, so it is
      // removed at once.
      if (!written) {
        unlink(path.c_str());
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
      }
      auto lock = std::make_shared<LockObject>();
      lock->path = path;
      return (SC_LOCK)addHandle(lock);
    }
    if (errno != EEXIST) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    FILE *in = fopen(path.c_str(), "re");
    long holder = 0;
    if (in != nullptr) {
      if (fscanf(in, "%ld", &holder) != 1) holder = 0;
      fclose(in);
    }
    // A second lock from the same process also ends here, since its own pid is alive.
    if (pidAlive((pid_t)holder)) break;
    unlink(path.c_str());
  }
  SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
  return nullptr;
}

BOOL WINAPI UnlockServiceDatabase(SC_LOCK lock) {
  auto object = findHandle<LockObject>((HANDLE)lock);
  // The handle goes first, so a repeated unlock fails here and cannot delete a lock file that
  // someone else has created since.
  if (!object || !removeHandle((HANDLE)lock)) {
    SetLastError(ERROR_INVALID_SERVICE_LOCK);
    return FALSE;
  }
  unlink(object->path.c_str());
  return TRUE;
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                                LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                LPCSTR password) {
  auto object = findHandle<ManagerObject>((HANDLE)manager);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(object->access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!validName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Options that the database has no place for are refused rather than dropped. For the type, 0x10
  // and 0x110 pass (the interactive bit is masked off), while 0x20 does not.
  if (binaryPathName == nullptr || loadOrderGroup != nullptr || tagId != nullptr ||
      dependencies != nullptr || serviceStartName != nullptr || password != nullptr ||
      (serviceType & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = serviceName;
  std::string key = serviceKey(name);
  DWORD code;
  // The existence test and the insertion share one exclusive lock, so two processes creating the
  // same name cannot both succeed.
  registryUpdate(
      [&](Registry &registry) -> DWORD {
        if (registry.count(lower(key)) != 0) return ERROR_SERVICE_EXISTS;
        // Walks from the service's key up through its parents, cutting at the last backslash, so
        // that Services, CurrentControlSet and SYSTEM exist too. A key already there keeps its
        // spelling and values.
        for (std::string p = key; !p.empty();) {
          RegKey &entry = registry[lower(p)];
          if (entry.path.empty()) entry.path = p;
          size_t slash = p.rfind('\\');
          p = slash == std::string::npos ? "" : p.substr(0, slash);
        }
        RegKey &entry = registry[lower(key)];
        entry.values.push_back(stringValue("ImagePath", binaryPathName));
        entry.values.push_back(
            stringValue("DisplayName", displayName != nullptr ? displayName : name));
        entry.values.push_back(numberValue("Type", serviceType));
        entry.values.push_back(numberValue("Start", startType));
        entry.values.push_back(numberValue("ErrorControl", errorControl));
        return ERROR_SUCCESS;
      },
      &code);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return nullptr;
  }
  auto service = std::make_shared<ServiceObject>();
  service->name = name;
  service->access = serviceAccess(desiredAccess);
  return (SC_HANDLE)addHandle(service);
}

// Needs no right of the manager handle beyond SC_MANAGER_CONNECT, which managerAccess always
// grants.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
  if (!findHandle<ManagerObject>((HANDLE)manager)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!validName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  Registry registry;
  DWORD code;
  if (!registryRead(&registry, &code)) {
    SetLastError(code);
    return nullptr;
  }
  auto it = registry.find(lower(serviceKey(serviceName)));
  // A key without ImagePath has no program to start and does not count as a service.
  if (it == registry.end() || findValue(it->second, "ImagePath") == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto service = std::make_shared<ServiceObject>();
  service->name = serviceName;
  service->access = serviceAccess(desiredAccess);
  return (SC_HANDLE)addHandle(service);
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
  auto object = findHandle<ServiceObject>((HANDLE)service);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(object->access & DELETE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string root;
  if (!rootDir(&root, kScmFolder)) return FALSE;
  int run =
      open(serviceFile(root, object->name, "run").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  // The dispatcher holds this lock while its service runs, so failing to get it without waiting
  // means running. If it is obtained, the close below gives it back.
  bool running = run >= 0 && flock(run, LOCK_EX | LOCK_NB) != 0;
  if (run >= 0) close(run);
  if (running) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  std::string key = lower(serviceKey(object->name));
  DWORD code;
  registryUpdate(
      [&](Registry &registry) -> DWORD {
        auto it = registry.find(key);
        // Reached when the key went away after this handle was opened, for example through a
        // second delete on the same handle.
        if (it == registry.end()) return ERROR_SERVICE_MARKED_FOR_DELETE;
        registry.erase(it, registry.lower_bound(key + "]"));  // ']' follows '\' in ASCII
        return ERROR_SUCCESS;
      },
      &code);
  if (code != ERROR_SUCCESS) {
    SetLastError(code);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *serviceTable) {
  if (serviceTable == nullptr || serviceTable[0].lpServiceName == nullptr ||
      serviceTable[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char *channel = getenv(kChannelVariable);
  const char *started = getenv(kServiceVariable);
  int listenFd = channel != nullptr ? atoi(channel) : -1;
  int type = 0;
  socklen_t typeLength = sizeof type;
  // The SO_TYPE query is only a probe: it fails for a closed descriptor or one that is not a
  // socket, so a wrong value in the variable is caught before any state changes.
  if (listenFd < 0 || started == nullptr ||
      getsockopt(listenFd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  std::string root;
  if (!rootDir(&root, kScmFolder)) return FALSE;
  {
    std::lock_guard<std::mutex> guard(gDispatcher.lock);
    if (gDispatcher.active) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    gDispatcher.active = true;
    gDispatcher.name = started;
    gDispatcher.statusPath = serviceFile(root, started, "status");
    // Non-blocking, so that reading an empty counter returns at once instead of stalling the loop.
    gDispatcher.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  // The descriptor had to survive the exec that started this process; from here on, programs the
  // service starts must not inherit it.
  fcntl(listenFd, F_SETFD, FD_CLOEXEC);
  // Held while the service runs: DeleteService refuses a running service.
  int run =
      open(serviceFile(root, started, "run").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (run >= 0) flock(run, LOCK_EX);

  std::string name = started;
  LPSERVICE_MAIN_FUNCTIONA serviceMain = serviceTable[0].lpServiceProc;
  std::thread mainThread([name, serviceMain]() {
    // The service main takes a writable argv, and the captured string is const inside the lambda.
    std::string copy = name;
    char *argv[] = {&copy[0], nullptr};
    serviceMain(1, argv);
    {
      std::lock_guard<std::mutex> guard(gDispatcher.lock);
      // The flag is set before the wake; the other way round the loop could wake, find it unset
      // and sleep on with no timeout.
      gDispatcher.mainDone = true;
    }
    wake();
  });

  for (;;) {
    {
      std::lock_guard<std::mutex> guard(gDispatcher.lock);
      // A service main may return early and leave the work to other threads, and a stop may be
      // reported before it returns, so neither flag is enough alone.
      if (gDispatcher.mainDone && gDispatcher.stopped) break;
    }
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {gDispatcher.wakeFd, POLLIN, 0}};
    // An interrupted poll leaves revents without meaning, so the loop starts over and tests the
    // flags again.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t value;
      if (read(gDispatcher.wakeFd, &value, sizeof value) < 0) {
        // Already drained.
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        serveRequest(fd);
        close(fd);
      }
    }
  }
  // Destroying a thread that was not joined would end the process. The wait is short, as mainDone
  // is already set.
  mainThread.join();
  close(listenFd);
  unlink(serviceFile(root, name, "ctl").c_str());
  // Closing the file releases its lock, last of all, so the service counts as running until its
  // control socket is gone.
  if (run >= 0) close(run);
  return TRUE;
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR serviceName,
                                                         LPHANDLER_FUNCTION handler) {
  if (serviceName == nullptr || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(gDispatcher.lock);
  // Fails before the dispatcher has started, as no service name is known yet. Registering again
  // replaces the earlier handler.
  if (!gDispatcher.active || lower(gDispatcher.name) != lower(serviceName)) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  gDispatcher.handler = handler;
  return (SERVICE_STATUS_HANDLE)addHandle(std::make_shared<StatusObject>());
}

BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE status, LPSERVICE_STATUS s) {
  if (!findHandle<StatusObject>((HANDLE)status)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  {
    std::lock_guard<std::mutex> guard(gDispatcher.lock);
    path = gDispatcher.statusPath;
  }
  // Seven numbers of at most 10 digits, six blanks and the newline make 77 characters, so the line
  // is never cut.
  char line[160];
  int length = snprintf(line, sizeof line, "%u %u %u %u %u %u %u\n", (unsigned)s->dwServiceType,
                        (unsigned)s->dwCurrentState, (unsigned)s->dwControlsAccepted,
                        (unsigned)s->dwWin32ExitCode, (unsigned)s->dwServiceSpecificExitCode,
                        (unsigned)s->dwCheckPoint, (unsigned)s->dwWaitHint);
  // Appending with a single write keeps earlier records and puts the new line at the end; a short
  // write is reported as a failure.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  bool written = fd >= 0 && write(fd, line, (size_t)length) == length;
  if (fd >= 0) close(fd);
  if (!written) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Handled after the record is written, so the final state is in the file before the dispatcher
  // can return and the process can exit.
  if (s->dwCurrentState == SERVICE_STOPPED) {
    {
      std::lock_guard<std::mutex> guard(gDispatcher.lock);
      gDispatcher.stopped = true;
    }
    wake();
  }
  return TRUE;
}

}  // extern "C"
