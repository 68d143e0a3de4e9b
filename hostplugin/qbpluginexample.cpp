/*
 * Answers a host's messages to the plug-in: QBExternCallProc stores the parameter block in
 * gQBX_ExternCallPtr and hands the message to its handler. Initialization checks the host version,
 * sees that preferences can be read and registers the rows of kFunctions; shutdown removes them by
 * id. Texts come from the bundle in the stored block, so that pointer must be set before strings
 * are loaded.
 */
#include "hostplugin/qbpluginexample.h"

#include <cstdio>

#include "hostplugin/xmplfunctions.h"
#include "hostplugin/xmplprefs.h"
#include "platform/carbon/cfbundlestrings.h"

QBX_ExternCallStruct *gQBX_ExternCallPtr = nullptr;

namespace {

// Versions 50 to 255 are accepted; the upper limit itself is refused.
constexpr int16_t kOldestHost = 50;
constexpr int16_t kNewestHostLimit = 256;
constexpr int32_t kRefused = -1;
constexpr int32_t kNoPreferences = -2;
constexpr int32_t kInitialised = 51;
constexpr long kGetStringAlias = 131;
constexpr long kGetStringAliasOf = 1;
constexpr long kHostTextRoom = 1024;
constexpr int16_t kFirstFunctionId = 0;
// Must match the highest id in kFunctions, because shutdown counts through the ids and does not
// read the table.
constexpr int16_t kLastFunctionId = 7;
constexpr int16_t kNoLimit = -1;

struct FunctionRow {
  int16_t id;
  long prototype;  // string number
  QB_ExternalFunction function;
  int16_t minArgs;
  int16_t maxArgs;
  uint32_t flags;
};

// Ids 4 and 5 share one function and differ in argument count and flags. A maxArgs of kNoLimit
// sets no upper bound.
const FunctionRow kFunctions[] = {
    {0, 102, Do_XMpl_Add, 2, 2, 0xFF01},
    {1, 103, Do_XMpl_Append, 1, kNoLimit, 0xFF01},
    {2, 104, Do_XMpl_Evaluate, 1, 1, 0xFF01},
    {3, 105, Do_XMpl_StartScript, 2, 2, 0xFF00},
    {4, 106, Do_XMpl_CommonFormatNumber, 1, 1, 0x8B00},
    {5, 107, Do_XMpl_CommonFormatNumber, 2, 2, 0x0200},
    {6, 108, Do_XMpl_NumToWords, 1, 1, 0xFF01},
    {7, 109, Do_XMpl_Version, 0, 0, 0xFF01},
};

}  // namespace

long Sub_OSXLoadString(long number, UniChar *buffer, long size) {
  if (buffer == nullptr || size < 2) return 0;
  char keyText[64];
  std::snprintf(keyText, sizeof keyText, "QBPluginExample %ld", number);
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, keyText, kCFStringEncodingASCII);
  if (key == nullptr) return 0;
  CFBundleRef bundle = gQBX_ExternCallPtr != nullptr ? gQBX_ExternCallPtr->bundle : nullptr;
  CFStringRef value = CFBundleCopyLocalizedString(bundle, key, key, CFSTR("QBPluginExample"));
  long length = 0;
  // A missing entry comes back as the key itself, so a value equal to the key counts as not found.
  if (value != nullptr && CFStringCompare(value, key, 0) != kCFCompareEqualTo) {
    CFIndex units = CFStringGetLength(value);
    // The text is copied whole or not at all: a size of 1024 takes at most 1022 units and the
    // closing 0.
    if (units < size - 1) {
      CFStringGetCharacters(value, CFRange{0, units}, buffer);
      buffer[units] = 0;
      length = units;
    }
  }
  if (value != nullptr) CFRelease(value);
  CFRelease(key);
  return length;
}

long Do_GetString(long number, uint32_t, uint32_t size, UniChar *buffer) {
  // Number 131 is served with string 1, and its result is 0 instead of the length.
  if (number == kGetStringAlias) {
    Sub_OSXLoadString(kGetStringAliasOf, buffer, static_cast<long>(size));
    return 0;
  }
  return Sub_OSXLoadString(number, buffer, static_cast<long>(size));
}

void Do_GetString(long number, qbx::Text &text, bool cut) {
  UniChar buffer[kHostTextRoom];
  buffer[0] = 0;
  if (Sub_OSXLoadString(number, buffer, kHostTextRoom) == 0) buffer[0] = 0;
  text.AssignUnicode(buffer);
  // Derives a function's name from its prototype: "Sum(a; b)" becomes "Sum". Text without a
  // parenthesis stays whole.
  if (cut) {
    qbx::TextAutoPtr paren;
    const qbx::unichar open[] = {u'(', 0};
    paren->AssignUnicode(open);
    uint32_t at = text.Find(*paren, 0);
    if (at != kQB_TextNotFound) text.DeleteText(at);
  }
}

int32_t Do_PluginInit(int16_t hostVersion) {
  if (hostVersion < kOldestHost || hostVersion >= kNewestHostLimit) return kRefused;
  QBPluginExamplePrefsWidget widget;
  // Preferences are created if absent and must be readable before anything is registered, so a
  // result of -2 leaves no functions behind.
  if (!widget.Exists()) widget.Create();
  if (!widget.Read()) return kNoPreferences;
  qbx::QuadChar pluginId('X', 'M', 'p', 'l');
  for (const FunctionRow &row : kFunctions) {
    qbx::TextAutoPtr name, prototype;
    Do_GetString(row.prototype, *prototype, false);
    Do_GetString(row.prototype, *name, true);
    qbx::ExprEnv::RegisterExternalFunction(pluginId, row.id, *name, *prototype, row.minArgs,
                                           row.maxArgs, row.flags, row.function);
  }
  return kInitialised;
}

void Do_PluginIdle(uint8_t) {}

void Do_PluginShutdown(void) {
  qbx::QuadChar pluginId('X', 'M', 'p', 'l');
  for (int16_t id = kFirstFunctionId; id <= kLastFunctionId; ++id) {
    qbx::ExprEnv::UnRegisterExternalFunction(pluginId, id);
  }
}

void QBExternCallProc(QBX_ExternCallStruct *block) {
  gQBX_ExternCallPtr = block;
  switch (block->message) {
    case kQBX_MsgInit: block->result.initResult = Do_PluginInit(block->hostVersion); break;
    case kQBX_MsgIdle: Do_PluginIdle(block->param1); break;
    case kQBX_MsgShutdown: Do_PluginShutdown(); break;
    case kQBX_MsgPreferences: Do_PluginPrefs(); break;
    case kQBX_MsgGetString:
      Do_GetString(block->param1, block->param2, block->param3, block->result.stringBuffer);
      break;
    default: break;
  }
}
