/*
 * Provides the plug-in object an installer module is reached through and passes the host's calls
 * on to the module's own action. MyFactory makes a counted instance whose function table leads to
 * the query, counting and XCodMain functions; the last release frees it. XCodMain answers unknown
 * selectors itself, and otherwise writes the debug line, if the module wants one, before it runs
 * the action. The module record gXcodModule supplies the action and the name from which the
 * resource file's path is built.
 */
#include "installer/xcodframe.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/carbon/alerts.h"
#include "platform/carbon/process.h"
#include "platform/carbon/sysbeep.h"

#ifndef XCOD_FACTORY_BYTES
#error "XCOD_FACTORY_BYTES: the module's factory identifier, 16 byte values"
#endif

namespace {

constexpr SInt16 kUnknownCallAlert = 5000;
constexpr UInt8 kDebugFlag = 1;
constexpr short kBeepDuration = 1;

// The debug lines (length-prefixed, Mac Roman: 0xA5 is the bullet).
constexpr unsigned char kEasyInstallLine[] = "\x1F \xA5Xcod Called for Easy Install ";
constexpr unsigned char kCustomInstallLine[] = "\x22! \xA5Xcod Called for Custom Install ";
constexpr unsigned char kUninstallLine[] = "\x1C \xA5Xcod Called for UnInstall ";
// sizeof counts the length byte and the closing zero, hence minus 2: the easy line has 31
// characters, 0x1F, in an array of 33.
static_assert(kEasyInstallLine[0] == sizeof kEasyInstallLine - 2, "length byte");
static_assert(kCustomInstallLine[0] == sizeof kCustomInstallLine - 2, "length byte");
static_assert(kUninstallLine[0] == sizeof kUninstallLine - 2, "length byte");

// The table pointer must stay the first field: COM callers take the instance pointer as a pointer
// to the table's address.
struct XcodInstance {
  XcodInterface *functions;
  CFUUIDRef factoryID;
  SInt32 refCount;
};

// One table serves all instances. The leading null is the slot COM reserves before QueryInterface.
XcodInterface gXcodFunctionBlock = {nullptr, myQueryInterface, myAddRef, myRelease, XCodMain};

CFUUIDRef moduleFactoryID() {
  return CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, XCOD_FACTORY_BYTES);
}

bool sameID(CFUUIDRef a, CFUUIDRef b) {
  CFUUIDBytes x = CFUUIDGetUUIDBytes(a), y = CFUUIDGetUUIDBytes(b);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// One step down from a folder: false when there is no such entry.
bool descend(FSRef *ref, const std::string &name) {
  // Widens byte by byte, which is right for ASCII names only.
  std::u16string units(name.begin(), name.end());
  FSRef child;
  if (FSMakeFSRefUnicode(ref, units.size(), reinterpret_cast<const UniChar *>(units.data()),
                         kTextEncodingUnknown, &child) != noErr) {
    return false;
  }
  *ref = child;
  return true;
}

}  // namespace

void *MyFactory(CFAllocatorRef, CFUUIDRef typeID) {
  if (typeID == nullptr || !sameID(typeID, kXcodTypeID)) return nullptr;
  XcodInstance *instance = static_cast<XcodInstance *>(std::malloc(sizeof(XcodInstance)));
  if (instance == nullptr) return nullptr;
  instance->functions = &gXcodFunctionBlock;
  // The instance holds its own reference to the identifier until its last release, because
  // myRelease still needs it then.
  instance->factoryID = static_cast<CFUUIDRef>(CFRetain(moduleFactoryID()));
  instance->refCount = 1;
  CFPlugInAddInstanceForFactory(instance->factoryID);
  return instance;
}

HRESULT myQueryInterface(void *thisPointer, REFIID iid, LPVOID *ppv) {
  CFUUIDRef interfaceID = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iid);
  XcodInstance *instance = static_cast<XcodInstance *>(thisPointer);
  HRESULT result = E_NOINTERFACE;
  if (interfaceID != nullptr &&
      (sameID(interfaceID, kXcodInterfaceID) || sameID(interfaceID, IUnknownUUID))) {
    // The caller gets a reference of its own and has to release it; a refused query leaves the
    // count as it was.
    instance->functions->AddRef(instance);
    *ppv = instance;
    result = S_OK;
  } else {
    *ppv = nullptr;
  }
  if (interfaceID != nullptr) CFRelease(interfaceID);
  return result;
}

ULONG myAddRef(void *thisPointer) {
  XcodInstance *instance = static_cast<XcodInstance *>(thisPointer);
  return static_cast<ULONG>(++instance->refCount);
}

ULONG myRelease(void *thisPointer) {
  XcodInstance *instance = static_cast<XcodInstance *>(thisPointer);
  if (--instance->refCount != 0) return static_cast<ULONG>(instance->refCount);
  // Copied out because the instance is freed before the identifier is used to deregister it and is
  // then released.
  CFUUIDRef factoryID = instance->factoryID;
  std::free(instance);
  if (factoryID != nullptr) {
    CFPlugInRemoveInstanceForFactory(factoryID);
    CFRelease(factoryID);
  }
  return 0;
}

void AddStrToDebugWindow(const XcodCallbacks *callbacks, ConstStr255Param line, UInt8 flag) {
  if (callbacks != nullptr && callbacks->debugLine != nullptr) {
    callbacks->debugLine(line, flag);
  } else {
    SysBeep(kBeepDuration);
  }
}

// Walks down from the installer's bundle one name at a time and stops at the first missing one. On
// success the caller has to close refNum.
bool OpenPLugInResFile(ResFileRefNum *refNum) {
  ProcessSerialNumber psn;
  FSRef ref;
  if (GetCurrentProcess(&psn) != noErr || GetProcessBundleLocation(&psn, &ref) != noErr) {
    return false;
  }
  std::string name = gXcodModule.name;
  const std::string path[] = {"Contents", "PlugIns",   name + ".bundle",
                              "Contents", "Resources", name + ".rsrc"};
  for (const std::string &step : path) {
    if (!descend(&ref, step)) return false;
  }
  return FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, refNum) == noErr;
}

void XCodMain(XcodParamBlock *block) {
  if (block->selector != kXcodSelectorMain) {
    ResFileRefNum refNum = 0;
    if (OpenPLugInResFile(&refNum)) {
      // The alert comes from the module's resource file, so that must be open until StopAlert
      // returns.
      StopAlert(kUnknownCallAlert, nullptr);
      CloseResFile(refNum);
    } else {
      SysBeep(kBeepDuration);
    }
    block->flags |= kXcodFlagError;
    return;
  }
  if (block->action == kXcodActionNone) return;
  if (gXcodModule.writesDebugLines) {
    const unsigned char *line = kEasyInstallLine;
    // Uninstall is tested first and wins when both bits are set.
    if ((block->flags & kXcodFlagUninstall) != 0) {
      line = kUninstallLine;
    } else if ((block->flags & kXcodFlagCustom) != 0) {
      line = kCustomInstallLine;
    }
    // Comes before the action, so the line appears even for action codes the module ignores.
    AddStrToDebugWindow(block->callbacks, line, kDebugFlag);
  }
  gXcodModule.action(block);
}
