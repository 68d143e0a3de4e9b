// The example plug-in's one preference, the number-format mask: kept in
// memory as a host text, stored in "QBPluginExample Prefs" in the user's
// Preferences folder (520 bytes: the mask's UTF-16 units in machine order
// and a 0 unit), edited in a modal dialog. Also the system's separators.
#ifndef TARNW_HOSTPLUGIN_XMPLPREFS_H
#define TARNW_HOSTPLUGIN_XMPLPREFS_H

#include "platform/carbon/files.h"
#include "platform/qbhost/qbx.h"

// The current mask; built when the plug-in is loaded.
class XMpl_Preferences {
 public:
  qbx::TextAutoPtr mask;
};
extern XMpl_Preferences gQBPluginExamplePrefs;

// The separators of the system's number format (GetLocaleSettings).
extern qbx::unichar gXMplDecimalSeparator;
extern qbx::unichar gXMplThousandsSeparator;

// Units of the working buffer; the mask has at most one fewer.
constexpr long kXMplPrefsUnits = 260;

// A working object for one operation on the preferences file.
class QBPluginExamplePrefsWidget {
 public:
  bool Exists();
  bool Create();
  bool Read();
  bool Write();
  void GetDefaults();
  void GetLocaleSettings();
  // The Preferences folder (made when missing) and the file's name; false
  // (and an empty name) when there is no such folder.
  bool OSX_GetPrefsFileLocationAndName(FSRef *folder, HFSUniStr255 *name);

 private:
  qbx::unichar buffer_[kXMplPrefsUnits] = {};
  long length_ = 0;
};

// The modal dialog that edits the mask.
struct OpaqueWindowPtr;
struct OpaqueEventRef;
struct OpaqueEventHandlerCallRef;
class QBPluginExamplePrefsDialog {
 public:
  QBPluginExamplePrefsDialog();
  ~QBPluginExamplePrefsDialog();
  QBPluginExamplePrefsDialog(const QBPluginExamplePrefsDialog &) = delete;
  QBPluginExamplePrefsDialog &operator=(const QBPluginExamplePrefsDialog &) = delete;
  // Shows the dialog until it is confirmed or cancelled; true when a new
  // mask was confirmed (it is the current mask then).
  bool DisplayAndGetPrefs();

 private:
  OpaqueWindowPtr *window_ = nullptr;
};

// The dialog's command handler: 'ok  ' and 'not!'.
OSStatus PrefsDialog_MacProc(OpaqueEventHandlerCallRef *handlerCall, OpaqueEventRef *event,
                             void *userData);
// Puts the current mask (useCurrent) or string 501 into the edit control.
void OSX_SetEditWithDefaultFormatString(OpaqueWindowPtr *window, bool useCurrent);
// The edit control's text into buffer when it is shorter than size; answers
// its length.
long OSX_GetEditFormatString(OpaqueWindowPtr *window, UniChar *buffer, long size);

// The preferences message.
void Do_PluginPrefs(void);

#endif
