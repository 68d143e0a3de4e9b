/*
 * Moves the number-format mask between memory, a preferences file and a modal dialog. The global
 * mask is the source for saving: Write refills the widget's buffer from it through GetDefaults,
 * while Read goes the other way and replaces it with the file's text. The dialog passes its result
 * through the window's reference constant: the command handler stores an allocated mask or 0 there
 * and ends the modal loop, then DisplayAndGetPrefs copies the mask into the global and frees it.
 * The mask object must exist before saving, reading or editing starts.
 */
#include "hostplugin/xmplprefs.h"

#include <cstring>
#include <new>

#include "hostplugin/qbpluginexample.h"
#include "platform/carbon/carbonevents.h"
#include "platform/carbon/controls.h"
#include "platform/carbon/ibcarbonruntime.h"
#include "platform/carbon/intlres.h"
#include "platform/carbon/macwindows.h"
#include "platform/carbon/sysbeep.h"

XMpl_Preferences gQBPluginExamplePrefs;
qbx::unichar gXMplDecimalSeparator = u'.';
qbx::unichar gXMplThousandsSeparator = u',';

namespace {

constexpr char kPrefsFileName[] = "QBPluginExample Prefs";
constexpr OSType kPrefsType = macFourCharCode("TEXT");
constexpr OSType kPrefsCreator = macFourCharCode("Xmpl");
constexpr long kDefaultMaskString = 501;
constexpr long kDefaultMaskRoom = 259;  // strings of at most 257 characters
constexpr ByteCount kFileBytes = 520;
// One unit less than the buffer: 259 units are read at most, so the last one keeps the 0 that Read
// has just set.
constexpr ByteCount kReadBytes = 518;
constexpr long kMaxMask = kXMplPrefsUnits - 1;
constexpr short kNumberFormats = 0;

static_assert(kFileBytes == kXMplPrefsUnits * sizeof(qbx::unichar), "the file is the buffer");

constexpr ControlID kMaskControl = {macFourCharCode("XMpl"), 503};
constexpr long kEditRoom = kXMplPrefsUnits - 1;  // at most 258 characters are taken
constexpr OSStatus kPrefsOutOfMemory = -151;
constexpr short kBeepDuration = 1;

// Created by the dialog's constructor and disposed of by its destructor, so two dialogs must not
// exist at the same time.
EventHandlerUPP gDialogUPP = nullptr;

}  // namespace

bool QBPluginExamplePrefsWidget::OSX_GetPrefsFileLocationAndName(FSRef *folder,
                                                                 HFSUniStr255 *name) {
  name->length = 0;
  if (FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, folder) != noErr) {
    return false;
  }
  for (const char *c = kPrefsFileName; *c != '\0'; ++c) {
    name->unicode[name->length++] = static_cast<UniChar>(*c);
  }
  return true;
}

// Takes the separators from the first two bytes of the system's number-format resource. Without
// that resource both globals keep their former values, at first "." and ",".
void QBPluginExamplePrefsWidget::GetLocaleSettings() {
  Handle numbers = GetIntlResource(kNumberFormats);
  if (numbers == nullptr) return;
  // The cast keeps a byte above 127 from being sign-extended: 0xCA becomes the unit 0x00CA, not
  // 0xFFCA.
  gXMplDecimalSeparator = static_cast<unsigned char>((*numbers)[0]);
  gXMplThousandsSeparator = static_cast<unsigned char>((*numbers)[1]);
}

// Fills the buffer from the current mask, or, when that is empty, from string 501, which then
// becomes the current mask as well. Clearing the buffer first leaves zeros behind the text, which
// mark its end in the file.
void QBPluginExamplePrefsWidget::GetDefaults() {
  qbx::Text &mask = *gQBPluginExamplePrefs.mask;
  uint32_t size = mask.GetSize();
  std::memset(buffer_, 0, sizeof buffer_);
  if (size > 0) {
    // A mask of 300 units is cut to 259, which leaves room for the closing 0.
    length_ = size < kMaxMask ? static_cast<long>(size) : kMaxMask;
    mask.GetUnicode(buffer_, 0, static_cast<uint32_t>(length_));
  } else {
    length_ = Sub_OSXLoadString(kDefaultMaskString, buffer_, kDefaultMaskRoom);
    if (length_ > 0) mask.AssignUnicodeWithLength(buffer_, static_cast<uint32_t>(length_));
  }
  GetLocaleSettings();
}

bool QBPluginExamplePrefsWidget::Exists() {
  FSRef folder, file;
  HFSUniStr255 name;
  if (!OSX_GetPrefsFileLocationAndName(&folder, &name)) return false;
  return FSMakeFSRefUnicode(&folder, name.length, name.unicode, kTextEncodingUnknown, &file) ==
         noErr;
}

// Calls GetDefaults even when the file exists, so an empty mask gets its default either way. An
// existing file is left as it is.
bool QBPluginExamplePrefsWidget::Create() {
  GetDefaults();
  if (Exists()) return true;
  FSRef folder;
  HFSUniStr255 name;
  if (!OSX_GetPrefsFileLocationAndName(&folder, &name)) return false;
  FSCatalogInfo info{};
  FileInfo finder{};
  finder.fileType = kPrefsType;
  finder.fileCreator = kPrefsCreator;
  std::memcpy(info.finderInfo, &finder, sizeof finder);
  if (FSCreateFileUnicode(&folder, name.length, name.unicode, kFSCatInfoFinderInfo, &info, nullptr,
                          nullptr) != noErr) {
    return false;
  }
  return Write();
}

// Saves the current mask into a file that must already exist; making one is Create's work.
bool QBPluginExamplePrefsWidget::Write() {
  FSRef folder, file;
  HFSUniStr255 name, dataFork;
  if (!OSX_GetPrefsFileLocationAndName(&folder, &name)) return false;
  GetDefaults();
  FSIORefNum fork = 0;
  if (FSMakeFSRefUnicode(&folder, name.length, name.unicode, kTextEncodingUnknown, &file) !=
          noErr ||
      FSGetDataForkName(&dataFork) != noErr ||
      FSOpenFork(&file, dataFork.length, dataFork.unicode, fsWrPerm, &fork) != noErr) {
    // Nothing was written: not a success.
    return false;
  }
  ByteCount written = 0;
  // The whole buffer goes out whatever the mask's length, so the zeros behind a shorter mask
  // overwrite the rest of a longer one.
  OSErr result = FSWriteFork(fork, fsFromStart, 0, kFileBytes, buffer_, &written);
  FSCloseFork(fork);
  return result == noErr && written == kFileBytes;
}

// Answers false only when the Preferences folder cannot be found. A file that cannot be opened or
// read still answers true and leaves the mask unchanged.
bool QBPluginExamplePrefsWidget::Read() {
  GetLocaleSettings();
  FSRef folder, file;
  HFSUniStr255 name, dataFork;
  if (!OSX_GetPrefsFileLocationAndName(&folder, &name)) return false;
  FSIORefNum fork = 0;
  if (FSMakeFSRefUnicode(&folder, name.length, name.unicode, kTextEncodingUnknown, &file) !=
          noErr ||
      FSGetDataForkName(&dataFork) != noErr ||
      FSOpenFork(&file, dataFork.length, dataFork.unicode, fsRdPerm, &fork) != noErr) {
    return true;
  }
  std::memset(buffer_, 0, sizeof buffer_);
  ByteCount got = 0;
  OSErr result = FSReadFork(fork, fsFromStart, 0, kReadBytes, buffer_, &got);
  FSCloseFork(fork);
  // Reaching the end early is accepted: a shorter file fills only part of the cleared buffer, and
  // the zeros behind it end the text.
  if (result != noErr && result != eofErr) return true;
  length_ = 0;
  while (length_ < kMaxMask && buffer_[length_] != 0) ++length_;
  gQBPluginExamplePrefs.mask->AssignUnicodeWithLength(buffer_, static_cast<uint32_t>(length_));
  return true;
}

void OSX_SetEditWithDefaultFormatString(WindowRef window, bool useCurrent) {
  ControlRef control = nullptr;
  if (window == nullptr || GetControlByID(window, &kMaskControl, &control) != noErr) return;
  UniChar text[kXMplPrefsUnits] = {};
  long length = 0;
  if (useCurrent) {
    qbx::Text &mask = *gQBPluginExamplePrefs.mask;
    uint32_t size = mask.GetSize();
    length = size < kMaxMask ? static_cast<long>(size) : kMaxMask;
    mask.GetUnicode(text, 0, static_cast<uint32_t>(length));
  } else {
    length = Sub_OSXLoadString(kDefaultMaskString, text, kXMplPrefsUnits);
  }
  // With nothing to show, the control keeps the text it has.
  if (length == 0) return;
  CFStringRef string = CFStringCreateWithCharacters(kCFAllocatorDefault, text, length);
  if (string == nullptr) return;
  SetControlData(control, kControlEntireControl, kControlEditTextCFStringTag, sizeof string,
                 &string);
  CFRelease(string);
}

// A text of size units or more is not copied, but its length is still answered, so the caller must
// compare the result with size before using the buffer.
long OSX_GetEditFormatString(WindowRef window, UniChar *buffer, long size) {
  ControlRef control = nullptr;
  if (window == nullptr || buffer == nullptr || size <= 1 ||
      GetControlByID(window, &kMaskControl, &control) != noErr) {
    return 0;
  }
  CFStringRef string = nullptr;
  if (GetControlData(control, kControlEntireControl, kControlEditTextCFStringTag, sizeof string,
                     &string, nullptr) != noErr ||
      string == nullptr) {
    return 0;
  }
  CFIndex length = CFStringGetLength(string);
  if (length < size) {
    CFStringGetCharacters(string, CFRange{0, length}, buffer);
    buffer[length] = 0;
  }
  CFRelease(string);
  return static_cast<long>(length);
}

// Ends the modal loop on Cancel, on a valid mask or when memory runs out. A refused mask beeps,
// restores the current one in the control and leaves the dialog open.
OSStatus PrefsDialog_MacProc(EventHandlerCallRef, EventRef event, void *userData) {
  WindowRef window = static_cast<WindowRef>(userData);
  HICommand command{};
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                        nullptr, &command) != noErr) {
    return eventNotHandledErr;
  }
  if (command.commandID == kHICommandCancel) {
    SetWRefCon(window, 0);
    QuitAppModalLoopForWindow(window);
    return noErr;
  }
  if (command.commandID != kHICommandOK) return eventNotHandledErr;
  UniChar *mask = new (std::nothrow) UniChar[kXMplPrefsUnits];
  if (mask == nullptr) {
    SysBeep(kBeepDuration);
    SysBeep(kBeepDuration);
    SetWRefCon(window, 0);
    QuitAppModalLoopForWindow(window);
    return kPrefsOutOfMemory;
  }
  long length = OSX_GetEditFormatString(window, mask, kEditRoom);
  bool hasPosition = false;
  for (long i = 0; i < length && i < kEditRoom; ++i) {
    if (mask[i] == u'#') hasPosition = true;
  }
  // A text that did not fit the room (259 units or more) is refused too.
  if (length == 0 || length >= kEditRoom || !hasPosition) {
    SysBeep(kBeepDuration);
    OSX_SetEditWithDefaultFormatString(window, true);
    delete[] mask;
    return eventNotHandledErr;
  }
  // The allocated mask now belongs to whoever reads the reference constant, so it is not freed
  // here.
  SetWRefCon(window, reinterpret_cast<SRefCon>(mask));
  QuitAppModalLoopForWindow(window);
  return noErr;
}

QBPluginExamplePrefsDialog::QBPluginExamplePrefsDialog() {
  gDialogUPP = NewEventHandlerUPP(PrefsDialog_MacProc);
  CFBundleRef bundle = gQBX_ExternCallPtr != nullptr ? gQBX_ExternCallPtr->bundle : nullptr;
  IBNibRef nib = nullptr;
  if (CreateNibReferenceWithCFBundle(bundle, CFSTR("QBPluginExample"), &nib) != noErr) return;
  if (CreateWindowFromNib(nib, CFSTR("QBPluginExample"), &window_) != noErr) window_ = nullptr;
  DisposeNibReference(nib);
  // Without a window the object stays usable: DisplayAndGetPrefs then answers false at once.
  if (window_ == nullptr) return;
  const EventTypeSpec commands = {kEventClassCommand, kEventCommandProcess};
  InstallWindowEventHandler(window_, gDialogUPP, 1, &commands, window_, nullptr);
  OSX_SetEditWithDefaultFormatString(window_, true);
}

// The window goes first, because its installed handler still refers to the UPP.
QBPluginExamplePrefsDialog::~QBPluginExamplePrefsDialog() {
  if (window_ != nullptr) DisposeWindow(window_);
  if (gDialogUPP != nullptr) DisposeEventHandlerUPP(gDialogUPP);
  gDialogUPP = nullptr;
}

bool QBPluginExamplePrefsDialog::DisplayAndGetPrefs() {
  if (window_ == nullptr) return false;
  // Clears any earlier result, so a loop that ends without a confirmed mask reads as cancelled.
  SetWRefCon(window_, 0);
  ShowWindow(window_);
  RunAppModalLoopForWindow(window_);
  UniChar *mask = reinterpret_cast<UniChar *>(GetWRefCon(window_));
  HideWindow(window_);
  if (mask == nullptr) return false;
  gQBPluginExamplePrefs.mask->AssignUnicode(mask);
  delete[] mask;
  return true;
}

// Saves a confirmed mask only when the preferences file exists; otherwise the change stays in
// memory. Write picks the new mask up from the global.
void Do_PluginPrefs(void) {
  QBPluginExamplePrefsDialog dialog;
  QBPluginExamplePrefsWidget widget;
  if (dialog.DisplayAndGetPrefs() && widget.Exists()) widget.Write();
}
