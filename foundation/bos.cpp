/*
 * Wraps POSIX file, path, environment and loader calls in functions that report through return
 * codes and the error list. Opening is a pipeline in bosFileOpen: a temporary file is made or an
 * ini name is mapped, the path is opened, retried once along "PATH" if asked, then locked, with
 * the caller's path buffer rewritten on the way. bosLocateFile is the shared search behind that
 * retry and bosLoadLibrary. Descriptor 0 stands for closed, so opening moves a real 0 upwards and
 * closing ignores it. The only changeable state kept here is the pointer to the system ini
 * directory.
 */
#include "foundation/bos.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/catstr.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "runtime/glib.h"

// The extern declaration in the header gives this const pointer external linkage. bosLoadLibrary
// keeps room for these three characters, so a longer suffix needs a larger reserve there.
const char *const BOS_LIBRARY_SUFFIX = ".so";

static const char kSystemIniDir[] = "/Library/ODBC/";
// Ends with a slash, as mapIniName joins a directory and a name without adding one.
static const char *gSystemIniDir = kSystemIniDir;

const char *bosSystemIniDir() { return gSystemIniDir; }

#ifdef TARNW_TEST_HOOKS
// Keeps the pointer, not a copy, so the string must outlive its use.
void bosTest_SetSystemIniDir(const char *directory) {
  gSystemIniDir = directory != nullptr ? directory : kSystemIniDir;
}
#endif

// The key needs no terminator, as each comparison stays inside length. "PWD" counts only at the
// end, "password" at any position: "DBPWD" gives 1 through the first test, while "PWDX" passes
// neither.
int bosIsSecretKey(const char *key, size_t length) {
  if (key == nullptr) return 0;
  if (length >= 3 && GLIB_strnicmp(key + length - 3, "PWD", 3) == 0) return 1;
  // Written as i + 8 <= length because length - 8 would wrap around for keys shorter than eight
  // bytes.
  for (size_t i = 0; i + 8 <= length; i++)
    if (GLIB_strnicmp(key + i, "password", 8) == 0) return 1;
  return 0;
}

namespace {

// Copies text into a buffer of size bytes; 1 when it does not fit (the buffer
// is then left unchanged).
int copyPath(char *buffer, size_t size, const char *text) {
  // n leaves out the terminator, so a text of exactly size bytes is refused: 1023 characters is
  // the most a 1024-byte buffer takes.
  size_t n = strlen(text);
  if (n >= size) return 1;
  memmove(buffer, text, n + 1);
  return 0;
}

bool exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// stat follows symbolic links, so a link to a regular file passes. Directories fail, which keeps a
// directory that happens to carry the wanted name from ending a search.
bool isRegularFile(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// 0 means "closed" everywhere: a descriptor that came out as 0 (standard input
// was closed) moves above it.
int liftFromZero(int fd) {
  if (fd != 0) return fd;
  // F_DUPFD with 1 gives the lowest free descriptor from 1 upwards. The errno it leaves is saved
  // across close, so a failed move still reports its own reason.
  int moved = fcntl(fd, F_DUPFD, 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// A new file made exclusively with mode 0600 and prefix "vo": in "VO_TMPDIR",
// else the system temporary directory, else "/var/tmp/". The path goes into
// buffer; the open descriptor is returned, -1 on failure (errno set).
int makeTempFile(char *buffer) {
  const char *dirs[3] = {getenv("VO_TMPDIR"), P_tmpdir, "/var/tmp/"};
  int error = ENOENT;
  for (const char *dir : dirs) {
    // An unset or empty entry is skipped, which also keeps dir[dl - 1] below from reading before
    // the string.
    if (dir == nullptr || *dir == '\0') continue;
    char name[BOS_PATH_SIZE];
    size_t dl = strlen(dir);
    int n = snprintf(name, sizeof name, "%s%svoXXXXXX", dir, dir[dl - 1] == '/' ? "" : "/");
    if (n < 0 || (size_t)n >= sizeof name) {
      error = ENAMETOOLONG;
      continue;
    }
    // mkstemp replaces the six X characters in name itself and creates the file in the same step,
    // so no other process can take the name in between.
    int fd = mkstemp(name);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // The caller's buffer changes only after success. Until then it still holds the name that was
    // passed in.
    memcpy(buffer, name, (size_t)n + 1);
    return fd;
  }
  errno = error;
  return -1;
}

// The ini directory prefix and the name rules. 0, or an errno value.
int mapIniName(char *path, uint32_t *flags, const char *directory) {
  // name points into path, the buffer that is also the output, so the result is built in work and
  // copied back at the end. A return with an error leaves path as it was.
  const char *name = path;
  bool odbcIni = GLIB_stricmp(name, "odbc.ini") == 0;
  bool odbcInst =
      GLIB_stricmp(name, "odbcinst.ini") == 0 || GLIB_stricmp(name, ".odbcinst.ini") == 0;
  bool volib = strcmp(name, ".volib.ini") == 0;
  bool system = strcmp(name, ".system.defaults") == 0;
  // The four known names get the directory prefix without being asked. Another name is prefixed
  // only when the caller set BOS_OPEN_INI_DIR.
  if ((*flags & BOS_OPEN_INI_NAME) && (odbcIni || odbcInst || volib || system))
    *flags |= BOS_OPEN_INI_DIR;

  char work[BOS_PATH_SIZE];
  if (*flags & BOS_OPEN_INI_DIR) {
    // HOME is tested first: when it is unset the bare name is kept, even if directory was given.
    // directory is joined as it stands and so must bring its own final slash.
    const char *home = getenv("HOME");
    int n;
    if (home == nullptr)
      n = snprintf(work, sizeof work, "%s", name);
    else if (directory != nullptr)
      n = snprintf(work, sizeof work, "%s%s", directory, name);
    else
      n = snprintf(work, sizeof work, "%s/Library/ODBC/%s", home, name);
    if (n < 0 || (size_t)n >= sizeof work) return ENAMETOOLONG;
  } else {
    if (copyPath(work, sizeof work, name) != 0) return ENAMETOOLONG;
  }

  if (*flags & BOS_OPEN_INI_NAME) {
    if (odbcIni) {
      // For "odbc.ini" the environment wins even over an existing default file. The outcome must
      // exist, so a missing file gives ENOENT here, before any create flag is looked at.
      const char *env = getenv("ODBCINI");
      if (env == nullptr) env = getenv("ODBC_INI");
      if (env != nullptr && copyPath(work, sizeof work, env) != 0) return ENAMETOOLONG;
      if (!exists(work)) return ENOENT;
    } else if (odbcInst) {
      if (!exists(work)) {
        // Used only when the default file is missing, and only for its directory part. With
        // ODBC_INI set to "/etc/odbc.ini" the slash is at index 4, five characters are kept, and
        // the result is "/etc/.odbcinst.ini". A value without a slash leaves the default path.
        const char *env = getenv("ODBC_INI");
        if (env == nullptr) env = getenv("VO_ODBC_INI");
        const char *slash = env != nullptr ? strrchr(env, '/') : nullptr;
        if (slash != nullptr) {
          int n = snprintf(work, sizeof work, "%.*s.odbcinst.ini", (int)(slash - env + 1), env);
          if (n < 0 || (size_t)n >= sizeof work) return ENAMETOOLONG;
        }
      }
    } else if (volib || system) {
      // The variable is a fallback for a missing default file. If it is unset too, the default
      // path stays and the later open reports the failure.
      const char *env = getenv(volib ? "VOLIB_INI" : "VO_SYSTEM_INI");
      if (!exists(work) && env != nullptr && copyPath(work, sizeof work, env) != 0)
        return ENAMETOOLONG;
    }
  }
  memcpy(path, work, strlen(work) + 1);
  return 0;
}

// Locks the single byte at offset 1, which need not exist in the file. F_SETLK does not wait: a
// conflicting lock of another process makes it fail at once. POSIX locks are advisory and belong
// to the process, so closing any descriptor of the same file drops them.
int lockByte(int fd, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 1;
  return fcntl(fd, F_SETLK, &fl);
}

// Gives a descriptor above 0, or a negative value with errno set for the caller to report.
int openPlain(const char *path, uint32_t flags) {
  int fd;
  // Without the exclusive flag an existing file is unlinked first, so processes that still have it
  // open keep the old contents instead of seeing them truncated. A file that was not there is
  // fine; another unlink error stops the open. With the flag, O_EXCL makes an existing file an
  // error.
  if (flags & BOS_OPEN_CREATE) {
    int mode = O_RDWR | O_CREAT;
    if (flags & BOS_OPEN_EXCLUSIVE)
      mode |= O_EXCL;
    else if (unlink(path) != 0 && errno != ENOENT)
      return -1;
    fd = open(path, mode | O_CLOEXEC, 0666);
    if (fd >= 0) lockByte(fd, F_RDLCK);  // requested; the result does not matter
  } else {
    int mode = (flags & BOS_OPEN_WRITE) ? O_RDWR : O_RDONLY;
    // A missing file is created empty even when it is opened read-only.
    if (flags & BOS_OPEN_CREATE_MISSING) mode |= O_CREAT;
    fd = open(path, mode | O_CLOEXEC, 0666);
  }
  return fd < 0 ? fd : liftFromZero(fd);
}

// Always gives 1, so a caller can post and return in one statement. errno is passed by value,
// before a later call can change it.
int fail(int error, const char *name) {
  bosMapError(error, name);
  return 1;
}

}  // namespace

// path is rewritten with the name finally used, and *fd is set to 0 first so that a failure reads
// as closed. BOS_OPEN_TEMP takes precedence over the ini flags, which are then not looked at.
int bosFileOpen(char *path, uint32_t flags, int32_t *fd, const char *directory) {
  if (fd != nullptr) *fd = 0;
  if (path == nullptr) return fail(EINVAL, nullptr);
  // Keeps the name as the caller gave it, because path may be replaced before an error is posted.
  char given[BOS_PATH_SIZE];
  snprintf(given, sizeof given, "%s", path);
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_FILE_OPEN) printf("bosfopen - File:%s\n", path);

  int opened = -1;
  if (flags & BOS_OPEN_TEMP) {
    opened = makeTempFile(path);
    if (opened < 0) return fail(errno, given);
    // The new file stays on disk, so the caller has to delete it when it is done with the name.
    if (flags & BOS_OPEN_RESOLVE) {
      // The name stays reserved by the empty private file just made.
      close(opened);
      if (BOS_RUNTIME_DEBUG & BOS_TRACE_FILE_OPEN) printf("bosfopen: Temp File %s ", path);
      return 0;
    }
    // Moved before the lock is taken: closing the old descriptor afterwards would release the lock
    // again.
    opened = liftFromZero(opened);
    if (opened < 0) return fail(errno, given);
    if (BOS_RUNTIME_DEBUG & BOS_TRACE_FILE_OPEN) printf("bosfopen: Temp File %s ", path);
    lockByte(opened, F_RDLCK);
  } else if (flags & (BOS_OPEN_INI_NAME | BOS_OPEN_INI_DIR)) {
    int error = mapIniName(path, &flags, directory);
    if (error != 0) return fail(error, given);
  }

  // For an ini name or a plain path, resolving ends here without opening it.
  if (flags & BOS_OPEN_RESOLVE) return 0;

  if (opened < 0) {
    opened = openPlain(path, flags);
    if (opened < 0 && (flags & BOS_OPEN_SEARCH)) {
      // The search makes system calls that overwrite errno. The first error is put back when
      // nothing is found, so the message tells why the name itself could not be opened.
      int error = errno;
      char found[BOS_PATH_SIZE];
      if (bosLocateFile(found, path, BOS_LOCATE_PATH) == 0) {
        if (BOS_RUNTIME_DEBUG & BOS_TRACE_FILE_OPEN)
          printf("bosfopen: Replacing %s with %s\n", path, found);
        memcpy(path, found, strlen(found) + 1);
        opened = openPlain(path, flags);
      } else {
        errno = error;
      }
    }
    if (opened < 0) return fail(errno, given);
  }

  if (!(flags & BOS_OPEN_NO_LOCK)) {
    // A write lock needs a descriptor open for writing, hence the test of both flags. 0x1802 gives
    // F_WRLCK; 0x1800 lacks BOS_OPEN_WRITE and gives F_RDLCK; 0x1000 alone gives -1, no lock.
    int type = (flags & BOS_OPEN_WRITE_LOCK) && (flags & BOS_OPEN_WRITE) ? F_WRLCK
               : (flags & BOS_OPEN_SHARED_LOCK)                          ? F_RDLCK
                                                                         : -1;
    if (type != -1 && lockByte(opened, (short)type) != 0) {
      // Saved because close may change errno. A lock held elsewhere therefore fails the whole
      // open, and no descriptor is handed out.
      int error = errno;
      close(opened);
      return fail(error, given);
    }
  }
  if (fd != nullptr) *fd = opened;
  return 0;
}

// A failed seek skips the read and leaves n at -1. The return value tells nothing, so callers must
// look at *count, where 0 means end of file and fewer bytes than asked for is possible.
int bosFileRead(int32_t fd, int64_t offset, void *buffer, uint32_t size, int32_t *count) {
  ssize_t n = -1;
  if (offset == -1 || lseek(fd, (off_t)offset, SEEK_SET) != (off_t)-1) {
    do {
      n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
  }
  if (count != nullptr) *count = (int32_t)n;
  return 0;
}

// A write may take only part of the data, so the loop goes on from done until everything is out.
// Length 0 succeeds without a write.
int bosFileWrite(int32_t fd, int64_t offset, const void *data, uint32_t length) {
  if (offset != -1 && lseek(fd, (off_t)offset, SEEK_SET) == (off_t)-1) return fail(errno, nullptr);
  const char *p = (const char *)data;
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  if (done == length) return 0;
  // The code depends on progress: nothing written at all is posted as VO_ERR_NO_SPACE, a stop
  // after some bytes as VO_ERR_IO. errno is not consulted.
  addError(done == 0 ? VO_ERR_NO_SPACE : VO_ERR_IO);
  return 1;
}

int bosFileClose(int32_t fd) {
  // Makes closing a descriptor that bosFileOpen left at 0 harmless, and keeps standard input open.
  if (fd <= 0) return 0;
  // An interrupted close counts as done and is not repeated, as the number may already belong to a
  // file opened by another thread.
  if (close(fd) != 0 && errno != EINTR) return fail(errno, nullptr);
  return 0;
}

int bosFileDelete(const char *path) {
  // A file that is already gone counts as deleted.
  if (unlink(path) == 0 || errno == ENOENT) return 0;
  addError(1502) << path;
  return 1;
}

// Either output may be null. A failure posts nothing, so it can serve as a quiet probe.
int bosFileDateSize(const char *path, uint32_t *mtime, uint32_t *size) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 1;
  if (mtime != nullptr) *mtime = (uint32_t)st.st_mtime;
  if (size != nullptr) *size = (uint32_t)st.st_size;
  return 0;
}

// Sets the length rather than reading it: a longer file is cut, a shorter one grows with zero
// bytes. The file position does not move.
int bosFileSize(int32_t fd, uint32_t length) { return ftruncate(fd, (off_t)length) == 0 ? 0 : 1; }

int bosrname(const char *oldPath, const char *newPath) {
  // link fails when newPath exists, so an existing file is never overwritten, as rename would do.
  // Both names must be on one file system. If the later unlink fails, the file is left under both
  // names.
  if (link(oldPath, newPath) != 0) {
    addError(VO_ERR_RENAME) << oldPath << newPath;
    return 1;
  }
  if (unlink(oldPath) != 0) return fail(errno, oldPath);
  return 0;
}

int bosfattr(const char *path) {
  if (path == nullptr) return BOS_ATTR_FAILED;
  const char *slash = strrchr(path, '/');
  // A last component of ".." is answered without asking the file system, even if the path does not
  // exist.
  if (strcmp(slash != nullptr ? slash + 1 : path, "..") == 0) return BOS_ATTR_DIRECTORY;
  struct stat st;
  if (stat(path, &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? BOS_ATTR_MISSING : BOS_ATTR_FAILED;
  if (S_ISDIR(st.st_mode)) return BOS_ATTR_DIRECTORY;
  if (!S_ISREG(st.st_mode)) return BOS_ATTR_OTHER;
  // Picks the one write bit that applies: owner, else group, else others, by effective ids. A file
  // of the current user with mode 0444 has no S_IWUSR and gives 0x1 | 0x4 = 5.
  mode_t bit = st.st_uid == geteuid() ? S_IWUSR : st.st_gid == getegid() ? S_IWGRP : S_IWOTH;
  return (st.st_mode & bit) ? BOS_ATTR_FILE : BOS_ATTR_FILE | BOS_ATTR_READ_ONLY;
}

int bosexist(const char *path) {
  // Only regular files count: a directory gives 0x2, which has no BOS_ATTR_FILE bit.
  int result = (bosfattr(path) & BOS_ATTR_FILE) ? 1 : 0;
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_FILE_EXISTS)
    printf("bosexist: Name=%s  exists: %d\n", path, result);
  return result;
}

// Splits path in place: it keeps the directory with its final slash, while base and extension
// receive the name. Overlong parts are cut in every case; reportTooLong only decides whether that
// is posted and returned as 1.
int bosParseName(char *path, char *base, char *extension, int reportTooLong) {
  char *slash = strrchr(path, '/');
  char *name = slash != nullptr ? slash + 1 : path;
  // Copied first, because ending path at the name wipes the name's first character.
  char nameCopy[BOS_PATH_SIZE];
  snprintf(nameCopy, sizeof nameCopy, "%s", name);
  *name = '\0';
  // The first dot splits, not the last. "b.c.txt" gives base "b" and rest "c.txt", which is longer
  // than 3, so extension becomes "c.t" and the name counts as too long.
  char *dot = strchr(nameCopy, '.');
  size_t baseLength = dot != nullptr ? (size_t)(dot - nameCopy) : strlen(nameCopy);
  const char *ext = dot != nullptr ? dot + 1 : "";
  bool tooLong = baseLength > 128 || strlen(ext) > 3;
  if (baseLength > 128) baseLength = 128;
  memcpy(base, nameCopy, baseLength);
  base[baseLength] = '\0';
  snprintf(extension, 4, "%s", ext);
  if (tooLong && reportTooLong) {
    addError(VO_ERR_NAME_TOO_LONG) << nameCopy;
    return 1;
  }
  return 0;
}

// Makes a relative path absolute by putting the current directory in front; "." and ".." are not
// resolved. When the current directory cannot be read, path stays relative and the result is still
// 0.
int bosfpath(char *path, int) {
  if (path[0] == '/') return 0;
  char cwd[BOS_PATH_SIZE];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
  // Wide enough for both parts, so the limit that counts is the check against BOS_PATH_SIZE. path
  // is written only when the result fits.
  char full[2 * BOS_PATH_SIZE];
  int n = snprintf(full, sizeof full, "%s/%s", cwd, path);
  if (n < 0 || (size_t)n >= BOS_PATH_SIZE) return 1;
  memcpy(path, full, (size_t)n + 1);
  return 0;
}

// With directory "/a", name "b. " and extension "ini": the blank goes, then the dot, the join
// gives "/a/b", and the extension makes it "/a/b.ini". The directory is used only for a name
// without a slash.
int bospath(char *out, const char *directory, const char *name, const char *defaultExtension) {
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_PATH)
    printf("BOSPATH: dir:%s name:%s default_ext:%s\n", directory ? directory : "(null)", name,
           defaultExtension ? defaultExtension : "(null)");
  char work[BOS_PATH_SIZE];
  if (copyPath(work, sizeof work, name) != 0) return 1;
  size_t n = strlen(work);
  while (n > 0 &&
         (work[n - 1] == ' ' || work[n - 1] == '\t' || work[n - 1] == '\n' || work[n - 1] == '\r'))
    work[--n] = '\0';
  // One final dot is dropped, so "b." is treated like "b" and can take the default extension. A
  // name ending in two dots, such as "..", is kept.
  if (n > 0 && work[n - 1] == '.' && !(n > 1 && work[n - 2] == '.')) work[--n] = '\0';
  char full[3 * BOS_PATH_SIZE];
  if (strchr(work, '/') == nullptr && directory != nullptr && *directory != '\0') {
    size_t dl = strlen(directory);
    snprintf(full, sizeof full, "%s%s%s", directory, directory[dl - 1] == '/' ? "" : "/", work);
  } else {
    snprintf(full, sizeof full, "%s", work);
  }
  // Only the last component is searched for a dot, so a dot in a directory name does not suppress
  // the extension.
  const char *slash = strrchr(full, '/');
  if (strchr(slash != nullptr ? slash + 1 : full, '.') == nullptr && defaultExtension != nullptr &&
      *defaultExtension != '\0') {
    size_t fl = strlen(full);
    snprintf(full + fl, sizeof full - fl, ".%s", defaultExtension);
  }
  if (copyPath(out, BOS_PATH_SIZE, full) != 0) return 1;
  int rc = bosfpath(out, 0);
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_PATH) printf("bospath: after bosfpath path:%s\n", out);
  return rc;
}

time_t bosdate(os_time *t) {
  time_t now = time(nullptr);
  struct tm tm;
  // A null t just asks for the time. If the conversion fails, *t is left unchanged.
  if (t != nullptr && localtime_r(&now, &tm) != nullptr) {
    t->day = (uint16_t)tm.tm_mday;
    // struct tm counts months from 0 and years from 1900.
    t->month = (uint16_t)(tm.tm_mon + 1);
    t->year = (uint16_t)(tm.tm_year + 1900);
    t->hour = (uint16_t)tm.tm_hour;
    t->minute = (uint16_t)tm.tm_min;
    t->second = (uint16_t)tm.tm_sec;
  }
  return now;
}

const char *bosGetEnv(const char *name) { return name != nullptr ? getenv(name) : nullptr; }

// size must be at least 1, since size - 1 would wrap around for 0. Both callers return early in
// that case.
static void copyCut(char *buffer, uint32_t size, const char *text) {
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

int bosGetHostUser(char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  struct passwd pw, *found = nullptr;
  char work[4096];
  // Looks up the real user id. A user without an entry gives success with found null, hence the
  // second test. pw_name points into work, so it is copied before returning.
  if (getpwuid_r(getuid(), &pw, work, sizeof work, &found) != 0 || found == nullptr) return 1;
  copyCut(buffer, size, pw.pw_name);
  return 0;
}

int bosGetMachineName(char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  char name[256];
  if (gethostname(name, sizeof name) != 0) return 1;
  // POSIX leaves it open whether a name that was cut is terminated.
  name[sizeof name - 1] = '\0';
  copyCut(buffer, size, name);
  return 0;
}

// The name is tried as given first, then below each directory of the chosen lists, in the order
// the flags are tested here. out is emptied before name is read, so the two must not share a
// buffer.
int bosLocateFile(char *out, const char *name, uint32_t flags) {
  if (out != nullptr) out[0] = '\0';
  if (name == nullptr || *name == '\0') return 1;
  if (isRegularFile(name)) {
    if (out != nullptr) snprintf(out, BOS_PATH_SIZE, "%s", name);
    return 0;
  }
  // The search list, one element per entry of its colon-separated parts.
  const char *parts[8];
  int count = 0;
  char cwd[BOS_PATH_SIZE];
  if ((flags & BOS_LOCATE_CWD) && getcwd(cwd, sizeof cwd) != nullptr) parts[count++] = cwd;
  if (flags & BOS_LOCATE_HOME) parts[count++] = getenv("HOME");
  if (flags & BOS_LOCATE_VO) {
    parts[count++] = getenv("VO");
    parts[count++] = getenv("VOLIB");
  }
  if (flags & BOS_LOCATE_LIBRARY) {
    const char *lib = getenv("LD_LIBRARY_PATH");
    // An LD_LIBRARY_PATH that is set but empty still hides DYLD_LIBRARY_PATH.
    parts[count++] = lib != nullptr ? lib : getenv("DYLD_LIBRARY_PATH");
    parts[count++] = getenv("LD_RUN_PATH");
    parts[count++] = "/usr/local/lib";
  }
  if (flags & BOS_LOCATE_PATH) parts[count++] = getenv("PATH");

  bool any = false;
  for (int i = 0; i < count; i++) {
    const char *list = parts[i];
    if (list == nullptr || *list == '\0') continue;
    any = true;
    while (*list != '\0') {
      const char *colon = strchr(list, ':');
      size_t len = colon != nullptr ? (size_t)(colon - list) : strlen(list);
      if (len > 0) {
        const char *sep = list[len - 1] == '/' ? "" : "/";
        // Library searches try each directory and then its parent: "/opt/lib" with "x.so" gives
        // "/opt/lib/x.so", then "/opt/lib/../x.so".
        for (int up = 0; up < ((flags & BOS_LOCATE_LIBRARY) ? 2 : 1); up++) {
          char candidate[BOS_PATH_SIZE];
          int n = snprintf(candidate, sizeof candidate, "%.*s%s%s%s", (int)len, list, sep,
                           up ? "../" : "", name);
          // A candidate that would be cut is passed over, so a different, shorter path is never
          // tested by accident.
          if (n < 0 || (size_t)n >= sizeof candidate) continue;
          if (BOS_RUNTIME_DEBUG & BOS_TRACE_LOCATE) printf("LocateFile: %s\n", candidate);
          if (isRegularFile(candidate)) {
            if (out != nullptr) memcpy(out, candidate, (size_t)n + 1);
            return 0;
          }
        }
      }
      // Moves past the element and its colon. Empty elements, as in "/a::/b", have length 0 and
      // are skipped.
      list += len;
      if (*list == ':') list++;
    }
  }
  (void)any;
  return 1;
}

// Appends in place, so name needs two spare bytes besides its terminator.
void bosdllname(char *name) { strcat(name, "20"); }

// Builds the file name, searches for it and loads what was found: "abc " with addVersion becomes
// "abc20.so". A library that is not found gives null without a posted error; a failed load posts
// one. Nothing here closes the handle.
void *bosLoadLibrary(const char *name, int addVersion) {
  if (name == nullptr) return nullptr;
  char work[BOS_PATH_SIZE];
  size_t n = strlen(name);
  while (n > 0 && name[n - 1] == ' ') n--;
  int len = snprintf(work, sizeof work, "%.*s%s", (int)n, name, addVersion ? "20" : "");
  // At most 1019 characters pass, so the suffix and terminator still fit: 1019 + 3 + 1 = 1023.
  if (len < 0 || (size_t)len >= sizeof work - 4) return nullptr;
  // A suffix at any position counts, so "x.so.1" is left alone.
  if (strstr(work, BOS_LIBRARY_SUFFIX) == nullptr) strcat(work, BOS_LIBRARY_SUFFIX);
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_LIBRARY) printf("LoadLibrary: Searching for %s.\n", work);
  char path[BOS_PATH_SIZE];
  if (bosLocateFile(path, work, BOS_LOCATE_VO | BOS_LOCATE_LIBRARY) != 0) {
    if (BOS_RUNTIME_DEBUG & BOS_TRACE_LIBRARY) printf("Unable to open Shared Library: %s\n", work);
    return nullptr;
  }
  if (BOS_RUNTIME_DEBUG & BOS_TRACE_LIBRARY) printf("LoadLibrary: Found library %s.\n", path);
  // RTLD_NOW resolves all functions at load time, so a missing symbol fails here and not at a
  // later call.
  void *handle = dlopen(path, RTLD_NOW);
  if (handle == nullptr) {
    // Fetched at once and only once, as dlerror clears the message when it gives it out.
    const char *message = dlerror();
    if (message == nullptr) message = "";
    if (BOS_RUNTIME_DEBUG & BOS_TRACE_LIBRARY)
      printf("Unable to open Shared Library:%s\nLoader Error: %s\n", path, message);
    addError(VO_ERR_LIBRARY_LOAD) << path << message;
  }
  return handle;
}
