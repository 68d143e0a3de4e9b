// The server-role test fixture is the library tarnw_session_testsupport;
// this header stays for the tests that include it by its old path.
#ifndef TARNW_SESSION_TESTS_SRVFIXTURE_H
#define TARNW_SESSION_TESTS_SRVFIXTURE_H

#include "session/testsupport/srvfixture.h"

#endif
