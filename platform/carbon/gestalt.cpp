/*
 * Looks selectors up in one locked table that starts empty and that the host fills.
 */
#include "platform/carbon/gestalt.h"

#include <map>
#include <mutex>

namespace {

std::mutex gLock;
// Built on first use, so a call made during another file's static initialization still finds a
// constructed map.
std::map<OSType, SInt32> &answers() {
  static std::map<OSType, SInt32> table;
  return table;
}

}  // namespace

OSErr Gestalt(OSType selector, SInt32 *response) {
  std::lock_guard<std::mutex> hold(gLock);
  auto found = answers().find(selector);
  if (found == answers().end()) {
    return gestaltUndefSelectorErr;
  }
  // With a null response the caller still learns from the result whether the selector is known.
  if (response != nullptr) *response = found->second;
  return noErr;
}

void TarnwCarbon_SetGestalt(OSType selector, SInt32 value, int set) {
  std::lock_guard<std::mutex> hold(gLock);
  if (set != 0) {
    answers()[selector] = value;
  } else {
    answers().erase(selector);
  }
}
