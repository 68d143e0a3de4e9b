// How the test server notes what it decoded (test code, never installed):
// attribute lists as text for the transcript, secrets only by length.
#ifndef TARNW_TESTSERVER_CORE_TSNOTE_H
#define TARNW_TESTSERVER_CORE_TSNOTE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "runtime/ktattrl.h"

namespace twts {

// "<what>=<n bytes>".
std::string lengthOf(const std::string &what, size_t n);
// True for the attribute ids whose values are secrets (passwords).
bool isSecretId(int32_t id);
// " id=value" per item ("id=\"text\"" for texts, secrets by length).
std::string describeList(KTRN_AttrList *list);

}  // namespace twts

#endif
