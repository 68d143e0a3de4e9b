// The runner's side of the stand-in service manager: starts a service's
// stored binary path with a control channel, delivers controls, reads the
// status records.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32/win32base.h"
#include "platform/win32/win32reg.h"
#include "platform/win32/win32sim.h"
#include "platform/win32/win32svc.h"

extern char **environ;

namespace win32sim {
namespace {

constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
// The listening socket gets this number in the service, which learns it from the environment
// variable set in startService.
constexpr int kChannelFd = 3;
// Descriptors handed to the service are first moved above the standard ones.
constexpr int kHighFd = 10;
constexpr int kBacklog = 8;
constexpr int kStartTimeoutMs = 30000;
constexpr int kControlTimeoutMs = 30000;
constexpr mode_t kFileMode = 0600;
constexpr size_t kReplyMax = 64;

// Owns one descriptor and closes it on leaving the scope, which lets startService return early at
// many points without leaks. Copying is disabled because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns false in every case, so that a caller can report and leave in one statement.
bool fail(DWORD *code, std::string *error, DWORD value, const std::string &text) {
  *code = value;
  *error = text;
  return false;
}

bool socketAddress(const std::string &path, sockaddr_un *address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path has to fit with its terminating NUL; a longer one is refused rather than cut, as a
  // cut path would name another socket.
  if (path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one line within the time left; false on time-out, end or error.
bool readReply(int fd, int timeoutMs, std::string *line, int alsoFd = -1) {
  line->clear();
  // Reads byte by byte up to the newline, which is not stored. A reply that reaches kReplyMax
  // characters without one is a failure.
  while (line->size() < kReplyMax) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {alsoFd, POLLIN, 0}};
    int ready = poll(fds, alsoFd >= 0 ? 2 : 1, timeoutMs);
    if (ready <= 0) return false;
    // When alsoFd alone is ready, the wait is given up. If both are ready, the reply is read
    // first, so an answer sent just before the process ended still counts.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return false;  // only alsoFd
    char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
  return false;
}

bool sendAll(int fd, const std::string &text) {
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end the
  // runner. A partial send counts as failure.
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

// Takes over fd and closes it. The spawn actions below fill 0 to 3 in turn: a listener that
// happened to be number 1 would be overwritten by the console before it was copied to 3.
int highCopy(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
  close(fd);
  return copy;
}

}  // namespace

// Returns the process id once the service has answered "started", or 0 with code and error set.
// The process is a child of the caller, who has to reap it after a successful start.
pid_t startService(const std::string &name, DWORD *code, std::string *error) {
  std::string root;
  if (!rootDir(&root, "scm")) {
    fail(code, error, GetLastError(), "TARNW_WIN32_ROOT is not set");
    return 0;
  }
  Registry registry;
  if (!registryRead(&registry, code)) {
    *error = "the registry cannot be read";
    return 0;
  }
  auto it = registry.find(lower(kServicesKey + name));
  RegValue *image = it == registry.end() ? nullptr : findValue(it->second, "ImagePath");
  if (image == nullptr) {
    fail(code, error, ERROR_SERVICE_DOES_NOT_EXIST, "no service " + name);
    return 0;
  }
  {
    // The lock is only a probe: if someone else holds it, the service counts as running. The end
    // of the block releases it before anything is spawned.
    Fd run(open(serviceFile(root, name, "run").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
    if (run.get() >= 0 && flock(run.get(), LOCK_EX | LOCK_NB) != 0) {
      fail(code, error, ERROR_SERVICE_ALREADY_RUNNING, name + " is running");
      return 0;
    }
  }
  std::vector<std::string> args = splitCommandLine(image->data.c_str());
  std::string program = args.empty() ? "" : findProgram(args[0]);
  // The path is made absolute here because the child changes to the root directory before it
  // executes the program, where a relative path would lead elsewhere.
  char resolved[PATH_MAX];
  if (program.empty() || realpath(program.c_str(), resolved) == nullptr) {
    fail(code, error, ERROR_FILE_NOT_FOUND, "cannot find the program of " + image->data);
    return 0;
  }

  std::string socketPath = serviceFile(root, name, "ctl");
  sockaddr_un address;
  if (!socketAddress(socketPath, &address)) {
    fail(code, error, ERROR_FILENAME_EXCED_RANGE, "socket path too long: " + socketPath);
    return 0;
  }
  // bind fails if the socket file exists, so one left by an earlier run has to go. This comes
  // after the running check, so that a live service keeps its socket.
  unlink(socketPath.c_str());
  // Listening starts before the spawn: the connection below can then queue in the backlog even if
  // the service has not yet begun to accept.
  Fd listener(highCopy(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  if (listener.get() < 0 || bind(listener.get(), (sockaddr *)&address, sizeof address) != 0 ||
      listen(listener.get(), kBacklog) != 0) {
    fail(code, error, ERROR_ACCESS_DENIED, "cannot listen on " + socketPath);
    return 0;
  }
  // Truncating drops the status records of the previous run, while the console file below is
  // appended to.
  Fd status(open(serviceFile(root, name, "status").c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  Fd console(highCopy(open(serviceFile(root, name, "console").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode)));
  Fd null(highCopy(open("/dev/null", O_RDONLY | O_CLOEXEC)));
  if (console.get() < 0 || null.get() < 0) {
    fail(code, error, ERROR_ACCESS_DENIED, "cannot open the service's console file");
    return 0;
  }

  std::vector<std::string> environment;
  std::string channelPrefix = std::string(kChannelVariable) + "=";
  std::string servicePrefix = std::string(kServiceVariable) + "=";
  for (char **e = environ; *e != nullptr; e++) {
    std::string entry = *e;
    // Values inherited by the runner itself are left out, so the service finds just the ones added
    // below. The "=" in the prefix spares variables whose names merely begin the same way.
    if (entry.compare(0, channelPrefix.size(), channelPrefix) != 0 &&
        entry.compare(0, servicePrefix.size(), servicePrefix) != 0)
      environment.push_back(entry);
  }
  environment.push_back(channelPrefix + std::to_string(kChannelFd));
  environment.push_back(servicePrefix + name);
  std::vector<char *> envp;
  // envp points into these strings, so environment must not change from here until the spawn; the
  // same goes for args and argv.
  for (std::string &entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, null.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, console.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, console.get(), STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, listener.get(), kChannelFd);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  // Closes everything from 4 up, so the service inherits just the three standard descriptors and
  // the channel.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
  // Blocked and ignored signals would pass through to the new program, so the mask is emptied and
  // these four go back to their default action.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Its own process group: a terminal's Ctrl-C at the runner does not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, resolved, &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // With the runner's copy closed, the listener goes away when the service ends, and a waiting
  // connection is not kept alive by the runner.
  listener.reset();
  if (spawned != 0) {
    fail(code, error, ERROR_FILE_NOT_FOUND, std::string("cannot run ") + resolved);
    return 0;
  }
  // Becomes readable when the process ends, so readReply can stop early instead of waiting out the
  // 30 seconds. If the call fails, the -1 makes readReply watch the channel alone.
  Fd pidfd((int)syscall(SYS_pidfd_open, pid, 0));

  Fd channel(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::string reply;
  bool answered =
      channel.get() >= 0 && connect(channel.get(), (sockaddr *)&address, sizeof address) == 0 &&
      sendAll(channel.get(), "hello\n") &&
      readReply(channel.get(), kStartTimeoutMs, &reply, pidfd.get()) && reply == "started";
  if (answered) return pid;
  int waited = 0;
  // Tells a process that has already ended from one that is still there but gave no proper answer.
  // The exit status is shown as -1 if a signal ended it.
  pid_t ended = waitpid(pid, &waited, WNOHANG);
  if (ended == pid) {
    fail(code, error, ERROR_PROCESS_ABORTED,
         "the service process ended before it connected (exit status " +
             std::to_string(WIFEXITED(waited) ? WEXITSTATUS(waited) : -1) + ")");
  } else {
    // Killed and then reaped, so that a failed start leaves neither a running service nor a
    // zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fail(code, error, ERROR_SERVICE_REQUEST_TIMEOUT, "the service process did not connect");
  }
  return 0;
}

bool controlService(const std::string &name, DWORD control, DWORD *code, std::string *error) {
  std::string root;
  if (!rootDir(&root, "scm"))
    return fail(code, error, GetLastError(), "TARNW_WIN32_ROOT is not set");
  sockaddr_un address;
  std::string path = serviceFile(root, name, "ctl");
  if (!socketAddress(path, &address))
    return fail(code, error, ERROR_FILENAME_EXCED_RANGE, "socket path too long: " + path);
  Fd channel(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A socket file without a listener behind it refuses the connection, so a leftover file also
  // reads as not running.
  if (channel.get() < 0 || connect(channel.get(), (sockaddr *)&address, sizeof address) != 0)
    return fail(code, error, ERROR_SERVICE_NOT_ACTIVE, name + " is not running");
  std::string reply;
  if (!sendAll(channel.get(), "control " + std::to_string(control) + "\n") ||
      !readReply(channel.get(), kControlTimeoutMs, &reply))
    return fail(code, error, ERROR_SERVICE_REQUEST_TIMEOUT, name + " did not answer");
  if (reply == "ok") return true;
  unsigned long value = ERROR_GEN_FAILURE;
  // A reply of "error 5" passes 5 on as the code; one without a number becomes ERROR_GEN_FAILURE.
  if (sscanf(reply.c_str(), "error %lu", &value) != 1) value = ERROR_GEN_FAILURE;
  return fail(code, error, (DWORD)value, name + " refused the control");
}

bool readStatus(const std::string &service, std::vector<StatusRecord> *records,
                std::string *error) {
  records->clear();
  std::string root;
  if (!rootDir(&root, "scm")) {
    *error = "TARNW_WIN32_ROOT is not set";
    return false;
  }
  FILE *in = fopen(serviceFile(root, service, "status").c_str(), "re");
  // A service that was never started has no status file; that is an empty list, not an error.
  if (in == nullptr) return true;
  StatusRecord r;
  unsigned v[7];
  char line[256];
  bool ok = true;
  while (fgets(line, sizeof line, in) != nullptr) {
    // All seven numbers are required. Records read before a malformed line stay in the list
    // although the result is false.
    if (sscanf(line, "%u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) !=
        7) {
      *error = std::string("malformed status record: ") + line;
      ok = false;
      break;
    }
    r.type = v[0], r.state = v[1], r.controls = v[2], r.win32ExitCode = v[3];
    r.specificExitCode = v[4], r.checkPoint = v[5], r.waitHint = v[6];
    records->push_back(r);
  }
  fclose(in);
  return ok;
}

}  // namespace win32sim
