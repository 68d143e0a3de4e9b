/*
 * Keeps controls in their window's list, finds them there by id, and moves bytes in and out of an
 * edit-text control's string. A control has to be added with carbonAddControl before
 * GetControlByID can find it. The data calls check their arguments first and then share one test
 * of kind and tag, so a null control gives paramErr before its kind is looked at.
 */
#include "platform/carbon/controls.h"

#include <algorithm>
#include <cstring>

ControlRef carbonAddControl(WindowRef window, CarbonControlKind kind, ControlID id,
                            const std::string &title, UInt32 command) {
  if (window == nullptr) {
    return nullptr;
  }
  ControlRef control = new OpaqueControlRef;
  control->window = window;
  control->kind = kind;
  control->id = id;
  control->title = title;
  control->command = command;
  window->controls.push_back(control);
  return control;
}

OSStatus GetControlByID(WindowRef window, const ControlID *id, ControlRef *outControl) {
  if (window == nullptr || id == nullptr || outControl == nullptr) {
    return paramErr;
  }
  // The search runs in order of adding and stops at the first match, so a later control with the
  // same signature and id is not reached.
  for (ControlRef c : window->controls) {
    if (c->id.signature == id->signature && c->id.id == id->id) {
      *outControl = c;
      return noErr;
    }
  }
  *outControl = nullptr;
  return errUnknownControl;
}

namespace {

bool textData(ControlRef control, ResType tagName) {
  return control->kind == kCarbonEditText && tagName == kControlEditTextTextTag;
}

}  // namespace

OSErr SetControlData(ControlRef control, ControlPartCode, ResType tagName, Size size,
                     const void *data) {
  if (control == nullptr || size < 0 || (size > 0 && data == nullptr)) {
    return paramErr;
  }
  if (!textData(control, tagName)) {
    return errDataNotSupported;
  }
  control->text.assign(static_cast<const char *>(data), static_cast<size_t>(size));
  return noErr;
}

OSErr GetControlData(ControlRef control, ControlPartCode, ResType tagName, Size bufferSize,
                     void *buffer, Size *actualSize) {
  if (control == nullptr || bufferSize < 0 || (bufferSize > 0 && buffer == nullptr)) {
    return paramErr;
  }
  if (!textData(control, tagName)) {
    return errDataNotSupported;
  }
  // With "hello" stored and a bufferSize of 3, "hel" is copied without a terminating zero,
  // actualSize becomes 5 and the result is still noErr.
  size_t n = std::min(static_cast<size_t>(bufferSize), control->text.size());
  if (n > 0) {
    std::memcpy(buffer, control->text.data(), n);
  }
  if (actualSize != nullptr) {
    *actualSize = static_cast<Size>(control->text.size());
  }
  return noErr;
}

OSErr GetControlDataSize(ControlRef control, ControlPartCode, ResType tagName, Size *outMaxSize) {
  if (control == nullptr || outMaxSize == nullptr) {
    return paramErr;
  }
  if (!textData(control, tagName)) {
    return errDataNotSupported;
  }
  *outMaxSize = static_cast<Size>(control->text.size());
  return noErr;
}
