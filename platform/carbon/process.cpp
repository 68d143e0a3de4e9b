/*
 * Answers questions about one process, the current one, from the paths the host has set. Queries
 * check the serial number, copy the path under the lock and work on the copy. Until the host sets
 * a path, the query that needs it gives procNotFound. ExitToShell runs the host's hook and ends
 * the process without returning.
 */
#include "platform/carbon/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/carbon/carbonerr.h"
#include "platform/carbon/foldertable.h"

using tarnw_carbon::kParamErr;

namespace {

std::mutex gLock;
std::string gApplicationFile;
std::string gBundle;
void (*gExitHook)(void) = nullptr;

// Accepts just the pair {0, kCurrentProcess}, which GetCurrentProcess hands out; a null pointer is
// not current.
bool isCurrent(const ProcessSerialNumber *psn) {
  return psn != nullptr && psn->highLongOfPSN == 0 && psn->lowLongOfPSN == kCurrentProcess;
}

}  // namespace

OSErr GetCurrentProcess(ProcessSerialNumber *psn) {
  if (psn == nullptr) return kParamErr;
  psn->highLongOfPSN = 0;
  psn->lowLongOfPSN = kCurrentProcess;
  return noErr;
}

OSErr GetProcessInformation(const ProcessSerialNumber *psn, ProcessInfoRec *info) {
  if (info == nullptr) return kParamErr;
  if (!isCurrent(psn)) return procNotFound;
  std::string file;
  {
    std::lock_guard<std::mutex> hold(gLock);
    file = gApplicationFile;
  }
  if (file.empty()) return procNotFound;
  // Splits at the last slash: "/a/b" gives directory "/a" and name "b". For "/b" the slash is at
  // 0, and the directory has to be "/" and not an empty string.
  size_t slash = file.find_last_of('/');
  std::string directory = slash == 0 ? "/" : file.substr(0, slash);
  std::string name = file.substr(slash + 1);
  info->processNumber = *psn;
  if (info->processName != nullptr) {
    // The first byte of a Pascal string is its length, so a longer name is cut to 255 bytes.
    size_t length = name.size() < 255 ? name.size() : 255;
    info->processName[0] = static_cast<unsigned char>(length);
    std::memcpy(info->processName + 1, name.data(), length);
  }
  if (info->processAppSpec != nullptr) {
    // The name and its length byte must both fit. Here a long name is refused and not cut;
    // processNumber and processName have been filled by then.
    if (name.size() >= sizeof info->processAppSpec->name) return kParamErr;
    info->processAppSpec->vRefNum = kTarnwCarbonVolume;
    info->processAppSpec->parID = TarnwCarbon_DirectoryID(directory.c_str());
    info->processAppSpec->name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(info->processAppSpec->name + 1, name.data(), name.size());
  }
  return noErr;
}

OSStatus GetProcessBundleLocation(const ProcessSerialNumber *psn, FSRef *location) {
  if (location == nullptr) return kParamErr;
  if (!isCurrent(psn)) return procNotFound;
  std::string bundle;
  {
    std::lock_guard<std::mutex> hold(gLock);
    bundle = gBundle;
  }
  if (bundle.empty()) return procNotFound;
  // The bundle is a real path already: no folder mapping applies.
  if (bundle.size() >= sizeof location->hidden) return kParamErr;
  // The extra byte copies the terminating zero; the size check above leaves room for it.
  std::memcpy(location->hidden, bundle.c_str(), bundle.size() + 1);
  return noErr;
}

void ExitToShell(void) {
  void (*hook)(void) = nullptr;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // Copied out so that the hook runs without the lock: it may call the setters here, which take
    // the same non-recursive mutex.
    hook = gExitHook;
  }
  if (hook != nullptr) hook();
  // _exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  std::fputs("ExitToShell\n", stderr);
  std::fflush(stderr);
  _exit(kTarnwCarbonExitToShellStatus);
}

void TarnwCarbon_SetApplication(const char *applicationFile, const char *bundleDirectory) {
  std::lock_guard<std::mutex> hold(gLock);
  // Null clears a path. Trailing slashes are cut from the bundle directory, though a lone "/"
  // stays.
  gApplicationFile = applicationFile != nullptr ? applicationFile : "";
  gBundle = bundleDirectory != nullptr ? bundleDirectory : "";
  while (gBundle.size() > 1 && gBundle.back() == '/') gBundle.pop_back();
}

void TarnwCarbon_SetExitToShellHook(void (*hook)(void)) {
  std::lock_guard<std::mutex> hold(gLock);
  gExitHook = hook;
}
