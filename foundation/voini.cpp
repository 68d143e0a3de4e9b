/*
 * Serves section and key lookups in ini files from whole-file copies in memory and writes changes
 * back by replacing the file. Caches are reference counted and sit in one list per task, found by
 * resolved path; the list's lock is taken before a cache's lock. A lookup compares the file's date
 * and size with the copy, reloads when they differ, then searches the text, all under the cache's
 * lock. Inside a VoIniSnapshot that check is made once per cache and thread. The free functions
 * and VoIni wrap opening, asking and closing.
 */
#include "foundation/voini.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "foundation/bos.h"
#include "foundation/catstr.h"
#include "foundation/mds.h"
#include "foundation/numconv.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "runtime/odbcini.h"

namespace {

const char kGet[] = "GetProfileString:";
const char kSection[] = "GetProfileSection:";
const char kPut[] = "PutProfileString:";
const char kMask[] = "****";
// Longest name handed to the global section and entry searches, leaving one byte of a name buffer
// for the NUL.
const int32_t kMaxName = VOINI_NAME_BUFFER - 1;

bool traceOn(uint32_t bit) { return (BOS_RUNTIME_DEBUG & bit) != 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A value as it may appear in a trace line.
const char *shown(const char *key, const char *value) {
  if (value == nullptr) return "NULL";
  // Without a key there is nothing to judge, so the value is shown as it is.
  return key != nullptr && bosIsSecretKey(key, strlen(key)) ? kMask : value;
}

// The text with the values of secret keys replaced by "****".
void printMasked(const char *text) {
  // Goes line by line: k to ke is the key, v the start of the value behind blanks and '='. If key
  // K counts as secret, "  K = abc" prints as "  K = ****".
  const char *p = text;
  while (*p != '\0') {
    const char *eol = strchr(p, '\n');
    const char *end = eol != nullptr ? eol : p + strlen(p);
    const char *k = p;
    while (k < end && isBlank(*k)) k++;
    const char *ke = k;
    while (ke < end && *ke != '=' && !isBlank(*ke)) ke++;
    const char *v = ke;
    while (v < end && (isBlank(*v) || *v == '=')) v++;
    // Section headers, comment lines and lines with nothing between key and value end are printed
    // whole.
    bool secret = k < end && *k != '[' && *k != ';' && *k != '#' && v > ke &&
                  bosIsSecretKey(k, (size_t)(ke - k));
    if (secret)
      printf("%.*s%s", (int)(v - p), p, kMask);
    else
      printf("%.*s", (int)(end - p), p);
    // The last line had no newline, so none is printed.
    if (eol == nullptr) break;
    putchar('\n');
    p = eol + 1;
  }
}

// "[" + section + "]" in a 131-byte buffer; false when the section is too
// long to match anything.
bool makeHeader(char *header, const char *section) {
  size_t n = strlen(section);
  // The header takes n + 3 bytes, for two brackets and the NUL: "DB" becomes "[DB]" in 5 bytes.
  // The length test must come before the copy.
  if (n > VOINI_MAX_SECTION) return false;
  header[0] = '[';
  memcpy(header + 1, section, n);
  header[n + 1] = ']';
  header[n + 2] = '\0';
  return true;
}

int32_t copyDefault(const char *defaultValue, char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = defaultValue != nullptr ? strlen(defaultValue) : 0;
  // Cuts the text to leave room for the NUL: "abcdef" into 4 bytes gives "abc" and returns 3. A
  // null default counts as an empty string.
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  memcpy(buffer, defaultValue != nullptr ? defaultValue : "", n);
  buffer[n] = '\0';
  return (int32_t)n;
}

// Gives end when no newline follows, so loops that run while p < end stop by themselves.
const char *nextLine(const char *p, const char *end) {
  const void *lf = memchr(p, '\n', (size_t)(end - p));
  return lf != nullptr ? (const char *)lf + 1 : end;
}

// Directory part of a path ("." without one) for a sibling file.
void siblingTemplate(char *out, size_t size, const char *path) {
  // The temporary file must lie in the same directory because rename cannot cross file systems. A
  // path such as "/x" has an empty directory part and gives "/.voXXXXXX". mkstemp needs the six X
  // at the end.
  const char *slash = strrchr(path, '/');
  if (slash == nullptr)
    snprintf(out, size, "./.voXXXXXX");
  else
    snprintf(out, size, "%.*s/.voXXXXXX", (int)(slash - path), path);
}

// Serializes the creation of the per-task cache list in voIniFileCacheList.
pthread_mutex_t gListCreation = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

// ---------------------------------------------------------------------------
// VoIniFileCache

VoIniFileCache::VoIniFileCache(const char *name, const char *directory)
    : fd(0),
      fileSize(0),
      openFlags(0),
      path(nullptr),
      modTime(0),
      useCount(1),
      text(nullptr),
      loaded(0) {
  // A failed open is not reported here: the object exists with loaded at 0, and lookups on it
  // answer with the default. The use count of 1 set above is the creator's reference.
  bosVoIniOpen(name, directory);
}

VoIniFileCache::~VoIniFileCache() {
  bosFileClose(fd);
  ramFree(path);
  ramFree(text);
}

// Loads the file into text and stores its resolved path, date and size; 0 when loaded, otherwise
// 1. The pointers are overwritten without being freed, so the caller must have freed or saved
// them, as syncLocked does.
int VoIniFileCache::bosVoIniOpen(const char *name, const char *directory) {
  path = nullptr;
  text = nullptr;
  fileSize = 0;
  modTime = 0;
  loaded = 0;
  if (name == nullptr) return 1;
  if (traceOn(BOS_TRACE_INI_OPEN)) printf("VoIniOpen: File:%s \n", name);
  char resolved[BOS_PATH_SIZE];
  openFlags = BOS_OPEN_INI_NAME | BOS_OPEN_CREATE_MISSING | BOS_OPEN_WRITE;
  // At most two attempts. The first asks for writing and creation. With an error list, the second
  // follows only a listed permission error and drops the write flag; without one, any failure
  // leads to a try without writing or creation.
  for (;;) {
    // Copied afresh for each attempt, because bosFileOpen puts the resolved path into this buffer.
    snprintf(resolved, sizeof resolved, "%s", name);
    if (bosFileOpen(resolved, openFlags, &fd, directory) == 0) break;
    // In this class a descriptor of 0 means that no file is open.
    fd = 0;
    if (VoErrorKeeper::getCurrentList() != nullptr) {
      uint16_t last = VoErrorKeeper::getLastErrorNumber();
      if ((last == VO_ERR_ACCESS || last == VO_ERR_NOT_PERMITTED || last == 30040) &&
          (openFlags & BOS_OPEN_WRITE)) {
        openFlags &= ~(uint32_t)BOS_OPEN_WRITE;
        // The refused write attempt is not the caller's concern if reading works, so its error is
        // removed before the retry.
        VoErrorKeeper::clearLastError();
        continue;
      }
      // An ini file that cannot be opened is left in the list as a warning.
      VoErrorKeeper::setLastErrorType(ErrTypeWarning);
      return 1;
    }
    if (!(openFlags & BOS_OPEN_WRITE)) return 1;
    openFlags &= ~(uint32_t)(BOS_OPEN_WRITE | BOS_OPEN_CREATE_MISSING);
  }

  path = ramAllocStr(resolved);
  // Date and size are taken before the content is read, so a change made during the read can show
  // up as a difference at the next sync.
  if (path == nullptr || bosFileDateSize(path, &modTime, &fileSize) != 0) {
    bosFileClose(fd);
    fd = 0;
    ramFree(path);
    path = nullptr;
    return 1;
  }
  // One byte more than the file for the closing NUL; an empty file thus still gets a buffer.
  text = (char *)ramAlloc((size_t)fileSize + 1);
  if (text == nullptr) {
    bosFileClose(fd);
    fd = 0;
    ramFree(path);
    path = nullptr;
    return 1;
  }
  size_t got = 0;
  while (got < fileSize) {
    // Preset to -1, so a read that fails without setting the count ends the loop instead of
    // repeating.
    int32_t count = -1;
    bosFileRead(fd, (int64_t)got, text + got, fileSize - (uint32_t)got, &count);
    if (count <= 0) break;
    got += (size_t)count;
  }
  text[got] = '\0';
  // Set to what was really read. If the file on disk is longer, the next syncLocked sees another
  // size and loads it again.
  fileSize = (uint32_t)got;
  bosFileClose(fd);
  fd = 0;
  loaded = 1;
  if (traceOn(BOS_TRACE_INI_OPEN)) printf("VoIniOpen: File:%s FileSize %d\n", path, (int)fileSize);
  return 0;
}

namespace {

// Snapshots are numbered from 1 across the process; the thread's current
// one (0 none) and how deep they nest.
std::atomic<uint64_t> snapshotsMade{0};
thread_local uint64_t currentSnapshot = 0;
thread_local uint32_t snapshotDepth = 0;

// Names resolved in the thread's current snapshot: resolving looks at the
// file system, which a snapshot looks at once.
constexpr uint32_t kResolvedNames = 2;
// One remembered resolution. inDirectory tells a null directory from an empty one, since both are
// stored as an empty string.
struct ResolvedName {
  uint64_t snapshot = 0;
  bool inDirectory = false;
  char name[BOS_PATH_SIZE];
  char directory[BOS_PATH_SIZE];
  char resolved[BOS_PATH_SIZE];
};
thread_local ResolvedName resolvedNames[kResolvedNames];
thread_local uint32_t nextResolvedName = 0;

bool sameName(const ResolvedName &r, const char *name, const char *directory) {
  return r.snapshot == currentSnapshot && strcmp(r.name, name) == 0 &&
         r.inDirectory == (directory != nullptr) &&
         (directory == nullptr || strcmp(r.directory, directory) == 0);
}

// The path name resolved to in this snapshot: true with it in resolved.
bool resolvedBefore(const char *name, const char *directory, char *resolved) {
  if (currentSnapshot == 0) return false;
  for (const ResolvedName &r : resolvedNames)
    if (sameName(r, name, directory)) {
      // Copies the full array, so the destination must hold BOS_PATH_SIZE bytes.
      memcpy(resolved, r.resolved, sizeof r.resolved);
      return true;
    }
  return false;
}

void rememberResolved(const char *name, const char *directory, const char *resolved) {
  // Names that do not fit are not remembered: cut to size, they could match a different name
  // later.
  if (currentSnapshot == 0 || strlen(name) >= BOS_PATH_SIZE ||
      (directory != nullptr && strlen(directory) >= BOS_PATH_SIZE))
    return;
  // The slots are used in turn, so with two of them the third name overwrites the first.
  ResolvedName &r = resolvedNames[nextResolvedName++ % kResolvedNames];
  r.snapshot = currentSnapshot;
  snprintf(r.name, sizeof r.name, "%s", name);
  r.inDirectory = directory != nullptr;
  snprintf(r.directory, sizeof r.directory, "%s", directory != nullptr ? directory : "");
  snprintf(r.resolved, sizeof r.resolved, "%s", resolved);
}

}  // namespace

VoIniSnapshot::VoIniSnapshot() {
  // Only the outermost snapshot draws a number; nested ones share it, so files already checked are
  // not checked again. The + 1 keeps 0 free to mean no snapshot.
  if (snapshotDepth++ == 0) currentSnapshot = snapshotsMade.fetch_add(1) + 1;
}

VoIniSnapshot::~VoIniSnapshot() {
  // Entries in resolvedNames need no clearing: the number they carry is not given out again.
  if (--snapshotDepth == 0) currentSnapshot = 0;
}

// Under the cache's lock: another thread's reload frees the path and the
// text, and its rewrite leaves the text stale until reloaded.
int VoIniFileCache::syncLocked() {
  // Already checked within this snapshot: the text is used without asking the file system, even if
  // the file has changed since.
  if (currentSnapshot != 0 && checkedIn == currentSnapshot && loaded && text != nullptr) return 0;
  uint32_t t = 0, s = 0;
  if (path == nullptr || bosFileDateSize(path, &t, &s) != 0) return 1;
  if (loaded && text != nullptr && t == modTime && s == fileSize) {
    // Outside a snapshot this stores 0, so the next call compares again.
    checkedIn = currentSnapshot;
    return 0;
  }
  // bosVoIniOpen sets path to null before it reads the name, so the old string is kept here and
  // freed after the call.
  char *name = path;
  ramFree(text);
  text = nullptr;
  // No directory is passed because the name is already the resolved path.
  int rc = bosVoIniOpen(name, nullptr);
  ramFree(name);
  checkedIn = rc == 0 ? currentSnapshot : 0;
  return rc;
}

// Takes the cache's lock itself; code already holding it calls syncLocked.
int VoIniFileCache::proFileSync() {
  VoSemaphoreGuard hold(lock);
  int rc = syncLocked();
  return rc;
}

// The pointers returned lie inside text, so they are valid only while the lock is held and no
// reload happens.
int VoIniFileCache::getSection(const char *header, const char **start, const char **end) {
  if (text == nullptr) return 1;
  return ::getSection(text, (int32_t)fileSize, header, start, end, kMaxName) == 0 ? 0 : 1;
}

int VoIniFileCache::getEntry(const char *key, const char **cursor, const char **valueStart,
                             const char **valueEnd) {
  return ::getEntry(key, cursor, valueStart, valueEnd, kMaxName) == 0 ? 0 : 1;
}

// The keys of the section body [start, end): each ended by a NUL, the list
// by one more; at most size - 1 bytes of output. The bytes written including
// the final NUL.
int32_t VoIniFileCache::listKeys(const char *prefix, const char *start, const char *end,
                                 char *buffer, int32_t size) {
  int32_t out = 0, limit = size - 1;
  // The range begins with the header line, which is skipped. For "[S]", "a=1", "b=2" the output is
  // a, NUL, b, NUL, NUL and the result 5; with size 4 it is a, NUL, b, NUL and the result 4.
  const char *p = nextLine(start, end);
  while (p < end && isBlank(*p)) p++;
  while (p < end && out < limit) {
    if (*p == ';' || *p == '#') {
      p = nextLine(p, end);
      continue;
    }
    if (*p == '\n') {  // an empty line names no key
      p++;
      continue;
    }
    const void *eq = memchr(p, '=', (size_t)(end - p));
    if (eq == nullptr) break;
    int32_t n = (int32_t)((const char *)eq - p);
    // A key that does not fit is cut, and the loop then ends because out has reached limit.
    if (n > limit - out) n = limit - out;
    memcpy(buffer + out, p, (size_t)n);
    if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Entry %.*s Len=%d\n", prefix, (int)n, p, (int)n);
    out += n;
    if (out < limit) buffer[out++] = '\0';
    p = nextLine((const char *)eq, end);
  }
  // limit is size - 1, so this byte is always free; the caller has made sure that size is at least
  // 1.
  buffer[out] = '\0';
  return out + 1;
}

// With a key, copies its value and returns the length without the NUL. With a null key, lists the
// section's keys and returns the bytes including the final NUL. Whatever is not found yields the
// default, cut to the buffer.
int32_t VoIniFileCache::bosGetProfileString(const char *section, const char *key,
                                            const char *defaultValue, char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (traceOn(BOS_TRACE_INI_LOOKUP)) {
    printf("%s File:%s Section:[%s] Entry:", kGet, path ? path : "<NULL>",
           section ? section : "NULL");
    printf("%s\n", key ? key : "NULL");
    printf("%s defaultStr:%s\n", kGet, shown(key, defaultValue));
  }
  char header[VOINI_NAME_BUFFER];
  if (section == nullptr || !makeHeader(header, section))
    return copyDefault(defaultValue, buffer, size);

  // Held from the check of the file until the value is copied, because start, end, v and ve point
  // into text, which a reload in another thread would free.
  VoSemaphoreGuard hold(lock);
  const char *start = nullptr, *end = nullptr;
  int32_t result;
  if (syncLocked() != 0 || !loaded) {
    result = copyDefault(defaultValue, buffer, size);
  } else if (getSection(header, &start, &end) != 0) {
    if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Section %s not found.\n", kGet, section);
    result = copyDefault(defaultValue, buffer, size);
  } else {
    if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Section %s found.\n", kGet, section);
    if (key == nullptr) {
      if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Multi-Entry Output Requested.\n", kGet);
      if (traceOn(BOS_TRACE_INI_UPDATE)) printf("%s Fecthing all entries for %s\n", kGet, section);
      // The header is the section's last line, so there are no entries to list.
      if (nextLine(start, end) >= end) {
        if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s No data found.\n", kGet);
        result = copyDefault(defaultValue, buffer, size);
      } else {
        result = listKeys(kGet, start, end, buffer, size);
      }
    } else {
      const char *cursor = start, *v = nullptr, *ve = nullptr;
      // An entry with an empty value counts as not found and yields the default.
      if (getEntry(key, &cursor, &v, &ve) != 0 || ve == v) {
        if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Entry %s not found.\n", kGet, key);
        result = copyDefault(defaultValue, buffer, size);
      } else {
        size_t n = (size_t)(ve - v);
        // Two limits apply, VOINI_VALUE_BUFFER and the caller's size. With size 5, "abcdefg" is
        // returned as "abcd" with length 4.
        if (n > VOINI_VALUE_BUFFER - 1) n = VOINI_VALUE_BUFFER - 1;
        if (n > (size_t)size - 1) n = (size_t)size - 1;
        memcpy(buffer, v, n);
        buffer[n] = '\0';
        result = (int32_t)n;
        if (traceOn(BOS_TRACE_INI_LOOKUP)) {
          printf("%s Entry %s found.\n", kGet, key);
          printf("%s Value=%s\n", kGet, shown(key, buffer));
        }
      }
      if (traceOn(BOS_TRACE_INI_LOOKUP))
        printf("%s Return Len=%d returnBuf=%s\n", kGet, (int)result, shown(key, buffer));
    }
  }
  return result;
}

// Writes the section's key names, without values, in the form listKeys produces. There is no
// default: a missing file, section or entry leaves an empty string and returns 0.
int32_t VoIniFileCache::bosGetProfileSection(const char *section, char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  if (traceOn(BOS_TRACE_INI_LOOKUP) && path != nullptr)
    printf("%s File:%s Section:[%s] \n", kSection, path, section ? section : "NULL");
  char header[VOINI_NAME_BUFFER];
  if (section == nullptr || !makeHeader(header, section)) return 0;
  VoSemaphoreGuard hold(lock);
  const char *start = nullptr, *end = nullptr;
  int32_t result = 0;
  if (syncLocked() != 0 || !loaded) {
    result = 0;
  } else if (getSection(header, &start, &end) != 0) {
    if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Section %s not found.\n", kSection, section);
  } else {
    if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s Section %s found.\n", kSection, section);
    if (traceOn(BOS_TRACE_INI_UPDATE))
      printf("%s Fecthing all entries for %s\n", kSection, section);
    if (nextLine(start, end) >= end) {
      if (traceOn(BOS_TRACE_INI_LOOKUP)) printf("%s No data found.\n", kSection);
    } else {
      result = listKeys(kSection, start, end, buffer, size);
    }
  }
  return result;
}

uint32_t VoIniFileCache::bosGetProfileInt(const char *section, const char *key,
                                          uint32_t defaultValue) {
  char value[20];
  // The empty default makes a missing entry recognizable by its first byte.
  bosGetProfileString(section, key, "", value, sizeof value);
  if (value[0] == '\0') return defaultValue;
  // The number is the run of leading digits: "12ab" gives 12, while "-5" has no leading digit and
  // gives the default. An entry of "0" gives 0, not the default.
  char *p = value;
  while (*p >= '0' && *p <= '9') p++;
  *p = '\0';
  if (value[0] == '\0') return defaultValue;
  uint32_t n = 0;
  if (convert(value, &n) != 0) return defaultValue;
  return n;
}

// Writes the pieces to a new sibling file with the mode bits of the file it
// replaces and renames it over that file. 0, or 1 with the original untouched.
int VoIniFileCache::replaceFile(const char *const *pieces, const size_t *lengths, int count) {
  char temp[BOS_PATH_SIZE + 16];
  siblingTemplate(temp, sizeof temp, path);
  int tfd = mkstemp(temp);
  if (tfd < 0) {
    bosMapError(errno, path);
    return 1;
  }
  // Descriptor 0 means no file here, so a temporary file that received it is moved to a number of
  // at least 1.
  if (tfd == 0) {
    int moved = fcntl(tfd, F_DUPFD_CLOEXEC, 1);
    close(tfd);
    if (moved < 0) {
      bosMapError(errno, path);
      unlink(temp);
      return 1;
    }
    tfd = moved;
  }
  fd = tfd;
  struct stat st;
  int failed = 0;
  // mkstemp creates files open to the owner alone; without this step a rewrite would take access
  // away from other users. If the old file cannot be queried, the new one keeps those bits.
  if (stat(path, &st) == 0 && fchmod(tfd, st.st_mode & 07777) != 0) {
    bosMapError(errno, path);
    failed = 1;
  }
  for (int i = 0; i < count && !failed; i++)
    if (lengths[i] > 0 && bosFileWrite(tfd, -1, pieces[i], (uint32_t)lengths[i]) != 0) failed = 1;
  // Closing comes before the rename because it can report a write that failed late. It is called
  // even after an earlier failure, which keeps the descriptor from leaking.
  if (close(tfd) != 0 && !failed) {
    bosMapError(errno, path);
    failed = 1;
  }
  fd = 0;
  // The rename swaps the file in one step: a process opening the path gets the old content or the
  // new, never a part.
  if (!failed && rename(temp, path) != 0) {
    bosMapError(errno, path);
    failed = 1;
  }
  if (failed) unlink(temp);
  return failed;
}

// Sets an entry, deletes it when value is null, or deletes the section when key is null. Returns 1
// on success and 0 on failure, the reverse of the loading methods. The file is built anew from the
// kept text around a cut.
int VoIniFileCache::bosPutProfileString(const char *section, const char *key, const char *value) {
  if (traceOn(BOS_TRACE_INI_UPDATE)) {
    printf("%s File:%s Section:[%s] Entry:", kPut, path ? path : "<NULL>",
           section ? section : "NULL");
    printf("%s\n", key ? key : "NULL");
    printf("%s newStr:%s\n", kPut, shown(key, value));
  }
  char header[VOINI_NAME_BUFFER];
  if (section == nullptr || !makeHeader(header, section)) return 0;
  size_t headerLength = strlen(header);

  VoSemaphoreGuard hold(lock);
  // A rewrite starts from the file as it is now, snapshot or not: the
  // entries others wrote meanwhile stay.
  checkedIn = 0;
  if (syncLocked() != 0 || !loaded || text == nullptr) return 0;
  const char *textEnd = text + fileSize;
  const char *start = nullptr, *sectionEnd = nullptr;
  // With both at the end the whole text is kept and new lines are appended, which is the case of a
  // missing section.
  const char *cut = textEnd;   // the text before the cut is kept
  const char *tail = textEnd;  // and the tail from here on
  enum { SectionMissing, EntryMissing, InPlace } state;
  if (getSection(header, &start, &sectionEnd) != 0) {
    if (traceOn(BOS_TRACE_INI_UPDATE)) printf("%s Section %s not found.\n", kPut, section);
    state = SectionMissing;
  } else {
    if (traceOn(BOS_TRACE_INI_UPDATE)) printf("%s Section %s found.\n", kPut, section);
    if (key == nullptr) {
      if (traceOn(BOS_TRACE_INI_UPDATE)) printf("%s Deleting section %s\n", kPut, section);
      // Drops everything from the header up to the end of the section.
      cut = start;
      tail = sectionEnd;
      state = InPlace;
    } else {
      const char *cursor = start, *v = nullptr, *ve = nullptr;
      if (getEntry(key, &cursor, &v, &ve) != 0) {
        // The header line is cut out and written again below with the new entry behind it, so a
        // new entry becomes the section's first. Adding y=2 to "[A]", "x=1" gives "[A]", "y=2",
        // "x=1".
        cut = start;
        tail = start + headerLength + 1;
        // A header at the very end of the file without a newline would put tail one byte past the
        // text.
        if (tail > textEnd) tail = textEnd;
        state = EntryMissing;
      } else {
        if (traceOn(BOS_TRACE_INI_UPDATE)) {
          if (value != nullptr)
            printf("%s %s %s\n", kPut, "Updating Entry Value with:", shown(key, value));
          else
            printf("%s %s %s\n", kPut, "Deleting Entry:", key);
        }
        // Walks back from the value to the start of its line, so an update replaces the whole
        // line, with the key spelled as the caller passed it.
        const char *lineStart = v;
        while (lineStart > text && lineStart[-1] != '\n') lineStart--;
        cut = lineStart;
        // Takes the newline along with the line. At the end of the text ve points at the closing
        // NUL, which can be read.
        tail = *ve == '\n' ? ve + 1 : ve;
        state = InPlace;
      }
    }
  }

  // The new text in pieces: kept head, inserted lines, kept tail.
  char line[VOINI_NAME_BUFFER + VOINI_VALUE_BUFFER + 8];
  // At most five are used: head, separating newline, header, entry and tail.
  const char *pieces[6];
  size_t lengths[6];
  int count = 0;
  pieces[count] = text;
  lengths[count++] = (size_t)(cut - text);
  bool both = key != nullptr && value != nullptr;
  char *entry = nullptr;
  if (both && (state == SectionMissing || state == EntryMissing)) {
    // A last line without a newline would otherwise run into the new header.
    if (state == SectionMissing && cut > text && cut[-1] != '\n') {
      pieces[count] = "\n";
      lengths[count++] = 1;
    }
    snprintf(line, sizeof line, "%s\n", header);
    pieces[count] = line;
    lengths[count++] = headerLength + 1;
    if (traceOn(BOS_TRACE_INI_UPDATE))
      printf(state == SectionMissing ? "%s Section missing adding it.\n|->%s\n"
                                     : "%s Entry missing adding it.\n|->%s\n",
             kPut, state == SectionMissing ? header : key);
  } else if (!both && state == EntryMissing) {
    snprintf(line, sizeof line, "%s\n", header);
    pieces[count] = line;
    lengths[count++] = headerLength + 1;
  }
  if (both) {
    size_t kl = strlen(key), vl = strlen(value);
    // Key, '=', value and newline, without a NUL since the lengths are passed along: "x" and "10"
    // take 1 + 2 + 2 = 5 bytes. Allocated, so a long value is written in full.
    entry = (char *)ramAlloc(kl + vl + 2);
    if (entry == nullptr) return 0;
    memcpy(entry, key, kl);
    entry[kl] = '=';
    memcpy(entry + kl + 1, value, vl);
    entry[kl + 1 + vl] = '\n';
    pieces[count] = entry;
    lengths[count++] = kl + vl + 2;
  }
  pieces[count] = tail;
  lengths[count++] = (size_t)(textEnd - tail);

  int failed = replaceFile(pieces, lengths, count);
  ramFree(entry);
  // The next sync reads the file again, whatever happened.
  modTime = 0;
  fileSize = 0;
  checkedIn = 0;
  // Released first because proFileSync takes the same lock.
  hold.unlock();
  if (failed) return 0;
  proFileSync();
  if (traceOn(BOS_TRACE_INI_UPDATE)) {
    // Locked again for the trace, as another thread could replace text while it is printed.
    VoSemaphoreGuard traceHold(lock);
    printf("%s Updated FileCache: Len=%d\n", kPut, (int)fileSize);
    if (text != nullptr && fileSize > 0) {
      printf("%s Updated FileCache:\n|->", kPut);
      printMasked(text);
      printf("\n");
    } else {
      printf("%s FileCache is empty.\n", kPut);
    }
  }
  return 1;
}

void VoIniFileCache::Close() {
  VoSemaphoreGuard hold(lock);
  ramFree(path);
  // Without a path syncLocked fails, so later lookups on this object give their defaults.
  path = nullptr;
  ramFree(text);
  text = nullptr;
  loaded = 0;
}

void VoIniFileCache::incrementUseCount() {
  VoSemaphoreGuard hold(lock);
  useCount++;
}

void VoIniFileCache::decrementUseCount() {
  VoSemaphoreGuard hold(lock);
  // Stops at 0 and does not delete; VoIniFileCacheList::close does that under the list's lock.
  if (useCount > 0) useCount--;
}

// ---------------------------------------------------------------------------
// VoIniFileCacheList

VoIniFileCacheList::~VoIniFileCacheList() {
  VoSemaphoreGuard hold(lock);
  // Deletes the caches whatever their use count, so pointers handed out by open must no longer be
  // used.
  for (uint32_t i = 0; i < caches.count; i++) delete (VoIniFileCache *)caches.slots[i];
  while (caches.count > 0) caches.removeAtIndex(caches.count - 1);
}

// Gives the cache for the resolved path with one more reference, to be returned through close. A
// new cache is handed out even when its file could not be loaded; null means that the name did not
// resolve or the cache could not be added.
VoIniFileCache *VoIniFileCacheList::open(const char *name, uint32_t, const char *directory) {
  if (name == nullptr) return nullptr;
  char resolved[BOS_PATH_SIZE];
  if (!resolvedBefore(name, directory, resolved)) {
    snprintf(resolved, sizeof resolved, "%s", name);
    int32_t fd = 0;
    if (bosFileOpen(resolved, BOS_OPEN_RESOLVE | BOS_OPEN_INI_NAME, &fd, directory) != 0)
      return nullptr;
    rememberResolved(name, directory, resolved);
  }
  // Searching and adding happen under one hold, so two threads opening the same path cannot both
  // add a cache for it.
  VoSemaphoreGuard hold(lock);
  VoIniFileCache *found = nullptr;
  // A cache's path is replaced while it reloads: compared under its lock.
  for (uint32_t i = 0; i < caches.count && found == nullptr; i++) {
    VoIniFileCache *c = (VoIniFileCache *)caches.slots[i];
    VoSemaphoreGuard cacheHold(c->lock);
    if (c->path != nullptr && strcmp(c->path, resolved) == 0) {
      found = c;
      // Raised directly because the cache's lock is already held here, where incrementUseCount
      // would ask for it again.
      c->useCount++;
    }
  }
  if (found == nullptr) {
    found = new VoIniFileCache(name, directory);
    if (found != nullptr && caches.addAtIndex(found, caches.count) != 0) {
      delete found;
      found = nullptr;
    }
  }
  return found;
}

void VoIniFileCacheList::close(VoIniFileCache *cache) {
  if (cache == nullptr) return;
  // Held across the decrement and the delete, so open cannot hand out a cache that is about to go.
  VoSemaphoreGuard hold(lock);
  cache->decrementUseCount();
  if (cache->useCount == 0) {
    remove(cache);
    delete cache;
  }
}

// Takes the cache out of the array without deleting it; the caller holds the list's lock.
void VoIniFileCacheList::remove(VoIniFileCache *cache) {
  for (uint32_t i = 0; i < caches.count; i++) {
    if (caches.slots[i] == cache) {
      caches.removeAtIndex(i);
      return;
    }
  }
}

VoIniFileCacheList *voIniFileCacheList() {
  VoIniFileCacheList *list = (VoIniFileCacheList *)mdsGetPerTaskData(PTD_INI_CACHES);
  if (list != nullptr) return list;
  pthread_mutex_lock(&gListCreation);
  // Asked again under the mutex, since another thread may have created the list after the first
  // look.
  list = (VoIniFileCacheList *)mdsGetPerTaskData(PTD_INI_CACHES);
  if (list == nullptr) {
    list = new VoIniFileCacheList();
    if (list != nullptr) mdsSetPerTaskData(PTD_INI_CACHES, list);
  }
  pthread_mutex_unlock(&gListCreation);
  return list;
}

// ---------------------------------------------------------------------------
// Free functions

VoIniFileCache *voPrivateProfileInit(const char *fileName) {
  VoIniFileCacheList *list = voIniFileCacheList();
  return list != nullptr ? list->open(fileName, 0, nullptr) : nullptr;
}

VoIniFileCache *voProfileInit(const char *fileName) { return voPrivateProfileInit(fileName); }

int voPrivateProfileTerm(VoIniFileCache *cache) {
  VoIniFileCacheList *list = voIniFileCacheList();
  if (list != nullptr) list->close(cache);
  return 0;
}

int32_t voGetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                  char *buffer, int32_t size, VoIniFileCache *cache) {
  // Without a cache the answer is the default, cut to the buffer like any other.
  if (cache == nullptr) return copyDefault(defaultValue, buffer, size);
  return cache->bosGetProfileString(section, key, defaultValue, buffer, size);
}

int voWritePrivateProfileString(const char *section, const char *key, const char *value,
                                VoIniFileCache *cache) {
  return cache != nullptr ? cache->bosPutProfileString(section, key, value) : 0;
}

uint32_t voGetPrivateProfileInt(const char *section, const char *key, uint32_t defaultValue,
                                VoIniFileCache *cache) {
  return cache != nullptr ? cache->bosGetProfileInt(section, key, defaultValue) : defaultValue;
}

// The user's file, then the same name in the system-wide directory when the
// result is the default. keepFirst: the first reference stays with the
// process when it gave the answer.
static int32_t twoStepLookup(const char *section, const char *key, const char *defaultValue,
                             char *buffer, int32_t size, const char *fileName, bool keepFirst) {
  if (buffer == nullptr || size <= 0) return 0;
  VoIniFileCacheList *list = voIniFileCacheList();
  if (list == nullptr) return copyDefault(defaultValue, buffer, size);
  VoIniFileCache *cache = list->open(fileName, 0, nullptr);
  if (cache == nullptr) return copyDefault(defaultValue, buffer, size);
  int32_t n = cache->bosGetProfileString(section, key, defaultValue, buffer, size);
  const char *d = defaultValue != nullptr ? defaultValue : "";
  size_t dl = strlen(d);
  // bosGetProfileString cuts the default to the buffer, so the comparison must use the cut length:
  // default "abc" with size 3 comes back as "ab", length 2.
  if (dl > (size_t)size - 1) dl = (size_t)size - 1;
  // A stored value equal to the default also counts as default, and the system-wide file then
  // decides.
  bool isDefault = (size_t)n == dl && memcmp(buffer, d, dl) == 0;
  if (!isDefault) {
    if (!keepFirst) list->close(cache);
    return n;
  }
  list->close(cache);
  VoIniFileCache *system = list->open(fileName, 0, bosSystemIniDir());
  if (system == nullptr) return copyDefault(defaultValue, buffer, size);
  n = system->bosGetProfileString(section, key, defaultValue, buffer, size);
  // The second file's reference is returned in either mode.
  list->close(system);
  return n;
}

int32_t voGetProfileString(const char *section, const char *key, const char *defaultValue,
                           char *buffer, int32_t size, const char *fileName) {
  // The reference kept on a hit leaves the file cached, so later calls need not load it anew.
  return twoStepLookup(section, key, defaultValue, buffer, size, fileName, true);
}

int32_t voGetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                  char *buffer, int32_t size, const char *fileName) {
  return twoStepLookup(section, key, defaultValue, buffer, size, fileName, false);
}

uint32_t voGetPrivateProfileInt(const char *section, const char *key, uint32_t defaultValue,
                                const char *fileName) {
  VoIniFileCache *cache = voPrivateProfileInit(fileName);
  if (cache == nullptr) return defaultValue;
  uint32_t v = cache->bosGetProfileInt(section, key, defaultValue);
  // If this was the last reference the cache is deleted, so repeated calls may read the file each
  // time unless someone else holds it open.
  voPrivateProfileTerm(cache);
  return v;
}

int voWritePrivateProfileString(const char *section, const char *key, const char *value,
                                const char *fileName) {
  VoIniFileCache *cache = voPrivateProfileInit(fileName);
  if (cache == nullptr) return 0;
  int rc = cache->bosPutProfileString(section, key, value);
  voPrivateProfileTerm(cache);
  return rc;
}

// Keeps its reference, unlike the private form, so the cache stays in the list for later calls.
uint32_t voGetProfileInt(const char *section, const char *key, uint32_t defaultValue,
                         const char *fileName) {
  VoIniFileCache *cache = voPrivateProfileInit(fileName);
  return cache != nullptr ? cache->bosGetProfileInt(section, key, defaultValue) : defaultValue;
}

int voWriteProfileString(const char *section, const char *key, const char *value,
                         const char *fileName) {
  VoIniFileCache *cache = voPrivateProfileInit(fileName);
  return cache != nullptr ? cache->bosPutProfileString(section, key, value) : 0;
}

int32_t voGetPrivateProfileSection(const char *section, char *buffer, int32_t size,
                                   const char *fileName) {
  if (buffer == nullptr || size <= 0) return 0;
  VoIniFileCache *cache = voPrivateProfileInit(fileName);
  if (cache == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  return cache->bosGetProfileSection(section, buffer, size);
}

// ---------------------------------------------------------------------------
// VoIni

VoIni::~VoIni() {
  if (cache != nullptr) voPrivateProfileTerm(cache);
}

int VoIni::open(const char *fileName) {
  // The earlier file is given up first, so a failed open leaves the object without a file.
  if (cache != nullptr && close() != 0) return 1;
  cache = voPrivateProfileInit(fileName);
  if (cache == nullptr) return 1;
  // Kept for getSectionWithValues, which looks the file up by name.
  snprintf(name, sizeof name, "%s", fileName);
  return 0;
}

int VoIni::close() {
  if (cache != nullptr) voPrivateProfileTerm(cache);
  cache = nullptr;
  name[0] = '\0';
  return 0;
}

// Returns 0 when a file is open. Otherwise it posts VO_ERR_NO_INI_FILE to the thread's error list,
// and the callers fall back to the default or to 0.
int VoIni::validState() {
  if (cache != nullptr) return 0;
  addError(VO_ERR_NO_INI_FILE);
  return 1;
}

int VoIni::getEntry(const char *section, const char *key, char *buffer, int32_t size,
                    const char *defaultValue) {
  // The length is dropped and 0 returned in every case; a caller that must tell a value from the
  // default uses getEntryWithLen.
  getEntryWithLen(section, key, buffer, size, defaultValue);
  return 0;
}

int32_t VoIni::getEntryWithLen(const char *section, const char *key, char *buffer, int32_t size,
                               const char *defaultValue) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (validState() != 0) return copyDefault(defaultValue, buffer, size);
  return cache->bosGetProfileString(section, key, defaultValue, buffer, size);
}

int VoIni::getEntry(const char *section, const char *key, uint16_t *value, uint16_t defaultValue) {
  if (validState() != 0) {
    *value = defaultValue;
    return 0;
  }
  *value = (uint16_t)cache->bosGetProfileInt(section, key, defaultValue);
  return 0;
}

int32_t VoIni::getSectionWithValues(const char *section, char *buffer, int32_t size,
                                    const char *defaultValue) {
  // The default is used only when no file is open; a missing section gives an empty buffer and 0.
  if (validState() != 0) return copyDefault(defaultValue, buffer, size);
  return voGetPrivateProfileSection(section, buffer, size, name);
}

// Returns 1 when the file was rewritten and 0 when it was not or no file is open.
int VoIni::writeEntry(const char *section, const char *key, const char *value) {
  if (validState() != 0) return 0;
  return cache->bosPutProfileString(section, key, value);
}

int VoIni::deleteEntry(const char *section, const char *key) {
  if (validState() != 0) return 0;
  // A null value asks for deletion. Deleting an entry that does not exist also returns 1 when the
  // rewrite succeeds.
  return cache->bosPutProfileString(section, key, nullptr);
}
