// Nibs, windows, controls and the event loop, driven by the scripted window
// server as a dialog of the driver uses them.
#include "platform/carbon/ibcarbonruntime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/carbon/controls.h"
#include "platform/carbon/testsupport/scriptedwindowserver.h"

namespace {

// Two fields share the code 'askd' and differ in their number, while the buttons have a code
// alone. The comment, the blank line and the mix of tab and spaces are there for the parser to
// cope with, and the second window shows that one without controls is valid.
const char *const kNib =
    "# a test dialog\n"
    "window askDialog \"Ask\"\n"
    "  label \"Name:\"\n"
    "  text 'askd' 128\n"
    "\ttext 'askd' 129\n"
    "  button 'ok  ' \"OK\"\n"
    "  button 'not!' \"Cancel\"\n"
    "end\n"
    "\n"
    "window other \"Other\"\n"
    "end\n";

// A bundle directory that lives as long as the object. nib() may add or replace files before or
// after open(). The object keeps the reference that open() creates and releases it in the
// destructor, so callers do not release the result; call open() once, since another call would
// overwrite that reference.
class Bundle {
 public:
  Bundle() {
    char name[] = "/tmp/carbon_nib_XXXXXX";
    path = mkdtemp(name);
    resources = path + "/Contents/Resources";
    // ASSERT macros return from the function and do not compile in a constructor, hence EXPECT.
    EXPECT_EQ(system(("mkdir -p '" + resources + "'").c_str()), 0);
  }
  ~Bundle() {
    if (bundle != nullptr) {
      CFRelease(bundle);
    }
    system(("rm -rf '" + path + "'").c_str());
  }
  void nib(const std::string &name, const std::string &text) {
    std::ofstream(resources + "/" + name + ".nib") << text;
  }
  CFBundleRef open() {
    CFStringRef s =
        CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef url =
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, s, kCFURLPOSIXPathStyle, true);
    bundle = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    CFRelease(s);
    return bundle;
  }
  std::string path;
  std::string resources;
  CFBundleRef bundle = nullptr;
};

// What the handler saw, reached through its userData pointer, so it has to live as long as events
// can arrive. With quitOnOk off the handler never ends the loop, which leaves that to the script.
struct Seen {
  WindowRef window = nullptr;
  int commands = 0;
  UInt32 last = 0;
  bool quitOnOk = true;
};

OSStatus handler(EventHandlerCallRef, EventRef event, void *userData) {
  Seen *seen = static_cast<Seen *>(userData);
  HICommand command;
  // Marker bytes keep a commandID that was not written from passing for a real one.
  std::memset(&command, 0xFF, sizeof command);
  EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr,
                              sizeof command, nullptr, &command),
            noErr);
  ++seen->commands;
  seen->last = command.commandID;
  if (command.commandID == kHICommandOK && seen->quitOnOk) {
    QuitApplicationEventLoop();
  }
  // Returned for OK as well, after the loop was told to quit. This is the -9874 that the
  // transcript shows behind each press.
  return eventNotHandledErr;
}

// Reads an edit field of code 'askd' in two steps, first the size and then the bytes. The buffer
// is one byte larger than the text and filled with 0xFF; cutting it to the size reported keeps the
// filler out of the comparison.
std::string text(WindowRef window, SInt32 id) {
  ControlID cid{macFourCharCode("askd"), id};
  ControlRef control = nullptr;
  EXPECT_EQ(GetControlByID(window, &cid, &control), noErr);
  Size size = -1;
  EXPECT_EQ(GetControlDataSize(control, kControlEntireControl, kControlEditTextTextTag, &size),
            noErr);
  std::string value(static_cast<size_t>(size) + 1, '\xFF');
  Size actual = -1;
  EXPECT_EQ(GetControlData(control, kControlEntireControl, kControlEditTextTextTag, size + 1,
                           &value[0], &actual),
            noErr);
  EXPECT_EQ(actual, size);
  value.resize(static_cast<size_t>(actual));
  return value;
}

TEST(Nib, WithoutWindowServerNoWindowIsMade) {
  // A precondition: a server left installed by another test would make this one meaningless.
  ASSERT_EQ(carbonWindowServer(), nullptr);
  Bundle b;
  b.nib("ask", kNib);
  ASSERT_NE(b.open(), nullptr);
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(b.bundle, CFSTR("ask"), &nib), noErr);
  // A non-null value that is never followed, so that the check below proves the failed call set it
  // to null.
  WindowRef window = reinterpret_cast<WindowRef>(1);
  // Reading the nib worked without a server; it is making the window that needs one.
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("askDialog"), &window), kIBCarbonRuntimeNoWindowServer);
  EXPECT_EQ(window, nullptr);
  DisposeNibReference(nib);
  // Nor does an event loop wait for anything.
  RunApplicationEventLoop();
}

TEST(Nib, MissingOrUnreadableNibsAreRefused) {
  ScriptedWindowServer server;
  Bundle b;
  b.nib("good", kNib);
  const char *const bad[] = {
      "",                                              // no window
      "window w \"W\"\n",                              // not ended
      "window w \"W\"\n  text 'ab' 1\nend\n",          // short code
      "window w \"W\"\n  text 'abcd' x1\nend\n",       // bad id
      "window w \"W\"\n  button 'ok  ' OK\nend\n",     // unquoted title
      "window w \"W\n",                                // open quote
      "window w \"W\"\n  slider 'abcd' 1\nend\n",      // unknown control
      "text 'abcd' 1\n",                               // outside a window
      "window w \"W\"\n  window v \"V\"\nend\nend\n",  // nested
  };
  ASSERT_NE(b.open(), nullptr);
  IBNibRef nib = reinterpret_cast<IBNibRef>(1);
  EXPECT_EQ(CreateNibReferenceWithCFBundle(b.bundle, CFSTR("missing"), &nib),
            kIBCarbonRuntimeCantFindNibFile);
  EXPECT_EQ(nib, nullptr);
  for (const char *text : bad) {
    // The same file is rewritten after the bundle was opened, so each new reference has to read it
    // afresh.
    b.nib("bad", text);
    // Set again in each round, because the round before left it null.
    nib = reinterpret_cast<IBNibRef>(1);
    EXPECT_EQ(CreateNibReferenceWithCFBundle(b.bundle, CFSTR("bad"), &nib),
              kIBCarbonRuntimeObjectNotOfRequestedType)
        << text;
    EXPECT_EQ(nib, nullptr);
  }
  ASSERT_EQ(CreateNibReferenceWithCFBundle(b.bundle, CFSTR("good"), &nib), noErr);
  WindowRef window = reinterpret_cast<WindowRef>(1);
  // A wrong window name comes to light here and not when the nib is read, since the nib itself is
  // valid.
  EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("nowhere"), &window), kIBCarbonRuntimeCantFindObject);
  EXPECT_EQ(window, nullptr);
  DisposeNibReference(nib);
  EXPECT_EQ(server.liveWindows(), 0);
}

TEST(Nib, ScriptedUserFillsTheDialogAndPressesOk) {
  ScriptedWindowServer server;
  Bundle b;
  b.nib("ask", kNib);
  ASSERT_NE(b.open(), nullptr);
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(b.bundle, CFSTR("ask"), &nib), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("askDialog"), &window), noErr);
  // The nib can go as soon as the window is made; the controls are used long after this.
  DisposeNibReference(nib);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));

  ControlID first{macFourCharCode("askd"), 128};
  ControlRef control = nullptr;
  ASSERT_EQ(GetControlByID(window, &first, &control), noErr);
  ASSERT_EQ(SetControlData(control, kControlEntireControl, kControlEditTextTextTag, 3, "old"),
            noErr);
  ControlID unknown{macFourCharCode("askd"), 130};
  // Starts as a valid control, so the null checked below is the work of the failed call.
  ControlRef none = control;
  EXPECT_EQ(GetControlByID(window, &unknown, &none), errUnknownControl);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(SetControlData(control, kControlEntireControl, macFourCharCode("valu"), 1, "x"),
            errDataNotSupported);

  // These steps are queued and take effect once the event loop runs. Cancel is pressed before OK
  // to show that a command the handler does not quit on leaves the loop running.
  server.typeText("askDialog", "askd", 129, "h\xC3\xA9");
  server.press("askDialog", "not!");
  server.press("askDialog", "ok  ");
  Seen seen;
  ShowWindow(window);
  EventTypeSpec controlSpec{kEventClassCommand, kEventCommandProcess};
  EventHandlerRef installed = nullptr;
  ASSERT_EQ(InstallWindowEventHandler(window, NewEventHandlerUPP(handler), 1, &controlSpec, &seen,
                                      &installed),
            noErr);
  // Returns when the handler quits on OK. That happens before the loop asks for a step after the
  // last one, which is why the script has not run out although it is used up.
  RunApplicationEventLoop();
  HideWindow(window);

  EXPECT_FALSE(server.ranOut());
  EXPECT_EQ(seen.commands, 2);
  EXPECT_EQ(seen.last, kHICommandOK);
  EXPECT_EQ(text(window, 128), "old");
  EXPECT_EQ(text(window, 129), "h\xC3\xA9");
  // Asked with too small a buffer, the text is cut and its size told.
  char two[2];
  Size actual = 0;
  ASSERT_EQ(
      GetControlData(control, kControlEntireControl, kControlEditTextTextTag, 2, two, &actual),
      noErr);
  // The size told is that of the whole text, three bytes for "old", although two were copied.
  // There is no terminator, so the string below is built with an explicit length.
  EXPECT_EQ(actual, 3);
  EXPECT_EQ(std::string(two, 2), "ol");
  DisposeWindow(window);
  EXPECT_EQ(server.liveWindows(), 0);
  // The show line lists the fields as they were at that moment: 128 already holds the text set by
  // the program, which has no line of its own, and 129 is still empty because typing waits for the
  // loop.
  const std::vector<std::string> expected = {
      "create askDialog",
      "show askDialog askd/128=old askd/129=",
      "type askDialog askd/129=h\xC3\xA9",
      "press askDialog 'not!' -> -9874",
      "press askDialog 'ok  ' -> -9874",
      "hide askDialog",
      "dispose askDialog",
  };
  EXPECT_EQ(server.transcript(), expected);
}

TEST(Nib, ScriptRunningOutEndsTheLoop) {
  ScriptedWindowServer server;
  Bundle b;
  b.nib("ask", kNib);
  ASSERT_NE(b.open(), nullptr);
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(b.bundle, CFSTR("ask"), &nib), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("askDialog"), &window), noErr);
  DisposeNibReference(nib);
  Seen seen;
  // The press of OK now counts as a command but does not end the loop, so the end of the script
  // has to.
  seen.quitOnOk = false;
  EventTypeSpec controlSpec{kEventClassCommand, kEventCommandProcess};
  ASSERT_EQ(InstallWindowEventHandler(window, NewEventHandlerUPP(handler), 1, &controlSpec, &seen,
                                      nullptr),
            noErr);
  server.press("askDialog", "ok  ");
  ShowWindow(window);
  RunApplicationEventLoop();
  EXPECT_EQ(seen.commands, 1);
  EXPECT_TRUE(server.ranOut());
  EXPECT_EQ(server.transcript().back(), "script ran out");
  // A step for a window that is not shown ends the loop as well.
  HideWindow(window);
  // The script can be extended after it ran out, and a second run of the loop takes up the new
  // step.
  server.press("askDialog", "ok  ");
  RunApplicationEventLoop();
  EXPECT_EQ(server.transcript().back(), "no window askDialog");
  DisposeWindow(window);
}

TEST(CarbonEvents, HandlersRunNewestFirstUntilOneTakesTheEvent) {
  struct Log {
    std::string calls;
  } log;
  // A bare target is enough here: handlers and events work without a window or a window server.
  OpaqueEventTargetRef target;
  // Lambdas without captures convert to the plain function pointer that is wanted, so the log
  // travels through the data pointer. The first handler takes the event by returning noErr, the
  // second logs and passes it on.
  auto first = [](EventHandlerCallRef, EventRef, void *data) -> OSStatus {
    static_cast<Log *>(data)->calls += "1";
    return noErr;
  };
  auto second = [](EventHandlerCallRef, EventRef, void *data) -> OSStatus {
    static_cast<Log *>(data)->calls += "2";
    return eventNotHandledErr;
  };
  EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
  EventTypeSpec other{kEventClassCommand, 2};
  EventHandlerRef h1 = nullptr;
  ASSERT_EQ(InstallEventHandler(&target, first, 1, &command, &log, &h1), noErr);
  ASSERT_EQ(InstallEventHandler(&target, second, 1, &command, &log, nullptr), noErr);
  // Installed last and so the first in line, but for another event kind; if kinds were ignored, it
  // would take the event and the log would read "1".
  ASSERT_EQ(InstallEventHandler(&target, first, 1, &other, &log, nullptr), noErr);
  EventRef event = nullptr;
  ASSERT_EQ(
      CreateEvent(kCFAllocatorDefault, kEventClassCommand, kEventCommandProcess, 0, 0, &event),
      noErr);
  EXPECT_EQ(GetEventClass(event), kEventClassCommand);
  EXPECT_EQ(GetEventKind(event), 1u);
  EXPECT_EQ(SendEventToEventTarget(event, &target), noErr);
  // The newer handler logs 2 and declines, then the older one logs 1 and takes the event.
  EXPECT_EQ(log.calls, "21");
  ASSERT_EQ(RemoveEventHandler(h1), noErr);
  // With h1 removed just the declining handler matches, so the sender learns that nobody took the
  // event, and the log grows by a single 2.
  EXPECT_EQ(SendEventToEventTarget(event, &target), eventNotHandledErr);
  EXPECT_EQ(log.calls, "212");

  HICommand out;
  EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof out,
                              nullptr, &out),
            eventParameterNotFoundErr);
  UInt32 value = 7;
  // The same parameter name is now present, but under another type. Asking for it as typeHICommand
  // still finds nothing, so the four bytes are not handed out as a command.
  ASSERT_EQ(SetEventParameter(event, kEventParamDirectObject, macFourCharCode("magn"), sizeof value,
                              &value),
            noErr);
  EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof out,
                              nullptr, &out),
            eventParameterNotFoundErr);
  ReleaseEvent(event);
}

}  // namespace
