// Test fixture of the client tests that work on buffers: an error stack, a
// context root and a started buffer manager, and helpers for payloads given
// and compared as hexadecimal text.
#ifndef TARNW_CLIENT_TESTS_BUFFIX_H
#define TARNW_CLIENT_TESTS_BUFFIX_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/bufmgr.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"

namespace client_test {

// Byte value the header room is filled with, to see that nobody touches it.
constexpr uint8_t kHeaderFill = 0xA5;

inline std::vector<uint8_t> fromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string toHex(const uint8_t *p, int32_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int32_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

class BufTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&s), 0);
    ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
    ASSERT_EQ(BUFMGR_Create(root, &mgr, s), 0);
    ASSERT_EQ(BUFMGR_Start(mgr, s), 0);
  }
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    for (BUFMGR_Buf *b : bufs_) BUFMGR_Buf_Free(b, s);
    EXPECT_EQ(BUFMGR_Stop(mgr, s), 0);
    EXPECT_EQ(BUFMGR_Destroy(mgr, s), 0);
    EXPECT_EQ(CNTXT_Exit(root, 1, s), 0);
    EXPECT_EQ(tarnw_test::errorCount(s), 0) << tarnw_test::describe(s);
    ERRLIB_ErrorStack_Destroy(s);
  }

  // A buffer of exactly header room + payload bytes (plus extra spare
  // bytes), the room filled with kHeaderFill.
  BUFMGR_Buf *makeBuf(int32_t room, const std::vector<uint8_t> &bytes, int32_t extra = 0) {
    BUFMGR_Buf *b = nullptr;
    int32_t size = room + (int32_t)bytes.size() + extra;
    EXPECT_EQ(BUFMGR_Buf_Alloc(mgr, &b, size > 0 ? size : 1, s), 0);
    if (b == nullptr) return nullptr;
    bufs_.push_back(b);
    memset(b->data, kHeaderFill, (size_t)b->size);
    b->headerOffset = room;
    if (!bytes.empty()) memcpy(b->data + room, bytes.data(), bytes.size());
    b->length = (int32_t)bytes.size();
    return b;
  }
  // After a memory shortage: the stack's ordinary records (the memory
  // manager's reserved one aside) are these, oldest first; then it is
  // emptied.
  [[nodiscard]] ::testing::AssertionResult recordsThenClear(
      const std::vector<tarnw_test::Want> &wants) {
    ::testing::AssertionResult r = tarnw_test::recordsAre(s, wants);
    ERRLIB_ErrorStack_Clear(s);
    return r;
  }
  static std::string payloadHex(const BUFMGR_Buf *b) {
    return toHex(b->data + b->headerOffset, b->length);
  }
  static bool headerIntact(const BUFMGR_Buf *b) {
    for (int32_t i = 0; i < b->headerOffset; i++)
      if (b->data[i] != kHeaderFill) return false;
    return true;
  }

  ERRLIB_ErrorStack *s = nullptr;
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *mgr = nullptr;

 private:
  std::vector<BUFMGR_Buf *> bufs_;
};

}  // namespace client_test

#endif
