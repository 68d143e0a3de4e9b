// Ini-file cache and profile functions: a whole-file cache of one ini file
// that answers section and entry lookups, reloads itself when the file
// changes and writes entries back by replacing the file; a process-wide list
// that shares one cache per resolved path; and the Windows-style profile
// functions on top of them.
#ifndef TARNW_FOUNDATION_VOINI_H
#define TARNW_FOUNDATION_VOINI_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/volock.h"
#include "foundation/voobject.h"

// Limits of the lookups: a section name of at most 128 characters, headers
// and keys compared through 131-byte buffers, values of at most 2047
// characters.
enum { VOINI_MAX_SECTION = 128, VOINI_NAME_BUFFER = 131, VOINI_VALUE_BUFFER = 2048 };

class VoIniFileCache : public VoObject {
 public:
  // Reads the file (bosVoIniOpen); an unreadable file leaves it unloaded.
  VoIniFileCache(const char *name, const char *directory);
  ~VoIniFileCache() override;

  // Opens (flags 0x206, with the retries without write access) and reads
  // the whole file. 0, or 1 leaving the cache unloaded.
  int bosVoIniOpen(const char *name, const char *directory);
  // Reloads when the file's time or size changed; 1 when it cannot be
  // examined.
  int proFileSync();

  int32_t bosGetProfileString(const char *section, const char *key, const char *defaultValue,
                              char *buffer, int32_t size);
  int32_t bosGetProfileSection(const char *section, char *buffer, int32_t size);
  uint32_t bosGetProfileInt(const char *section, const char *key, uint32_t defaultValue);
  // key and value: set; null value: delete the entry; null key: delete the
  // section. 1 when the file was replaced, else 0.
  int bosPutProfileString(const char *section, const char *key, const char *value);

  // The lookups on the text: 0 found, 1 not found.
  int getSection(const char *header, const char **start, const char **end);
  int getEntry(const char *key, const char **cursor, const char **valueStart,
               const char **valueEnd);

  void Close();
  void incrementUseCount();
  void decrementUseCount();

  int32_t fd;
  uint32_t fileSize;
  uint32_t openFlags;
  char *path;
  uint32_t modTime;
  uint32_t useCount;
  char *text;
  int loaded;
  VoSemaphore lock;
  uint64_t checkedIn = 0;  // the VoIniSnapshot the file was last examined in (0 none)

 private:
  int syncLocked();
  int32_t listKeys(const char *prefix, const char *start, const char *end, char *buffer,
                   int32_t size);
  int replaceFile(const char *const *pieces, const size_t *lengths, int count);
};

// While one lives on a thread, every cache examines its file once for the
// thread's lookups: they read the files as they were at the first lookup,
// not each again. Nested ones share the outer one's view. A write through a
// cache starts from the file as it is and leaves the cache reading it anew.
class VoIniSnapshot : public VoObject {
 public:
  VoIniSnapshot();
  ~VoIniSnapshot() override;
  VoIniSnapshot(const VoIniSnapshot &) = delete;
  VoIniSnapshot &operator=(const VoIniSnapshot &) = delete;
};

class VoIniFileCacheList : public VoObject {
 public:
  VoIniFileCacheList() {}
  ~VoIniFileCacheList() override;

  // The shared cache of the resolved name (use count + 1), a new one, or
  // null when the name cannot be resolved.
  VoIniFileCache *open(const char *name, uint32_t ignored, const char *directory);
  // Use count - 1; deleted at 0.
  void close(VoIniFileCache *cache);
  void remove(VoIniFileCache *cache);

  VoSemaphore lock;
  VoArray caches;
};

// The list of the process (per-task slot 12), created once on first use.
VoIniFileCacheList *voIniFileCacheList();

VoIniFileCache *voPrivateProfileInit(const char *fileName);
VoIniFileCache *voProfileInit(const char *fileName);
int voPrivateProfileTerm(VoIniFileCache *cache);

int32_t voGetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                  char *buffer, int32_t size, VoIniFileCache *cache);
int voWritePrivateProfileString(const char *section, const char *key, const char *value,
                                VoIniFileCache *cache);
uint32_t voGetPrivateProfileInt(const char *section, const char *key, uint32_t defaultValue,
                                VoIniFileCache *cache);

int32_t voGetProfileString(const char *section, const char *key, const char *defaultValue,
                           char *buffer, int32_t size, const char *fileName);
int32_t voGetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                  char *buffer, int32_t size, const char *fileName);
uint32_t voGetPrivateProfileInt(const char *section, const char *key, uint32_t defaultValue,
                                const char *fileName);
int voWritePrivateProfileString(const char *section, const char *key, const char *value,
                                const char *fileName);
uint32_t voGetProfileInt(const char *section, const char *key, uint32_t defaultValue,
                         const char *fileName);
int voWriteProfileString(const char *section, const char *key, const char *value,
                         const char *fileName);
int32_t voGetPrivateProfileSection(const char *section, char *buffer, int32_t size,
                                   const char *fileName);

// A named ini file opened through the list.
class VoIni : public VoObject {
 public:
  VoIni() : cache(nullptr) { name[0] = '\0'; }
  ~VoIni() override;

  int open(const char *fileName);
  int close();
  int validState();
  int getEntry(const char *section, const char *key, char *buffer, int32_t size,
               const char *defaultValue);
  int32_t getEntryWithLen(const char *section, const char *key, char *buffer, int32_t size,
                          const char *defaultValue);
  int getEntry(const char *section, const char *key, uint16_t *value, uint16_t defaultValue);
  int32_t getSectionWithValues(const char *section, char *buffer, int32_t size,
                               const char *defaultValue);
  int writeEntry(const char *section, const char *key, const char *value);
  int deleteEntry(const char *section, const char *key);

  VoIniFileCache *cache;
  char name[1024];
};

#endif
