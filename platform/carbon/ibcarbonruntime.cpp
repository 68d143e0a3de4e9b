/*
 * Parses a nib's text into window descriptions and builds windows from them on request. Opening a
 * nib finds its file through the bundle and reads it line by line; each line is split into fields,
 * which start a window, add a control to the open one or end it. The reference owns just these
 * descriptions, so CreateWindowFromNib can run repeatedly on one reference and makes a new window
 * each time.
 */
#include "platform/carbon/ibcarbonruntime.h"

#include <fstream>
#include <string>
#include <vector>

#include "platform/carbon/controls.h"
#include "platform/carbon/windowserver.h"

namespace {

constexpr size_t kCodeLength = 4;

// Fields that a kind does not use keep their defaults: a label has id {0, 0} and command 0, and an
// edit text has an empty title.
struct ControlSpec {
  CarbonControlKind kind;
  ControlID id;
  std::string title;
  UInt32 command;
};

struct WindowSpec {
  std::string name;
  std::string title;
  std::vector<ControlSpec> controls;
};

// Splits a line into fields: bare words, '<4 characters>' and "<text>".
// The quote marks stay on the field, so the reader knows what it got.
bool splitLine(const std::string &line, std::vector<std::string> &fields) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      // The closing mark must be the same character on the same line, so "it's" is one field.
      // There is no escape: a text cannot contain its own quote mark.
      size_t close = line.find(c, i + 1);
      if (close == std::string::npos) {
        return false;
      }
      fields.push_back(line.substr(i, close - i + 1));
      i = close + 1;
      continue;
    }
    // A quote mark ends a bare word just as a blank does, so text'abcd' 5 gives the three fields
    // text, 'abcd' and 5.
    size_t end = line.find_first_of(" \t\r'\"", i);
    if (end == std::string::npos) {
      end = line.size();
    }
    fields.push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

// Takes a field of six characters, quotes included, and packs the inner four with the first in the
// high byte: 'abcd' becomes 0x61626364. Testing the opening quote is enough, because splitLine
// keeps a quoted field only with its matching close.
bool readCode(const std::string &field, UInt32 &code) {
  if (field.size() != kCodeLength + 2 || field.front() != '\'') {
    return false;
  }
  code = 0;
  for (size_t k = 1; k <= kCodeLength; ++k) {
    // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the characters
    // already shifted up.
    code = (code << 8) | static_cast<unsigned char>(field[k]);
  }
  return true;
}

bool readText(const std::string &field, std::string &text) {
  if (field.size() < 2 || field.front() != '"') {
    return false;
  }
  text = field.substr(1, field.size() - 2);
  return true;
}

// Nine digits at most keep the value within SInt32 (999999999 fits) and keep std::stol from
// throwing. Signs are refused because only digits pass.
bool readId(const std::string &field, SInt32 &id) {
  constexpr int kDecimal = 10;
  if (field.empty() || field.size() > 9 ||
      field.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  id = static_cast<SInt32>(std::stol(field, nullptr, kDecimal));
  return true;
}

// The conditions do the parsing: each tests the keyword and the field count before it touches f[1]
// or f[2], then fills controlSpec as it reads. The keywords differ, so at most one branch writes
// to it. The caller must pass at least one field.
bool readControl(const std::vector<std::string> &f, WindowSpec &window) {
  ControlSpec controlSpec{kCarbonStaticText, {0, 0}, std::string(), 0};
  if (f[0] == "label" && f.size() == 2 && readText(f[1], controlSpec.title)) {
    controlSpec.kind = kCarbonStaticText;
  } else if (f[0] == "text" && f.size() == 3 && readCode(f[1], controlSpec.id.signature) &&
             readId(f[2], controlSpec.id.id)) {
    controlSpec.kind = kCarbonEditText;
  } else if (f[0] == "button" && f.size() == 3 && readCode(f[1], controlSpec.command) &&
             readText(f[2], controlSpec.title)) {
    controlSpec.kind = kCarbonPushButton;
  } else {
    return false;
  }
  window.controls.push_back(controlSpec);
  return true;
}

bool readNib(std::istream &in, std::vector<WindowSpec> &windows) {
  std::string line;
  WindowSpec *open = nullptr;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    if (!splitLine(line, f)) {
      return false;
    }
    // Looking at f[0][0] is fine here, as splitLine produces no empty fields.
    if (f.empty() || f[0][0] == '#') {
      continue;
    }
    if (open == nullptr) {
      if (f[0] != "window" || f.size() != 3 || f[1].find_first_of("'\"") != std::string::npos) {
        return false;
      }
      windows.push_back(WindowSpec{f[1], std::string(), {}});
      // The pointer into the vector stays valid while the window is open, since another window is
      // pushed only after "end" has reset it. A "window" line inside a window goes to readControl,
      // which refuses it.
      open = &windows.back();
      if (!readText(f[2], open->title)) {
        return false;
      }
    } else if (f[0] == "end" && f.size() == 1) {
      open = nullptr;
    } else if (!readControl(f, *open)) {
      return false;
    }
  }
  // A last window without its "end", or a nib without windows, counts as unreadable.
  return open == nullptr && !windows.empty();
}

}  // namespace

struct OpaqueIBNibRef {
  std::vector<WindowSpec> windows;
};

OSStatus CreateNibReferenceWithCFBundle(CFBundleRef bundle, CFStringRef nibName,
                                        IBNibRef *outNibRef) {
  // Past this check the output is null until the nib has been read completely, so a caller finds
  // no stale reference after an error.
  if (outNibRef == nullptr) {
    return paramErr;
  }
  *outNibRef = nullptr;
  if (bundle == nullptr || nibName == nullptr) {
    return paramErr;
  }
  CFURLRef url = CFBundleCopyResourceURL(bundle, nibName, CFSTR("nib"), nullptr);
  if (url == nullptr) {
    return kIBCarbonRuntimeCantFindNibFile;
  }
  std::ifstream in(carbonURLPath(url));
  // The URL comes from a Copy function and is ours to release; the stream has been opened by now,
  // so one release serves both outcomes.
  CFRelease(url);
  if (!in) {
    return kIBCarbonRuntimeCantFindNibFile;
  }
  IBNibRef nib = new OpaqueIBNibRef;
  if (!readNib(in, nib->windows)) {
    delete nib;
    return kIBCarbonRuntimeObjectNotOfRequestedType;
  }
  *outNibRef = nib;
  return noErr;
}

void DisposeNibReference(IBNibRef nibRef) { delete nibRef; }

OSStatus CreateWindowFromNib(IBNibRef nibRef, CFStringRef name, WindowRef *outWindow) {
  if (outWindow == nullptr) {
    return paramErr;
  }
  *outWindow = nullptr;
  if (nibRef == nullptr || name == nullptr) {
    return paramErr;
  }
  std::string wanted = carbonStringToUtf8(name);
  // Names are compared exactly, and the first match wins if the nib has two windows of one name.
  for (const WindowSpec &controlSpec : nibRef->windows) {
    if (controlSpec.name != wanted) {
      continue;
    }
    WindowRef window = carbonNewWindow(controlSpec.name, controlSpec.title);
    if (window == nullptr) {
      return kIBCarbonRuntimeNoWindowServer;
    }
    for (const ControlSpec &c : controlSpec.controls) {
      carbonAddControl(window, c.kind, c.id, c.title, c.command);
    }
    // The server hears of the window after its controls are in place, so windowCreated can go
    // through the full list.
    if (CarbonWindowServer *server = carbonWindowServer()) {
      server->windowCreated(window);
    }
    *outWindow = window;
    return noErr;
  }
  return kIBCarbonRuntimeCantFindObject;
}
