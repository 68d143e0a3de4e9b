/*
 * Checks the wire form of attribute lists, entities, monitoring objects and events, and the
 * in-memory collections behind them, by comparing written bytes with hand-made hexadecimal and
 * reading such bytes back. A fixture owns one stream whose buffer is replaced at each switch
 * between writing and reading, so a test starts a pass with put or get, calls one stream function,
 * then looks at the stream's error, the bytes and the position. Most wire tests run with a header
 * room of 0 and of 64 bytes, so that offsets counted from the buffer start instead of the header's
 * end show up. Injected allocation failures must leave the stream aligned and everything already
 * read in place.
 */
#include "wire/ktadmobj.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/bufmgr.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/scryp.h"
#include "runtime/tests/support/errcheck.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tarnw_test::Want;

// Bytes from hexadecimal digits; blanks are ignored.
Bytes hex(const std::string &text) {
  // An odd last digit is dropped, because the loop below takes digits in pairs only: "000000"
  // gives three bytes, "14 0" gives one.
  Bytes b;
  std::string digits;
  for (char c : text)
    if (isxdigit((unsigned char)c)) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    b.push_back((uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The header rooms every wire test runs with.
const int32_t kHeaderRooms[] = {0, 64};

// Gives each test an error stack, a context, a started buffer manager and one stream. Attribute
// lists made through list() are destroyed by TearDown; lists handed to a collection, a tree node
// or an event must not be in that vector, or they would be destroyed twice.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
    ASSERT_EQ(CNTXT_Init(&root, 0, es), 0);
    ASSERT_EQ(BUFMGR_Create(root, &mgr, es), 0);
    ASSERT_EQ(BUFMGR_Start(mgr, es), 0);
    ASSERT_EQ(STRM_New(&s), 0);
  }
  void TearDown() override {
    // Disarms a failure that a test armed but did not use up, so that it cannot strike the cleanup
    // below.
    MMFLAT_Test_FailNext(0, 0);
    // The stream still holds the last buffer put or get gave it, so it has to go before the
    // manager's count of outstanding buffers is checked.
    STRM_Free(s);
    for (KTRN_AttrList *l : lists) KTRN_AttrList_Destroy(l);
    EXPECT_EQ(mgr->outstanding, 0);
    EXPECT_EQ(BUFMGR_Stop(mgr, es), 0);
    EXPECT_EQ(BUFMGR_Destroy(mgr, es), 0);
    EXPECT_EQ(CNTXT_Exit(root, 1, es), 0);
    ERRLIB_ErrorStack_Destroy(es);
  }
  // Starts writing into a buffer of size bytes after `header` bytes of room;
  // grow 0 keeps the buffer from growing.
  void put(int32_t header, int32_t size = 4096, int32_t grow = 0) {
    BUFMGR_Buf *b = nullptr;
    ASSERT_EQ(BUFMGR_Buf_Alloc(mgr, &b, header + size, es), 0);
    // The body starts after the header room, and length 0 says that nothing has been written yet.
    b->headerOffset = header;
    b->length = 0;
    // The 0xEE filling makes a stray write into the header room visible; the test of collections
    // that do not fit compares the room with it.
    memset(b->data, 0xEE, (size_t)(header + size));
    STRM_SetPutMode(s, b);
    STRM_SetGrowSize(s, grow);
  }
  Bytes written() {
    // Makes sense only after put and before the next get: the body runs from the end of the header
    // room up to the stream's current position.
    const uint8_t *p = s->buf->data + s->buf->headerOffset;
    return Bytes(p, (const uint8_t *)s->position);
  }
  // A stream reading exactly these bytes.
  void get(const Bytes &bytes, int32_t header = 0) {
    BUFMGR_Buf *b = nullptr;
    // The 8 spare bytes lie behind the data and are filled with 0xEE. The length set below, not
    // the buffer's size, ends the data, so reading too far has to give an underflow although the
    // buffer goes on.
    ASSERT_EQ(BUFMGR_Buf_Alloc(mgr, &b, (int32_t)bytes.size() + header + 8, es), 0);
    b->headerOffset = header;
    memset(b->data, 0xEE, (size_t)b->size);
    if (!bytes.empty()) memcpy(b->data + header, bytes.data(), bytes.size());
    b->length = (int32_t)bytes.size();
    STRM_SetGetMode(s, b);
  }
  // Bytes read so far.
  int64_t consumed() { return s->position - (s->buf->data + s->buf->headerOffset); }
  // The add and read functions take the address of the list pointer because a list that grows may
  // move. Callers therefore pass &lists.back() and fetch the pointer again afterwards; a copy
  // taken earlier may be stale. Each further call of list() makes back() mean the newer list.
  KTRN_AttrList *list() {
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&l), 0);
    lists.push_back(l);
    return l;
  }
  // The list as text, one "key:type=value" per entry.
  static std::string show(KTRN_AttrList *l) {
    // Integers, their variants and booleans share the default branch, so the type number in the
    // text is what tells them apart: boolean 1 under id 5 shows as "5:12=1".
    std::string out;
    for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(l); e != nullptr;
         e = KTRN_AttrList_GetNext(l, e)) {
      if (!out.empty()) out += " ";
      out += std::to_string(e->key) + ":" + std::to_string(e->type) + "=";
      switch (e->type) {
        case KTRN_TYPE_STRING: out += KTRN_KeyVal_GetString(e); break;
        case KTRN_TYPE_BINARY: {
          int32_t n = 0;
          const uint8_t *p = (const uint8_t *)KTRN_KeyVal_GetBinary(e, &n);
          // Bytes appear in decimal joined by dots, so 01 02 03 becomes "1.2.3".
          for (int32_t i = 0; i < n; i++) out += (i ? "." : "") + std::to_string(p[i]);
          break;
        }
        case KTRN_TYPE_DOUBLE: out += std::to_string(KTRN_KeyVal_GetDouble(e)); break;
        default: out += std::to_string(KTRN_KeyVal_GetInteger(e));
      }
    }
    return out;
  }

  // Created first and destroyed last, since the calls that set up and tear down the other members
  // report to it.
  ERRLIB_ErrorStack *es = nullptr;
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *mgr = nullptr;
  STRM_Handle *s = nullptr;
  std::vector<KTRN_AttrList *> lists;
};

// ---------------------------------------------------------------------------
// Attribute lists

struct ListCase {
  const char *name;
  std::function<void(KTRN_AttrList **)> fill;  // null: no list at all
  // Serves both ways: the bytes expected from the writer and the input given to the reader.
  const char *wire;
  const char *readBack;
};

const uint8_t kBin[] = {1, 2, 3};

// A list is a four-byte count, then for each value its id, a type byte and the value. An id from
// -127 to 127 takes one byte; others take the marker 80 and four bytes. So id 20 with integer 5 is
// 14 03 00000005, and id 200 starts with 80 000000C8. Strings carry a short length, binaries a
// four-byte one, booleans a single byte.
const ListCase kListCases[] = {
    {"null list", nullptr, "00000000", ""},
    {"empty list", [](KTRN_AttrList **) {}, "00000000", ""},
    {"integer", [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 20, 5); },
     "00000001 14 03 00000005", "20:3=5"},
    {"wide id and negative value", [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 200, -1); },
     "00000001 80000000C8 03 FFFFFFFF", "200:3=-1"},
    {"id -128 and -127",
     [](KTRN_AttrList **l) {
       // As a single byte -128 would be 80, which is the marker of the long form, so it is written
       // as 80 FFFFFF80. The next id, -127, still fits one byte as 81.
       KTRN_AttrList_AddInteger(l, -128, 128);
       KTRN_AttrList_AddInteger(l, -127, 127);
     },
     "00000002 80FFFFFF80 03 00000080 81 03 0000007F", "-128:3=128 -127:3=127"},
    {"integer variant keeps its type",
     [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 1, 7)->type = KTRN_TYPE_INTEGER2; },
     "00000001 01 0D 00000007", "1:13=7"},
    {"string", [](KTRN_AttrList **l) { KTRN_AttrList_AddString(l, 2, "ab"); },
     "00000001 02 04 02 6162", "2:4=ab"},
    {"empty string", [](KTRN_AttrList **l) { KTRN_AttrList_AddString(l, 2, ""); },
     "00000001 02 04 00", "2:4="},
    {"binary", [](KTRN_AttrList **l) { KTRN_AttrList_AddBinary(l, 3, kBin, 3); },
     "00000001 03 05 00000003 010203", "3:5=1.2.3"},
    {"double", [](KTRN_AttrList **l) { KTRN_AttrList_AddDouble(l, 4, -2.5); },
     "00000001 04 07 C004000000000000", "4:7=-2.500000"},
    {"booleans",
     [](KTRN_AttrList **l) {
       KTRN_AttrList_AddBoolean(l, 5, 1);
       KTRN_AttrList_AddBoolean(l, 6, 0);
     },
     "00000002 05 0C 01 06 0C 00", "5:12=1 6:12=0"},
};

TEST_F(WireTest, AttributeListBytesAndBack) {
  for (int32_t header : kHeaderRooms) {
    for (const ListCase &c : kListCases) {
      SCOPED_TRACE(std::string(c.name) + " header " + std::to_string(header));
      KTRN_AttrList *l = nullptr;
      if (c.fill) {
        l = list();
        c.fill(&lists.back());
        // Filling may have moved the list, so the pointer taken before it is replaced.
        l = lists.back();
      }
      put(header);
      // With no fill function l is still null here, and a null list is written like an empty one,
      // as count 0.
      KTADM_STRM_PutAttributes(s, l);
      EXPECT_EQ(s->error, 0);
      EXPECT_EQ(written(), hex(c.wire));
      KTRN_AttrList *in = list();
      get(hex(c.wire), header);
      KTADM_STRM_GetAttributes(s, &lists.back());
      in = lists.back();
      EXPECT_EQ(s->error, 0);
      // Catches a reader that gets the right values but stops short or runs on, which would
      // misplace whatever follows the list.
      EXPECT_EQ(consumed(), (int64_t)hex(c.wire).size());
      EXPECT_EQ(show(in), c.readBack);
    }
  }
}

TEST_F(WireTest, ReadingAppendsAndDropsWithoutAList) {
  KTRN_AttrList *l = list();
  // This value is there before the read and has to stay first in the result.
  KTRN_AttrList_AddInteger(&lists.back(), 9, 9);
  get(hex("00000002 02 04 02 6162 03 05 00000003 010203 77"));
  KTADM_STRM_GetAttributes(s, &lists.back());
  l = lists.back();
  EXPECT_EQ(show(l), "9:3=9 2:4=ab 3:5=1.2.3");
  // 4 bytes of count, 5 of string and 9 of binary value make 18; the trailing 77 belongs to
  // whatever comes next and stays unread.
  EXPECT_EQ(consumed(), 18);
  for (bool nullVariable : {true, false}) {
    get(hex("00000002 02 04 02 6162 03 05 00000003 010203 77"));
    // Both ways of having no list are tried: no pointer variable at all, and a variable that holds
    // null. The values must be read over all the same, up to byte 18.
    KTRN_AttrList *none = nullptr;
    KTADM_STRM_GetAttributes(s, nullVariable ? nullptr : &none);
    EXPECT_EQ(s->error, 0);
    EXPECT_EQ(consumed(), 18);
  }
}

TEST_F(WireTest, UnknownTypesEndTheList) {
  // The writer stops before the value, the count stays as written.
  KTRN_AttrList *l = list();
  KTRN_AttrList_AddInteger(&lists.back(), 1, 1);
  // Type 9 is one that neither the writer nor the reader handles.
  KTRN_KeyVal *odd = KTRN_KeyVal_Create(2, 9, 4);
  KTRN_AttrList_AddKeyVal(&lists.back(), odd);
  // The list took its own copy, so the original is destroyed here.
  KTRN_KeyVal_Destroy(odd);
  KTRN_AttrList_AddInteger(&lists.back(), 3, 3);
  l = lists.back();
  put(0);
  KTADM_STRM_PutAttributes(s, l);
  EXPECT_EQ(s->error, 0);
  // Nothing of the second entry appears, not even its id and type, and the third is lost with it.
  // The count still says 3, so it can be larger than the number of values that follow.
  EXPECT_EQ(written(), hex("00000003 01 03 00000001"));

  // The reader stops right after the type field.
  get(hex("00000003 01 03 00000001 02 09 00000002 03 03 00000003"));
  KTRN_AttrList *in = list();
  KTADM_STRM_GetAttributes(s, &lists.back());
  in = lists.back();
  EXPECT_EQ(show(in), "1:3=1");
  // 4 bytes of count, 6 of the first value, then the id and type of the second. The size of an
  // unknown value cannot be known, so reading cannot go on to the third.
  EXPECT_EQ(consumed(), 12);
  EXPECT_EQ(s->error, 0);
}

// A value takes at least three bytes, as an empty string (02 04 00) does, so a count can be held
// against the bytes left before anything is read. Three values need nine bytes, and the second
// case has six. FFFFFFFF is -1, a wrong value rather than a short stream, and the last case cuts
// the count itself.
TEST_F(WireTest, BadCountsAreRefusedBeforeReading) {
  struct Case {
    const char *wire;
    int16_t error;
  } cases[] = {
      {"7FFFFFFF 01 03 00000001", STRM_ERR_UNDERFLOW},
      {"00000003 01 03 00000001", STRM_ERR_UNDERFLOW},  // six bytes cannot hold three values
      {"FFFFFFFF 01 03 00000001", STRM_ERR_VALUE},
      {"000000", STRM_ERR_UNDERFLOW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wire);
    get(hex(c.wire));
    KTRN_AttrList *in = list();
    KTADM_STRM_GetAttributes(s, &lists.back());
    in = lists.back();
    EXPECT_EQ(s->error, c.error);
    // The first integer is complete in three of the cases, yet it must not arrive: the count is
    // judged first.
    EXPECT_EQ(KTRN_AttrList_GetNrEntries(in), 0);
  }
  // A value cut short keeps the values before it.
  get(hex("00000002 01 03 00000001 02 04 05 6162"));
  KTRN_AttrList *in = list();
  KTADM_STRM_GetAttributes(s, &lists.back());
  in = lists.back();
  // The string claims five bytes and two are left. Unlike a bad count, this is noticed only on the
  // way, so the integer before it is kept.
  EXPECT_EQ(s->error, STRM_ERR_UNDERFLOW);
  EXPECT_EQ(show(in), "1:3=1");
}

TEST_F(WireTest, ValuesWithoutMemoryAreSkippedWhole) {
  // A string needs a work buffer; a 300-byte binary value outgrows the list.
  Bytes big(300, 0x5A);
  Bytes wire = cat({hex("00000003 01 04 03 616263 02 05 0000012C"), big, hex("03 03 00000007")});
  // The first pass fails the string's work buffer, so only the string is missing; the second lets
  // that pass and fails the list's growth, so only the binary value is missing. In both the last
  // integer must arrive, which it does only if the lost value was stepped over in full.
  for (int which = 0; which < 2; which++) {
    SCOPED_TRACE(which);
    get(wire);
    KTRN_AttrList *in = list();
    // Armed after the buffer and the list exist, since an allocation made earlier would use up the
    // failure.
    MMFLAT_Test_FailNext(1, 0);
    if (which == 1) {
      MMFLAT_Test_FailNext(0, 0);
      MMFLAT_Test_FailNext(1, 1);  // the string's buffer passes, the list's growth fails
    }
    KTADM_STRM_GetAttributes(s, &lists.back());
    in = lists.back();
    MMFLAT_Test_FailNext(0, 0);
    // A lack of memory loses a value but does not fail the stream, and the caller gets no other
    // sign of it here.
    EXPECT_EQ(s->error, 0);
    EXPECT_EQ(consumed(), (int64_t)wire.size());
    EXPECT_EQ(show(in), which == 0 ? "2:5=" +
                                         [&] {
                                           std::string t;
                                           // 0x5A is 90 in decimal, repeated 300 times; 300 is the
                                           // 0000012C in the wire bytes.
                                           for (int i = 0; i < 300; i++) t += (i ? ".90" : "90");
                                           return t;
                                         }() +
                                         " 3:3=7"
                                   : "1:4=abc 3:3=7");
  }
}

TEST_F(WireTest, ScrambledStrings) {
  for (int32_t header : kHeaderRooms) {
    SCOPED_TRACE(header);
    KTRN_AttrList *l = list();
    KTRN_AttrList_AddString(&lists.back(), 7, "secret");
    KTRN_AttrList_AddInteger(&lists.back(), 8, 1);
    l = lists.back();
    put(header);
    // The flag concerns strings only: the integer that follows keeps its plain form. Reader and
    // writer have to be given the same flag.
    KTADM_STRM_PutAttributesEx(s, l, KTADM_STRM_SCRAMBLED);
    ASSERT_EQ(s->error, 0);
    Bytes w = written();
    // count, id, type, block length 101, marker 0, 100 scrambled bytes, then
    // the integer in plain form
    ASSERT_EQ(w.size(), 4u + 1 + 1 + 1 + 1 + 100 + 6);
    // 65 is 101, the marker byte plus the 100 scrambled bytes, whatever the length of the string.
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 8), hex("00000002 07 04 65 00"));
    EXPECT_EQ(Bytes(w.end() - 6, w.end()), hex("08 03 00000001"));
    EXPECT_EQ(std::string(w.begin(), w.end()).find("secret"), std::string::npos);
    get(w, header);
    KTRN_AttrList *in = list();
    KTADM_STRM_GetAttributesEx(s, &lists.back(), KTADM_STRM_SCRAMBLED);
    in = lists.back();
    EXPECT_EQ(s->error, 0);
    EXPECT_EQ(show(in), "7:4=secret 8:3=1");
  }
  // 98 bytes fit a block; 99 fail the stream, the count left as written.
  for (size_t n : {98u, 99u}) {
    KTRN_AttrList *l = list();
    KTRN_AttrList_AddString(&lists.back(), 7, std::string(n, 'x').c_str());
    l = lists.back();
    put(0);
    KTADM_STRM_PutAttributesEx(s, l, KTADM_STRM_SCRAMBLED);
    // Fails for 99 only; the other length has to pass, which fixes the limit from both sides.
    EXPECT_EQ(s->error != 0, n == 99) << n;
  }
}

// ---------------------------------------------------------------------------
// Entities

TEST_F(WireTest, EntityCollections) {
  InstanceColl *c = nullptr;
  ASSERT_EQ(InstanceColl_Create(&c), 0);
  KTRN_AttrList *a = nullptr, *b = nullptr;
  KTRN_AttrList_Create(&a);
  KTRN_AttrList_AddString(&a, 20, "svc");
  KTRN_AttrList_Create(&b);
  KTRN_AttrList_AddInteger(&b, 59, 1);
  // A successful add hands the list over: the collection's destruction at the end frees a and b,
  // and the test must not.
  ASSERT_EQ(InstanceColl_Add(c, 2, a), 0);
  ASSERT_EQ(InstanceColl_Add(c, 6, b), 0);
  // A count of 2, then for each entity a type byte and an attribute list: 02 with string 20, and
  // 06 with integer 59 (3B).
  const Bytes wire = hex("00000002 02 00000001 14 04 03 737663 06 00000001 3B 03 00000001");
  for (int32_t header : kHeaderRooms) {
    put(header);
    KTADM_STRM_PutEntities(s, c);
    EXPECT_EQ(written(), wire);
    put(header);
    KTADM_STRM_PutEntities(s, nullptr);
    EXPECT_EQ(written(), hex("00000000"));

    InstanceColl *in = nullptr;
    ASSERT_EQ(InstanceColl_Create(&in), 0);
    get(wire, header);
    KTADM_STRM_GetEntities(s, in);
    EXPECT_EQ(s->error, 0);
    ASSERT_EQ(InstanceColl_GetSize(in), 2);
    // The cursor belongs to the caller. GetFirst sets it and GetNext moves it on, so the same
    // variable has to go through the whole walk.
    int32_t pos = 0;
    Instance *i1 = InstanceColl_GetFirst(in, &pos);
    EXPECT_EQ(Instance_GetType(i1), 2);
    EXPECT_EQ(show(Instance_GetAttributeList(i1)), "20:4=svc");
    Instance *i2 = InstanceColl_GetNext(in, &pos);
    EXPECT_EQ(Instance_GetType(i2), 6);
    EXPECT_EQ(show(Instance_GetAttributeList(i2)), "59:3=1");
    EXPECT_EQ(InstanceColl_GetNext(in, &pos), nullptr);
    EXPECT_EQ(InstanceColl_Destroy(in), 0);

    get(wire, header);
    // Without a collection the entities are read and dropped, so the stream still ends up behind
    // them.
    KTADM_STRM_GetEntities(s, nullptr);
    EXPECT_EQ(s->error, 0);
    EXPECT_EQ(consumed(), (int64_t)wire.size());
  }
  EXPECT_EQ(InstanceColl_Destroy(c), 0);
}

TEST_F(WireTest, CollectionsThatDoNotFitSayHowManyWereWritten) {
  InstanceColl *c = nullptr;
  ASSERT_EQ(InstanceColl_Create(&c), 0);
  for (int i = 0; i < 3; i++) {
    KTRN_AttrList *l = nullptr;
    KTRN_AttrList_Create(&l);
    KTRN_AttrList_AddInteger(&l, 1, i);
    ASSERT_EQ(InstanceColl_Add(c, 2, l), 0);
  }
  // Each entity is 1 + 4 + 6 bytes: room for the count, two entities and a part.
  for (int32_t header : kHeaderRooms) {
    // That is 31 bytes: the count and two entities take 26, and the 5 left hold the third one's
    // type and list count but not its value.
    put(header, 4 + 11 + 11 + 5);
    KTADM_STRM_PutEntities(s, c);
    EXPECT_EQ(s->error, 0);  // the rollback cleared it
    // The part of the third entity is taken back and the count, first written as 3, is corrected
    // to 2.
    EXPECT_EQ(written(), hex("00000002 02 00000001 01 03 00000000 02 00000001 01 03 00000001"));
    // The count is patched after the fact, and an offset that forgot the header room would land
    // here. With room 0 this compares nothing; the 64-byte pass is the one that counts.
    EXPECT_EQ(memcmp(s->buf->data, std::string(header, '\xEE').data(), header), 0) << "header room";
    // The body can go on after the collection.
    STRM_PutInt8(s, 0x11);
    EXPECT_EQ(s->error, 0);
  }
  // Not even one fits: the count says 0.
  put(0, 4 + 5);
  KTADM_STRM_PutEntities(s, c);
  EXPECT_EQ(written(), hex("00000000"));
  EXPECT_EQ(InstanceColl_Destroy(c), 0);
}

TEST_F(WireTest, EntityReadingFailures) {
  // Bad counts and entities cut short leave only whole entities.
  InstanceColl *in = nullptr;
  // The same collection is used for all three reads below, so the sizes checked add up across
  // them.
  ASSERT_EQ(InstanceColl_Create(&in), 0);
  get(hex("00000002 02 00000001 01 03 00000001 02 00000001 01 03 0000"));
  KTADM_STRM_GetEntities(s, in);
  EXPECT_EQ(s->error, STRM_ERR_UNDERFLOW);
  // The second entity has two of its integer's four bytes and is left out whole.
  EXPECT_EQ(InstanceColl_GetSize(in), 1);
  get(hex("40000000 02 00000000"));
  KTADM_STRM_GetEntities(s, in);
  EXPECT_EQ(s->error, STRM_ERR_UNDERFLOW);
  // Still the entity from the first read: a count far too large for the 5 bytes behind it adds
  // nothing.
  EXPECT_EQ(InstanceColl_GetSize(in), 1);
  // Without memory for its list an entity is read and dropped.
  get(hex("00000002 02 00000001 01 03 00000001 06 00000000"));
  MMFLAT_Test_FailNext(1, 0);
  KTADM_STRM_GetEntities(s, in);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(s->error, 0);
  // 4 bytes of count, 11 of the dropped entity and 5 of the one with an empty list.
  EXPECT_EQ(consumed(), 20);
  // One entity from the first read and the second one of this read.
  ASSERT_EQ(InstanceColl_GetSize(in), 2);
  EXPECT_EQ(InstanceColl_Destroy(in), 0);
}

// ---------------------------------------------------------------------------
// Monitoring objects

class ObjectTest : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    ASSERT_EQ(TREE_Alloc(&tree), TREE_OK);
  }
  // The tree goes first, while the rest of the fixture stands. It frees its nodes' attribute
  // lists, which is why add keeps them out of the lists vector.
  void TearDown() override {
    TREE_Free(tree);
    WireTest::TearDown();
  }
  // A null parent means the root. Key 0 stands for no attribute and leaves the node's list null,
  // so 0 cannot be used here as an attribute id.
  TREE_NODE *add(TREE_NODE *parent, const char *name, int32_t key = 0, int32_t value = 0) {
    TREE_NODE *n = nullptr;
    EXPECT_EQ(TREE_CreateChild(tree, parent, nullptr, name, &n), TREE_OK);
    if (key != 0) {
      KTRN_AttrList_Create(&n->object->attributes);
      KTRN_AttrList_AddInteger(&n->object->attributes, key, value);
    }
    return n;
  }
  // The subtree as text: name{attributes}[children].
  std::string dump(TREE_NODE *n) {
    std::string out = n->object->name;
    // A null list prints nothing and an empty one prints "{}". Nodes made by add without a key
    // show as "s1", nodes made by the reader as "s1{}", because the reader gives them a list even
    // when it has no values.
    if (n->object->attributes != nullptr) out += "{" + show(n->object->attributes) + "}";
    if (n->firstChild != nullptr) {
      out += "[";
      for (TREE_NODE *c = n->firstChild; c != nullptr; c = c->nextSibling)
        out += dump(c) + (c->nextSibling ? "," : "");
      out += "]";
    }
    return out;
  }
  TREE *tree = nullptr;
};

// svc1 {1: 5} with children s1 and s2 {2: 6}.
const char kSvcWire[] =
    "04 73766331 00000001 01 03 00000005 00000002"
    " 02 7331 00000000 00000000"
    " 02 7332 00000001 02 03 00000006 00000000";

// An object is its name, its attribute list, a four-byte child count and then the children in the
// same form. Without descending the count is written as 0, so a reader takes svc1 for a leaf. A
// null node becomes an empty name with two zero counts, which keeps the record readable.
TEST_F(ObjectTest, ObjectBytes) {
  TREE_NODE *svc = add(nullptr, "svc1", 1, 5);
  add(svc, "s1");
  add(svc, "s2", 2, 6);
  struct Case {
    const char *name;
    TREE_NODE *node;
    int32_t descend;
    const char *wire;
  } cases[] = {
      {"descending", svc, 1, kSvcWire},
      {"not descending", svc, 0, "04 73766331 00000001 01 03 00000005 00000000"},
      {"no node", nullptr, 1, "00 00000000 00000000"},
      {"leaf", svc->firstChild, 1, "02 7331 00000000 00000000"},
  };
  for (int32_t header : kHeaderRooms) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " header " + std::to_string(header));
      put(header);
      KTADM_STRM_PutObject(s, c.node, c.descend);
      EXPECT_EQ(s->error, 0);
      EXPECT_EQ(written(), hex(c.wire));
    }
  }
}

TEST_F(ObjectTest, ObjectListsAndShortStreams) {
  TREE_NODE *a = add(nullptr, "a");
  TREE_NODE *b = add(nullptr, "b");
  add(b, "c");
  KTADM_ObjectList *l = nullptr;
  ASSERT_EQ(KTADM_ObjectList_Create(&l, es), 0);
  ASSERT_EQ(KTADM_ObjectList_Add(l, a, es), 0);
  // Goes into the same list as the call above and reports in the same way.
  ASSERT_EQ(KTADM_COLL_AddEntry(l, b, es), 0);
  // A leaf with a one-letter name takes 10 bytes: 2 for the name, 4 for the attribute count and 4
  // for the child count.
  const char *full =
      "00000002 01 61 00000000 00000000 01 62 00000000 00000001 01 63 00000000 00000000";
  for (int32_t header : kHeaderRooms) {
    SCOPED_TRACE(header);
    put(header);
    KTADM_STRM_PutObjects(s, l, 1);
    EXPECT_EQ(written(), hex(full));
    put(header);
    KTADM_STRM_PutObjects(s, nullptr, 1);
    EXPECT_EQ(written(), hex("00000000"));
    // Room for a and for b without its child: b's child count stays 0.
    put(header, 4 + 10 + 10 + 5);
    KTADM_STRM_PutObjects(s, l, 1);
    EXPECT_EQ(s->error, 0);
    // 29 bytes hold both objects and 5 bytes of c. Only c is taken back and b's child count
    // corrected, while the outer count stays 2: the cut is made at the innermost level that does
    // not fit.
    EXPECT_EQ(written(), hex("00000002 01 61 00000000 00000000 01 62 00000000 00000000"));
    // Room for a only.
    put(header, 4 + 10 + 9);
    KTADM_STRM_PutObjects(s, l, 1);
    // 9 bytes remain after a and b needs 10, so here the outer count is the one corrected, to 1.
    EXPECT_EQ(written(), hex("00000001 01 61 00000000 00000000"));
  }
  KTADM_ObjectList_Destroy(l);
  KTADM_ObjectList_Destroy(nullptr);
  EXPECT_STREQ(b->object->name, "b");  // the list never owned its nodes
}

TEST_F(ObjectTest, ReadingObjectsIntoATree) {
  const Bytes wire = cat({hex("00000001"), hex(kSvcWire)});
  // Flag 1: a new last child of the parent.
  TREE_NODE *services = add(nullptr, "Services");
  add(services, "old", 9, 9);
  get(wire);
  KTADM_STRM_GetObjects(s, tree, services, 1);
  EXPECT_EQ(s->error, 0);
  // The node from the stream follows "old", and the parent's own name and attributes are
  // untouched.
  EXPECT_EQ(dump(services), "Services[old{9:3=9},svc1{1:3=5}[s1{},s2{2:3=6}]]");
  TREE_NODE *found = nullptr;
  EXPECT_EQ(TREE_GetNode(tree, "root.Services.svc1.s2", &found), TREE_OK);

  // Flag 0: the name is skipped and the parent refilled, its list emptied
  // first; its children are new nodes under it.
  TREE_NODE *target = add(nullptr, "target", 7, 7);
  KTRN_AttrList_AddInteger(&target->object->attributes, 8, 8);
  get(wire);
  KTADM_STRM_GetObjects(s, tree, target, 0);
  EXPECT_EQ(s->error, 0);
  // Both earlier values, 7 and 8, are gone, and the name stays "target" although the stream says
  // svc1.
  EXPECT_EQ(dump(target), "target{1:3=5}[s1{},s2{2:3=6}]");

  // Without a tree everything is read and dropped.
  get(wire);
  KTADM_STRM_GetObjects(s, nullptr, nullptr, 1);
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(consumed(), (int64_t)wire.size());
}

TEST_F(ObjectTest, ObjectsWithoutANodeAreDroppedWithTheirSubtree) {
  // The first object collides with an existing child: it and its children
  // are read and dropped, nothing lands under the root; the second object
  // is read normally.
  TREE_NODE *p = add(nullptr, "p");
  add(p, "svc1", 3, 3);
  const Bytes wire = cat({hex("00000002"), hex(kSvcWire), hex("01 78 00000000 00000000")});
  get(wire);
  KTADM_STRM_GetObjects(s, tree, p, 1);
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(consumed(), (int64_t)wire.size());
  // The dump starts at the root on purpose. TREE_CreateChild takes a null parent for the root, so
  // if the reader went on with the children of an object that got no node, s1 and s2 would turn up
  // there. The existing svc1 keeps its value 3 and gains no children.
  EXPECT_EQ(dump(tree->root), "root[p[svc1{3:3=3},x{}]]");
  // Memory short for the child's name: the same.
  get(cat({hex("00000001"), hex(kSvcWire)}));
  MMFLAT_Test_FailNext(1, 0);
  KTADM_STRM_GetObjects(s, tree, tree->root, 1);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(s->error, 0);
  // Nothing from the second read may appear, neither svc1 nor its children under the root.
  EXPECT_EQ(dump(tree->root), "root[p[svc1{3:3=3},x{}]]");
}

TEST_F(ObjectTest, NestingDepthIsBounded) {
  // A chain of n nested objects named "a", each with one child but the last.
  auto chain = [](int n, uint8_t name = 'a') {
    // Starts with an object count of 1. No end marks are needed: a child follows its parent's
    // child count directly, so each level is just 10 more bytes.
    Bytes b = hex("00000001");
    for (int i = 0; i < n; i++) {
      Bytes level = hex(i + 1 < n ? "01 00 00000000 00000001" : "01 00 00000000 00000000");
      // The hexadecimal text has 00 where the one-letter name belongs, and it is filled in here.
      level[1] = name;
      b.insert(b.end(), level.begin(), level.end());
    }
    return b;
  };
  get(chain(KTADM_MAX_OBJECT_DEPTH));
  KTADM_STRM_GetObjects(s, tree, nullptr, 1);
  EXPECT_EQ(s->error, 0);
  TREE_NODE *n = tree->root;
  int depth = 0;
  while (n->firstChild != nullptr) {
    n = n->firstChild;
    depth++;
  }
  // A depth of exactly the limit is accepted. The root is not counted, as the loop counts the
  // steps below it.
  EXPECT_EQ(depth, KTADM_MAX_OBJECT_DEPTH);
  // Another "a" under the root would collide with the chain just read, so the deeper chain gets a
  // new tree.
  TREE_Free(tree);
  ASSERT_EQ(TREE_Alloc(&tree), TREE_OK);
  get(chain(KTADM_MAX_OBJECT_DEPTH + 1));
  KTADM_STRM_GetObjects(s, tree, nullptr, 1);
  EXPECT_EQ(s->error, STRM_ERR_VALUE);
  get(hex("FFFFFFFF"));
  KTADM_STRM_GetObjects(s, tree, nullptr, 1);
  EXPECT_EQ(s->error, STRM_ERR_VALUE);

  // The writer keeps to the same bound: the level below it is left out.
  TREE_NODE *top = nullptr;
  n = nullptr;
  // Makes one node more than the limit, each the child of the one before. The first has a null
  // parent and so hangs under the root; top remembers it.
  for (int i = 0; i <= KTADM_MAX_OBJECT_DEPTH; i++) {
    TREE_NODE *c = nullptr;
    ASSERT_EQ(TREE_CreateChild(tree, n, nullptr, "b", &c), TREE_OK);
    if (top == nullptr) top = c;
    n = c;
  }
  // 64 KiB is ample for 10 bytes a level, so it is the depth limit and not the room that ends the
  // writing.
  put(0, 1 << 16);
  KTADM_STRM_PutObject(s, top, 1);
  EXPECT_EQ(s->error, 0);
  const Bytes bounded = chain(KTADM_MAX_OBJECT_DEPTH, 'b');
  // PutObject writes one object without a count before it, so the four count bytes of the chain
  // are skipped. The last level written must say it has 0 children although its node has one.
  EXPECT_EQ(written(), Bytes(bounded.begin() + 4, bounded.end()));
  get(cat({hex("00000001"), written()}));
  TREE *copy = nullptr;
  ASSERT_EQ(TREE_Alloc(&copy), TREE_OK);
  KTADM_STRM_GetObjects(s, copy, nullptr, 1);
  EXPECT_EQ(s->error, 0);
  depth = 0;
  for (n = copy->root; n->firstChild != nullptr; n = n->firstChild) depth++;
  // What the writer cuts at its limit is accepted by the reader in full.
  EXPECT_EQ(depth, KTADM_MAX_OBJECT_DEPTH);
  TREE_Free(copy);
}

// ---------------------------------------------------------------------------
// Events

TEST_F(WireTest, EventBytesAndBack) {
  // The source points at a literal and must not be freed, unlike a source set by the reader.
  KTEV_Event ev = {7, (char *)"svc", 1000, nullptr};
  KTRN_AttrList_Create(&ev.attributes);
  KTRN_AttrList_AddInteger(&ev.attributes, 1, 2);
  // The id is written in one byte here, and the time uses the same short or long form as attribute
  // ids: 1000 does not fit one byte and becomes 80 000003E8. Leaving the source out writes an
  // empty string, so the fields keep their order.
  struct Case {
    const char *name;
    KTEV_Event *event;
    int32_t withSource;
    const char *wire;
  } cases[] = {
      {"with source", &ev, 1, "07 03 737663 80000003E8 00000001 01 03 00000002"},
      {"source left out", &ev, 0, "07 00 80000003E8 00000001 01 03 00000002"},
      {"no event", nullptr, 1, "00 00 00 00000000"},
  };
  for (int32_t header : kHeaderRooms) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " header " + std::to_string(header));
      put(header);
      KTADM_STRM_PutEvent(s, c.event, c.withSource);
      EXPECT_EQ(written(), hex(c.wire));
    }
  }
  KTRN_AttrList_Destroy(ev.attributes);

  KTEV_Event in = {0, nullptr, 0, nullptr};
  // The reader fills a list the record already has and makes none itself, so it has to be created
  // beforehand.
  KTRN_AttrList_Create(&in.attributes);
  get(hex(cases[0].wire));
  KTADM_STRM_GetEvent(s, &in);
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(in.id, 7);
  EXPECT_EQ(in.time, 1000);
  EXPECT_STREQ(in.source, "svc");
  EXPECT_EQ(show(in.attributes), "1:3=2");
  // The reader allocated this text from the flat memory manager and the caller owns it.
  MMFLAT_Free(in.source, MM_AT(nullptr));
  KTRN_AttrList_Destroy(in.attributes);

  // A record without a list drops the attributes; no record drops all.
  KTEV_Event bare = {0, nullptr, 0, nullptr};
  get(hex(cases[0].wire));
  KTADM_STRM_GetEvent(s, &bare);
  EXPECT_EQ(consumed(), (int64_t)hex(cases[0].wire).size());
  EXPECT_EQ(bare.attributes, nullptr);
  EXPECT_STREQ(bare.source, "svc");
  MMFLAT_Free(bare.source, MM_AT(nullptr));
  get(hex(cases[0].wire));
  KTADM_STRM_GetEvent(s, nullptr);
  EXPECT_EQ(s->error, 0);
  EXPECT_EQ(consumed(), (int64_t)hex(cases[0].wire).size());
  // No memory for the source: skipped, the rest read.
  KTEV_Event shortOfMemory = {0, nullptr, 0, nullptr};
  get(hex(cases[0].wire));
  MMFLAT_Test_FailNext(1, 0);
  KTADM_STRM_GetEvent(s, &shortOfMemory);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(s->error, 0);
  // The pointer stays null, so a caller has to expect an event without a source although the
  // stream reports no error.
  EXPECT_EQ(shortOfMemory.source, nullptr);
  EXPECT_EQ(shortOfMemory.time, 1000);
}

// ---------------------------------------------------------------------------
// Instances, object lists and the version check

TEST_F(WireTest, InstanceCollectionSlots) {
  InstanceColl *c = nullptr;
  ASSERT_EQ(InstanceColl_Create(&c), 0);
  // This count is the number of slots, used or not; InstanceColl_GetSize gives the entries.
  EXPECT_EQ(c->coll->count, KTADM_COLL_SLOTS);
  // One entry more than there are slots, to force growth. The type of each entry is its slot
  // number, which is how the order is checked further down.
  for (int i = 0; i < KTADM_COLL_SLOTS + 1; i++) {
    KTRN_AttrList *l = nullptr;
    KTRN_AttrList_Create(&l);
    KTRN_AttrList_AddInteger(&l, 1, i);
    ASSERT_EQ(InstanceColl_Add(c, i, l), 0);
  }
  EXPECT_EQ(c->coll->count, 2 * KTADM_COLL_SLOTS);
  EXPECT_EQ(InstanceColl_GetSize(c), KTADM_COLL_SLOTS + 1);
  EXPECT_EQ(InstanceColl_Delete(c, 3), 0);
  EXPECT_EQ(InstanceColl_Delete(c, 5), 0);
  // Slot 5 was emptied by the line above; an empty slot and one out of range are refused alike.
  EXPECT_EQ(InstanceColl_Delete(c, 5), -1);
  EXPECT_EQ(InstanceColl_Delete(c, 1000), -1);
  // The last freed slot is used first; iteration ascends.
  KTRN_AttrList *l = nullptr;
  KTRN_AttrList_Create(&l);
  ASSERT_EQ(InstanceColl_Add(c, 500, l), 0);
  int32_t pos = 0;
  std::vector<int32_t> types;
  for (Instance *in = InstanceColl_GetFirst(c, &pos); in != nullptr;
       in = InstanceColl_GetNext(c, &pos))
    types.push_back(Instance_GetType(in));
  ASSERT_EQ(types.size(), (size_t)KTADM_COLL_SLOTS);
  // Slot 3 is still empty, so the fourth entry found is the one in slot 4. Slot 5, freed last,
  // holds the new entry of type 500 and comes next. The size is back to the slot count: one more
  // than that, less two, plus one.
  EXPECT_EQ(types[3], 4);
  EXPECT_EQ(types[4], 500);
  EXPECT_EQ(InstanceColl_Clear(c), 0);
  EXPECT_EQ(InstanceColl_GetSize(c), 0);
  EXPECT_EQ(InstanceColl_GetFirst(c, &pos), nullptr);
  EXPECT_EQ(InstanceColl_Destroy(c), 0);
  EXPECT_EQ(InstanceColl_Destroy(nullptr), -1);
  EXPECT_EQ(InstanceColl_GetSize(nullptr), -1);
  // Memory shortage: nothing made, the list stays the caller's.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(InstanceColl_Create(&c), -1);
  // c still held the destroyed collection, so this shows that a failed creation sets the caller's
  // pointer to null.
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(InstanceColl_Create(&c), 0);
  KTRN_AttrList *kept = list();
  MMFLAT_Test_FailNext(1, 0);
  // The list stays in the fixture's vector and TearDown destroys it, which would be a second time
  // if the failed add had kept or freed it.
  EXPECT_EQ(InstanceColl_Add(c, 1, kept), -1);
  EXPECT_EQ(InstanceColl_GetSize(c), 0);
  EXPECT_EQ(InstanceColl_Destroy(c), 0);
}

TEST_F(WireTest, InstanceValues) {
  Instance in = {2, nullptr};
  KTRN_AttrList_Create(&in.attributes);
  KTRN_AttrList_AddString(&in.attributes, 20, "svc");
  KTRN_AttrList_AddInteger(&in.attributes, 76, 1);
  KTRN_AttrList_AddInteger(&in.attributes, 76, 2);
  // The last argument counts among the values of that id, from 0: id 76 holds 1 and then 2, so
  // index 1 gives 2 and index 2 nothing.
  EXPECT_EQ(KTRN_KeyVal_GetInteger(Instance_GetKeyVal(&in, 76, 1)), 2);
  EXPECT_EQ(Instance_GetKeyVal(&in, 76, 2), nullptr);
  EXPECT_EQ(Instance_GetFirstAttribute(&in)->key, 20);
  EXPECT_EQ(Instance_GetNextAttribute(&in, Instance_GetFirstAttribute(&in))->key, 76);

  // An instance contains a match list when each of its values equals the instance's first value of
  // that id, in any order. 76 with 2 therefore fails although a second 76 has that value. An empty
  // or null match list contains nothing to match and gives 0, not 1.
  struct Case {
    const char *name;
    std::function<void(KTRN_AttrList **)> fill;
    int32_t contains;
  } cases[] = {
      {"empty match list", [](KTRN_AttrList **) {}, 0},
      {"name", [](KTRN_AttrList **m) { KTRN_AttrList_AddString(m, 20, "svc"); }, 1},
      {"name in another case", [](KTRN_AttrList **m) { KTRN_AttrList_AddString(m, 20, "SVC"); }, 0},
      {"first value only", [](KTRN_AttrList **m) { KTRN_AttrList_AddInteger(m, 76, 2); }, 0},
      {"both",
       [](KTRN_AttrList **m) {
         KTRN_AttrList_AddInteger(m, 76, 1);
         KTRN_AttrList_AddString(m, 20, "svc");
       },
       1},
      {"absent attribute", [](KTRN_AttrList **m) { KTRN_AttrList_AddInteger(m, 99, 1); }, 0},
  };
  for (const Case &c : cases) {
    KTRN_AttrList *m = list();
    c.fill(&lists.back());
    m = lists.back();
    EXPECT_EQ(Instance_Contains(&in, m), c.contains) << c.name;
  }
  EXPECT_EQ(Instance_Contains(&in, nullptr), 0);

  KTRN_KeyVal *v = KTRN_KeyVal_CreateInteger(77, 3);
  EXPECT_EQ(Instance_AddKeyVal(&in, v), 0);
  // The instance has copied the value, so the caller destroys its own.
  KTRN_KeyVal_Destroy(v);
  v = KTRN_KeyVal_CreateString(20, "other");
  // The new value takes the place of the old one, so id 20 stays first in the list shown at the
  // end.
  EXPECT_EQ(Instance_ReplaceKeyVal(&in, Instance_GetKeyVal(&in, 20, 0), v), 0);
  KTRN_KeyVal_Destroy(v);
  EXPECT_EQ(Instance_DeleteKeyVal(&in, 76, 0), 0);
  // After the first 76 is gone the remaining one has index 0, and index 1 no longer exists.
  EXPECT_EQ(Instance_DeleteKeyVal(&in, 76, 1), -1);
  KTRN_AttrList *more = list();
  KTRN_AttrList_AddInteger(&lists.back(), 1, 1);
  KTRN_AttrList_AddInteger(&lists.back(), 2, 2);
  more = lists.back();
  EXPECT_EQ(Instance_AddKeyValues(&in, more), 0);
  EXPECT_EQ(show(Instance_GetAttributeList(&in)), "20:4=other 76:3=2 77:3=3 1:3=1 2:3=2");
  KTRN_AttrList_Destroy(in.attributes);
}

TEST_F(WireTest, ObjectListRecordsItsFailures) {
  KTADM_ObjectList *l = nullptr;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(KTADM_COLL_Constructor(&l, es), 1);
  EXPECT_EQ(l, nullptr);
  // The record names the allocation call that failed and the function that noticed it, so this
  // also fixes that the constructor's failure is reported by KTADM_ObjectList_Create.
  EXPECT_TRUE(tarnw_test::hasRecord(es, Want()
                                            .origin(MOD_SRVADM)
                                            .id(KTADM_ERR_MEMORY)
                                            .from("MMFLAT_NewClear")
                                            .in("KTADM_ObjectList_Create")));
  // Otherwise the takeOnly check further down would find this record as well.
  ERRLIB_ErrorStack_Clear(es);
  ASSERT_EQ(KTADM_ObjectList_Create(&l, es), 0);
  // A zeroed node outside any tree is enough, because the list only hands back the pointer it was
  // given.
  TREE_NODE node{};
  int32_t pos = 0;
  EXPECT_EQ(KTADM_ObjectList_GetFirst(l, &pos), nullptr);
  EXPECT_EQ(KTADM_ObjectList_Add(l, &node, es), 0);
  EXPECT_EQ(KTADM_ObjectList_GetFirst(l, &pos), &node);
  EXPECT_EQ(KTADM_ObjectList_GetNext(l, &pos), nullptr);
  EXPECT_EQ(KTADM_ObjectList_Add(nullptr, &node, es), 1);
  EXPECT_TRUE(tarnw_test::takeOnly(
      es, Want().origin(MOD_SRVADM).id(KTADM_ERR_ADD).in("KTADM_ObjectList_Add")));
  KTADM_ObjectList_Destroy(l);
}

TEST_F(WireTest, CheckVersion) {
  // Client type 8 must have 1285 as the first value of attribute 10000, as an integer: 1284, 1286
  // followed by 1285, and the text "1285" all give 22. Type 1 passes with 1284 too, but both types
  // need the attribute to be there and get 32 without it or without a list.
  struct Case {
    const char *name;
    int32_t clientType;
    std::function<void(KTRN_AttrList **)> fill;  // null: no list
    int32_t error;                               // 0 passes
  } cases[] = {
      {"tool at 1285", 8, [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 10000, 1285); }, 0},
      {"tool at 1284", 8, [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 10000, 1284); }, 22},
      {"tool, second value 1285", 8,
       [](KTRN_AttrList **l) {
         KTRN_AttrList_AddInteger(l, 10000, 1286);
         KTRN_AttrList_AddInteger(l, 10000, 1285);
       },
       22},
      {"tool, version as text", 8,
       [](KTRN_AttrList **l) { KTRN_AttrList_AddString(l, 10000, "1285"); }, 22},
      {"driver at 1284", 1, [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 10000, 1284); }, 0},
      {"driver, no version", 1, [](KTRN_AttrList **l) { KTRN_AttrList_AddInteger(l, 1, 1285); },
       32},
      {"tool, no list", 8, nullptr, 32},
      {"driver, no list", 1, nullptr, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KTRN_AttrList *l = nullptr;
    if (c.fill) {
      l = list();
      c.fill(&lists.back());
      l = lists.back();
    }
    EXPECT_EQ(KTADM_Admin_CheckVersion(c.clientType, l, es), c.error != 0 ? 1 : 0);
    if (c.error != 0) {
      EXPECT_TRUE(tarnw_test::takeOnly(
          es, Want().origin(MOD_SRVADM).id(c.error).in("KTADM_Admin_CheckVersion")));
    }
    // takeOnly has removed the expected record, so this holds for failing and passing cases alike
    // and each case starts with an empty stack.
    EXPECT_EQ(tarnw_test::errorCount(es), 0);
  }
}

}  // namespace
