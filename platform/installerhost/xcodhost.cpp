// xcodhost: the installer host, played from the command line. It loads an
// external code module (a CFPlugIn bundle), and runs each call given in a
// forked child of its own, so that a module that quits the installer
// (ExitToShell) ends only that child. Each child reports what a user and the
// installer would see; the parent adds how the child ended.
//
//   xcodhost [options] <module bundle> <call>...
//
// A call is SELECTOR:ACTION[:FLAGS] (numbers; FLAGS may be 0x...), or
// query:<UUID> to ask the instance for another interface. Options:
//   --language N          the installer's language code (default 0)
//   --variable NAME=VALUE an installer variable (repeatable)
//   --no-variables        the callback record offers no variable getter
//   --no-debug-window     the callback record offers no debug window
//   --no-callbacks        no callback record at all
//   --packages N          a package table of N entries (default 16)
//   --package-bytes N     a package table of exactly N bytes
//   --app PATH            the installer's application file
//   --main-bundle DIR     the installer's main bundle (its Contents/PlugIns)
//   --target DIR          the target folder of the installation
//   --tmp DIR             where the Mac folder "/tmp/" leads
//   --system X.Y.Z        the system version (Gestalt 'sys1' to 'sys3')
//   --no-gestalt SEL      no answer for selector SEL (after --system)
//   --screen WxH+M        the main screen and menu-bar height
//
// Child report lines: "query 0x...", "release N", "debug F \"text\"",
// "flags 0x..", "slot K LENGTH \"text\" first 0x..", "package K B345 B349",
// "alert stop ID (top,left,bottom,right) \"message\"", "beeps N",
// "created PATH TYPE CREATOR", "instances N"; the parent's: "exit N" or
// "signal N".
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/carbon/alerts.h"
#include "platform/carbon/carbonerr.h"
#include "platform/carbon/files.h"
#include "platform/carbon/foldertable.h"
#include "platform/carbon/gdevice.h"
#include "platform/carbon/gestalt.h"
#include "platform/carbon/process.h"
#include "platform/carbon/sysbeep.h"
#include "platform/installerhost/plugloader.h"
#include "platform/installerhost/xcodapi.h"

using tarnw_carbon::kParamErr;

namespace {

constexpr int kUsage = 2;
constexpr int kLoadFailed = 3;
constexpr long kPackageEntrySize = 1050;
constexpr long kDefaultPackages = 16;
constexpr long kPackageMarkA = 345;
constexpr long kPackageMarkB = 349;
constexpr long kAnswerSlots = 10;
constexpr long kAnswerSlotSize = 256;

struct Options {
  int language = 0;
  std::map<std::string, std::string> variables;
  bool getter = true;
  bool debugWindow = true;
  bool callbacks = true;
  long packageBytes = kDefaultPackages * kPackageEntrySize;
  std::string app, mainBundle, target, tmp;
  std::string bundle;
  std::vector<std::string> calls;
};

Options gOptions;
XcodParamBlock gBlock;
CFUUIDBytes gFactory;

std::string quoted(const unsigned char *bytes, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

void debugLine(ConstStr255Param line, UInt8 flag) {
  std::printf("debug %u %s\n", flag, quoted(line + 1, line[0]).c_str());
  std::fflush(stdout);
}

OSErr getVariable(ConstStr255Param name, Handle *value) {
  if (name == nullptr || value == nullptr) return kParamErr;
  *value = nullptr;
  auto found =
      gOptions.variables.find(std::string(reinterpret_cast<const char *>(name + 1), name[0]));
  if (found == gOptions.variables.end()) return noErr;
  const std::string &text = found->second;
  size_t length = text.size() < 255 ? text.size() : 255;
  *value = NewHandleClear(static_cast<Size>(length + 1));
  if (*value == nullptr) return memFullErr;
  (**value)[0] = static_cast<char>(length);
  std::memcpy(**value + 1, text.data(), length);
  return noErr;
}

void report() {
  std::printf("flags 0x%X\n", static_cast<unsigned>(gBlock.flags));
  if (gBlock.answerData != nullptr) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(*gBlock.answerData);
    long size = GetHandleSize(gBlock.answerData);
    std::printf("answer %ld\n", size);
    for (long k = 0; k < kAnswerSlots && (k + 1) * kAnswerSlotSize <= size; ++k) {
      const unsigned char *slot = bytes + k * kAnswerSlotSize;
      std::printf("slot %ld %u %s first 0x%02X\n", k, slot[0], quoted(slot + 1, slot[0]).c_str(),
                  slot[1]);
    }
  }
  if (gBlock.packageTable != nullptr) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(*gBlock.packageTable);
    long size = GetHandleSize(gBlock.packageTable);
    for (long k = 0; k * kPackageEntrySize < size; ++k) {
      long a = k * kPackageEntrySize + kPackageMarkA, b = k * kPackageEntrySize + kPackageMarkB;
      unsigned va = a < size ? bytes[a] : 0, vb = b < size ? bytes[b] : 0;
      if (va != 0 || vb != 0) std::printf("package %ld %u %u\n", k, va, vb);
    }
  }
  for (long i = 0; i < TarnwCarbon_AlertCount(); ++i) {
    TarnwCarbonAlert alert;
    TarnwCarbon_AlertAt(i, &alert);
    std::printf("alert %s %d (%d,%d,%d,%d) %s\n", alert.kind, alert.alertID, alert.bounds.top,
                alert.bounds.left, alert.bounds.bottom, alert.bounds.right,
                quoted(reinterpret_cast<unsigned char *>(alert.message), std::strlen(alert.message))
                    .c_str());
  }
  std::printf("beeps %ld\n", TarnwCarbon_BeepCount());
  for (long i = 0; i < TarnwCarbon_CreatedFileCount(); ++i) {
    char path[kTarnwCarbonPathMax];
    OSType type = 0, creator = 0;
    TarnwCarbon_CreatedFile(i, path, sizeof path, &type, &creator);
    std::printf("created %s %c%c%c%c %c%c%c%c\n", path, type >> 24, (type >> 16) & 0xFF,
                (type >> 8) & 0xFF, type & 0xFF, creator >> 24, (creator >> 16) & 0xFF,
                (creator >> 8) & 0xFF, creator & 0xFF);
  }
  std::fflush(stdout);
}

bool number(const std::string &text, long *value) {
  if (text.empty()) return false;
  char *end = nullptr;
  *value = std::strtol(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

bool parseVersion(const std::string &text, long parts[3]) {
  return std::sscanf(text.c_str(), "%ld.%ld.%ld", &parts[0], &parts[1], &parts[2]) == 3;
}

// Runs one call in this (child) process; the answer is the exit status.
int runCall(const std::string &call) {
  XcodCallbacks callbacks{};
  callbacks.getVariable = gOptions.getter ? getVariable : nullptr;
  callbacks.debugLine = gOptions.debugWindow ? debugLine : nullptr;
  gBlock = XcodParamBlock{};
  gBlock.callbacks = gOptions.callbacks ? &callbacks : nullptr;
  gBlock.language = gOptions.language;
  if (gOptions.packageBytes > 0) gBlock.packageTable = NewHandleClear(gOptions.packageBytes);
  if (!gOptions.target.empty()) {
    gBlock.targetVRefNum = kTarnwCarbonVolume;
    gBlock.targetDirID = TarnwCarbon_DirectoryID(gOptions.target.c_str());
  }
  bool query = call.compare(0, 6, "query:") == 0;
  long selector = 0, action = 0, flags = 0;
  if (!query) {
    std::string parts[3];
    size_t n = 0, start = 0;
    for (size_t i = 0; i <= call.size() && n < 3; ++i) {
      if (i == call.size() || call[i] == ':') {
        parts[n++] = call.substr(start, i - start);
        start = i + 1;
      }
    }
    if (n < 2 || !number(parts[0], &selector) || !number(parts[1], &action) ||
        (n == 3 && !number(parts[2], &flags))) {
      std::fprintf(stderr, "xcodhost: bad call %s\n", call.c_str());
      return kUsage;
    }
  }
  gBlock.selector = static_cast<SInt16>(selector);
  gBlock.action = static_cast<SInt16>(action);
  gBlock.flags = static_cast<SInt32>(flags);

  installerhost::PlugInInstance plugIn;
  std::string reason;
  if (!installerhost::createInstance(gOptions.bundle, kXcodTypeID, &plugIn, &reason)) {
    std::fprintf(stderr, "xcodhost: %s\n", reason.c_str());
    return kLoadFailed;
  }
  gFactory = plugIn.factory;
  CFUUIDRef factory = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, gFactory);
  std::printf("instances %ld\n", static_cast<long>(TarnwCarbon_InstanceCountForFactory(factory)));
  IUnknownVTbl **unknown = plugIn.instance;
  CFUUIDBytes wanted = CFUUIDGetUUIDBytes(kXcodInterfaceID);
  if (query && !installerhost::parseUUID(call.substr(6), &wanted)) {
    std::fprintf(stderr, "xcodhost: bad interface id %s\n", call.c_str() + 6);
    return kUsage;
  }
  void *answer = reinterpret_cast<void *>(-1);
  HRESULT result = (*unknown)->QueryInterface(unknown, wanted, &answer);
  std::printf("query 0x%08X%s\n", static_cast<unsigned>(result), answer == nullptr ? " null" : "");
  std::printf("release %u\n", (*unknown)->Release(unknown));
  if (result == S_OK && answer != nullptr) {
    XcodInterface **xcod = static_cast<XcodInterface **>(answer);
    if (!query) {
      TarnwCarbon_SetExitToShellHook(report);
      (*xcod)->XCodMain(&gBlock);
      std::printf("returned\n");
      report();
    }
    std::printf("release %u\n", (*xcod)->Release(xcod));
  }
  std::printf("instances %ld\n", static_cast<long>(TarnwCarbon_InstanceCountForFactory(factory)));
  std::fflush(stdout);
  CFRelease(factory);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: xcodhost [options] <module bundle> <call>... (see the source)\n");
  return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<OSType, SInt32>> gestalt;
  std::vector<OSType> noGestalt;
  short width = 1024, height = 768, menuBar = 22;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string option = argv[i];
    bool hasValue = i + 1 < argc;
    std::string value = hasValue ? argv[i + 1] : "";
    long n = 0;
    if (option == "--no-variables") {
      gOptions.getter = false;
    } else if (option == "--no-debug-window") {
      gOptions.debugWindow = false;
    } else if (option == "--no-callbacks") {
      gOptions.callbacks = false;
    } else if (!hasValue) {
      return usage();
    } else if (option == "--language" && number(value, &n)) {
      gOptions.language = static_cast<int>(n), ++i;
    } else if (option == "--variable" && value.find('=') != std::string::npos) {
      gOptions.variables[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
      ++i;
    } else if (option == "--packages" && number(value, &n) && n >= 0) {
      gOptions.packageBytes = n * kPackageEntrySize, ++i;
    } else if (option == "--package-bytes" && number(value, &n) && n >= 0) {
      gOptions.packageBytes = n, ++i;
    } else if (option == "--app") {
      gOptions.app = value, ++i;
    } else if (option == "--main-bundle") {
      gOptions.mainBundle = value, ++i;
    } else if (option == "--target") {
      gOptions.target = value, ++i;
    } else if (option == "--tmp") {
      gOptions.tmp = value, ++i;
    } else if (option == "--system") {
      long parts[3];
      if (!parseVersion(value, parts)) return usage();
      gestalt.emplace_back(macFourCharCode("sys1"), parts[0]);
      gestalt.emplace_back(macFourCharCode("sys2"), parts[1]);
      gestalt.emplace_back(macFourCharCode("sys3"), parts[2]);
      ++i;
    } else if (option == "--no-gestalt" && value.size() == 4) {
      noGestalt.push_back((static_cast<OSType>(static_cast<unsigned char>(value[0])) << 24) |
                          (static_cast<OSType>(static_cast<unsigned char>(value[1])) << 16) |
                          (static_cast<OSType>(static_cast<unsigned char>(value[2])) << 8) |
                          static_cast<OSType>(static_cast<unsigned char>(value[3])));
      ++i;
    } else if (option == "--screen" &&
               std::sscanf(value.c_str(), "%hdx%hd+%hd", &width, &height, &menuBar) == 3) {
      ++i;
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  gOptions.bundle = argv[i++];
  for (; i < argc; ++i) gOptions.calls.push_back(argv[i]);

  TarnwCarbon_SetApplication(gOptions.app.c_str(), gOptions.mainBundle.c_str());
  if (!gOptions.tmp.empty()) TarnwCarbon_MapFolder("/tmp/", gOptions.tmp.c_str());
  for (const auto &answer : gestalt) TarnwCarbon_SetGestalt(answer.first, answer.second, 1);
  for (OSType selector : noGestalt) TarnwCarbon_SetGestalt(selector, 0, 0);
  TarnwCarbon_SetScreen(width, height, menuBar);

  int worst = 0;
  for (const std::string &call : gOptions.calls) {
    std::printf("call %s\n", call.c_str());
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0) {
      std::perror("xcodhost: fork");
      return kLoadFailed;
    }
    if (child == 0) {
      int status = runCall(call);
      std::fflush(nullptr);
      _exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
      std::printf("exit %d\n", WEXITSTATUS(status));
      if (WEXITSTATUS(status) == kUsage || WEXITSTATUS(status) == kLoadFailed) {
        worst = WEXITSTATUS(status);
      }
    } else {
      std::printf("signal %d\n", WTERMSIG(status));
      worst = kLoadFailed;
    }
    std::fflush(stdout);
  }
  return worst;
}
