// Transactions of a connection: starting one in manual-commit mode, ending
// it on one connection or on every connection of an environment, and the
// statements' state afterwards; the distributed-transaction hooks.
#ifndef TARNW_ODBC_CONNECTION_BASETRAN_H
#define TARNW_ODBC_CONNECTION_BASETRAN_H

#include <stdint.h>

// Distributed-transaction enlistment states.
enum BaseDtcState : int32_t { BASE_DTC_NONE = 0, BASE_DTC_ENLISTED = 1, BASE_DTC_XA = 2 };

// End code recorded when a disconnect leaves a distributed transaction.
enum { BASE_XA_END_ON_DISCONNECT = 9 };

#endif
