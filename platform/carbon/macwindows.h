// The Window Manager: windows (made from nibs, platform/carbon/ibcarbonruntime.h)
// shown, hidden and disposed of through the attached window server.
#ifndef TARNW_PLATFORM_CARBON_MACWINDOWS_H
#define TARNW_PLATFORM_CARBON_MACWINDOWS_H

#include "platform/carbon/carbonevents.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueWindowPtr *WindowRef;
typedef struct OpaqueControlRef *ControlRef;

void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
// Frees the window, its controls and its handlers.
void DisposeWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
EventTargetRef GetWindowEventTarget(WindowRef window);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <vector>

struct OpaqueWindowPtr {
  OpaqueWindowPtr() = default;
  OpaqueWindowPtr(const OpaqueWindowPtr &) = delete;
  OpaqueWindowPtr &operator=(const OpaqueWindowPtr &) = delete;
  ~OpaqueWindowPtr();
  std::string name;   // the window's name in its nib
  std::string title;  // what its title bar shows
  bool visible = false;
  std::vector<ControlRef> controls;  // owned, in the nib's order
  OpaqueEventTargetRef target;
};

// A new, hidden window without controls; null when no window server is
// attached. Its maker adds the controls and then tells the server.
WindowRef carbonNewWindow(const std::string &name, const std::string &title);
#endif

#endif
