// The connect and logon dialogs as windows of the Mac toolbox: nibs of the
// driver bundle shown modally through the application event loop.
#ifndef TARNW_DRIVER_TWLDIALOGWIN_H
#define TARNW_DRIVER_TWLDIALOGWIN_H

#include "driver/twldialog.h"
#include "platform/carbon/carbonevents.h"
#include "platform/carbon/macwindows.h"

// Window user data of the command handler.
struct TwlWindowData {
  WindowRef window;
  TarnfieldConnection *connection;
};

// Command-process events of a dialog window: 'not!' sets the connection's
// cancelled flag and quits the application event loop, 'ok  ' quits it;
// always eventNotHandledErr, so standard handling goes on.
OSStatus MainWindowCommandHandler(EventHandlerCallRef handlerCall, EventRef event, void *userData);

// The dialogs from the nibs "connect" (window "connectDialog") and "logon"
// (window "logonDialog") of the driver bundle.
class TwlWindowDialogs : public TwlDialogs {
 public:
  TwlDialogOutcome showConnect(TarnfieldConnection *connection, char host[TWL_DIALOG_FIELD],
                               char port[TWL_DIALOG_FIELD],
                               char serverDataSource[TWL_DIALOG_FIELD]) override;
  TwlDialogOutcome showLogon(TarnfieldConnection *connection, char user[TWL_DIALOG_FIELD],
                             char password[TWL_DIALOG_FIELD]) override;
};

// The one instance every connection shows its dialogs with.
TwlDialogs *twlWindowDialogs();

#endif
