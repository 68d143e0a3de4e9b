/*
 * Turns a bundle folder into a plug-in instance. createInstance reads Info.plist, matches the
 * wanted type's UUID against CFPlugInTypes, takes a factory ID listed there and looks up its
 * function name in CFPlugInFactories, then loads the executable and calls that function. On
 * success the library stays open, because the instance's code lives in it, until unload closes it.
 */
#include "platform/installerhost/plugloader.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/installerhost/plist.h"

namespace installerhost {

namespace {

constexpr size_t kUUIDTextLength = 36;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool sameUUID(const CFUUIDBytes &a, const CFUUIDBytes &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

bool parseUUID(const std::string &text, CFUUIDBytes *bytes) {
  if (text.size() != kUUIDTextLength) return false;
  UInt8 out[sizeof(CFUUIDBytes)];
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    int high = hexValue(text[i]);
    // The groups between dashes have even lengths, so 36 characters less four dashes give 16
    // bytes. A dash inside a pair has no hex value and is refused.
    int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    out[n++] = static_cast<UInt8>(high * 16 + low);
    ++i;
  }
  // Copied only once the whole text has passed, so a failure leaves the caller's bytes as they
  // were.
  std::memcpy(bytes, out, sizeof out);
  return true;
}

bool createInstance(const std::string &bundle, CFUUIDRef type, PlugInInstance *out,
                    std::string *reason) {
  std::ifstream in(bundle + "/Contents/Info.plist", std::ios::binary);
  if (!in) {
    *reason = "no Contents/Info.plist in " + bundle;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  PlistValue root;
  if (!parsePlist(text.str(), &root, reason)) return false;
  const PlistValue *executable = root.at("CFBundleExecutable");
  const PlistValue *factories = root.at("CFPlugInFactories");
  const PlistValue *types = root.at("CFPlugInTypes");
  // With a slash the name could point to a file outside Contents/MacOS.
  if (executable == nullptr || executable->kind != PlistValue::kString ||
      executable->text.empty() || executable->text.find('/') != std::string::npos) {
    *reason = "no CFBundleExecutable";
    return false;
  }
  if (factories == nullptr || types == nullptr || types->kind != PlistValue::kDict) {
    *reason = "no CFPlugInFactories or CFPlugInTypes";
    return false;
  }
  CFUUIDBytes wanted = CFUUIDGetUUIDBytes(type);
  std::string function;
  CFUUIDBytes factory{};
  for (const auto &entry : types->entries) {
    CFUUIDBytes typeBytes;
    // Compared as bytes, so the case of the hex digits makes no difference.
    if (!parseUUID(entry.first, &typeBytes) || !sameUUID(typeBytes, wanted)) continue;
    for (const PlistValue &id : entry.second.items) {
      // at answers null for a value that is no dictionary, which is why factories needs no kind
      // check above.
      const PlistValue *name = factories->at(id.text);
      if (name != nullptr && name->kind == PlistValue::kString && parseUUID(id.text, &factory)) {
        function = name->text;
        break;
      }
    }
  }
  if (function.empty()) {
    *reason = "no factory for the type";
    return false;
  }
  std::string path = bundle + "/Contents/MacOS/" + executable->text;
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the module's symbols from serving libraries loaded later.
  void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *reason = std::string("cannot load ") + path + ": " + ::dlerror();
    return false;
  }
  void *symbol = ::dlsym(library, function.c_str());
  if (symbol == nullptr) {
    *reason = "no factory function " + function;
    ::dlclose(library);
    return false;
  }
  CFPlugInFactoryFunction make = reinterpret_cast<CFPlugInFactoryFunction>(symbol);
  void *instance = make(kCFAllocatorDefault, type);
  if (instance == nullptr) {
    *reason = "the factory made no instance";
    ::dlclose(library);
    return false;
  }
  out->library = library;
  out->instance = static_cast<IUnknownVTbl **>(instance);
  out->factory = factory;
  return true;
}

// Only the library is closed, so the caller must be done with the instance and have released it
// before. The cleared pointers make a second call do nothing.
void unload(PlugInInstance *plugIn) {
  if (plugIn->library != nullptr) ::dlclose(plugIn->library);
  plugIn->library = nullptr;
  plugIn->instance = nullptr;
}

}  // namespace installerhost
