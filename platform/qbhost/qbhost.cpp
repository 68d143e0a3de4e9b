// qbhost: the host application's side of a host plug-in, played from the
// command line. It loads <bundle>/Contents/MacOS/<name> (<name>.bundle),
// hands it the host's parameter block with each message and calls the
// functions it registered, printing what the host would see. Framework
// exceptions are caught around every call into the plug-in.
//
//   qbhost [options] <bundle> <command>...
//
// Options: --language NAME (the user's language for the bundle's strings),
// --separators DT (decimal and thousands separator), --script-result N
// (what starting a script answers). Each command is one argument, its words
// separated by blanks:
//   init VERSION | idle | shutdown | prefs | message N
//   getstring NUMBER LANGUAGE SIZE    the get-string message
//   list                              the registered functions
//   call ID ARG...                    ARG: t[LOCALE]:TEXT or n[LOCALE]:NUMBER,
//                                     "\s" a blank and "\\" a backslash in TEXT
//   fail COUNT STATUS                 the next COUNT framework calls fail
//   type SIG ID TEXT                  dialog script: type TEXT into control
//                                     {SIG, ID} of the window shown
//   press CODE                        dialog script: press the button of
//                                     command CODE ("ok\\s\\s", "not!")
//   beeps                             the beeps so far
//   files                             the files created so far, with their
//                                     type and creator
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/carbon/carbonevents.h"
#include "platform/carbon/cfbundle.h"
#include "platform/carbon/cfbundlestrings.h"
#include "platform/carbon/controls.h"
#include "platform/carbon/files.h"
#include "platform/carbon/intlres.h"
#include "platform/carbon/sysbeep.h"
#include "platform/carbon/windowserver.h"
#include "platform/qbhost/qbx.h"
#include "platform/qbhost/qbxplugin.h"

namespace {

constexpr int kUsage = 2;
constexpr int kLoadFailed = 3;
// Fills the string buffer before a get-string message. U+FFFF is not a Unicode character, so a
// unit that still holds it afterwards counts as one the plug-in did not write.
constexpr uint16_t kPoison = 0xFFFF;

// The single parameter block handed over with each message. Its fields keep their values from one
// command to the next, so a command must set what its message depends on before calling send.
QBX_ExternCallStruct gBlock;
QBX_ExternCallProcPtr gEntry = nullptr;
// What startScript answers on each call; 0 unless --script-result sets another value.
QB_ErrorCode gScriptResult = 0;

// Turns UTF-16 into UTF-8 for printing. The length is explicit, so a zero unit does not end the
// text.
std::string utf8(const uint16_t *units, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = units[i];
    // A high surrogate is joined with the next unit if that is a low one: D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate fails this test and is written below
    // as an ordinary three-byte unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Code points from 0x10000 up come from joined pairs and take four bytes: 0x1F600 becomes F0
      // 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Escapes quotes and backslashes, so that the end of a text stays recognizable in the output.
// Other bytes pass unchanged, including the bytes of UTF-8 sequences.
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A text without units comes out as an empty string, so the output does not tell it from a text of
// length 0.
std::string textOf(const QB_Text *text) {
  uint32_t length = 0;
  const QB_Unichar *units = QBHost_Text_Units(text, &length);
  return units == nullptr ? std::string() : utf8(units, length);
}

// UTF-8 (ASCII is enough for the tests) to UTF-16.
std::u16string units(const std::string &text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The last byte is copied as it stands, because no continuation byte can follow it; this also
    // keeps the two-byte case from reading past the end.
    if (c < 0x80 || i + 1 >= text.size()) {
      out.push_back(c);
    } else if ((c & 0xE0) == 0xC0) {
      out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (text[++i] & 0x3F)));
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      // Three bytes carry 4 + 6 + 6 bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      char16_t u = static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                         (text[i + 2] & 0x3F));
      out.push_back(u);
      i += 2;
    } else {
      // A byte that starts no two- or three-byte sequence becomes one unit of the same value.
      out.push_back(c);
    }
  }
  return out;
}

// The callback placed in the parameter block. It starts nothing: it prints the request and answers
// with the preset result, so a run can play both success and failure of a script.
QB_ErrorCode startScript(const QB_Text *fileName, const QB_Text *scriptName, int16_t control,
                         const QB_Data *parameter) {
  std::printf("startscript %s %s control %d parameter %s\n", quoted(textOf(fileName)).c_str(),
              quoted(textOf(scriptName)).c_str(), control, parameter == nullptr ? "none" : "given");
  return gScriptResult;
}

// Packs four characters with the first in the highest byte: "not!" gives 0x6E6F7421. The text must
// have at least four characters; run checks for exactly four before calling. The casts to unsigned
// char keep bytes above 0x7F from spreading their sign bit over the others.
UInt32 codeOf(const std::string &text) {
  return (static_cast<UInt32>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<UInt32>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<UInt32>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<UInt32>(static_cast<unsigned char>(text[3]));
}

// The inverse of codeOf: the highest byte becomes the first character.
std::string codeText(UInt32 code) {
  return std::string{static_cast<char>(code >> 24), static_cast<char>((code >> 16) & 0xFF),
                     static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

// The host's window server: it plays the dialog script (typing into
// controls, pressing buttons) into the window shown last and prints what
// the user sees.
class ScriptWindows : public CarbonWindowServer {
 public:
  // One entry of the dialog script. With press set, command counts; otherwise control and text do.
  struct Step {
    bool press;
    ControlID control;
    std::string text;
    UInt32 command;
  };
  void add(const Step &step) { steps_.push_back(step); }

  void windowShown(WindowRef window) override {
    shown_.push_back(window);
    std::printf("show %s%s\n", window->name.c_str(), controlsOf(window).c_str());
  }
  // A hidden window leaves the list, so the following steps go to the window shown before it, if
  // one is left.
  void windowHidden(WindowRef window) override {
    forget(window);
    std::printf("hide %s\n", window->name.c_str());
  }
  void windowDisposed(WindowRef window) override {
    forget(window);
    std::printf("dispose %s\n", window->name.c_str());
  }
  // Plays one step of the script per call. False means that nothing can be delivered, either
  // because no steps are left or because no window is shown; in the second case the steps stay
  // queued.
  bool deliverNextEvent() override {
    if (steps_.empty() || shown_.empty()) {
      std::printf("script ran out\n");
      return false;
    }
    // The step is copied and removed before it is played. A handler that asks for another event
    // while this one is being sent then gets the next step, not the same one again.
    Step step = steps_.front();
    steps_.erase(steps_.begin());
    WindowRef window = shown_.back();
    if (!step.press) {
      ControlRef control = nullptr;
      OSStatus found = GetControlByID(window, &step.control, &control);
      if (found == noErr) {
        // The size is passed without a terminating zero, as the text's length in bytes.
        found = SetControlData(control, kControlEntireControl, kControlEditTextTextTag,
                               static_cast<Size>(step.text.size()), step.text.data());
      }
      // A control that is not found or refuses the text shows up as a nonzero status here. The
      // step is still used up and the script goes on.
      std::printf("type %s/%d %s -> %d\n", codeText(step.control.signature).c_str(),
                  step.control.id, quoted(step.text).c_str(), static_cast<int>(found));
      return true;
    }
    // A button press is played as the command event it would cause, sent straight to the window's
    // target. No button is looked up, so a command without a button in the window can be sent too.
    EventRef event = nullptr;
    OSStatus answer = CreateEvent(kCFAllocatorDefault, kEventClassCommand, kEventCommandProcess, 0,
                                  kEventAttributeNone, &event);
    if (answer == noErr) {
      HICommand command{};
      command.commandID = step.command;
      SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
      answer = SendEventToEventTarget(event, GetWindowEventTarget(window));
      ReleaseEvent(event);
    }
    // The edit texts are printed again after the press, to show what the command's handler changed
    // in them.
    std::printf("press '%s' -> %d%s\n", codeText(step.command).c_str(), static_cast<int>(answer),
                controlsOf(window).c_str());
    return true;
  }

 private:
  static std::string controlsOf(WindowRef window) {
    std::string out;
    for (ControlRef control : window->controls) {
      if (control->kind != kCarbonEditText) continue;
      out += " " + codeText(control->id.signature) + "/" + std::to_string(control->id.id) + "=" +
             quoted(control->text);
    }
    return out;
  }
  void forget(WindowRef window) {
    // Runs from the back, so that erasing an entry does not shift those still to be checked. The
    // whole list is searched because a window shown twice is entered twice.
    for (size_t i = shown_.size(); i > 0; --i) {
      if (shown_[i - 1] == window) shown_.erase(shown_.begin() + static_cast<long>(i - 1));
    }
  }
  std::vector<Step> steps_;
  std::vector<WindowRef> shown_;
};

ScriptWindows gWindows;

// Runs a call into the plug-in, reporting a framework exception.
template <typename Call>
bool guarded(const char *what, Call call) {
  // No exception leaves this function, so one failed call does not end the run. The result tells
  // the caller whether values set by the call can be used.
  try {
    call();
    return true;
  } catch (const qbx::OutOfMemoryException &) {
    std::printf("%s exception out-of-memory\n", what);
  } catch (const qbx::GeneralException &) {
    std::printf("%s exception general\n", what);
  } catch (...) {
    std::printf("%s exception other\n", what);
  }
  return false;
}

// Needs gEntry and the message's parameters to be set beforehand. An exception is reported but not
// passed on, so the calling command continues with what the block then holds.
void send(uint8_t message) {
  gBlock.message = message;
  guarded("message", [] { gEntry(&gBlock); });
}

// Undoes the escapes that let a blank survive the splitting into words: a\sb becomes "a b". A
// backslash before another character yields that character, and one at the very end stays.
std::string unescaped(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out.push_back(text[i] == 's' ? ' ' : text[i]);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits at the first colon, so the value may contain more of them. For n1031:2.5 the colon is at
// 5, the locale is 1031 and the value 2.5; for t:abc the colon is at 1 and the locale is 0.
bool pushArgument(QB_DataVect *args, const std::string &word) {
  size_t colon = word.find(':');
  if (colon == std::string::npos || colon < 1) return false;
  char kind = word[0];
  int32_t locale = colon > 1 ? std::atoi(word.substr(1, colon - 1).c_str()) : 0;
  std::string value = word.substr(colon + 1);
  if (kind == 't') {
    std::u16string text = units(unescaped(value));
    return QBHost_DataVect_PushText(args, reinterpret_cast<const QB_Unichar *>(text.data()),
                                    static_cast<uint32_t>(text.size()), locale) != 0;
  }
  if (kind == 'n') {
    char *end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    // The whole value must be a number. The test for an empty value is needed because strtod then
    // stops at the terminating zero, which looks like a complete parse.
    return end != nullptr && *end == '\0' && !value.empty() &&
           QBHost_DataVect_PushNumber(args, number, locale) != 0;
  }
  return false;
}

void callFunction(long id, const std::vector<std::string> &words) {
  QBHost_Registration found{};
  bool have = false;
  // Stops at the first registration with this number; a later one with the same number is not
  // called.
  for (long i = 0; i < QBHost_RegistrationCount() && !have; ++i) {
    QBHost_RegistrationAt(i, &found);
    have = found.functionId == id;
  }
  if (!have) {
    std::printf("call %ld not registered\n", id);
    return;
  }
  // These three objects belong to this function and are freed on both ways out below, also after
  // an exception in the plug-in.
  QB_DataVect *args = QBHost_DataVect_New();
  QB_Data *result = QBHost_Data_New();
  QB_ExprEnv *env = QBHost_ExprEnv_New();
  // Words 0 and 1 are the verb and the function's number, so the arguments start at 2.
  for (size_t i = 2; i < words.size(); ++i) {
    if (!pushArgument(args, words[i])) {
      std::printf("call %ld bad argument %s\n", id, words[i].c_str());
      QBHost_ExprEnv_Free(env);
      QBHost_Data_Free(result);
      QBHost_DataVect_Free(args);
      return;
    }
  }
  QB_ErrorCode code = 0;
  QB_ExternalFunction function = found.function;
  std::string what = "call " + std::to_string(id);
  // The function receives its own number as well, so one function can serve several registrations.
  // Code and result are printed only if it returned normally.
  if (guarded(what.c_str(),
              [&] { code = function(static_cast<int16_t>(id), env, args, result); })) {
    std::printf("call %ld -> %d", id, code);
    switch (QBHost_Data_Kind(result)) {
      // Fifteen significant digits hide the rounding of binary fractions: 0.1 + 0.2 prints as 0.3.
      case 1: std::printf(" number %.15g\n", QBHost_Data_Number(result)); break;
      case 2: {
        uint32_t length = 0;
        const QB_Unichar *text = QBHost_Data_Text(result, &length);
        std::printf(" text %s locale %d\n", quoted(utf8(text, length)).c_str(),
                    QBHost_Data_LocaleId(result));
        break;
      }
      default: std::printf(" empty\n"); break;
    }
  }
  QBHost_ExprEnv_Free(env);
  QBHost_Data_Free(result);
  QBHost_DataVect_Free(args);
}

void getString(long number, long language, long size) {
  // One unit more than the size told to the plug-in, so the buffer is never empty, even for size
  // 0.
  std::vector<uint16_t> buffer(static_cast<size_t>(size > 0 ? size : 0) + 1, kPoison);
  gBlock.param1 = static_cast<uint8_t>(number);
  gBlock.param2 = static_cast<uint32_t>(language);
  gBlock.param3 = static_cast<uint32_t>(size);
  gBlock.result.stringBuffer = buffer.data();
  send(kQBX_MsgGetString);
  // The buffer ends with this function, so its address must not stay in the block for later
  // messages.
  gBlock.result.stringBuffer = nullptr;
  size_t length = 0;
  while (length < static_cast<size_t>(size) && buffer[length] != 0 && buffer[length] != kPoison) {
    ++length;
  }
  // With size 4, "abc" and a zero gives length 3 and counts as ended. Four letters without a zero,
  // or two letters followed by an untouched unit, are marked as unended.
  const char *ending = length < static_cast<size_t>(size) && buffer[length] == 0 ? "" : " unended";
  // An untouched first unit means the plug-in wrote no string at all, which is reported
  // differently from an empty string, where the first unit is 0.
  if (length == 0 && size > 0 && buffer[0] == kPoison) {
    std::printf("getstring untouched\n");
  } else {
    std::printf("getstring %s%s\n", quoted(utf8(buffer.data(), length)).c_str(), ending);
  }
}

bool run(const std::string &command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  if (words.empty()) return false;
  const std::string &verb = words[0];
  // Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal. A missing word or one
  // that is no number gives 0.
  auto number = [&](size_t i) {
    return i < words.size() ? std::strtol(words[i].c_str(), nullptr, 0) : 0;
  };
  if (verb == "init" && words.size() == 2) {
    gBlock.hostVersion = static_cast<int16_t>(number(1));
    // Cleared first, so that the line printed below does not show the result of an earlier message
    // if the plug-in sets none.
    gBlock.result.initResult = 0;
    send(kQBX_MsgInit);
    std::printf("init %d\n", gBlock.result.initResult);
  } else if (verb == "idle") {
    // An earlier getstring leaves its string number in param1, so it is reset here.
    gBlock.param1 = 0;
    send(kQBX_MsgIdle);
  } else if (verb == "shutdown") {
    send(kQBX_MsgShutdown);
  } else if (verb == "prefs") {
    send(kQBX_MsgPreferences);
  } else if (verb == "message" && words.size() == 2) {
    // Sends just the number; the parameters are whatever earlier commands left in the block.
    send(static_cast<uint8_t>(number(1)));
  } else if (verb == "getstring" && words.size() == 4) {
    getString(number(1), number(2), number(3));
  } else if (verb == "list") {
    for (long i = 0; i < QBHost_RegistrationCount(); ++i) {
      QBHost_Registration r;
      QBHost_RegistrationAt(i, &r);
      // The precision of 4 limits how much of the plug-in's id is read, so it needs no terminating
      // zero.
      std::printf("registered %.4s %d %s %s %d %d 0x%04X\n", r.pluginId, r.functionId,
                  quoted(utf8(r.name, r.nameLength)).c_str(),
                  quoted(utf8(r.prototype, r.prototypeLength)).c_str(), r.minArgs, r.maxArgs,
                  r.flags);
    }
    std::printf("registrations %ld\n", QBHost_RegistrationCount());
  } else if (verb == "call" && words.size() >= 2) {
    callFunction(number(1), words);
  } else if (verb == "fail" && words.size() == 3) {
    QBHost_FailNextCalls(static_cast<int>(number(1)), static_cast<int32_t>(number(2)));
  } else if (verb == "type" && words.size() >= 3 && words[1].size() == 4) {
    // Words from the fourth on are joined with one blank each; longer runs of blanks need \s.
    // Without such words the text is empty. The step is only queued, so it must be given before
    // the command that opens the dialog.
    std::string text;
    for (size_t w = 3; w < words.size(); ++w) text += (w > 3 ? " " : "") + unescaped(words[w]);
    gWindows.add({false, ControlID{codeOf(words[1]), static_cast<SInt32>(number(2))}, text, 0});
  } else if (verb == "press" && words.size() == 2 && unescaped(words[1]).size() == 4) {
    // The length is checked after unescaping: ok\s\s has six characters as typed but gives a code
    // of four.
    gWindows.add({true, ControlID{0, 0}, std::string(), codeOf(unescaped(words[1]))});
  } else if (verb == "beeps") {
    std::printf("beeps %ld\n", TarnwCarbon_BeepCount());
  } else if (verb == "files") {
    for (long i = 0; i < TarnwCarbon_CreatedFileCount(); ++i) {
      char path[kTarnwCarbonPathMax];
      OSType type = 0, creator = 0;
      TarnwCarbon_CreatedFile(i, path, sizeof path, &type, &creator);
      std::printf("created %s %c%c%c%c %c%c%c%c\n", path, type >> 24, (type >> 16) & 0xFF,
                  (type >> 8) & 0xFF, type & 0xFF, creator >> 24, (creator >> 16) & 0xFF,
                  (creator >> 8) & 0xFF, creator & 0xFF);
    }
  } else {
    // Reached for an unknown verb and also for a known one with the wrong number of words.
    return false;
  }
  // Flushed after each command, so that the output of finished commands is kept if a later one
  // crashes in the plug-in.
  std::fflush(stdout);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: qbhost [options] <bundle> <command>... (see the source)\n");
  return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
  int i = 1;
  // Each option takes a value, hence the step of 2. Options are applied before the plug-in is
  // loaded, so code it runs while loading already meets these settings.
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--language") {
      TarnwCarbon_SetLanguage(value.c_str());
    } else if (option == "--separators" && value.size() == 2) {
      TarnwCarbon_SetSeparators(value[0], value[1]);
    } else if (option == "--script-result") {
      gScriptResult = static_cast<QB_ErrorCode>(std::atoi(value.c_str()));
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  std::string bundlePath = argv[i++];
  while (bundlePath.size() > 1 && bundlePath.back() == '/') bundlePath.pop_back();
  // For /x/Foo.bundle/ the slash is dropped above, the name becomes Foo.bundle and then Foo, and
  // the executable is /x/Foo.bundle/Contents/MacOS/Foo. Without a slash, npos + 1 is 0 and the
  // whole path is the name.
  std::string name = bundlePath.substr(bundlePath.find_last_of('/') + 1);
  if (name.size() > 7 && name.compare(name.size() - 7, 7, ".bundle") == 0) {
    name.resize(name.size() - 7);
  }
  std::string executable = bundlePath + "/Contents/MacOS/" + name;
  // RTLD_NOW resolves the functions at once, so a missing one is reported here and not in the
  // middle of a command.
  void *library = ::dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "qbhost: cannot load %s: %s\n", executable.c_str(), ::dlerror());
    return kLoadFailed;
  }
  gEntry = reinterpret_cast<QBX_ExternCallProcPtr>(::dlsym(library, "QBExternCallProc"));
  if (gEntry == nullptr) {
    std::fprintf(stderr, "qbhost: %s exports no QBExternCallProc\n", executable.c_str());
    return kLoadFailed;
  }
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bundlePath.c_str()),
      static_cast<CFIndex>(bundlePath.size()), true);
  // The block holds the host's own reference, kept until the last command has run. If no URL or
  // bundle can be made, the plug-in gets a null bundle and the run continues.
  gBlock.bundle = url != nullptr ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
  if (url != nullptr) CFRelease(url);
  gBlock.startScript = startScript;
  // Must come before the commands, since a plug-in can open windows while handling any of them.
  carbonAttachWindowServer(&gWindows);
  int status = 0;
  for (; i < argc; ++i) {
    // The first bad command ends the run with the usage status; the commands before it have
    // already taken effect.
    if (!run(argv[i])) {
      std::fprintf(stderr, "qbhost: bad command %s\n", argv[i]);
      status = kUsage;
      break;
    }
  }
  if (gBlock.bundle != nullptr) CFRelease(gBlock.bundle);
  std::fflush(stdout);
  // The plug-in stays loaded: its global objects go with the process.
  return status;
}
