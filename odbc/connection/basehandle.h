// The live handles of the framework's objects: every environment,
// connection, statement and descriptor is entered with its handle kind
// when built and leaves when destroyed, so that an entry point can tell a
// live handle of the kind it expects from a null, freed or foreign one.
#ifndef TARNW_ODBC_CONNECTION_BASEHANDLE_H
#define TARNW_ODBC_CONNECTION_BASEHANDLE_H

#include <stdint.h>

#include "foundation/voobject.h"

class BaseHandles : public VoObject {
 public:
  // Kinds are the SQL_HANDLE_* values.
  static void enter(const void *handle, int16_t kind);
  static void leave(const void *handle);
  // The kind of a live handle, 0 for any other pointer.
  static int16_t kindOf(const void *handle);
  static bool is(const void *handle, int16_t kind) {
    return handle != nullptr && kindOf(handle) == kind;
  }
};

#endif
