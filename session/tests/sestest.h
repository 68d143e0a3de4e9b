// Helpers shared by the session stack's tests: an error stack that lists
// its records, and buffers with room in front of the data.
#ifndef TARNW_SESSION_TESTS_SESTEST_H
#define TARNW_SESSION_TESTS_SESTEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/bufmgr.h"
#include "runtime/errlib.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace sestest {

using Bytes = std::vector<uint8_t>;

// One record as the tests compare it: origin, id and in-function.
struct Rec {
  int32_t origin;
  int32_t id;
  std::string in;
  bool operator==(const Rec &o) const { return origin == o.origin && id == o.id && in == o.in; }
};

inline std::ostream &operator<<(std::ostream &os, const Rec &r) {
  return os << "{" << r.origin << ", " << r.id << ", \"" << r.in << "\"}";
}

// The records of a stack, oldest first (the memory manager's record first
// when there is one).
inline std::vector<Rec> records(const ERRLIB_ErrorStack *s) {
  std::vector<Rec> out;
  if (s->reservedInUse) out.push_back({s->reserved.origin, s->reserved.id, "(memory)"});
  for (int32_t i = 0; i < s->count; i++) {
    const ERRLIB_Error *e = s->records[i];
    out.push_back({e->origin, e->id, e->inFunction ? e->inFunction : ""});
  }
  return out;
}

// The shared error-stack fixture with the stack's records in the form the
// session tests compare.
class StackTest : public tarnw_test::StackTest {
 protected:
  std::vector<Rec> recs() const { return records(s); }
};

// A buffer of `size` bytes whose valid data begins at `offset`.
class TestBuf {
 public:
  TestBuf(int32_t size, int32_t offset, int32_t length = 0) : mem_(size ? size : 1, 0xEE) {
    b_.manager = nullptr;
    b_.data = mem_.data();
    b_.size = size;
    b_.headerOffset = offset;
    b_.length = length;
    b_.next = nullptr;
  }
  // A buffer holding exactly these bytes to read, with `room` bytes in front.
  static TestBuf of(const Bytes &bytes, int32_t room = 0) {
    TestBuf t((int32_t)bytes.size() + room, room, (int32_t)bytes.size());
    std::copy(bytes.begin(), bytes.end(), t.mem_.begin() + room);
    return t;
  }
  TestBuf(const TestBuf &o) : mem_(o.mem_), b_(o.b_) { b_.data = mem_.data(); }
  BUFMGR_Buf *operator->() { return &b_; }
  BUFMGR_Buf *get() { return &b_; }
  int32_t offset() const { return b_.headerOffset; }
  int32_t length() const { return b_.length; }
  // The valid bytes.
  Bytes valid() const {
    return Bytes(mem_.begin() + b_.headerOffset, mem_.begin() + b_.headerOffset + b_.length);
  }

 private:
  std::vector<uint8_t> mem_;
  BUFMGR_Buf b_;
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes be32(uint32_t v) {
  return Bytes{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

}  // namespace sestest

#endif
