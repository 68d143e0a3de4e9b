/* quayrun's message table, generated at build time from
 * cmdservice/quayrun.messages: what the event log shows for each message id
 * (texts end in CR LF, %1 to %5 are insertion strings). The names of the ids
 * are in the generated header "cmdservice/quayrunmsg_ids.h". */
#ifndef TARNW_CMDSERVICE_QRMSGTABLE_H
#define TARNW_CMDSERVICE_QRMSGTABLE_H

#include <stddef.h>

#include "platform/win32/win32types.h"

struct QuayrunMessage {
  DWORD id;
  const char *type;
  const char *text;
};

extern const QuayrunMessage QuayrunMessageTable[];
extern const size_t QuayrunMessageCount;

/* The entry of an id, or null. */
const QuayrunMessage *QuayrunFindMessage(DWORD id);

#endif
