// The connect and logon dialogs: one interface through which the driver
// asks the user for missing values, the rules around showing them, and the
// connection hook that logs on with prompting allowed.
#ifndef TARNW_DRIVER_TWLDIALOG_H
#define TARNW_DRIVER_TWLDIALOG_H

#include "foundation/voobject.h"

class TarnfieldConnection;

// Room of one dialog field: 512 characters and the NUL.
enum { TWL_DIALOG_FIELD = 513 };

// What a dialog did.
enum TwlDialogOutcome { TWL_DIALOG_OK = 0, TWL_DIALOG_CANCELLED = 1, TWL_DIALOG_CANNOT_SHOW = 2 };

// A way of showing the two dialogs. The fields come in with the current
// values (empty when none) and, on OK, go back with the user's.
class TwlDialogs : public VoObject {
 public:
  virtual TwlDialogOutcome showConnect(TarnfieldConnection *connection, char host[TWL_DIALOG_FIELD],
                                       char port[TWL_DIALOG_FIELD],
                                       char serverDataSource[TWL_DIALOG_FIELD]) = 0;
  virtual TwlDialogOutcome showLogon(TarnfieldConnection *connection, char user[TWL_DIALOG_FIELD],
                                     char password[TWL_DIALOG_FIELD]) = 0;
};

// Show the connect (host, port, server data source) or logon dialog of a
// connection: 0 after OK or cancel (the connection's cancelled flag set),
// 1 with driver message 1217 when no dialog can be shown.
int showConnectDialog(TarnfieldConnection *connection);
int showLogonDialog(TarnfieldConnection *connection);

#endif
