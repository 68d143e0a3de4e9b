// Diagnostics of the driver: the client core's diagnostics of a handle and
// the administration client's failures posted on the calling thread's
// current ODBC error list, and the driver's own message numbers.
#ifndef TARNW_DRIVER_TWLDIAG_H
#define TARNW_DRIVER_TWLDIAG_H

#include <stdint.h>

#include "admin/ktadmclt.h"
#include "client/torval.h"
#include "foundation/voerror.h"

class BaseConnection;

// Driver message numbers (texts in the ODBC layers' catalogue).
enum TwlMessage : uint16_t {
  TWL_MSG_ADMIN_SETUP = 1201,       // administration handle or list not made
  TWL_MSG_ADMIN_ERROR = 1202,       // administration error, number appended
  TWL_MSG_BAD_SQL_TYPE = 1203,
  TWL_MSG_SERVER_TOO_OLD = 1204,
  TWL_MSG_SERVER_TYPE = 1205,
  TWL_MSG_STATIC_OVERFLOW = 1210,
  TWL_MSG_NO_DIALOG = 1217,
  TWL_MSG_UNKNOWN_ATTRIBUTE = 1218, // warning, attribute id appended
  TWL_MSG_ATTRIBUTE_TYPE = 1219,    // warning, attribute id appended
  TWL_MSG_ALLOC_CONNECT = 1220,
  TWL_MSG_NO_DIAGNOSTIC = 1221,
  TWL_MSG_BAD_COLUMN_SIZE = 1230  // column number appended
};

// Catalogue message posted with error 61 alongside some allocation failures.
enum { TWL_MSG_MEMORY = 210 };

// Levels of TqGetDiagnostic and TqProvide.
enum TwlLevel : int16_t { TWL_LEVEL_CONNECTION = 1, TWL_LEVEL_SESSION = 2, TWL_LEVEL_STATEMENT = 3 };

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

#endif
