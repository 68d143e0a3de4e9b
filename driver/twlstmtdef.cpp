// The statement creation of the shared object: the driver's statement.
// Kept out of the driver library so that tests without a server can link
// a statement of their own instead.
#include "driver/twlconn.h"
#include "driver/twlstmt.h"

int createTarnfieldStatement(TarnfieldConnection *connection, BaseStatement **statement) {
  *statement = nullptr;
  TarnfieldStatement *made = new TarnfieldStatement(connection);
  if (made == nullptr) return 1;
  if (made->initialize() != 0) {
    // Opened on the server before the failure: closed there too.
    if (made->opened) made->setToAllocatedState(1);
    delete made;
    return 1;
  }
  *statement = made;
  return 0;
}
