/*
 * Checks the byte substitution of client/byteswap.h through its calls: two key bytes select a
 * table and its inverse, and encrypting or decrypting looks payload bytes up in them. Contexts
 * made by the fixture's create() are deleted by the tests, while buffers from makeBuf() are freed
 * in TearDown. TearDown also expects an empty error stack, so a test that provokes a failure has
 * to clear its records before it ends.
 */
#include "client/byteswap.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "client/tests/buffix.h"

namespace {

using tarnw_test::Want;

// The first eight images of key bytes 12 34, worked out from the generator's
// description (SplitMix64 from 0x1234, Fisher-Yates from the top).
const char kFirstImages[] = "e8667cb044d6b323";

class ByteSwapTest : public client_test::BufTest {
 protected:
  // Varies two key bytes and keeps the other six fixed, so a difference between two contexts can
  // come from k0 and k1 alone.
  ByteSwap_Context *create(uint8_t k0, uint8_t k1) {
    uint8_t key[8] = {k0, k1, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa};
    ByteSwap_Context *c = nullptr;
    EXPECT_EQ(ByteSwap_CreateContext(key, &c, s), 0);
    return c;
  }
  // Value i stands at index i, so the encrypted byte at i has to be forward[i].
  static std::vector<uint8_t> allBytes() {
    std::vector<uint8_t> v;
    for (int i = 0; i < 256; i++) v.push_back((uint8_t)i);
    return v;
  }
};

TEST_F(ByteSwapTest, TablesAreAPermutationAndItsInverse) {
  for (auto key : {std::pair<int, int>{0, 0}, {0x12, 0x34}, {0xff, 0xfe}}) {
    ByteSwap_Context *c = create((uint8_t)key.first, (uint8_t)key.second);
    std::set<int> images(c->forward, c->forward + 256);
    // 256 entries with 256 distinct images mean that no image occurs twice, hence a permutation.
    EXPECT_EQ(images.size(), 256u);
    for (int b = 0; b < 256; b++) EXPECT_EQ(c->inverse[c->forward[b]], b);
    ByteSwap_DeleteContext(c, s);
  }
}

TEST_F(ByteSwapTest, TheGeneratorIsFixed) {
  // The first images of key bytes 12 34; a server builds the same table.
  ByteSwap_Context *c = create(0x12, 0x34);
  ByteSwap_Context *same = create(0x12, 0x34);
  ByteSwap_Context *other = create(0x12, 0x35);
  EXPECT_EQ(memcmp(c->forward, same->forward, 256), 0);
  EXPECT_NE(memcmp(c->forward, other->forward, 256), 0);
  EXPECT_EQ(client_test::toHex(c->forward, 8), kFirstImages);
  ByteSwap_DeleteContext(c, s);
  ByteSwap_DeleteContext(same, s);
  ByteSwap_DeleteContext(other, s);
}

TEST_F(ByteSwapTest, RoundTripKeepsLengthAndHeader) {
  ByteSwap_Context *c = create(0xab, 0xcd);
  for (int32_t room : {0, 64}) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(std::to_string(room) + (inPlace ? " in place" : " two buffers"));
      BUFMGR_Buf *src = makeBuf(room, allBytes());
      // With an empty payload makeBuf asks for 64 bytes, or 1 when room is 0, so the second buffer
      // has to grow to take 256 bytes.
      BUFMGR_Buf *dst = inPlace ? src : makeBuf(room, {});
      ASSERT_EQ(ByteSwap_EncryptData(c, dst, src, s), 0);
      EXPECT_EQ(dst->length, 256);
      EXPECT_TRUE(headerIntact(dst));
      // Bytes 0x80 and above are looked up as 128 to 255.
      for (int i = 0; i < 256; i++) ASSERT_EQ(dst->data[room + i], c->forward[i]) << i;
      BUFMGR_Buf *back = inPlace ? dst : makeBuf(room, {});
      ASSERT_EQ(ByteSwap_DecryptData(c, back, dst, s), 0);
      EXPECT_EQ(payloadHex(back), client_test::toHex(allBytes().data(), 256));
      EXPECT_TRUE(headerIntact(back));
    }
  }
  ByteSwap_Context *copy = nullptr;
  ASSERT_EQ(ByteSwap_CopyContext(&copy, c, s), 0);
  EXPECT_EQ(memcmp(copy, c, sizeof *c), 0);
  ByteSwap_DeleteContext(copy, s);
  ByteSwap_DeleteContext(c, s);
}

TEST_F(ByteSwapTest, MemoryShortage) {
  uint8_t key[2] = {1, 2};
  // A non-null start value, not dereferenced, shows that the failing call itself sets the pointer
  // to null.
  ByteSwap_Context *c = (ByteSwap_Context *)key;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(ByteSwap_CreateContext(key, &c, s), 1);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(recordsThenClear({Want().origin(MOD_BYTESWAP).id(1).in("ByteSwap_CreateContext")}));

  c = create(1, 2);
  ByteSwap_Context *copy = c;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(ByteSwap_CopyContext(&copy, c, s), 1);
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(recordsThenClear({Want().origin(MOD_BYTESWAP).id(1).in("ByteSwap_CopyContext")}));

  struct Case {
    bool encrypt;
    int32_t id;
    const char *in;
  } cases[] = {{true, 3, "ByteSwap_EncryptData"}, {false, 4, "ByteSwap_DecryptData"}};
  for (const Case &k : cases) {
    BUFMGR_Buf *src = makeBuf(8, allBytes());
    // The target is requested with 8 + 3 = 11 bytes but needs 8 + 256 = 264, so the armed failure
    // hits its growth.
    BUFMGR_Buf *dst = makeBuf(8, {1, 2, 3});
    MMFLAT_Test_FailNext(1, 0);
    EXPECT_EQ(
        k.encrypt ? ByteSwap_EncryptData(c, dst, src, s) : ByteSwap_DecryptData(c, dst, src, s), 1);
    EXPECT_TRUE(recordsThenClear({Want().origin(MOD_BUFMGR),
                                  Want().origin(MOD_BYTESWAP).id(1).in("DoTheMapping"),
                                  Want().origin(MOD_BYTESWAP).id(k.id).in(k.in)}));
    // After the failure both payloads are still what they were before the call.
    EXPECT_EQ(payloadHex(dst), "010203");
    EXPECT_EQ(payloadHex(src), client_test::toHex(allBytes().data(), 256));
  }
  ByteSwap_DeleteContext(c, s);
}

}  // namespace
