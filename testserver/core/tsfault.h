// The faulty-server mode of the test server (test code): the profile's
// [Fault] section breaks the reply entry of one verb in a chosen way, so
// that the client's handling of broken and hostile replies can be tested.
//
//   [Fault]
//   Kind=truncate|count|endmark|negative|error|split|silence
//   Verb=<verb code>        the verb whose entry is broken
//   Skip=<n>                the first n entries of that verb are answered as usual (0)
//   Extra=<n>               count: added to the count; split: payload bytes
//                           per packet (1)
//   Diagnostic=[SSSSS]text  error: the entry fails with this
//
// Kinds: truncate ends the reply halfway through the entry's body; count
// raises the first full 32-bit integer of the body (a fetch's row count);
// endmark writes another end mark behind the entry; negative gives the entry
// the length -1; error fails the entry with the diagnostic; split sends the
// whole reply, and every later one of the session, one payload byte (Extra)
// per session packet; silence answers
// nothing: the request is held (cancels do not end it) until the server
// stops or kSilenceBound seconds pass, then the session is aborted.
#ifndef TARNW_TESTSERVER_CORE_TSFAULT_H
#define TARNW_TESTSERVER_CORE_TSFAULT_H

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "runtime/strmlib.h"
#include "session/sesmgr.h"

namespace twts {

enum class FaultKind { kNone, kTruncate, kCount, kEndMark, kNegative, kError, kSplit, kSilence };

enum : int32_t { kSilenceBound = 30 };

struct Fault {
  FaultKind kind = FaultKind::kNone;
  int32_t verb = 0;
  int32_t skip = 0;
  int32_t extra = 1;
  std::string diagnostic = "[HY000]Refused by the faulty server";
};

// Reads the [Fault] keys through text (a missing key gives ""); false with
// a message for an unknown kind or a kind without a verb.
bool readFault(const std::function<std::string(const char *key)> &text, Fault *fault,
               std::string *error);

// Counts the entries of the fault's verb a connection answered: whether
// this one is broken (the Skip first ones are not).
class FaultCounter {
 public:
  bool hits(const Fault &f, uint32_t code) {
    if (f.kind == FaultKind::kNone || code != (uint32_t)f.verb) return false;
    return seen_++ >= f.skip;
  }

 private:
  int32_t seen_ = 0;
};

// One reply entry as it goes out: the body written, the length it claims,
// its end mark, and whether the reply ends inside it (nothing follows).
struct EntryShape {
  std::string body;
  int32_t length = 0;
  int16_t mark = 0;
  bool cut = false;
};
// The shape of an entry the fault hits (kinds truncate, count, endmark,
// negative); any other entry goes out as it is.
EntryShape shapeEntry(const Fault &f, bool hit, const std::string &body, int16_t endMark);
// Writes the claimed length and the body's bytes.
void putShapedBody(STRM_Handle *stream, const EntryShape &e);

// Split: the session's replies from now on carry this many payload bytes
// per packet. 0, or 1 when the session refused the size.
int32_t splitReplies(SESSION *session, int32_t bytes);

// Silence: waits until stopping is set (under mu, cv notified) or the bound
// passes.
void holdSilently(std::mutex &mu, std::condition_variable &cv, const bool &stopping);

}  // namespace twts

#endif
