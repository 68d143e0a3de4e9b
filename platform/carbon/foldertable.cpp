/*
 * Keeps two separate tables behind one lock: prefixes that turn Mac paths into real ones, and a
 * two-way map between real directories and numeric ids. Only realPathOf uses the mappings, so ids
 * belong to real paths, not Mac ones. directoryOf knows just the root and the ids that
 * TarnwCarbon_DirectoryID has given out before.
 */
#include "platform/carbon/foldertable.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr SInt32 kFirstFreeId = 1000;

struct Table {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> mappings;  // Mac prefix, real directory
  std::map<std::string, SInt32> idOfPath;
  std::map<SInt32, std::string> pathOfId;
  SInt32 nextId = kFirstFreeId;
};

Table &table() {
  static Table t;
  return t;
}

std::string withoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void TarnwCarbon_MapFolder(const char *macPath, const char *realDirectory) {
  if (macPath == nullptr || realDirectory == nullptr) return;
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.mappings.emplace_back(withoutFinalSlash(macPath), withoutFinalSlash(realDirectory));
}

SInt32 TarnwCarbon_DirectoryID(const char *realDirectory) {
  if (realDirectory == nullptr || realDirectory[0] != '/') return 0;
  std::string path = withoutFinalSlash(realDirectory);
  if (path == "/") return fsRtDirID;
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto found = t.idOfPath.find(path);
  if (found != t.idOfPath.end()) return found->second;
  // Both maps are filled under the same lock, so each stays the inverse of the other. Ids start at
  // 1000, clear of fsRtParID and fsRtDirID.
  SInt32 id = t.nextId++;
  t.idOfPath[path] = id;
  t.pathOfId[id] = path;
  return id;
}

namespace tarnw_carbon {

std::string realPathOf(const std::string &macPath) {
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  // The latest mapping of the longest prefix wins.
  const std::pair<std::string, std::string> *best = nullptr;
  for (const auto &mapping : t.mappings) {
    const std::string &prefix = mapping.first;
    // The prefix must end where a path component ends: "/tmp" covers "/tmp" and "/tmp/a" but not
    // "/tmpfile".
    bool covers = macPath.compare(0, prefix.size(), prefix) == 0 &&
                  (macPath.size() == prefix.size() || macPath[prefix.size()] == '/');
    if (covers && (best == nullptr || prefix.size() >= best->first.size())) best = &mapping;
  }
  if (best == nullptr) return macPath;
  // The rest keeps its leading slash: with "/tmp" mapped to "/data/x", "/tmp/a" becomes
  // "/data/x/a".
  return best->second + macPath.substr(best->first.size());
}

bool directoryOf(SInt16 vRefNum, SInt32 dirID, std::string *path) {
  if (vRefNum != kTarnwCarbonVolume) return false;
  if (dirID == fsRtDirID) {
    *path = "/";
    return true;
  }
  Table &t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto found = t.pathOfId.find(dirID);
  if (found == t.pathOfId.end()) return false;
  *path = found->second;
  return true;
}

}  // namespace tarnw_carbon
