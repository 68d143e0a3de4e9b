// The statement creation function of the driver's tests: the framework's
// test statement stands for the driver's statement.
#include "driver/twlconn.h"
#include "odbc/testsupport/teststmt.h"

int createTarnfieldStatement(TarnfieldConnection *connection, BaseStatement **statement) {
  *statement = nullptr;
  odbc_test::TestStatement *made = new odbc_test::TestStatement(connection);
  if (made == nullptr) return 1;
  if (made->initialize() != 0) {
    delete made;
    return 1;
  }
  *statement = made;
  return 0;
}
