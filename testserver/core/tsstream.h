// Streams over bytes of the test server's own (test code, never
// installed): reading a request or an entry body, writing one, on the
// runtime's stream library with a buffer of the server's buffer manager.
#ifndef TARNW_TESTSERVER_CORE_TSSTREAM_H
#define TARNW_TESTSERVER_CORE_TSSTREAM_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "runtime/bufmgr.h"
#include "runtime/errlib.h"
#include "runtime/strmlib.h"

namespace twts {

enum : int32_t {
  kBufferRoom = 32000 + 64,  // any reply that may go out, and padding
  kDesIvSize = 8,
  kMaxText = 32000
};

// A stream over bytes of our own: reading a request or a body, writing one.
class Stream {
 public:
  explicit Stream(BUFMGR_Handle *bm) : bm_(bm) { STRM_New(&s_); }
  ~Stream() { STRM_Free(s_); }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  STRM_Handle *operator*() { return s_; }
  bool read(const std::string &bytes) {
    BUFMGR_Buf *b = copy(bytes);
    if (b == nullptr) return false;
    STRM_SetGetMode(s_, b);
    return true;
  }
  // A buffer of ours holding the bytes; the stream reads it once given.
  BUFMGR_Buf *copy(const std::string &bytes) {
    BUFMGR_Buf *b = alloc((int32_t)bytes.size() + kDesIvSize);
    if (b == nullptr) return nullptr;
    b->length = (int32_t)bytes.size();
    if (!bytes.empty()) memcpy(b->data, bytes.data(), bytes.size());
    return b;
  }
  bool write() {
    BUFMGR_Buf *b = alloc(kBufferRoom);
    if (b == nullptr) return false;
    b->length = kBufferRoom;
    STRM_SetPutMode(s_, b);
    return true;
  }
  bool failed() const { return s_->error != 0; }
  // Bytes written so far (the offset STRM_PutAtInt32 takes).
  int32_t written() const {
    if (s_->buf == nullptr || s_->position == nullptr) return 0;
    return (int32_t)(s_->position - (s_->buf->data + s_->buf->headerOffset));
  }
  // The bytes written so far.
  std::string bytes() {
    BUFMGR_Buf *b = take();
    if (b == nullptr) return std::string();
    std::string out((const char *)b->data + b->headerOffset, (size_t)b->length);
    BUFMGR_Buf_Free(b, nullptr);
    return out;
  }
  // Takes the buffer holding the bytes written.
  BUFMGR_Buf *take() {
    BUFMGR_Buf *b = nullptr;
    STRM_GetBuffer(s_, &b);  // gives the length written
    return b;
  }
  // The rest of a read (from the current position), skipped.
  std::string rawBytes(int32_t n) {
    uint8_t *at = nullptr;
    STRM_GetDirectAccess(s_, &at);
    if (n < 0 || at == nullptr || failed()) return std::string();
    const uint8_t *end = s_->buf->data + s_->buf->headerOffset + s_->dataLength;
    if (n > end - at) {
      STRM_SkipBytes(s_, n);  // sets the sticky error
      return std::string();
    }
    std::string out((const char *)at, (size_t)n);
    STRM_SkipBytes(s_, n);
    return out;
  }
  std::string text() {
    int32_t n = STRM_GetStringLength(s_);
    if (n < 0 || n > kMaxText || failed()) return std::string();
    std::string out((size_t)n + 1, '\0');
    STRM_GetString(s_, &out[0], n + 1);
    out.resize(strlen(out.c_str()));
    return out;
  }

 private:
  BUFMGR_Buf *alloc(int32_t size) {
    BUFMGR_Buf *b = nullptr;
    ERRLIB_ErrorStack *st = nullptr;
    ERRLIB_ErrorStack_Create(&st);
    if (BUFMGR_Buf_Alloc(bm_, &b, size > 0 ? size : 1, st) != 0) b = nullptr;
    ERRLIB_ErrorStack_Destroy(st);
    if (b != nullptr) {
      b->headerOffset = 0;
      b->length = 0;
    }
    return b;
  }
  BUFMGR_Handle *bm_;
  STRM_Handle *s_ = nullptr;
};

}  // namespace twts

#endif
