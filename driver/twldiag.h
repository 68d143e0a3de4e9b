// Diagnostics of the driver: the client core's diagnostics of a handle and
// the administration client's failures posted on the calling thread's
// current ODBC error list, and the driver's own message numbers.
#ifndef TARNW_DRIVER_TWLDIAG_H
#define TARNW_DRIVER_TWLDIAG_H

#include <stdint.h>

#include "admin/ktadmclt.h"
#include "client/torval.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

class BaseConnection;

// Levels of TqGetDiagnostic and TqProvide.
enum TwlLevel : int16_t {
  TWL_LEVEL_CONNECTION = 1,
  TWL_LEVEL_SESSION = 2,
  TWL_LEVEL_STATEMENT = 3
};

// Answers of processTarnfieldDiags.
enum { TWL_DIAGS_GO_ON = 0, TWL_DIAGS_FAILED = 2 };

// Posts every diagnostic the client core holds for handle at level; errors
// become warnings when errorFlag is 0. TWL_DIAGS_FAILED when an error was
// posted (or the client core had none: driver message 1221), else
// TWL_DIAGS_GO_ON.
int processTarnfieldDiags(BaseConnection *connection, int16_t handle, int16_t level, int errorFlag);
// The same for a failed connect of the client connection handle: a
// diagnostic that says the server cannot be reached answers 08001.
int processTarnfieldConnectDiags(BaseConnection *connection, int16_t handle);
int processTarnfieldDiags(BaseConnection *connection, int16_t handle, int16_t level, int errorFlag,
                          bool connecting);
// Posts one client-core diagnostic and gives it; connecting as above.
VoError *addTarnfieldDiag(BaseConnection *connection, TSPDiagnostic *diagnostic);
VoError *addTarnfieldDiag(BaseConnection *connection, TSPDiagnostic *diagnostic, bool connecting);
// Inserts tag after the text's first ']' (in front without one); text must
// have room for the tag.
void addComponentToErrorMsg(char *text, const char *tag);
// Posts an administration failure; answers non-zero.
int processTarnfieldAdminDiags(KTADM_AdminHandle *handle, int32_t adminError);

// Writes the client core's diagnostics of handle at level to the client log
// under component, one TqLogMessage call per line.
void logDiagnostics(const char *component, int16_t handle, int16_t level);
// Shows the diagnostics of the thread's current list one box at a time
// (with a cancel button when cancel is set) and empties the list: 1 when a
// box was answered with 2 (which ends the showing), else 0.
int displayDiagnostics(void *window, int cancel);
// The box caption of a diagnostic into caption (TWL_CAPTION_SIZE bytes):
// message 20120 for native code 0, else 20118 for a text beginning with
// "[Tarnfield" and 20119 for others, each with the native code.
enum { TWL_CAPTION_SIZE = 512 };
void createDialogErrorCaption(char *caption, const char *text, int32_t nativeCode);

#endif
