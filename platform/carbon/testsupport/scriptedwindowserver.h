// A window server for tests: it plays a script of user events (type a text
// into a control, press a button) into the windows shown, and writes down
// what happened in a transcript. A script that runs out while a loop still
// waits ends that loop and is marked, so a test fails instead of hanging.
#ifndef TARNW_PLATFORM_CARBON_TESTSUPPORT_SCRIPTEDWINDOWSERVER_H
#define TARNW_PLATFORM_CARBON_TESTSUPPORT_SCRIPTEDWINDOWSERVER_H

#include <deque>
#include <string>
#include <vector>

#include "platform/carbon/controls.h"
#include "platform/carbon/windowserver.h"

class ScriptedWindowServer : public CarbonWindowServer {
 public:
  // Attaches itself; the destructor detaches it again.
  ScriptedWindowServer();
  ~ScriptedWindowServer() override;

  // Script steps, played in order into the visible window of that name.
  void typeText(const std::string &window, const char (&signature)[5], SInt32 id,
                const std::string &text);
  void press(const std::string &window, const char (&command)[5]);

  // "create <window>", "show <window> <sig>/<id>=<text> ...", "type ...",
  // "press <window> '<command>' -> <answer>", "hide <window>",
  // "dispose <window>", "script ran out", "no window <window>".
  const std::vector<std::string> &transcript() const { return lines; }
  bool ranOut() const { return exhausted; }
  size_t pending() const { return steps.size(); }
  int liveWindows() const { return static_cast<int>(windows.size()); }

  void windowCreated(WindowRef window) override;
  void windowShown(WindowRef window) override;
  void windowHidden(WindowRef window) override;
  void windowDisposed(WindowRef window) override;
  bool deliverNextEvent() override;

 private:
  struct Step {
    std::string window;
    bool isCommand;
    ControlID control;
    std::string text;
    UInt32 command;
  };
  WindowRef visibleWindow(const std::string &name) const;

  CarbonWindowServer *previous;
  std::deque<Step> steps;
  std::vector<WindowRef> windows;
  std::vector<std::string> lines;
  bool exhausted = false;
};

// 'abcd' as text.
std::string carbonCodeText(UInt32 code);

#endif
