/*
 * Ends the host process with an alert when the system version is too low, and otherwise just
 * returns to the caller. Osgate opens the module's resource file first, because the alert, its
 * rectangle and the message strings come from it. CenterDialog edits the loaded alert resource, so
 * it has to run before StopAlert reads it.
 */
#include "installer/osgate.h"

#include "platform/carbon/alerts.h"
#include "platform/carbon/gdevice.h"
#include "platform/carbon/gestalt.h"
#include "platform/carbon/process.h"

namespace {

constexpr SInt16 kTooOldAlert = 9000;
constexpr short kMessageListBase = 6200;
constexpr short kMessageIndex = 1;
constexpr SInt32 kNewestRefused = 100410;  // 10.4.10
constexpr SInt32 kMajorScale = 10000;
constexpr SInt32 kMinorScale = 100;
constexpr int kTitleBarHeight = 21;
constexpr SInt32 kLanguagesWithMessages[] = {0, 1, 2, 3, 4, 5, 6, 11, 19, 33};
const unsigned char kEmpty[] = "";

// Rounds down for a negative a too, where plain division rounds towards zero: -19 and 2 give -((19
// + 1) / 2) = -10, not -9. b must be positive.
int floorDivide(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Language 2 gives list 6202; a language without a list of its own, such as 7, gets 6200.
short messageList(SInt32 language) {
  for (SInt32 known : kLanguagesWithMessages) {
    if (known == language) return static_cast<short>(kMessageListBase + language);
  }
  return kMessageListBase;
}

}  // namespace

bool isRequiredOsgate(void) {
  SInt32 major = 0, minor = 0, bugFix = 0;
  if (Gestalt(macFourCharCode("sys1"), &major) != noErr ||
      Gestalt(macFourCharCode("sys2"), &minor) != noErr ||
      Gestalt(macFourCharCode("sys3"), &bugFix) != noErr) {
    return false;
  }
  // The order holds while minor and bugFix stay below 100: 10.4.11 gives 100411 and passes, 9.9.99
  // gives 90999 and does not.
  return major * kMajorScale + minor * kMinorScale + bugFix > kNewestRefused;
}

void CenterDialog(short resID, ResType resType) {
  Handle resource = GetResource(resType, resID);
  if (resource == nullptr) return;
  Rect *bounds = reinterpret_cast<Rect *>(*resource);
  Rect screen = (*GetMainDevice())->gdRect;
  int width = bounds->right - bounds->left;
  int height = bounds->bottom - bounds->top;
  int left = floorDivide((screen.right - screen.left) - width, 2);
  int top = ((screen.bottom - screen.top) - height - kTitleBarHeight) / 3 + GetMBarHeight();
  bounds->left = static_cast<SInt16>(left);
  bounds->right = static_cast<SInt16>(left + width);
  bounds->top = static_cast<SInt16>(top);
  bounds->bottom = static_cast<SInt16>(top + height);
}

void Osgate(XcodParamBlock *block) {
  if (block->action != kXcodActionMain) return;
  ResFileRefNum refNum = 0;
  if (!OpenPLugInResFile(&refNum)) return;
  if (!isRequiredOsgate()) {
    CenterDialog(kTooOldAlert, kTarnwAlertResType);
    Str255 message;
    GetIndString(message, messageList(block->language), kMessageIndex);
    ParamText(message, kEmpty, kEmpty, kEmpty);
    StopAlert(kTooOldAlert, nullptr);
    // Does not return, so CloseResFile below is reached only when the system is new enough.
    ExitToShell();
  }
  CloseResFile(refNum);
}

const XcodModule gXcodModule = {"Osgate", false, Osgate};
