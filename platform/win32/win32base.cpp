/*
 * Implements a set of Win32 kernel and C run-time calls on top of Linux descriptors, signals and
 * posix_spawn. A handle is a number that a single locked table maps to a shared object; calls look
 * the object up, keep a reference while they work on it, and so survive a CloseHandle on another
 * thread. Waiting polls the objects' descriptors and then asks the object found ready to consume
 * its signal, which is also the point where an ended process is reaped. Failures go through one
 * helper that stores the calling thread's last error. Console signals take a separate path: they
 * are blocked, collected by one thread and passed to the registered handlers.
 */
#include "platform/win32/win32base.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/win32handles.h"
#include "platform/win32/win32sim.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that a child gets
// the parent's environment.
extern char **environ;

namespace win32sim {
namespace {

// Each thread starts with ERROR_SUCCESS. The calls here write it on failure only, so after a
// success it still holds the code of an earlier failure.
thread_local DWORD tLastError = ERROR_SUCCESS;

// Process-wide state that detached threads may still use while the process
// exits: made once and never destroyed.
struct HandleTable {
  std::mutex lock;
  std::map<HANDLE, std::shared_ptr<Object>> handles;
  // The last value given out, raised before use: the first handle is 4, the next 8. Guarded by
  // lock, as is the map.
  uintptr_t next = 0;
};
HandleTable &table() {
  static HandleTable *t = new HandleTable;
  return *t;
}
// Handles are multiples of this, never 0 or INVALID_HANDLE_VALUE.
constexpr uintptr_t kHandleStep = 4;

// Errors not listed become ERROR_GEN_FAILURE. EAGAIN counts as lack of memory because process
// creation reports an exhausted limit with it.
DWORD fromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
  }
}

// Returns FALSE so that a BOOL function can end with "return fail(code)"; functions with another
// result type call it and then return their own failure value.
BOOL fail(DWORD code) {
  tLastError = code;
  return FALSE;
}

// A descriptor that stays readable once written: events and thread ends.
struct EventObject : Object {
  explicit EventObject(int fd, bool manual) : fd(fd), manual(manual) {}
  ~EventObject() override { close(fd); }
  int waitFd() const override { return fd; }
  // A manual-reset event keeps its counter, so each waiter gets through. An auto-reset event is
  // read, which sets the counter to zero: if two waiters wake together, one read succeeds and the
  // other fails with EAGAIN, and that waiter has to go on waiting.
  bool consumeSignal() override {
    if (manual) return true;
    uint64_t value;
    return read(fd, &value, sizeof value) == (ssize_t)sizeof value;
  }
  bool set() {
    uint64_t one = 1;
    return write(fd, &one, sizeof one) == (ssize_t)sizeof one;
  }
  bool reset() {
    uint64_t value;
    // EAGAIN means that the counter was already zero, so resetting an unsignalled event succeeds.
    if (read(fd, &value, sizeof value) < 0 && errno != EAGAIN) return false;
    return true;
  }
  int fd;
  bool manual;
};

// Manual reset, so that the end of the thread stays visible to every later wait. The exit code
// reads kStillActive until the thread function has returned.
struct ThreadObject : EventObject {
  explicit ThreadObject(int fd) : EventObject(fd, true) {}
  std::atomic<unsigned> exitCode{(unsigned)kStillActive};
};

// Owns the pidfd and the duty to reap the child. The exit status can be collected from the system
// just once, so it is kept here for later queries.
struct ProcessObject : Object {
  ProcessObject(pid_t pid, int pidfd) : pid(pid), pidfd(pidfd) {}
  ~ProcessObject() override {
    // Must not block: a process still running when its last reference goes is left running.
    reap(false);
    close(pidfd);
  }
  int waitFd() const override { return pidfd; }
  // Reaping does not use up the signal. The pidfd stays readable after the process ended, so
  // repeated waits and several waiters all succeed.
  bool consumeSignal() override {
    reap(true);
    return true;
  }
  // Collects the exit status once the process ended; a running process is
  // left alone (its zombie goes to whoever reaps orphans).
  void reap(bool ended) {
    // Held across waitpid so that a second caller sees reaped set and does not wait on a pid the
    // system may have given to another process.
    std::lock_guard<std::mutex> guard(lock);
    if (reaped) return;
    int status = 0;
    // The blocking form is used only after the pidfd was seen readable, so it returns at once.
    // With WNOHANG a running process gives 0, which leaves all fields as they are.
    pid_t r = waitpid(pid, &status, ended ? 0 : WNOHANG);
    if (r != pid) return;
    reaped = true;
    // A process ended by TerminateProcess reports the code given there. Otherwise a normal exit
    // gives its status, 0 to 255, and death by a signal gives ERROR_PROCESS_ABORTED.
    if (terminated)
      exitCode = terminateCode;
    else if (WIFEXITED(status))
      exitCode = (DWORD)WEXITSTATUS(status);
    else
      exitCode = ERROR_PROCESS_ABORTED;
  }
  // Polls without waiting and reaps the process if it has ended, so exitCode is up to date
  // afterwards. The lock is taken only after reap, which locks the same non-recursive mutex
  // itself.
  bool running() {
    pollfd p = {pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) reap(true);
    std::lock_guard<std::mutex> guard(lock);
    return !reaped;
  }
  // Guards reaped, terminated, terminateCode and exitCode; pid and pidfd do not change after
  // construction.
  std::mutex lock;
  pid_t pid;
  int pidfd;
  bool reaped = false;
  bool terminated = false;
  DWORD terminateCode = 0;
  DWORD exitCode = kStillActive;
};

// The main thread of a created process: signalled when the process ends.
struct ProcessThreadObject : Object {
  explicit ProcessThreadObject(std::shared_ptr<ProcessObject> process) : process(process) {}
  int waitFd() const override { return process->waitFd(); }
  bool consumeSignal() override { return process->consumeSignal(); }
  std::shared_ptr<ProcessObject> process;
};

// Does not own the descriptor: destroying the object leaves the standard stream open.
struct StdObject : Object {
  explicit StdObject(int fd) : fd(fd) {}
  int fd;
};

// The first call makes all three handles, later calls return the same values. The descriptor
// indexes the array, so it must be 0, 1 or 2.
HANDLE stdHandle(int fd) {
  static HANDLE handles[3] = {
      addHandle(std::make_shared<StdObject>(0)),
      addHandle(std::make_shared<StdObject>(1)),
      addHandle(std::make_shared<StdObject>(2)),
  };
  return handles[fd];
}

// Set by the first AllocConsole that succeeds and not cleared again.
std::atomic<bool> gConsoleAllocated{false};

// Handlers are kept in the order they were added, and one added twice is listed twice. The lock
// guards both the list and threadStarted.
struct ConsoleHandlers {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> handlers;
  bool threadStarted = false;
};
ConsoleHandlers &console() {
  static ConsoleHandlers *c = new ConsoleHandlers;
  return *c;
}

DWORD consoleEventOf(int signal) {
  switch (signal) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGHUP: return CTRL_CLOSE_EVENT;
    // SIGTERM, the one remaining signal of consoleSignals.
    default: return CTRL_SHUTDOWN_EVENT;
  }
}

// The one list used for blocking the signals, for waiting on them and for resetting them in a
// child. Blocking and waiting must agree: a signal blocked but not waited for would stay pending
// unnoticed.
void consoleSignals(sigset_t *set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGHUP);
}

// Runs for the rest of the process. sigwait needs the signals blocked in this thread too; it
// inherits that mask from the SetConsoleCtrlHandler call that starts it.
void consoleThread() {
  sigset_t set;
  consoleSignals(&set);
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    // The handlers run from a reversed copy with the lock released, so a handler may itself call
    // SetConsoleCtrlHandler without a deadlock.
    std::vector<PHANDLER_ROUTINE> handlers;
    {
      std::lock_guard<std::mutex> guard(console().lock);
      handlers.assign(console().handlers.rbegin(), console().handlers.rend());
    }
    bool handled = false;
    // The first handler to return nonzero ends the walk; those added before it are not called.
    for (PHANDLER_ROUTINE handler : handlers)
      if (handler(consoleEventOf(signal))) {
        handled = true;
        break;
      }
    if (!handled) {
      // The default handler: the signal's own end of the process.
      ::signal(signal, SIG_DFL);
      // raise sends the signal to this thread, where it is still blocked. Without the unblocking
      // it would stay pending and the process would live on.
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(signal);
    }
  }
}

// One insert of a formatting template: "%<n>" with an optional "!s!".
size_t insertNumber(const char *p, unsigned *number) {
  // p points at the first digit, and the result is the number of characters taken, or 0 for a
  // malformed insert. "12!s!" gives number 12 and 5 characters; "123" gives number 12 and leaves
  // the "3" as text. A '!' right after the digits must begin "!s!", so "1!d!" gives 0.
  size_t used = 0;
  *number = 0;
  while (used < 2 && p[used] >= '0' && p[used] <= '9') *number = *number * 10 + (p[used++] - '0');
  if (p[used] == '!') {
    if (strncmp(p + used, "!s!", 3) != 0) return 0;
    used += 3;
  }
  return used;
}

// Appends the expanded text to out. On false, out may already hold the part before the bad insert,
// so callers must discard it.
bool formatFromString(const char *text, bool ignoreInserts, const DWORD_PTR *arguments,
                      std::string *out) {
  for (const char *p = text; *p != '\0'; p++) {
    if (*p != '%') {
      out->push_back(*p);
      continue;
    }
    // Steps over the '%'. The "continue" in the cases below belongs to the for loop, whose p++
    // then passes the escape letter. "%0" ends the whole text at that point, and so does a lone
    // '%' at the end, which is dropped.
    char c = *++p;
    switch (c) {
      case '\0': return true;
      case '0': return true;
      case 'n': out->append("\r\n"); continue;
      case 'r': out->push_back('\r'); continue;
      case 't': out->push_back('\t'); continue;
      default: break;
    }
    if (c >= '1' && c <= '9') {
      unsigned number = 0;
      size_t used = insertNumber(p, &number);
      if (used == 0) return false;
      // The insert is put back unchanged, "!s!" included, so that the result can be formatted
      // again later; the other escapes are still expanded.
      if (ignoreInserts) {
        out->push_back('%');
        out->append(p, used);
      } else {
        if (arguments == nullptr) return false;
        // "%1" reads arguments[0]. The array carries no length, so the caller must supply an entry
        // for the highest number the text uses.
        const char *value = (const char *)arguments[number - 1];
        out->append(value != nullptr ? value : "(null)");
      }
      // One less than the characters used, because the loop adds one: for "%1!s!" used is 4, p
      // moves 3 to the closing '!', and p++ passes it.
      p += used - 1;
      continue;
    }
    out->push_back(c);  // "%%", "% ", "%.", "%!" and any other escaped character
  }
  return true;
}

struct SystemText {
  DWORD code;
  const char *text;
};
// The texts of the codes this stand-in sets, each ending in CR LF.
const SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file or key named does not exist.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The path named does not exist.\r\n"},
    {ERROR_ACCESS_DENIED, "Access was denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory or resources for the operation.\r\n"},
    {ERROR_GEN_FAILURE, "A device or system call failed.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small.\r\n"},
    {ERROR_INVALID_NAME, "The name is not valid.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "The file is not a program that can be run.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long.\r\n"},
    {ERROR_MORE_DATA, "More data is available than the buffer holds.\r\n"},
    {ERROR_DIRECTORY, "The directory name is not valid.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "No text exists for the message number.\r\n"},
    {ERROR_KEY_DELETED, "The registry key was deleted.\r\n"},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not answer the request in time.\r\n"},
    {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked.\r\n"},
    {ERROR_SERVICE_ALREADY_RUNNING, "The service is already running.\r\n"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The service does not exist.\r\n"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.\r\n"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not connect to the service controller.\r\n"},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service returned an error code of its own.\r\n"},
    {ERROR_PROCESS_ABORTED, "The process ended unexpectedly.\r\n"},
    {ERROR_INVALID_SERVICE_LOCK, "The service database lock is not valid.\r\n"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The service is in use and cannot be deleted now.\r\n"},
    {ERROR_SERVICE_EXISTS, "The service already exists.\r\n"},
    {ERROR_SERVICE_NOT_IN_EXE, "The service is not one this program runs.\r\n"},
};

}  // namespace

// The table's reference keeps the object alive until removeHandle. Values are not handed out
// again, so an old handle fails the lookup instead of reaching a newer object.
HANDLE addHandle(std::shared_ptr<Object> object) {
  HandleTable &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.next += kHandleStep;
  HANDLE handle = (HANDLE)t.next;
  t.handles[handle] = std::move(object);
  return handle;
}

// Returns a reference of its own, so the object and its descriptor outlast a CloseHandle made
// meanwhile on another thread. An unknown handle gives null.
std::shared_ptr<Object> findObject(HANDLE handle) {
  HandleTable &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.handles.find(handle);
  return it == t.handles.end() ? nullptr : it->second;
}

bool removeHandle(HANDLE handle) {
  std::shared_ptr<Object> object;  // destroyed after the lock is released
  HandleTable &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.handles.find(handle);
  if (it == t.handles.end()) return false;
  object = std::move(it->second);
  t.handles.erase(it);
  return true;
}

// A process that is still running is no failure: the result is true and the code kStillActive.
bool processExitCode(HANDLE process, DWORD *exitCode) {
  auto object = findHandle<ProcessObject>(process);
  if (!object) return false;
  // Called for its effect: it reaps an ended process, which fills in exitCode. The lock must not
  // be held yet, since running takes it.
  object->running();
  std::lock_guard<std::mutex> guard(object->lock);
  *exitCode = object->exitCode;
  return true;
}

// An unknown code gives an empty string and leaves the last error alone.
std::string errorText(DWORD code) {
  for (const SystemText &entry : kSystemTexts)
    if (entry.code == code) return entry.text;
  return "";
}

// Splits at blanks and tabs outside quotes. Quotes only switch the quoted state, so they may start
// or end inside an argument, a pair with nothing between them gives an empty argument, and an
// unclosed one runs to the end of the line. A blank line gives no arguments.
std::vector<std::string> splitCommandLine(const char *line) {
  std::vector<std::string> args;
  const char *p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\0') break;
    std::string arg;
    bool quoted = false;
    while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        // Backslashes are special only before a quote: each pair gives one, and an odd one left
        // over makes the quote literal. Three before a quote give one backslash and a quote
        // character. Two give one backslash, and the quote is left for the next round, where it
        // switches the quoted state. Elsewhere, as in C:\dir, they are kept as they are.
        size_t slashes = 0;
        while (*p == '\\') slashes++, p++;
        if (*p == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            p++;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (*p == '"') {
        quoted = !quoted;
        p++;
        continue;
      }
      arg.push_back(*p++);
    }
    args.push_back(arg);
  }
  return args;
}

// A relative path made absolute against the current directory: the file
// checked is the file started, whatever directory the process starts in.
bool absolutePath(const std::string &path, std::string *absolute) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return true;
  }
  char here[PATH_MAX];
  // Fails when the current directory no longer exists or its path exceeds the buffer; findProgram
  // then treats the candidate as not found.
  if (getcwd(here, sizeof here) == nullptr) return false;
  *absolute = std::string(here) + "/" + path;
  return true;
}

// Returns an absolute path, or an empty string with the last error set to ERROR_FILE_NOT_FOUND. A
// name containing a slash is tried only as given: "bin\tool" becomes "bin/tool" under the current
// directory. With PATH "/a::/b" a plain "tool" is tried as /a/tool and then /b/tool.
std::string findProgram(const std::string &name) {
  std::string program = name;
  for (char &c : program)
    if (c == '\\') c = '/';
  struct stat st;
  // The regular-file test is needed because a directory can pass the X_OK check as well.
  auto runnable = [&st](const std::string &path) {
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  std::string found;
  if (program.empty()) {
    tLastError = ERROR_FILE_NOT_FOUND;
    return "";
  }
  if (program.find('/') != std::string::npos) {
    if (absolutePath(program, &found) && runnable(found)) return found;
    tLastError = ERROR_FILE_NOT_FOUND;
    return "";
  }
  // Without PATH the system's default search path; an empty element names
  // no directory (never the current one).
  std::string dirs;
  if (const char *path = getenv("PATH")) {
    dirs = path;
  } else {
    // confstr counts the terminating null in its size, so the string is cut by one after it is
    // filled.
    size_t n = confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      dirs.assign(n, '\0');
      confstr(_CS_PATH, &dirs[0], n);
      dirs.resize(n - 1);
    }
  }
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && absolutePath(dir + "/" + program, &found) && runnable(found)) return found;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  tLastError = ERROR_FILE_NOT_FOUND;
  return "";
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters stay
// intact.
std::string lower(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

// Encodes '%', control bytes and 0x7F as '%' with two hex digits, so the result has no line breaks
// and unescape can restore the text: "a%" followed by a line feed becomes "a%25%0A". Bytes from
// 0x80 up pass unchanged; the loop variable is unsigned so that they do not compare as below 0x20.
std::string escape(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back((char)c);
    }
  }
  return out;
}

// Decodes in one pass and does not look at its own output again: "%2541" gives "%41". A '%'
// without two hex digits after it is kept as it stands.
std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '%' && i + 2 < text.size() && isxdigit((unsigned char)text[i + 1]) &&
        isxdigit((unsigned char)text[i + 2])) {
      out.push_back((char)strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

DWORD WINAPI GetLastError(void) { return tLastError; }
void WINAPI SetLastError(DWORD code) { tLastError = code; }

// Drops only the table's reference. A thread or process behind the handle keeps running.
BOOL WINAPI CloseHandle(HANDLE handle) {
  if (!removeHandle(handle)) return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCSTR name) {
  if (name != nullptr) {
    fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Non-blocking, so that a waiter who loses the race for an auto-reset event gets EAGAIN instead
  // of hanging in read. An initial count of 1 makes the event start signalled.
  int fd = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    fail(fromErrno(errno));
    return nullptr;
  }
  return addHandle(std::make_shared<EventObject>(fd, manualReset != FALSE));
}

BOOL WINAPI SetEvent(HANDLE event) {
  auto object = findHandle<EventObject>(event);
  // A ThreadObject is an EventObject too, but its signal means that the thread has ended, so it
  // may not be set from outside. ResetEvent refuses it for the same reason.
  if (!object || std::dynamic_pointer_cast<ThreadObject>(object)) return fail(ERROR_INVALID_HANDLE);
  if (!object->set()) return fail(fromErrno(errno));
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  auto object = findHandle<EventObject>(event);
  if (!object || std::dynamic_pointer_cast<ThreadObject>(object)) return fail(ERROR_INVALID_HANDLE);
  if (!object->reset()) return fail(fromErrno(errno));
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
    fail(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep each descriptor open for the whole wait, even if another thread closes a
  // handle meanwhile.
  std::vector<std::shared_ptr<Object>> objects;
  std::vector<pollfd> fds;
  for (DWORD i = 0; i < count; i++) {
    auto object = findObject(handles[i]);
    if (!object || object->waitFd() < 0) {
      fail(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    fds.push_back({object->waitFd(), POLLIN, 0});
    objects.push_back(std::move(object));
  }
  // The end time is fixed once, so an interrupted poll or a signal taken by another waiter does
  // not start the full timeout again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      timeout = left > 0 ? (int)left : 0;
    }
    for (pollfd &p : fds) p.revents = 0;
    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail(fromErrno(errno));
      return WAIT_FAILED;
    }
    if (ready == 0) return WAIT_TIMEOUT;
    // Going up from index 0 gives the lowest signalled one. If 0 and 2 are both ready, 0 is
    // consumed and returned, while 2 stays signalled for a later wait.
    for (DWORD i = 0; i < count; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].revents & POLLNVAL) {
        fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      // False means that another waiter took the auto-reset signal first; the scan goes on and, if
      // nothing else is ready, polls again for the time left.
      if (objects[i]->consumeSignal()) return WAIT_OBJECT_0 + i;
    }
  }
}

uintptr_t _beginthreadex(void *, unsigned stackSize, _beginthreadex_proc_type start, void *argument,
                         unsigned initFlag, unsigned *threadId) {
  // A stack size or a creation flag, such as a suspended start, is refused rather than ignored.
  if (start == nullptr || initFlag != 0 || stackSize != 0) {
    errno = EINVAL;
    fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    int saved = errno;
    fail(fromErrno(saved));
    errno = saved;
    return 0;
  }
  auto object = std::make_shared<ThreadObject>(fd);
  // Thread ids are a running count from 1, not the system's thread ids.
  static std::atomic<unsigned> nextId{1};
  unsigned id = nextId++;
  HANDLE handle = addHandle(object);
  // The thread holds its own reference, so it can still store its result after the handle was
  // closed. The exit code is stored before the signal is set, so whoever wakes from the wait reads
  // the final code.
  std::thread thread([object, start, argument]() {
    object->exitCode = start(argument);
    object->set();
  });
  thread.detach();
  if (threadId != nullptr) *threadId = id;
  return (uintptr_t)handle;
}

HANDLE WINAPI GetStdHandle(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE: return stdHandle(0);
    case STD_OUTPUT_HANDLE: return stdHandle(1);
    case STD_ERROR_HANDLE: return stdHandle(2);
    default: fail(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
}

// Everything that can be checked is checked before the spawn. The unnamed parameters, such as the
// creation flags, are accepted and ignored.
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment,
                           LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                           LPPROCESS_INFORMATION processInformation) {
  if (applicationName != nullptr || environment != nullptr || commandLine == nullptr ||
      processInformation == nullptr)
    return fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> args = splitCommandLine(commandLine);
  if (args.empty()) return fail(ERROR_FILE_NOT_FOUND);
  // Resolved against the parent's current directory, before the child changes to its own. The
  // child still gets args[0] as it was written.
  std::string program = findProgram(args[0]);
  if (program.empty()) return FALSE;
  std::string directory;
  if (currentDirectory != nullptr) {
    directory = currentDirectory;
    for (char &c : directory)
      if (c == '\\') c = '/';
    struct stat st;
    // Checked here so that a bad directory is reported as ERROR_DIRECTORY and not as a failure of
    // the spawn.
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  }
  int stdFds[3] = {0, 1, 2};
  if (startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    HANDLE given[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int i = 0; i < 3; i++) {
      // With STARTF_USESTDHANDLES all three handles must be standard handles; one missing or of
      // another kind fails the call.
      auto object = findHandle<StdObject>(given[i]);
      if (!object) return fail(ERROR_INVALID_HANDLE);
      stdFds[i] = object->fd;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int i = 0; i < 3; i++)
    if (stdFds[i] != i) posix_spawn_file_actions_adddup2(&actions, stdFds[i], i);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // The actions run in the order they were added, so this comes after the standard descriptors are
  // in place.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A child inherits the signal mask and ignored signals. Without this reset it would start with
  // the console signals blocked once SetConsoleCtrlHandler was used here.
  sigset_t none, defaults;
  sigemptyset(&none);
  consoleSignals(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default set take effect only if these flags name them.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char *> argv;
  // The pointers lead into args, which must stay unchanged until the spawn returns.
  for (std::string &arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return fail(fromErrno(error));
  // The pid still names this child even if it has already ended, since an ended child stays a
  // zombie until it is waited for.
  int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0) {
    // Taken before kill and waitpid can change errno. Without a pidfd the child could not be
    // waited on, so it is ended and reaped rather than left running behind a failed call.
    DWORD code = fromErrno(errno);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return fail(code);
  }
  auto process = std::make_shared<ProcessObject>(pid, pidfd);
  processInformation->hProcess = addHandle(process);
  processInformation->hThread = addHandle(std::make_shared<ProcessThreadObject>(process));
  processInformation->dwProcessId = (DWORD)pid;
  // On Linux the main thread's id equals the process id.
  processInformation->dwThreadId = (DWORD)pid;
  return TRUE;
}

// Does not wait for the end: the caller has to wait on the handle for that. A process that has
// already ended fails with ERROR_ACCESS_DENIED and keeps its own exit code.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  auto object = findHandle<ProcessObject>(process);
  if (!object) return fail(ERROR_INVALID_HANDLE);
  if (!object->running()) return fail(ERROR_ACCESS_DENIED);
  {
    // Recorded before the signal is sent, so that whichever thread reaps the process reports this
    // code and not ERROR_PROCESS_ABORTED.
    std::lock_guard<std::mutex> guard(object->lock);
    object->terminated = true;
    object->terminateCode = exitCode;
  }
  // Sent through the pidfd, which cannot come to mean another process the way a reused pid can.
  if (syscall(SYS_pidfd_send_signal, object->pidfd, SIGKILL, nullptr, 0) != 0)
    return fail(fromErrno(errno));
  return TRUE;
}

BOOL WINAPI AllocConsole(void) {
  bool hasConsole = getenv(kChannelVariable) == nullptr;
  // The exchange lets just one of several simultaneous callers succeed. It is not reached when the
  // process already has a console.
  if (hasConsole || gConsoleAllocated.exchange(true)) return fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) return fail(ERROR_INVALID_PARAMETER);
  ConsoleHandlers &c = console();
  std::lock_guard<std::mutex> guard(c.lock);
  if (!add) {
    // Removes one entry, the earliest added if the handler is listed more than once. An unknown
    // handler is an error.
    for (auto it = c.handlers.begin(); it != c.handlers.end(); ++it)
      if (*it == handler) {
        c.handlers.erase(it);
        return TRUE;
      }
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (!c.threadStarted) {
    sigset_t set;
    consoleSignals(&set);
    // Blocked before the thread is created so that it inherits the mask. The lock is held until
    // the handler is in the list, so a signal arriving right after the start already finds it.
    int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error != 0) return fail(fromErrno(error));
    std::thread(consoleThread).detach();
    c.threadStarted = true;
  }
  c.handlers.push_back(handler);
  return TRUE;
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer,
                            DWORD size, va_list *arguments) {
  const DWORD known = FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_STRING |
                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  bool fromString = (flags & FORMAT_MESSAGE_FROM_STRING) != 0;
  bool fromSystem = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  // Exactly one source must be chosen: the comparison is true for both and for neither. Inserts
  // need the argument array form, since a real va_list is not read here.
  if ((flags & ~known) != 0 || fromString == fromSystem || buffer == nullptr ||
      (!ignoreInserts && !(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY))) {
    fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *text = nullptr;
  if (fromString) {
    text = (const char *)source;
  } else {
    for (const SystemText &entry : kSystemTexts)
      if (entry.code == messageId) text = entry.text;
    if (text == nullptr) {
      fail(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
  }
  if (text == nullptr) {
    fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  if (!formatFromString(text, ignoreInserts, (const DWORD_PTR *)arguments, &out)) {
    fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The size includes the terminator, so 5 holds at most 4 characters. A text that does not fit
  // leaves the buffer untouched.
  if (out.size() + 1 > size) {
    fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, out.c_str(), out.size() + 1);
  return (DWORD)out.size();
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  // With a null buffer getcwd allocates one of the needed length, which is freed below on both
  // paths.
  char *cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) {
    fail(fromErrno(errno));
    return 0;
  }
  size_t length = strlen(cwd);
  DWORD result;
  // For "/tmp" a size of 4 writes nothing and returns 5, while a size of 5 writes the path and
  // returns 4. A result below the given size therefore means success.
  if (buffer == nullptr || length + 1 > size) {
    result = (DWORD)(length + 1);
  } else {
    memcpy(buffer, cwd, length + 1);
    result = (DWORD)length;
  }
  free(cwd);
  return result;
}

// A null out skips the part. The capacity counts the terminator and must be at least 1: with
// _MAX_DRIVE, 3, two characters fit.
static void copyPart(char *out, size_t capacity, const char *from, size_t length) {
  if (out == nullptr) return;
  if (length > capacity - 1) length = capacity - 1;
  memcpy(out, from, length);
  out[length] = '\0';
}

// "C:\dir\file.tar.gz" gives "C:", "\dir\", "file.tar" and ".gz". A null path counts as empty, and
// a part that is absent comes out as an empty string.
void _splitpath(const char *path, char *drive, char *dir, char *fname, char *ext) {
  const char *p = path != nullptr ? path : "";
  size_t driveLength = (p[0] != '\0' && p[1] == ':') ? 2 : 0;
  copyPart(drive, _MAX_DRIVE, p, driveLength);
  p += driveLength;
  const char *lastSlash = nullptr;
  for (const char *q = p; *q != '\0'; q++)
    if (*q == '\\' || *q == '/') lastSlash = q;
  const char *name = lastSlash != nullptr ? lastSlash + 1 : p;
  copyPart(dir, _MAX_DIR, p, (size_t)(name - p));
  // Searched in the name only, so a dot in a directory starts no extension. For ".profile" the
  // name is empty and the extension is ".profile".
  const char *dot = strrchr(name, '.');
  size_t nameLength = dot != nullptr ? (size_t)(dot - name) : strlen(name);
  copyPart(fname, _MAX_FNAME, name, nameLength);
  copyPart(ext, _MAX_EXT, dot != nullptr ? dot : "", dot != nullptr ? strlen(dot) : 0);
}

}  // extern "C"
