/*
 * Holds one screen rectangle and one menu bar height; the setter replaces both under a lock, and
 * GetMainDevice hands out the same handle on each call.
 */
#include "platform/carbon/gdevice.h"

#include <mutex>

namespace {

constexpr short kDefaultWidth = 1024;
constexpr short kDefaultHeight = 768;
constexpr short kDefaultMenuBar = 22;

std::mutex gLock;
// Rect runs top, left, bottom, right, so the height stands before the width: 0, 0, 768, 1024.
GDevice gMain = {{0, 0, kDefaultHeight, kDefaultWidth}};
GDPtr gMainPtr = &gMain;
short gMenuBar = kDefaultMenuBar;

}  // namespace

GDHandle GetMainDevice(void) { return &gMainPtr; }

short GetMBarHeight(void) {
  std::lock_guard<std::mutex> hold(gLock);
  return gMenuBar;
}

void TarnwCarbon_SetScreen(short width, short height, short menuBarHeight) {
  std::lock_guard<std::mutex> hold(gLock);
  gMain.gdRect = Rect{0, 0, height, width};
  gMenuBar = menuBarHeight;
}
