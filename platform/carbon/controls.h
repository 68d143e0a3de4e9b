// The Control Manager: the controls of a window, found by id, and their
// data (the text of an edit-text control under the tag 'text').
#ifndef TARNW_PLATFORM_CARBON_CONTROLS_H
#define TARNW_PLATFORM_CARBON_CONTROLS_H

#include "platform/carbon/macwindows.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef long Size;
typedef SInt16 ControlPartCode;
typedef FourCharCode ResType;

typedef struct {
  OSType signature;
  SInt32 id;
} ControlID;

enum { kControlEntireControl = 0, errUnknownControl = -30584, errDataNotSupported = -30583 };

OSStatus GetControlByID(WindowRef window, const ControlID *id, ControlRef *outControl);
// Data of a control under a tag; only 'text' of an edit-text control is
// known. GetControlData copies at most bufferSize bytes and answers the
// whole size in actualSize.
OSErr SetControlData(ControlRef control, ControlPartCode part, ResType tagName, Size size,
                     const void *data);
OSErr GetControlData(ControlRef control, ControlPartCode part, ResType tagName, Size bufferSize,
                     void *buffer, Size *actualSize);
OSErr GetControlDataSize(ControlRef control, ControlPartCode part, ResType tagName,
                         Size *outMaxSize);

#ifdef __cplusplus
}

#include <string>

constexpr ResType kControlEditTextTextTag = macFourCharCode("text");

enum CarbonControlKind { kCarbonStaticText, kCarbonEditText, kCarbonPushButton };

struct OpaqueControlRef {
  WindowRef window = nullptr;
  CarbonControlKind kind = kCarbonStaticText;
  ControlID id{0, 0};
  std::string title;   // a label's text or a button's title
  UInt32 command = 0;  // a button's command
  std::string text;    // an edit-text control's data
};

// Add a control to a window (it owns it).
ControlRef carbonAddControl(WindowRef window, CarbonControlKind kind, ControlID id,
                            const std::string &title, UInt32 command);
#endif

#endif
