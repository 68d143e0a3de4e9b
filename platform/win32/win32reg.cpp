/*
 * Emulates a small registry kept in one text file under the root directory. Reads go through
 * registryRead, which parses the file into a Registry under a shared lock; changes go through
 * registryUpdate, which loads it under an exclusive lock, runs the caller's function on that copy
 * and replaces the file by a rename. The Reg calls check their arguments, then use one of these
 * two. An open key is a KeyObject in the handle table with just a lower-cased path and access
 * rights, so values are looked up afresh and changes by other processes are seen.
 */
#include "platform/win32/win32reg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "platform/win32/win32base.h"
#include "platform/win32/win32handles.h"
#include "platform/win32/win32sim.h"

namespace win32sim {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr const char *kRegistryFile = "registry";
// The lock sits on a file of its own because registryUpdate replaces the registry file by rename;
// a lock on that file would stay with the replaced one and no longer keep others out.
constexpr const char *kRegistryLock = "registry.lock";
constexpr size_t kDwordSize = 4;

struct KeyObject : Object {
  std::string path;  // lower-cased
  REGSAM access = 0;
};

// A lock file held for the life of the object.
class FileLock {
 public:
  // Waits until the lock is granted, since the callers pass no LOCK_NB. A failed open or flock
  // leaves fd_ at -1, which held() reports and the destructor skips.
  FileLock(const std::string &path, int operation) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd_ >= 0 && flock(fd_, operation) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::vector<std::string> splitTabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\t', start);
    fields.push_back(
        line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// A\B\C gives A\B, then A, then the empty string that ends the loop in RegCreateKeyExA.
std::string parentOf(const std::string &path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A missing file is an empty registry, as before the first change. A malformed line makes the
// result false but parsing goes on, so after a failure the registry may be partly filled and must
// not be used.
bool loadRegistry(const std::string &file, Registry *registry) {
  registry->clear();
  FILE *in = fopen(file.c_str(), "re");
  if (in == nullptr) return errno == ENOENT;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  bool ok = true;
  while ((length = getline(&line, &capacity, in)) > 0) {
    std::string text(line, (size_t)length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> f = splitTabs(text);
    if (f[0] == "K" && f.size() == 2) {
      std::string path = unescape(f[1]);
      (*registry)[lower(path)].path = path;
    } else if (f[0] == "V" && f.size() == 5) {
      std::string path = unescape(f[1]);
      // A value line may come without its key line. The key is then made here, filed under the
      // lower-cased path while key.path keeps the spelling of the file.
      RegKey &key = (*registry)[lower(path)];
      if (key.path.empty()) key.path = path;
      RegValue value;
      value.name = unescape(f[2]);
      value.type = (DWORD)strtoul(f[3].c_str(), nullptr, 10);
      if (value.type == REG_DWORD) {
        // The file has the number as decimal text; in memory it is four bytes in host order, the
        // form RegSetValueExA and RegQueryValueExA exchange with their callers.
        uint32_t number = (uint32_t)strtoul(f[4].c_str(), nullptr, 10);
        value.data.assign((const char *)&number, kDwordSize);
      } else {
        value.data = unescape(f[4]);
      }
      key.values.push_back(value);
    } else {
      ok = false;
    }
  }
  free(line);
  fclose(in);
  return ok;
}

std::string renderRegistry(const Registry &registry) {
  std::ostringstream out;
  out << "# Registry of the Win32 stand-in: K <key> and V <key> <value> <type> <data>\n";
  for (const auto &entry : registry) {
    const RegKey &key = entry.second;
    out << "K\t" << escape(key.path) << "\n";
    for (const RegValue &value : key.values) {
      out << "V\t" << escape(key.path) << "\t" << escape(value.name) << "\t" << value.type << "\t";
      if (value.type == REG_DWORD && value.data.size() == kDwordSize) {
        uint32_t number;
        memcpy(&number, value.data.data(), kDwordSize);
        out << number;
      } else {
        out << escape(value.data);
      }
      out << "\n";
    }
  }
  return out.str();
}

// write may take only part of the text or be interrupted by a signal, so this goes on from the
// last byte accepted.
bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += (size_t)n;
  }
  return true;
}

// The key object of a handle with the access asked for; the code otherwise.
DWORD keyOf(HKEY key, REGSAM need, std::shared_ptr<KeyObject> *object) {
  *object = findHandle<KeyObject>((HANDLE)key);
  if (!*object) return ERROR_INVALID_HANDLE;
  // Every bit of need must have been granted at opening: a key opened with KEY_WRITE lacks
  // KEY_QUERY_VALUE (0x0001), so querying it is denied.
  if (((*object)->access & need) != need) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The full path of a sub-key below HKEY_LOCAL_MACHINE, without leading,
// trailing or doubled separators.
DWORD pathBelow(HKEY key, LPCSTR subKey, std::string *path) {
  // Only the predefined root is taken as a base; a handle from RegOpenKeyExA is refused here.
  if (key != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::string out;
  for (const char *p = subKey; *p != '\0'; p++) {
    // Skips a separator at the start or after another one: \A\\B becomes A\B.
    if (*p == '\\' && (out.empty() || out.back() == '\\')) continue;
    out.push_back(*p);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  if (out.empty()) return ERROR_INVALID_PARAMETER;
  *path = out;
  return ERROR_SUCCESS;
}

HKEY newKeyHandle(const std::string &path, REGSAM access) {
  auto object = std::make_shared<KeyObject>();
  object->path = lower(path);
  object->access = access;
  return (HKEY)addHandle(object);
}

}  // namespace

// Creates the root and, if asked, one folder below it; directories that exist already are fine,
// but the parent of the root must be there. On failure *dir is left alone and the last error is
// set, which callers pass on.
bool rootDir(std::string *dir, const char *sub) {
  const char *root = getenv(kRootVariable);
  if (root == nullptr || root[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string path = root;
  if (mkdir(path.c_str(), kDirMode) != 0 && errno != EEXIST) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (sub != nullptr) {
    path += "/";
    path += sub;
    if (mkdir(path.c_str(), kDirMode) != 0 && errno != EEXIST) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  *dir = path;
  return true;
}

bool registryRead(Registry *registry, DWORD *code) {
  std::string root;
  if (!rootDir(&root)) {
    *code = GetLastError();
    return false;
  }
  // The shared lock lasts until return, so the caller gets a snapshot that may be out of date by
  // the time it is used. Changes must therefore be made inside registryUpdate.
  FileLock lock(root + "/" + kRegistryLock, LOCK_SH);
  if (!lock.held() || !loadRegistry(root + "/" + kRegistryFile, registry)) {
    *code = ERROR_GEN_FAILURE;
    return false;
  }
  return true;
}

// The exclusive lock covers loading, changing and replacing, so two updates cannot overwrite each
// other's work. When change returns anything but ERROR_SUCCESS, the file stays untouched and that
// code reaches the caller. The function must not start another registryRead or registryUpdate: its
// new lock descriptor would wait for the one held here.
bool registryUpdate(const std::function<DWORD(Registry &)> &change, DWORD *code) {
  std::string root;
  if (!rootDir(&root)) {
    *code = GetLastError();
    return false;
  }
  FileLock lock(root + "/" + kRegistryLock, LOCK_EX);
  Registry registry;
  std::string file = root + "/" + kRegistryFile;
  if (!lock.held() || !loadRegistry(file, &registry)) {
    *code = ERROR_GEN_FAILURE;
    return false;
  }
  *code = change(registry);
  if (*code != ERROR_SUCCESS) return false;
  static std::atomic<unsigned> serial{0};
  // Process id and counter make up the name, such as registry.tmp.812.0, in the same directory as
  // the target so that rename can replace it in one step.
  std::string temporary =
      file + ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial++);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    *code = ERROR_ACCESS_DENIED;
    return false;
  }
  bool written = writeAll(fd, renderRegistry(registry));
  // close stands first so that it runs even after a failed write, and its own error counts too.
  // Only a completely written file may take the place of the registry.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    unlink(temporary.c_str());
    *code = ERROR_GEN_FAILURE;
    return false;
  }
  return true;
}

// Compares names without case. The pointer goes into key.values, so adding or removing values
// there can make it invalid; nullptr means no such value.
RegValue *findValue(RegKey &key, const std::string &name) {
  for (RegValue &value : key.values)
    if (lower(value.name) == lower(name)) return &value;
  return nullptr;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  if (result == nullptr || options != 0) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  DWORD code = pathBelow(key, subKey, &path);
  if (code != ERROR_SUCCESS) return (LSTATUS)code;
  Registry registry;
  if (!registryRead(&registry, &code)) return (LSTATUS)code;
  // Only existence is checked; the rights in desired are recorded as asked for and tested later by
  // keyOf.
  if (registry.find(lower(path)) == registry.end()) return ERROR_FILE_NOT_FOUND;
  *result = newKeyHandle(path, desired);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR, DWORD options,
                               REGSAM desired, LPSECURITY_ATTRIBUTES, PHKEY result,
                               LPDWORD disposition) {
  if (result == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  if (options != REG_OPTION_NON_VOLATILE) return ERROR_NOT_SUPPORTED;
  *result = nullptr;
  std::string path;
  DWORD code = pathBelow(key, subKey, &path);
  if (code != ERROR_SUCCESS) return (LSTATUS)code;
  bool created = false;
  registryUpdate(
      [&](Registry &registry) -> DWORD {
        // Leaves through an error code so that opening an existing key does not rewrite the file;
        // the code is accepted again below.
        if (registry.count(lower(path)) != 0) return ERROR_ALREADY_EXISTS;
        // Walks from the new key up to the top, adding the missing ancestors. Those already
        // present keep their spelling, since path is set only when empty.
        for (std::string p = path; !p.empty(); p = parentOf(p)) {
          RegKey &entry = registry[lower(p)];
          if (entry.path.empty()) entry.path = p;
        }
        created = true;
        return ERROR_SUCCESS;
      },
      &code);
  if (code != ERROR_SUCCESS && code != ERROR_ALREADY_EXISTS) return (LSTATUS)code;
  if (disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = newKeyHandle(path, desired);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                              const BYTE *data, DWORD size) {
  std::shared_ptr<KeyObject> object;
  DWORD code = keyOf(key, KEY_SET_VALUE, &object);
  if (code != ERROR_SUCCESS) return (LSTATUS)code;
  if (reserved != 0 || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
  RegValue value;
  value.name = valueName != nullptr ? valueName : "";
  value.type = type;
  if (type == REG_SZ) {
    const char *text = (const char *)data;
    // Text is cut at the first NUL or at size, whichever comes first, and stored without a
    // terminator.
    value.data.assign(text, strnlen(text, size));
  } else if (type == REG_DWORD) {
    if (size != kDwordSize) return ERROR_INVALID_PARAMETER;
    value.data.assign((const char *)data, kDwordSize);
  } else {
    return ERROR_NOT_SUPPORTED;
  }
  registryUpdate(
      [&](Registry &registry) -> DWORD {
        auto it = registry.find(object->path);
        // The handle may outlive its key, for RegDeleteKeyA does not look for open handles.
        if (it == registry.end()) return ERROR_KEY_DELETED;
        RegValue *old = findValue(it->second, value.name);
        if (old != nullptr)
          *old = value;
        else
          it->second.values.push_back(value);
        return ERROR_SUCCESS;
      },
      &code);
  return (LSTATUS)code;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD size) {
  std::shared_ptr<KeyObject> object;
  DWORD code = keyOf(key, KEY_QUERY_VALUE, &object);
  if (code != ERROR_SUCCESS) return (LSTATUS)code;
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  Registry registry;
  if (!registryRead(&registry, &code)) return (LSTATUS)code;
  auto it = registry.find(object->path);
  if (it == registry.end()) return ERROR_KEY_DELETED;
  RegValue *value = findValue(it->second, valueName != nullptr ? valueName : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  // The terminator dropped on storing is counted again: "abc" needs 4 bytes. c_str() below
  // supplies that extra NUL to the copy.
  size_t needed = value->data.size() + (value->type == REG_SZ ? 1 : 0);
  if (type != nullptr) *type = value->type;
  if (data == nullptr) {
    if (size != nullptr) *size = (DWORD)needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = (DWORD)needed;
    return ERROR_MORE_DATA;
  }
  memcpy(data, value->data.c_str(), needed);
  *size = (DWORD)needed;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  std::string path;
  DWORD code = pathBelow(key, subKey, &path);
  if (code != ERROR_SUCCESS) return (LSTATUS)code;
  registryUpdate(
      [&](Registry &registry) -> DWORD {
        std::string name = lower(path);
        auto it = registry.find(name);
        if (it == registry.end()) return ERROR_FILE_NOT_FOUND;
        // Keys are sorted, so the first one not below name plus separator is a sub-key if there is
        // one. With the separator in the comparison, a\bc does not count as a sub-key of a\b.
        auto sub = registry.lower_bound(name + "\\");
        if (sub != registry.end() && sub->first.compare(0, name.size() + 1, name + "\\") == 0)
          return ERROR_ACCESS_DENIED;
        registry.erase(it);
        return ERROR_SUCCESS;
      },
      &code);
  return (LSTATUS)code;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (!findHandle<KeyObject>((HANDLE)key) || !removeHandle((HANDLE)key))
    return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

}  // extern "C"
