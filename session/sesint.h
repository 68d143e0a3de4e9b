// Shared by the session object's units only (session.cpp, sesproto.cpp):
// opening and closing a session's transport channel.
#ifndef TARNW_SESSION_SESINT_H
#define TARNW_SESSION_SESINT_H

#include "runtime/errlib.h"
#include "session/session.h"

namespace session_internal {

// Opens the channel on an active or accepted endpoint.
int32_t channelOpen(SESSION_Channel *ch, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
// Closes an open channel.
int32_t channelClose(SESSION_Channel *ch, ERRLIB_ErrorStack *stack);

}  // namespace session_internal

#endif
