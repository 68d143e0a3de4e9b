/*
 * Feeds scripted steps into the windows a test creates and logs window changes and steps as lines
 * of text. typeText and press queue the steps; deliverNextEvent takes one per call, finds its
 * window by name and acts on it through ordinary control and event calls. The window callbacks
 * keep the list of live windows that this lookup depends on.
 */
#include "platform/carbon/testsupport/scriptedwindowserver.h"

#include <algorithm>

// Keeps the server it displaces so the destructor can put it back; nested servers must therefore
// be destroyed in reverse order.
ScriptedWindowServer::ScriptedWindowServer() : previous(carbonAttachWindowServer(this)) {}

ScriptedWindowServer::~ScriptedWindowServer() { carbonAttachWindowServer(previous); }

std::string carbonCodeText(UInt32 code) {
  std::string text;
  // Highest byte first, so 0x61626364 becomes "abcd".
  for (int shift = 24; shift >= 0; shift -= 8) {
    text.push_back(static_cast<char>((code >> shift) & 0xFF));
  }
  return text;
}

void ScriptedWindowServer::typeText(const std::string &window, const char (&signature)[5],
                                    SInt32 id, const std::string &text) {
  steps.push_back(Step{window, false, ControlID{macFourCharCode(signature), id}, text, 0});
}

void ScriptedWindowServer::press(const std::string &window, const char (&command)[5]) {
  steps.push_back(Step{window, true, ControlID{0, 0}, std::string(), macFourCharCode(command)});
}

void ScriptedWindowServer::windowCreated(WindowRef window) {
  windows.push_back(window);
  lines.push_back("create " + window->name);
}

void ScriptedWindowServer::windowShown(WindowRef window) {
  std::string line = "show " + window->name;
  for (ControlRef c : window->controls) {
    if (c->kind == kCarbonEditText) {
      line +=
          " " + carbonCodeText(c->id.signature) + "/" + std::to_string(c->id.id) + "=" + c->text;
    }
  }
  lines.push_back(line);
}

void ScriptedWindowServer::windowHidden(WindowRef window) {
  lines.push_back("hide " + window->name);
}

void ScriptedWindowServer::windowDisposed(WindowRef window) {
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
  lines.push_back("dispose " + window->name);
}

WindowRef ScriptedWindowServer::visibleWindow(const std::string &name) const {
  // Newest first, so of two visible windows with one name the later one gets the step.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->visible && (*it)->name == name) {
      return *it;
    }
  }
  return nullptr;
}

bool ScriptedWindowServer::deliverNextEvent() {
  if (steps.empty()) {
    exhausted = true;
    lines.push_back("script ran out");
    return false;
  }
  Step step = steps.front();
  steps.pop_front();
  WindowRef window = visibleWindow(step.window);
  // The step is already used up here. Answering false ends the loop, but ranOut stays false, and
  // the transcript names the window that was not there.
  if (window == nullptr) {
    lines.push_back("no window " + step.window);
    return false;
  }
  if (!step.isCommand) {
    ControlRef control = nullptr;
    OSStatus found = GetControlByID(window, &step.control, &control);
    OSErr set = found == noErr
                    ? SetControlData(control, kControlEntireControl, kControlEditTextTextTag,
                                     static_cast<Size>(step.text.size()), step.text.data())
                    : static_cast<OSErr>(found);
    // A failed entry is only noted in the transcript; the loop goes on.
    lines.push_back("type " + step.window + " " + carbonCodeText(step.control.signature) + "/" +
                    std::to_string(step.control.id) + "=" + step.text +
                    (set == noErr ? "" : " failed"));
    return true;
  }
  EventRef event = nullptr;
  CreateEvent(kCFAllocatorDefault, kEventClassCommand, kEventCommandProcess, 0, kEventAttributeNone,
              &event);
  HICommand command{};
  command.commandID = step.command;
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  OSStatus answer = SendEventToEventTarget(event, GetWindowEventTarget(window));
  ReleaseEvent(event);
  // Written after the handlers have run, so lines they cause, such as a hide, come before the
  // press. The name is taken from the step because a handler may have disposed of the window.
  lines.push_back("press " + step.window + " '" + carbonCodeText(step.command) + "' -> " +
                  std::to_string(answer));
  return true;
}
