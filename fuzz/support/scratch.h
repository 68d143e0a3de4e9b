// Files for the fuzz targets that read from a path: a private directory made
// on first use (under TMPDIR) and removed with what it holds at exit. Header
// only.
#ifndef TARNW_FUZZ_SUPPORT_SCRATCH_H
#define TARNW_FUZZ_SUPPORT_SCRATCH_H

#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fuzz_scratch {

inline std::string gDir;

inline int removeOne(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

inline void removeAll() {
  constexpr int kOpenDirs = 16;
  if (!gDir.empty()) nftw(gDir.c_str(), removeOne, kOpenDirs, FTW_DEPTH | FTW_PHYS);
}

// The directory (aborts when it cannot be made: nothing could run).
inline const std::string &dir() {
  if (gDir.empty()) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnw-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) abort();
    gDir = pattern;
    atexit(removeAll);
  }
  return gDir;
}

inline std::string path(const std::string &name) { return dir() + "/" + name; }

// Replaces the file at path with exactly the bytes given (mode 0600).
inline bool writeFile(const std::string &file, const uint8_t *data, size_t size) {
  constexpr mode_t kMode = 0600;
  unlink(file.c_str());
  int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, kMode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  return close(fd) == 0 && done == size;
}

}  // namespace fuzz_scratch

#endif
