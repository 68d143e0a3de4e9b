/*
 * Reads a fault description into a Fault and carries out the ways a reply can be broken. readFault
 * fills the Fault while the profile is loaded; later each entry body goes through shapeEntry, and
 * putShapedBody writes what comes out. The kinds error, split and silence leave the shape alone:
 * splitReplies changes the session's packet size for good, and holdSilently only waits.
 */
#include "testserver/core/tsfault.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "runtime/errlib.h"
#include "session/pktlib.h"
#include "session/session.h"
#include "session/spdu.h"

namespace twts {

namespace {

constexpr int kByteBits = 8;
constexpr int32_t kCountBytes = 4;
constexpr int16_t kOtherMark = 0x33;
constexpr int32_t kNegativeLength = -1;

const struct {
  const char *name;
  FaultKind kind;
} kKinds[] = {{"truncate", FaultKind::kTruncate}, {"count", FaultKind::kCount},
              {"endmark", FaultKind::kEndMark},   {"negative", FaultKind::kNegative},
              {"error", FaultKind::kError},       {"split", FaultKind::kSplit},
              {"silence", FaultKind::kSilence}};

// Base 0 reads 0x10 as 16. Text that holds no number gives 0, not the fallback, so readFault
// refuses it as a verb.
int32_t numberOr(const std::string &text, int32_t fallback) {
  if (text.empty()) return fallback;
  return (int32_t)strtol(text.c_str(), nullptr, 0);
}

}  // namespace

bool readFault(const std::function<std::string(const char *key)> &text, Fault *fault,
               std::string *error) {
  std::string kind = text("Kind");
  if (kind.empty()) return true;
  fault->kind = FaultKind::kNone;
  for (const auto &k : kKinds)
    if (kind == k.name) fault->kind = k.kind;
  if (fault->kind == FaultKind::kNone) {
    *error = "unknown fault kind " + kind;
    return false;
  }
  fault->verb = numberOr(text("Verb"), 0);
  if (fault->verb <= 0) {
    *error = "the fault " + kind + " needs a verb";
    return false;
  }
  fault->skip = numberOr(text("Skip"), fault->skip);
  fault->extra = numberOr(text("Extra"), fault->extra);
  std::string diagnostic = text("Diagnostic");
  if (!diagnostic.empty()) fault->diagnostic = diagnostic;
  return true;
}

EntryShape shapeEntry(const Fault &f, bool hit, const std::string &body, int16_t endMark) {
  EntryShape e{body, (int32_t)body.size(), endMark, false};
  if (!hit) return e;
  switch (f.kind) {
    case FaultKind::kTruncate:
      // The length keeps the full size: a body of 10 bytes goes out as 5 that still claim to be
      // 10.
      e.body.resize(body.size() / 2);
      e.cut = true;
      break;
    case FaultKind::kCount:
      if (e.body.size() >= (size_t)kCountBytes) {
        // Taken high byte first and added unsigned, so a carry moves up and an overflow wraps: 00
        // 00 00 FF with Extra=1 becomes 00 00 01 00. A body under four bytes stays as it is.
        uint32_t count = 0;
        for (int i = 0; i < kCountBytes; i++) count = count << kByteBits | (uint8_t)e.body[i];
        count += (uint32_t)f.extra;
        for (int i = kCountBytes - 1; i >= 0; i--, count >>= kByteBits) e.body[i] = (char)count;
      }
      break;
    case FaultKind::kEndMark: e.mark = kOtherMark; break;
    case FaultKind::kNegative: e.length = kNegativeLength; break;
    default: break;
  }
  return e;
}

void putShapedBody(STRM_Handle *stream, const EntryShape &e) {
  // Only a true length may go to STRM_PutBinary, which takes that many bytes from the body; a
  // false one is written apart from the bytes.
  if (e.length == (int32_t)e.body.size()) {
    STRM_PutBinary(stream, e.body.data(), e.length);
    return;
  }
  STRM_PutFullInt32(stream, e.length);
  for (char ch : e.body) STRM_PutInt8(stream, (int8_t)ch);
}

int32_t splitReplies(SESSION *session, int32_t bytes) {
  // A packet of the session's framing with room for its session part and
  // the bytes of payload. The negotiated size can no longer be set through
  // the attributes once connected: test code sets the session's own.
  int32_t overhead = 0, room = 0;
  if (bytes <= 0 ||
      PKTLIB_GetLen(session->conversation.framing, PKTLIB_MSG_REPLY, 0, 0, &overhead) != 0 ||
      SPDU_GetLen(SPDU_DATA, &room, nullptr) != 0)
    return 1;
  session->maxTsduSize1 = overhead + room + bytes;
  return 0;
}

void holdSilently(std::mutex &mu, std::condition_variable &cv, const bool &stopping) {
  std::unique_lock<std::mutex> g(mu);
  // The predicate is checked again at each wake-up, so a notify meant for another waiter does not
  // end the hold.
  cv.wait_for(g, std::chrono::seconds(kSilenceBound), [&] { return stopping; });
}

}  // namespace twts
