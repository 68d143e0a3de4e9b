/* Shared by the client core's own units only, never by its users: the
 * global error stack, the posting of a client error for the verb being run
 * and the text helpers of several verbs. */
#ifndef TARNW_CLIENT_CCINT_H
#define TARNW_CLIENT_CCINT_H

#include "client/cccntxt.h"
#include "client/ccutils.h"

namespace client_internal {

// The stack of failures not tied to a connection.
inline ERRLIB_ErrorStack *global() { return gCCU.errorStack; }

// Posts client error `number` (module 64) on the object of the running verb.
inline void error(CCC_Comm *comm, int32_t number) {
  CCC_Comm_ClientErrorID(comm, number, comm->request->verb);
}

// The statement the running verb works on.
inline CCC_Stmt *stmtOf(CCC_Comm *comm) { return (CCC_Stmt *)comm->object; }

// A string's text; "" for a string never set.
inline const char *text(const STR_String *s) {
  const char *t = STR_Get(s);
  return t != nullptr ? t : "";
}

// Writes a text into the request; an empty string for none.
inline void putText(STRM_Handle *s, const char *value) {
  if (value != nullptr)
    STRM_PutString(s, value);
  else
    STRM_PutEmptyString(s);
}

}  // namespace client_internal

#endif
