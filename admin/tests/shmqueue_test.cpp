// Event records and the ring's primitives, on plain memory.
#include "admin/shmqueue.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "admin/shmqueue_test.h"
#include "runtime/mmflat.h"
#include "runtime/tests/support/errcheck.h"

namespace {

int32_t word(const char *p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void putWord(char *p, int32_t v) { memcpy(p, &v, sizeof v); }

// An event over an owned text and list.
struct Ev {
  KTEV_Event e{};
  explicit Ev(int32_t id, const char *text = nullptr, bool list = false) {
    e.id = id;
    e.source = text != nullptr ? MMFLAT_StrDup(text, MM_AT(nullptr)) : nullptr;
    e.time = 1700000000 + id;
    if (list) KTRN_AttrList_Create(&e.attributes);
  }
  ~Ev() {
    if (e.source != nullptr) MMFLAT_Free(e.source, MM_AT(nullptr));
    KTRN_AttrList_Destroy(e.attributes);
  }
  Ev(const Ev &) = delete;
  Ev &operator=(const Ev &) = delete;
};

std::vector<char> encode(const KTEV_Event &e) {
  char *buffer = nullptr;
  int32_t capacity = 0, length = 0;
  EXPECT_EQ(0, cpy_event2msg(&e, &buffer, &capacity, &length, nullptr));
  std::vector<char> out(buffer, buffer + length);
  MMFLAT_Free(buffer, MM_AT(nullptr));
  return out;
}

TEST(EventRecord, TextWithoutListMakesThirtyTwoBytes) {
  Ev ev(7, "abc");
  std::vector<char> r = encode(ev.e);
  ASSERT_EQ(32u, r.size());
  EXPECT_EQ(32, word(&r[0]));
  EXPECT_EQ(7, word(&r[4]));
  EXPECT_EQ(ev.e.time, word(&r[8]));
  EXPECT_EQ(8, word(&r[12]));
  EXPECT_STREQ("abc", &r[16]);
  EXPECT_EQ(0, word(&r[24]));  // no list
  EXPECT_EQ(32, cpy_event_length(&ev.e));

  // A missing text is an empty one; an eight-byte text needs 16 bytes.
  Ev none(1), eight(1, "12345678");
  EXPECT_EQ(32, cpy_event_length(&none.e));
  EXPECT_EQ(40, cpy_event_length(&eight.e));
  EXPECT_EQ(8, word(&encode(none.e)[12]));
}

TEST(EventRecord, ListBlockTravelsWhole) {
  Ev ev(5, "svc", true);
  KTRN_AttrList_AddInteger(&ev.e.attributes, 20, 42);
  KTRN_AttrList_AddString(&ev.e.attributes, 21, "text value");
  int32_t used = ev.e.attributes->used;
  std::vector<char> r = encode(ev.e);
  ASSERT_EQ((size_t)(8 + used + 20), r.size());
  EXPECT_EQ(used, word(&r[24]));
  ASSERT_EQ(1, cpy_msg_fits(r.data(), (int32_t)r.size()));

  // Decoded into an event that has a list: the attributes arrive.
  Ev got(-1, nullptr, true);
  KTRN_AttrList_AddInteger(&got.e.attributes, 99, 1);
  got.e.source = nullptr;
  ASSERT_EQ(0, cpy_msg2event(r.data(), (int32_t)r.size(), &got.e, nullptr));
  EXPECT_EQ(5, got.e.id);
  EXPECT_EQ(ev.e.time, got.e.time);
  EXPECT_STREQ("svc", got.e.source);
  ASSERT_EQ(2, KTRN_AttrList_GetNrEntries(got.e.attributes));
  EXPECT_EQ(42, KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(got.e.attributes, 20)));
  EXPECT_STREQ("text value", KTRN_KeyVal_GetString(KTRN_AttrList_Find(got.e.attributes, 21)));

  // Without a list of its own the event receives none.
  Ev bare(-1);
  ASSERT_EQ(0, cpy_msg2event(r.data(), (int32_t)r.size(), &bare.e, nullptr));
  EXPECT_EQ(nullptr, bare.e.attributes);

  // A record without list clears the event's list.
  Ev plain(3, "x");
  std::vector<char> p = encode(plain.e);
  MMFLAT_Free(got.e.source, MM_AT(nullptr));
  got.e.source = nullptr;
  ASSERT_EQ(0, cpy_msg2event(p.data(), (int32_t)p.size(), &got.e, nullptr));
  EXPECT_EQ(0, KTRN_AttrList_GetNrEntries(got.e.attributes));
}

// Received bytes that do not hold what they announce are refused before
// anything is decoded.
TEST(EventRecord, DamagedRecordsDoNotFit) {
  Ev ev(5, "svc", true);
  KTRN_AttrList_AddString(&ev.e.attributes, 21, "abcdefg");
  const std::vector<char> good = encode(ev.e);
  const int32_t n = (int32_t)good.size();
  const int32_t list = 24;  // 16 + room 8
  struct Case {
    const char *name;
    int32_t offset;  // -1: leave the bytes
    int32_t value;
    int32_t length;
  } cases[] = {
      {"whole", -1, 0, n},
      {"shorter than any record", -1, 0, 20},
      {"room negative", 12, -8, n},
      {"room not whole", 12, 12, n},
      {"room past the end", 12, 4096, n},
      {"list past the end", list, 4096, n},
      {"list shorter than its head", list, 8, n},
      {"list cut off", -1, 0, n - 8},
      {"entry count negative", list + 8, -1, n},
      {"entry count too high", list + 8, 2, n},
      {"entry larger than the list", list + 12, 64, n},
      {"entry smaller than its head", list + 12, 8, n},
      {"text without terminator", list + 24, 0x41414141, n},
  };
  for (const Case &c : cases) {
    std::vector<char> r = good;
    if (c.offset >= 0) putWord(&r[c.offset], c.value);
    if (c.offset == list + 24) {
      putWord(&r[c.offset + 4], 0x41414141);
      putWord(&r[c.offset + 8], 0x41414141);
    }
    EXPECT_EQ(std::string(c.name) == "whole" ? 1 : 0, cpy_msg_fits(r.data(), c.length)) << c.name;
  }
  EXPECT_EQ(0, cpy_msg_fits(nullptr, n));
}

// A ring of 96 data bytes on plain memory: room for three short records.
class Ring : public ::testing::Test {
 public:
  static constexpr int32_t kSize = 96;
  void SetUp() override {
    memset(mem, 0xFF, sizeof mem);
    ring()->size = kSize;
    ring()->receiver = 1;
    shmqueue_init(ring());
  }
  KTEV_RingHeader *ring() { return (KTEV_RingHeader *)mem; }
  char *data() { return mem + KTEV_RING_HEADER; }
  // Takes the next record's event id, -1 when the ring is empty.
  int32_t take() {
    const char *rec = nullptr;
    int32_t length = 0;
    EXPECT_EQ(0, shmqueue_get(ring(), kSize, &rec, &length));
    if (rec == nullptr) return -1;
    EXPECT_EQ(length, word(rec));
    return word(rec + 4);
  }
  alignas(8) char mem[KTEV_RING_HEADER + kSize];
  Ev small1{1}, small2{2}, small3{3};      // 32 bytes each
  Ev big{9, "0123456789012345678901234"};  // 56 bytes
};

TEST_F(Ring, RecordsComeOutInOrderAndTheRingEmpties) {
  EXPECT_EQ(kSize, ring()->readOffset);
  EXPECT_EQ(0, ring()->writeOffset);
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small1.e));
  EXPECT_EQ(0, ring()->readOffset);
  EXPECT_EQ(32, ring()->writeOffset);
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small2.e));
  // 32 more would reach the end exactly, and with the reader at 0 there is
  // no room behind a wrap word either.
  EXPECT_EQ(43, shmqueue_put(ring(), kSize, &small3.e));
  EXPECT_EQ(1, take());
  EXPECT_EQ(2, take());
  EXPECT_EQ(kSize, ring()->readOffset);
  EXPECT_EQ(0, ring()->writeOffset);
  EXPECT_EQ(-1, take());
}

TEST_F(Ring, RecordThatExactlyFillsTheEndGoesToTheStartBehindAZeroWord) {
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small1.e));  // 0..32
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small2.e));  // 32..64
  EXPECT_EQ(1, take());                                  // reader at 32
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small3.e));  // wrap word at 64, record at 0
  EXPECT_EQ(0, word(data() + 64));
  EXPECT_EQ(3, word(data() + 4));
  EXPECT_EQ(32, ring()->writeOffset);
  EXPECT_EQ(32, ring()->readOffset);  // writer met reader: full
  EXPECT_EQ(43, shmqueue_put(ring(), kSize, &small1.e));
  EXPECT_EQ(2, take());
  EXPECT_EQ(3, take());
  EXPECT_EQ(kSize, ring()->readOffset);
  EXPECT_EQ(-1, take());
}

TEST_F(Ring, FullRingAndMissingReceiver) {
  ring()->receiver = 0;
  EXPECT_EQ(42, shmqueue_put(ring(), kSize, &small1.e));
  ring()->receiver = 1;
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small1.e));
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small2.e));
  EXPECT_EQ(43, shmqueue_put(ring(), kSize, &big.e));
  EXPECT_EQ(1, take());
  // Behind the writer 32 bytes remain; the 56-byte record fits nowhere.
  EXPECT_EQ(43, shmqueue_put(ring(), kSize, &big.e));
}

// A process that writes the header without the lock moves the read offset
// after the get has checked the header: the get goes on with the offsets it
// checked.
TEST_F(Ring, HeaderIsUsedAsItWasChecked) {
  ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small1.e));
  SHMQUEUE_Test_SetHeaderChecked([](KTEV_RingHeader *r) { r->readOffset = 8; });
  const char *rec = nullptr;
  int32_t length = 0;
  int32_t rc = shmqueue_get(ring(), kSize, &rec, &length);
  SHMQUEUE_Test_SetHeaderChecked(nullptr);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(data(), rec);
  EXPECT_EQ(32, length);
}

TEST_F(Ring, DamagedHeaderOrRecordEmptiesTheRing) {
  struct Case {
    const char *name;
    void (*spoil)(Ring *);
  } cases[] = {
      {"write offset outside", [](Ring *t) { t->ring()->writeOffset = kSize + 8; }},
      {"read offset not whole", [](Ring *t) { t->ring()->readOffset = 4; }},
      {"size not whole", [](Ring *t) { t->ring()->size = 60; }},
      {"size past the attachment", [](Ring *t) { t->ring()->size = kSize + 8; }},
      {"length below a record", [](Ring *t) { putWord(t->data(), 16); }},
      {"length not whole", [](Ring *t) { putWord(t->data(), 36); }},
      {"length past the writer", [](Ring *t) { putWord(t->data(), 40); }},
      {"wrap word before the writer", [](Ring *t) { putWord(t->data(), 0); }},
  };
  for (const Case &c : cases) {
    SetUp();
    ASSERT_EQ(0, shmqueue_put(ring(), kSize, &small1.e));
    c.spoil(this);
    const char *rec = (const char *)mem;
    int32_t length = -1;
    EXPECT_EQ(1, shmqueue_get(ring(), kSize, &rec, &length)) << c.name;
    EXPECT_EQ(nullptr, rec) << c.name;
    EXPECT_EQ(kSize, ring()->size) << c.name;
    EXPECT_EQ(kSize, ring()->readOffset) << c.name;
    EXPECT_EQ(0, ring()->writeOffset) << c.name;
  }
  SetUp();
  ring()->writeOffset = 12;
  EXPECT_EQ(1, shmqueue_put(ring(), kSize, &small1.e));
  EXPECT_EQ(kSize, ring()->readOffset);
  EXPECT_EQ(0, ring()->writeOffset);
}

}  // namespace
