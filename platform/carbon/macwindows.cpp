/*
 * Keeps each window's visible flag and reports its changes to the attached window server. Showing,
 * hiding and disposing still work on the window itself when no server is attached; only creation
 * needs one.
 */
#include "platform/carbon/macwindows.h"

#include "platform/carbon/controls.h"
#include "platform/carbon/windowserver.h"

OpaqueWindowPtr::~OpaqueWindowPtr() {
  for (ControlRef c : controls) {
    delete c;
  }
}

WindowRef carbonNewWindow(const std::string &name, const std::string &title) {
  CarbonWindowServer *server = carbonWindowServer();
  if (server == nullptr) {
    return nullptr;
  }
  WindowRef window = new OpaqueWindowPtr;
  window->name = name;
  window->title = title;
  return window;
}

void ShowWindow(WindowRef window) {
  // Showing a visible window does nothing, so the server gets one windowShown per change from
  // hidden to visible.
  if (window == nullptr || window->visible) {
    return;
  }
  window->visible = true;
  if (CarbonWindowServer *server = carbonWindowServer()) {
    server->windowShown(window);
  }
}

void HideWindow(WindowRef window) {
  if (window == nullptr || !window->visible) {
    return;
  }
  window->visible = false;
  if (CarbonWindowServer *server = carbonWindowServer()) {
    server->windowHidden(window);
  }
}

void DisposeWindow(WindowRef window) {
  if (window == nullptr) {
    return;
  }
  if (CarbonWindowServer *server = carbonWindowServer()) {
    // The server is told first, while the window and its controls can still be read.
    server->windowDisposed(window);
  }
  delete window;
}

Boolean IsWindowVisible(WindowRef window) { return window != nullptr && window->visible; }

EventTargetRef GetWindowEventTarget(WindowRef window) {
  // The target is part of the window, so this pointer dies with it.
  return window == nullptr ? nullptr : &window->target;
}
