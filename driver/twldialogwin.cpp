/*
 * Shows the two dialogs as Carbon windows and moves text between their controls and the caller's
 * fields. Both entry points only choose a nib, a control signature and a field list; showDialog
 * then finds the bundle, builds the window, fills it and runs the application event loop until the
 * command handler quits it. The handler reports a cancel solely through the connection's cancelled
 * flag, which showDialog reads once the loop has ended. That flag must therefore be 0 before a
 * dialog is shown, or an OK would be taken for a cancel. Fields are overwritten only when the
 * dialog was not cancelled.
 */
#include "driver/twldialogwin.h"

#include <string.h>

#include "driver/twlconn.h"
#include "foundation/bosbase.h"
#include "platform/carbon/cfbundle.h"
#include "platform/carbon/controls.h"
#include "platform/carbon/ibcarbonruntime.h"

namespace {

// Room for the bundle's paths.
enum { kPathRoom = 2048 };

// Field ids of the two dialogs.
enum { kFirstField = 128 };

const char kConnectNib[] = "connect";
const char kConnectWindow[] = "connectDialog";
const char kLogonNib[] = "logon";
const char kLogonWindow[] = "logonDialog";
// A control is looked up by signature and id together, so these must match the nibs. With a
// mismatch no control is found: the texts are not filled in and read back empty.
constexpr OSType kConnectSignature = macFourCharCode("conn");
constexpr OSType kLogonSignature = macFourCharCode("logo");

// How a dialog reads its texts back.
enum ReadBack {
  kWholeField,  // into the field, at most TWL_DIALOG_FIELD - 1 bytes of whole characters
  kAskedSize    // as big as the control says, then into the field
};

// The bundle test of the search: the candidate's bundle opens.
bool opensBundle(const char *driverDirectory, void *context) {
  // On success the opened bundle goes out through context and the caller must release it. On each
  // failure path the objects created so far are released and the result is false, which rejects
  // the candidate.
  char bundleDir[kPathRoom];
  if (!bosBundleOfDriverDirectory(driverDirectory, bundleDir, sizeof bundleDir)) return false;
  CFStringRef path =
      CFStringCreateWithCString(kCFAllocatorDefault, bundleDir, kCFStringEncodingUTF8);
  if (path == nullptr) return false;
  CFURLRef url =
      CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, true);
  CFRelease(path);
  if (url == nullptr) return false;
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  if (bundle == nullptr) return false;
  *static_cast<CFBundleRef *>(context) = bundle;
  return true;
}

// Bytes of text that fit `room` bytes without cutting a UTF-8 character.
size_t wholeCharacters(const char *text, size_t length, size_t room) {
  // Steps back from the cut while the byte there continues a character. With room 512 and a
  // three-byte character at 510 to 512, text[512] and text[511] are continuation bytes, so n ends
  // at 510 and the whole character is left out. Reading text[room] is in bounds because length is
  // greater than room here.
  if (length <= room) return length;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

// An empty value leaves the control with whatever text the nib gave it, and a control that is not
// found is skipped without an error.
void putText(WindowRef window, OSType signature, SInt32 id, const char *value) {
  if (value == nullptr || value[0] == '\0') return;
  ControlID cid{signature, id};
  ControlRef control = nullptr;
  if (GetControlByID(window, &cid, &control) != noErr) return;
  SetControlData(control, kControlEntireControl, kControlEditTextTextTag,
                 static_cast<Size>(strlen(value)), value);
}

void readText(WindowRef window, OSType signature, SInt32 id, ReadBack how,
              char field[TWL_DIALOG_FIELD]) {
  // Emptied first, so a missing control or a failed read gives an empty string and not the value
  // the dialog was opened with.
  field[0] = '\0';
  ControlID cid{signature, id};
  ControlRef control = nullptr;
  if (GetControlByID(window, &cid, &control) != noErr) return;
  Size size = 0;
  if (how == kAskedSize) {
    if (GetControlDataSize(control, kControlEntireControl, kControlEditTextTextTag, &size) !=
            noErr ||
        size < 0)
      return;
  } else {
    size = TWL_DIALOG_FIELD - 1;
  }
  // The extra byte leaves room for a NUL at text[got] even when the text fills the whole buffer.
  char *text = new char[static_cast<size_t>(size) + 1];
  Size actual = 0;
  if (GetControlData(control, kControlEntireControl, kControlEditTextTextTag, size, text,
                     &actual) != noErr) {
    delete[] text;
    return;
  }
  // The control may report more bytes than were copied: with size 512 and actual 700, only 512
  // bytes of text are valid.
  size_t got = static_cast<size_t>(actual < size ? actual : size);
  // A text longer than the buffer is cut before a partial character.
  if (actual > size) {
    text[got] = '\0';
    while (got > 0 && (static_cast<unsigned char>(text[got]) & 0xC0) == 0x80) got--;
  }
  // A text of the asked size can be longer than the field, so it is shortened here to 512 bytes at
  // most, leaving one for the NUL.
  size_t n = wholeCharacters(text, got, TWL_DIALOG_FIELD - 1);
  memcpy(field, text, n);
  field[n] = '\0';
  memset(text, 0, static_cast<size_t>(size) + 1);
  delete[] text;
}

// Steps 2 to 7 of showing a dialog; fields[i] is the control id
// kFirstField + i.
TwlDialogOutcome showDialog(TarnfieldConnection *connection, const char *nibName,
                            const char *windowName, OSType signature, char *fields[], int count,
                            ReadBack how) {
  CFBundleRef bundle = nullptr;
  char driverDir[kPathRoom];
  // The search calls opensBundle on candidate directories, and the one accepted leaves its open
  // bundle in the variable. From here on every return has to release it.
  if (bosGetBundleDirectory(driverDir, sizeof driverDir, opensBundle, &bundle) == BOS_BUNDLE_NONE ||
      bundle == nullptr)
    return TWL_DIALOG_CANNOT_SHOW;
  IBNibRef nib = nullptr;
  WindowRef window = nullptr;
  CFStringRef nibText =
      CFStringCreateWithCString(kCFAllocatorDefault, nibName, kCFStringEncodingUTF8);
  CFStringRef windowText =
      CFStringCreateWithCString(kCFAllocatorDefault, windowName, kCFStringEncodingUTF8);
  OSStatus status = CreateNibReferenceWithCFBundle(bundle, nibText, &nib);
  if (status == noErr) {
    status = CreateWindowFromNib(nib, windowText, &window);
    // The nib reference is needed only to create the window, so it is disposed of whether or not
    // that worked.
    DisposeNibReference(nib);
  }
  CFRelease(nibText);
  CFRelease(windowText);
  if (status != noErr || window == nullptr) {
    CFRelease(bundle);
    return TWL_DIALOG_CANNOT_SHOW;
  }
  // Ids follow the order of the array: for the connect dialog 128 is the host, 129 the port and
  // 130 the server data source. Reading back uses the same numbering.
  for (int i = 0; i < count; i++) putText(window, signature, kFirstField + i, fields[i]);

  ShowWindow(window);
  // The handler gets a pointer to this local, which is valid because the event loop runs and ends
  // inside this call.
  TwlWindowData data{window, connection};
  EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
  EventHandlerUPP handler = NewEventHandlerUPP(MainWindowCommandHandler);
  InstallWindowEventHandler(window, handler, 1, &commands, &data, nullptr);
  RunApplicationEventLoop();
  HideWindow(window);
  DisposeEventHandlerUPP(handler);

  // OK and cancel both end the loop in the same way, so the flag is the only thing that tells them
  // apart. The texts must be read before DisposeWindow, which destroys the controls.
  const bool cancelled = connection->cancelled != 0;
  if (!cancelled)
    for (int i = 0; i < count; i++) readText(window, signature, kFirstField + i, how, fields[i]);
  DisposeWindow(window);
  CFRelease(bundle);
  return cancelled ? TWL_DIALOG_CANCELLED : TWL_DIALOG_OK;
}

}  // namespace

OSStatus MainWindowCommandHandler(EventHandlerCallRef, EventRef event, void *userData) {
  TwlWindowData *data = static_cast<TwlWindowData *>(userData);
  HICommand command;
  // Commands other than OK and cancel, and events whose command cannot be read, change nothing and
  // leave the loop running.
  memset(&command, 0, sizeof command);
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                        nullptr, &command) == noErr) {
    if (command.commandID == kHICommandCancel) {
      if (data != nullptr && data->connection != nullptr) data->connection->cancelled = 1;
      QuitApplicationEventLoop();
    } else if (command.commandID == kHICommandOK) {
      QuitApplicationEventLoop();
    }
  }
  return eventNotHandledErr;
}

TwlDialogOutcome TwlWindowDialogs::showConnect(TarnfieldConnection *connection,
                                               char host[TWL_DIALOG_FIELD],
                                               char port[TWL_DIALOG_FIELD],
                                               char serverDataSource[TWL_DIALOG_FIELD]) {
  // The order fixes which control each field belongs to, so it must agree with the ids in the nib.
  char *fields[] = {host, port, serverDataSource};
  return showDialog(connection, kConnectNib, kConnectWindow, kConnectSignature, fields, 3,
                    kWholeField);
}

TwlDialogOutcome TwlWindowDialogs::showLogon(TarnfieldConnection *connection,
                                             char user[TWL_DIALOG_FIELD],
                                             char password[TWL_DIALOG_FIELD]) {
  // The user is control 128 and the password 129. Both are read at the size the control reports.
  char *fields[] = {user, password};
  return showDialog(connection, kLogonNib, kLogonWindow, kLogonSignature, fields, 2, kAskedSize);
}

TwlDialogs *twlWindowDialogs() {
  // Created on the first call and never freed by callers. It has no data members, so connections
  // can share it; the state of a showing lives in showDialog's locals and in the connection.
  static TwlWindowDialogs dialogs;
  return &dialogs;
}
