// Failover, retries and load balancing of the logon: the primary server,
// the alternate servers of ALTERNATESERVERS, retry passes and a
// pseudo-random first server.
#ifndef TARNW_ODBC_CONNECTION_BASEFAIL_H
#define TARNW_ODBC_CONNECTION_BASEFAIL_H

#include <stdint.h>

#include <atomic>

// The process-wide load-balancing seed, -1 until the first connect.
extern std::atomic<int32_t> FailoverLastServer;

enum : int32_t { BASE_SEED_GROW = 9901, BASE_SEED_LIMIT = 1000000000, BASE_SEED_STEP = 9973 };

// Longest wait between passes.
enum { BASE_MAX_RETRY_WAIT_SECONDS = 65, BASE_MAX_RETRY_WAIT_MS = 65535 };

#endif
