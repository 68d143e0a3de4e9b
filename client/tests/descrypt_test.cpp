/*
 * Checks DES-CBC contexts against known cipher texts, then their error paths. Payloads sit in
 * BUFMGR buffers with free room in front, and the results are compared as hex, together with the
 * context's chaining vector and the error records left in s. A context carries its chaining vector
 * from one call to the next, so encrypting and decrypting use separate contexts and must take
 * messages in the same order. The failure tests make an allocation fail or pass in bad input, and
 * expect payload and chain to stay as they were.
 */
#include "client/descrypt.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/tests/buffix.h"

namespace {

using client_test::fromHex;
using client_test::toHex;
using tarnw_test::Want;

// Cipher texts made with the openssl command line (enc -des-cbc,
// -des-ede3-cbc, -des-ede-cbc, whose padding is ours); the first 24 bytes of
// the first are the published CBC example of "Now is the time for all ".
struct Vector {
  const char *what;
  int32_t mode;
  // Hex digits: 16 for single DES, 32 for two-key and 48 for full triple DES, so 8, 16 or 24 key
  // bytes.
  const char *key;
  const char *iv;
  std::string plain;
  // Hex with the padding included. Whole blocks still gain one: 24 plain bytes give 32 cipher
  // bytes, and an empty text gives 8.
  const char *cipher;
};

const Vector kVectors[] = {
    {"single DES, 24 bytes", DESC_MODE_SINGLE, "0123456789abcdef", "1234567890abcdef",
     "Now is the time for all ",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f662c16a27e4fcf277"},
    {"single DES, empty", DESC_MODE_SINGLE, "0123456789abcdef", "1234567890abcdef", "",
     "c21106448c1e13c5"},
    {"single DES, weak key without parity", DESC_MODE_SINGLE, "0000000000000000",
     "0000000000000000", "12345678", "62dd8e4a614e1af95c2e14c59bfaa350"},
    {"triple DES, 13 bytes", DESC_MODE_TRIPLE, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "fedcba9876543210", "Hello, world!", "d194921969fc6b2c53aac25284a20e07"},
    {"two-key triple DES, 13 bytes", DESC_MODE_TRIPLE_2KEY, "0123456789abcdef23456789abcdef01",
     "fedcba9876543210", "Hello, world!", "cf0119af6117dea02911978f40dbb3e4"},
};

class DesTest : public client_test::BufTest {
 protected:
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; the caller
  // gets null if creation left it so. The key and vector bytes end with this call, so the context
  // must not depend on them later.
  DES_Context *create(const Vector &v) {
    DES_Context *c = nullptr;
    std::vector<uint8_t> key = fromHex(v.key), iv = fromHex(v.iv);
    EXPECT_EQ(DES_CreateContext(v.mode, 1, 1, key.data(), iv.data(), &c, s), 0);
    return c;
  }
  static std::vector<uint8_t> bytes(const std::string &t) { return {t.begin(), t.end()}; }
  static std::string chainHex(const DES_Context *c) { return toHex(c->chainingVector, 8); }
};

TEST_F(DesTest, EncryptsAndDecryptsThePublishedTexts) {
  for (const Vector &v : kVectors) {
    // The payload starts room bytes into data, so 0 tests a buffer with nothing in front and 64
    // one whose front bytes must survive, which headerIntact checks.
    for (int32_t room : {0, 64}) {
      for (bool inPlace : {true, false}) {
        SCOPED_TRACE(std::string(v.what) + " room " + std::to_string(room) +
                     (inPlace ? " in place" : " two buffers"));
        DES_Context *enc = create(v);
        // A context of its own, still at the initial vector: enc moves on to the last cipher block
        // and could not decrypt the first block afterwards.
        DES_Context *dec = create(v);
        ASSERT_NE(enc, nullptr);
        BUFMGR_Buf *src = makeBuf(room, bytes(v.plain));
        BUFMGR_Buf *dst = inPlace ? src : makeBuf(room, {});
        ASSERT_EQ(DES_EncryptData(enc, dst, src, s), 0);
        EXPECT_EQ(payloadHex(dst), v.cipher);
        EXPECT_TRUE(headerIntact(dst));
        std::string cipher = v.cipher;
        // The last 16 hex digits are the final 8-byte cipher block, which CBC mixes into the next
        // block to be encrypted.
        EXPECT_EQ(chainHex(enc), cipher.substr(cipher.size() - 16));

        BUFMGR_Buf *back = inPlace ? dst : makeBuf(room, {});
        ASSERT_EQ(DES_DecryptData(dec, back, dst, s), 0);
        EXPECT_EQ(std::string((char *)back->data + room, (size_t)back->length), v.plain);
        EXPECT_TRUE(headerIntact(back));
        // Decrypting ends on the last cipher block as well, not on plain text, so both sides stay
        // in step. In place, that block must be saved before plain text overwrites it.
        EXPECT_EQ(chainHex(dec), cipher.substr(cipher.size() - 16));
        DES_DeleteContext(enc, s);
        DES_DeleteContext(dec, s);
      }
    }
  }
}

TEST_F(DesTest, TheChainRunsOnAcrossMessages) {
  const Vector &v = kVectors[0];
  DES_Context *enc = create(v);
  DES_Context *dec = create(v);
  BUFMGR_Buf *first = makeBuf(16, bytes(v.plain));
  BUFMGR_Buf *second = makeBuf(16, bytes(v.plain));
  ASSERT_EQ(DES_EncryptData(enc, first, first, s), 0);
  // The same plain text as the first message must give another cipher text, because the chain now
  // starts from the first message's last block.
  ASSERT_EQ(DES_EncryptData(enc, second, second, s), 0);
  // openssl enc with the first message's last cipher block as vector.
  EXPECT_EQ(payloadHex(second), "21f4f41f61064442d9b30a833341c62cc35678aa46ab98aefcace2ff870c1d85");
  // Messages must be decrypted in the order they were encrypted; second first would start from the
  // wrong vector.
  ASSERT_EQ(DES_DecryptData(dec, first, first, s), 0);
  ASSERT_EQ(DES_DecryptData(dec, second, second, s), 0);
  EXPECT_EQ(std::string((char *)second->data + 16, (size_t)second->length), v.plain);

  // A copy carries the current chain; a new vector restarts it.
  DES_Context *copy = nullptr;
  ASSERT_EQ(DES_CopyContext(&copy, enc, s), 0);
  EXPECT_EQ(chainHex(copy), chainHex(enc));
  std::vector<uint8_t> iv = fromHex(v.iv);
  DES_SetInitVector(copy, iv.data());
  BUFMGR_Buf *again = makeBuf(0, bytes(v.plain));
  ASSERT_EQ(DES_EncryptData(copy, again, again, s), 0);
  EXPECT_EQ(payloadHex(again), v.cipher);
  DES_DeleteContext(copy, s);
  DES_DeleteContext(enc, s);
  DES_DeleteContext(dec, s);
}

TEST_F(DesTest, CreateChecksModeChainingPaddingAndMemoryInThatOrder) {
  uint8_t key[24] = {0}, iv[8] = {0};
  // The first case has mode, chaining and padding all wrong and must report id 1, the mode. The
  // third has a good mode and must report 2, the chaining. Bad padding alone gives 3 and a failed
  // allocation 4.
  struct Case {
    int32_t mode, chaining, padding, failMemory, id;
  } cases[] = {{0, 2, 0, 0, 1}, {4, 1, 1, 0, 1}, {1, 2, 0, 0, 2},
               {2, 1, 0, 0, 3}, {3, 1, 2, 0, 3}, {1, 1, 1, 1, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.chaining * 10 + c.padding);
    // Starts as a non-null address, so the null expected below proves that the failing call wrote
    // it.
    DES_Context *ctx = (DES_Context *)&key;
    MMFLAT_Test_FailNext(c.failMemory, 0);
    EXPECT_EQ(DES_CreateContext(c.mode, c.chaining, c.padding, key, iv, &ctx, s), 1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(recordsThenClear({Want().origin(MOD_DES).id(c.id).in("DES_CreateContext")}));
  }
  DES_Context *c = nullptr;
  ASSERT_EQ(DES_CreateContext(1, 1, 1, key, iv, &c, s), 0);
  // Starts as c for the same reason; c itself keeps the original, which is still deleted at the
  // end.
  DES_Context *copy = c;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(DES_CopyContext(&copy, c, s), 1);
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(recordsThenClear({Want().origin(MOD_DES).id(4).in("DES_CopyContext")}));
  DES_DeleteContext(c, s);
}

TEST_F(DesTest, QuerySize) {
  DES_Context *c = create(kVectors[0]);
  // Encrypting rounds up to the next whole block, so 13 bytes give 16 and 16 give 24. Decrypting
  // takes the payload's last byte as the padding length without decrypting: 8 bytes ending in 3
  // give 5, and 4 bytes ending in 9 give 0 rather than a negative size.
  struct Case {
    std::string payload;
    int32_t encrypt, size;
  } cases[] = {{"", 1, 8},
               {"12345678", 1, 16},
               {"1234567890123", 1, 16},
               {"1234567890123456", 1, 24},
               {std::string("abcdefg\x03", 8), 0, 5},
               {std::string("abc\x09", 4), 0, 0},
               {"", 0, 0}};
  for (const Case &k : cases) {
    BUFMGR_Buf *b = makeBuf(8, bytes(k.payload));
    int32_t size = -7;
    EXPECT_EQ(DES_QuerySize(c, k.encrypt, b, &size), 0);
    EXPECT_EQ(size, k.size) << k.payload.size() << " " << k.encrypt;
    EXPECT_EQ(b->length, (int32_t)k.payload.size());
  }
  DES_DeleteContext(c, s);
}

TEST_F(DesTest, AFailedGrowthChangesNothing) {
  const Vector &v = kVectors[0];
  DES_Context *c = create(v);
  BUFMGR_Buf *b = makeBuf(64, bytes(v.plain));
  std::string before = payloadHex(b), chain = chainHex(c);
  // The 24 bytes need 8 more for padding, so encrypting in place must grow the buffer. That growth
  // fails inside DES_AddPading, and DES_EncryptData adds its own record.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(DES_EncryptData(c, b, b, s), 1);
  EXPECT_TRUE(
      recordsThenClear({Want().origin(MOD_BUFMGR), Want().origin(MOD_DES).id(4).in("DES_AddPading"),
                        Want().origin(MOD_DES).id(3).in("DES_EncryptData")}));
  EXPECT_EQ(payloadHex(b), before);
  EXPECT_EQ(chainHex(c), chain);

  BUFMGR_Buf *dst = makeBuf(64, {});
  // With a separate destination the growth is asked for by DES_EncryptData itself, so one record
  // fewer is left.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(DES_EncryptData(c, dst, b, s), 1);
  EXPECT_TRUE(recordsThenClear(
      {Want().origin(MOD_BUFMGR), Want().origin(MOD_DES).id(4).in("DES_EncryptData")}));
  EXPECT_EQ(chainHex(c), chain);

  ASSERT_EQ(DES_EncryptData(c, b, b, s), 0);
  std::string cipher = payloadHex(b);
  DES_Context *d = create(v);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(DES_DecryptData(d, dst, b, s), 1);
  EXPECT_TRUE(recordsThenClear(
      {Want().origin(MOD_BUFMGR), Want().origin(MOD_DES).id(4).in("DES_DecryptData")}));
  // The chain still equals the initial vector, so the same message can be decrypted again once
  // memory is there.
  EXPECT_EQ(chainHex(d), v.iv);
  EXPECT_EQ(payloadHex(b), cipher);
  DES_DeleteContext(c, s);
  DES_DeleteContext(d, s);
}

TEST_F(DesTest, ADamagedReplyFailsAndChangesNothing) {
  const Vector &v = kVectors[0];
  // Lengths that are no whole blocks, and (openssl enc -nopad) blocks whose
  // last plain byte is 9 or 0.
  const char *payloads[] = {"", "00112233445566", "001122334455667788990011", "71937bdc85dfb732",
                            "c9aa1fbb98e9d8d95266870dc3fa97de"};
  // Padding lengths run from 1 to 8, so a last plain byte of 9 or 0 must be refused just like 0, 7
  // or 12 bytes of input.
  for (const char *hex : payloads) {
    SCOPED_TRACE(hex);
    DES_Context *c = create(v);
    BUFMGR_Buf *b = makeBuf(8, fromHex(hex));
    EXPECT_EQ(DES_DecryptData(c, b, b, s), 1);
    EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_DES).id(5).in("DES_DecryptData")));
    // The padding shows only after decrypting, yet the buffer decrypted in place must still hold
    // the cipher text.
    EXPECT_EQ(payloadHex(b), hex);
    EXPECT_EQ(chainHex(c), v.iv);
    DES_DeleteContext(c, s);
  }
}

}  // namespace
