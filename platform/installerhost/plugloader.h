// The CFPlugIn loader of the installer host: reads a bundle's information
// list ("CFBundleExecutable", "CFPlugInFactories", "CFPlugInTypes"), loads
// its executable and has a factory registered for a type make an instance.
#ifndef TARNW_PLATFORM_INSTALLERHOST_PLUGLOADER_H
#define TARNW_PLATFORM_INSTALLERHOST_PLUGLOADER_H

#include <string>

#include "platform/carbon/cfplugin.h"

namespace installerhost {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits of either case).
bool parseUUID(const std::string &text, CFUUIDBytes *bytes);

struct PlugInInstance {
  void *library = nullptr;  // dlopen handle; closed by unload
  IUnknownVTbl **instance = nullptr;
  CFUUIDBytes factory{};  // the factory that made it
};

// Loads the bundle and makes an instance of the type through the first
// factory the bundle registers for it; false with a reason otherwise.
bool createInstance(const std::string &bundle, CFUUIDRef type, PlugInInstance *out,
                    std::string *reason);
void unload(PlugInInstance *plugIn);

}  // namespace installerhost

#endif
