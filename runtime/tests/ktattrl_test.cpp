/*
 * Checks the attribute list, a single memory block with a 12-byte head (used bytes, capacity,
 * entry count) followed by entries laid end to end. An entry holds its size, key and type as
 * 32-bit words, then the value, padded to a multiple of 8. Functions that may need more room take
 * the address of the list pointer, since the block can be replaced, and entry pointers taken
 * earlier must then be fetched again. The tests compare whole byte images built with Bytes, and
 * use MMFLAT_Test_FailNext to make allocations fail and prove that the old list survives. Entries
 * created on their own belong to the caller and are destroyed separately.
 */
#include "runtime/ktattrl.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/mmflat_test.h"

namespace {

// Expected byte images are built field by field in machine order.
struct Bytes {
  // Bytes appended so far; the helpers return the object itself, so an image can be written as one
  // chain.
  std::vector<unsigned char> b;
  Bytes &i32(int32_t v) {
    // Copying through a byte array keeps the host's byte order and needs no alignment in the
    // vector.
    unsigned char t[4];
    memcpy(t, &v, 4);
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  Bytes &f64(double v) {
    unsigned char t[8];
    memcpy(t, &v, 8);
    b.insert(b.end(), t, t + 8);
    return *this;
  }
  Bytes &raw(const void *p, size_t n) {
    b.insert(b.end(), (const unsigned char *)p, (const unsigned char *)p + n);
    return *this;
  }
  Bytes &zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// Takes the length from the first word of the list, so the compared bytes end at the used size and
// unused capacity is left out. The image includes the capacity word, so lists with equal entries
// but different capacities do not compare equal.
std::vector<unsigned char> image(const KTRN_AttrList *l) {
  int32_t used;
  memcpy(&used, l, 4);
  return std::vector<unsigned char>((const unsigned char *)l, (const unsigned char *)l + used);
}

// The index counts 4-byte words. For an entry, word 0 is the size, 1 the key and 2 the type;
// memcpy avoids any alignment demand.
int32_t word(const void *p, int index) {
  int32_t v;
  memcpy(&v, (const char *)p + 4 * index, 4);
  return v;
}

// Collects the keys in list order and also checks that the stored entry count agrees with the
// walk.
std::vector<int32_t> keys(KTRN_AttrList *l) {
  std::vector<int32_t> out;
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(l); e; e = KTRN_AttrList_GetNext(l, e))
    out.push_back(KTRN_KeyVal_GetKey(e));
  EXPECT_EQ((size_t)KTRN_AttrList_GetNrEntries(l), out.size());
  return out;
}

// Gives each test a fresh empty list of capacity 140. The member is passed by address to the
// adding functions, so it follows the block when it moves.
class AttrListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KTRN_AttrList_Create(&l), 0); }
  void TearDown() override {
    // Any failure still armed is cleared first, so it cannot leak into the next test.
    MMFLAT_Test_FailNext(0, 0);
    KTRN_AttrList_Destroy(l);
  }
  // Fills with 16-byte integer entries up to `used` bytes (a multiple of 16 + 12).
  void fillTo(int32_t used) {
    // The distance from the current used size must be a multiple of 16, or the final check fails.
    // Keys count from 0 on every call, so a second fill repeats keys.
    for (int32_t k = 0; l->used < used; k++) ASSERT_NE(KTRN_AttrList_AddInteger(&l, k, k), nullptr);
    ASSERT_EQ(l->used, used);
  }
  KTRN_AttrList *l = nullptr;
};

TEST_F(AttrListTest, LayoutOfEveryValueTypeAsBytes) {
  // An empty list uses just its head, 12 bytes, so a used size of 12 means no entries.
  EXPECT_EQ(image(l), Bytes().i32(12).i32(140).i32(0).b);
  EXPECT_EQ(word(l, 1), 140);
  ASSERT_NE(KTRN_AttrList_AddInteger(&l, 10, -7), nullptr);
  EXPECT_EQ(l->used, 28);
  // The terminator is part of the value: "abc" needs 12 + 4 = 16 bytes, while "abcd" needs 17 and
  // is padded to 24.
  KTRN_AttrList_AddString(&l, 11, "abc");
  KTRN_AttrList_AddString(&l, 12, "abcd");
  KTRN_AttrList_AddString(&l, 13, "");
  KTRN_AttrList_AddBinary(&l, 14, "", 0);
  // A binary value starts with its own byte count, so these two bytes take 12 + 4 + 2 = 18, padded
  // to 24.
  KTRN_AttrList_AddBinary(&l, 15, "\x01\xFF", 2);
  KTRN_AttrList_AddDouble(&l, 16, 2.5);
  // Any nonzero boolean is stored as 1.
  KTRN_AttrList_AddBoolean(&l, 17, 42);
  KTRN_AttrList_AddBoolean(&l, 18, 0);
  Bytes want;
  want.i32(0).i32(0).i32(9);  // head patched below
  want.i32(16).i32(10).i32(3).i32(-7);
  want.i32(16).i32(11).i32(4).raw("abc", 4);
  // Padding is compared as well, so it must be zeroed and not left with old memory contents.
  want.i32(24).i32(12).i32(4).raw("abcd", 5).zeros(7);
  want.i32(16).i32(13).i32(4).zeros(4);
  want.i32(16).i32(14).i32(5).i32(0);
  want.i32(24).i32(15).i32(5).i32(2).raw("\x01\xFF", 2).zeros(6);
  want.i32(24).i32(16).i32(7).f64(2.5).zeros(4);
  want.i32(16).i32(17).i32(12).i32(1);
  want.i32(16).i32(18).i32(12).i32(0);
  int32_t used = (int32_t)want.b.size();
  memcpy(want.b.data(), &used, 4);
  // The capacity is taken from the list so that the image can be compared whole; its value is
  // checked on its own below.
  int32_t capacity = l->capacity;
  memcpy(want.b.data() + 4, &capacity, 4);
  EXPECT_EQ(used, 180);
  EXPECT_EQ(capacity, 268);  // one growth step past 140
  EXPECT_EQ(image(l), want.b);

  // Accessors read the same bytes back; values sit at 0 mod 8 in the block.
  KTRN_KeyVal *d = KTRN_AttrList_Find(l, 16);
  ASSERT_NE(d, nullptr);
  // The head is 12 bytes and entry sizes are multiples of 8, so each entry starts at 4 mod 8. Its
  // value, 12 bytes further on, then lands on a multiple of 8, as a double needs.
  EXPECT_EQ(((char *)d - (char *)l) % 8, 4);
  EXPECT_EQ(((char *)d + 12 - (char *)l) % 8, 0);
  EXPECT_EQ(KTRN_KeyVal_GetDouble(d), 2.5);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(l, 10)), -7);
  EXPECT_EQ(KTRN_KeyVal_GetType(KTRN_AttrList_Find(l, 10)), 3);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(l, 12)), "abcd");
  EXPECT_EQ(KTRN_KeyVal_GetBoolean(KTRN_AttrList_Find(l, 17)), 1);
  int32_t n = -1;
  unsigned char *bin = (unsigned char *)KTRN_KeyVal_GetBinary(KTRN_AttrList_Find(l, 15), &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(bin[1], 0xFF);
}

TEST_F(AttrListTest, GrowthRuleInStepsOf128) {
  // The entry size is 12 + 4 + n rounded up to 8: for 113 bytes, 129 becomes 136. If the need
  // exceeds the capacity, the shortfall divided by 128, rounded down, plus one gives the number of
  // steps. A need of 268 is 128 short of 140, so it takes two steps and ends at 396, although one
  // step would have been just enough.
  struct {
    int32_t binaryBytes;  // one binary entry into a fresh 140-byte list
    int32_t entrySize, capacity;
  } cases[] = {
      {104, 120, 140},  // need 132: fits
      {112, 128, 140},  // need 140: fits exactly
      {113, 136, 268},  // need 148: one step
      {232, 248, 268},  // need 260 = capacity + 120
      {240, 256, 396},  // need 268 = capacity + 128: two steps
      {600, 616, 652},  // need 628: 140 + 3 * 128 + 128
  };
  for (auto &c : cases) {
    KTRN_AttrList *x = nullptr;
    ASSERT_EQ(KTRN_AttrList_Create(&x), 0);
    std::vector<char> blob((size_t)c.binaryBytes, 'b');
    KTRN_KeyVal *e = KTRN_AttrList_AddBinary(&x, 1, blob.data(), c.binaryBytes);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, c.entrySize) << c.binaryBytes;
    EXPECT_EQ(x->capacity, c.capacity) << c.binaryBytes;
    EXPECT_EQ(x->used, 12 + c.entrySize);
    // The binary data begins at offset 16, after the three entry words and the count.
    EXPECT_EQ(memcmp((char *)e + 16, blob.data(), blob.size()), 0);
    KTRN_AttrList_Destroy(x);
  }
  // Appending grows only when the need passes the capacity.
  fillTo(124);
  KTRN_AttrList_AddInteger(&l, 99, 1);  // need 140: fits
  EXPECT_EQ(l->capacity, 140);
  KTRN_AttrList_AddInteger(&l, 99, 1);  // need 156
  EXPECT_EQ(l->capacity, 268);
  // Seven entries from the fill and the two added here; repeated keys are kept as separate
  // entries.
  EXPECT_EQ(keys(l).size(), 9u);
}

TEST_F(AttrListTest, WalkingAndLookingUp) {
  EXPECT_EQ(KTRN_AttrList_GetFirst(l), nullptr);
  EXPECT_EQ(KTRN_AttrList_Find(l, 1), nullptr);
  EXPECT_EQ(KTRN_AttrList_GetNrKeyValEntries(l, 1), 0);
  // A null list gives -1, which tells it apart from an empty list with 0 entries.
  EXPECT_EQ(KTRN_AttrList_GetNrEntries(nullptr), -1);
  KTRN_AttrList_AddInteger(&l, 5, 50);
  KTRN_AttrList_AddString(&l, 7, "first");
  KTRN_AttrList_AddInteger(&l, 5, 51);
  KTRN_AttrList_AddString(&l, 7, "second");
  KTRN_AttrList_AddInteger(&l, 5, 52);
  // Entries stay in the order they were added, and a key may occur more than once.
  EXPECT_EQ(keys(l), (std::vector<int32_t>{5, 7, 5, 7, 5}));
  KTRN_KeyVal *last = KTRN_AttrList_Get(l, 4);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(KTRN_AttrList_GetNext(l, last), nullptr);
  // Positions start at 0, so 5 is already one past the last of five entries.
  EXPECT_EQ(KTRN_AttrList_Get(l, 5), nullptr);
  EXPECT_EQ(KTRN_AttrList_Get(l, -1), nullptr);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(l, 7)), "first");
  // The search starts behind the given entry, so passing the last hit finds the next one.
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_FindNext(l, 7, KTRN_AttrList_Find(l, 7))),
               "second");
  // The last argument counts only the entries with this key, again from 0.
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_GetKeyVal(l, 5, 1)), 51);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_GetKeyVal(l, 5, 2)), 52);
  EXPECT_EQ(KTRN_AttrList_GetKeyVal(l, 5, 3), nullptr);
  EXPECT_EQ(KTRN_AttrList_GetNrKeyValEntries(l, 5), 3);
  EXPECT_EQ(KTRN_AttrList_FindNext(l, 7, KTRN_AttrList_GetKeyVal(l, 7, 1)), nullptr);

  // Parallel walk: the shorter list's cursor stays null once it ends.
  KTRN_AttrList *other = nullptr, *empty = nullptr;
  KTRN_AttrList_Create(&other);
  KTRN_AttrList_Create(&empty);
  KTRN_AttrList_AddInteger(&other, 1, 1);
  KTRN_AttrList *lists[] = {l, other, empty};
  KTRN_KeyVal *cur[3];
  // The result is 0 even though one list is empty; the end of a list shows only as a null cursor.
  EXPECT_EQ(KTRN_AttrListArray_GetFirst(3, lists, cur), 0);
  EXPECT_EQ(cur[0], KTRN_AttrList_GetFirst(l));
  EXPECT_EQ(cur[1], KTRN_AttrList_GetFirst(other));
  EXPECT_EQ(cur[2], nullptr);
  EXPECT_EQ(KTRN_AttrListArray_GetNext(3, lists, cur), 0);
  EXPECT_EQ(cur[0], KTRN_AttrList_Get(l, 1));
  EXPECT_EQ(cur[1], nullptr);
  EXPECT_EQ(KTRN_AttrListArray_GetNext(3, lists, cur), 0);
  EXPECT_EQ(cur[0], KTRN_AttrList_Get(l, 2));
  EXPECT_EQ(cur[1], nullptr);
  KTRN_AttrList_Destroy(other);
  KTRN_AttrList_Destroy(empty);

  // Clear keeps the block and capacity.
  KTRN_AttrList *same = l;
  // Entry pointers taken before this call no longer refer to valid entries, even though the block
  // is the same.
  EXPECT_EQ(KTRN_AttrList_Clear(l), same);
  EXPECT_EQ(image(l), Bytes().i32(12).i32(140).i32(0).b);
}

TEST_F(AttrListTest, DeleteMovesFollowingBytesDown) {
  // On an empty list GetFirst returns null, and deleting null is refused with -1.
  EXPECT_EQ(KTRN_AttrList_DeleteKeyVal(l, KTRN_AttrList_GetFirst(l)), -1);
  KTRN_AttrList_AddInteger(&l, 1, 10);
  KTRN_AttrList *block = l;
  ASSERT_EQ(KTRN_AttrList_DeleteKeyVal(l, KTRN_AttrList_GetFirst(l)), 0);
  EXPECT_EQ(image(l), Bytes().i32(12).i32(140).i32(0).b);
  EXPECT_EQ(KTRN_AttrList_DeleteKeyVal(l, KTRN_AttrList_GetFirst(l)), -1);

  KTRN_AttrList_AddInteger(&l, 1, 10);
  KTRN_AttrList_AddString(&l, 2, "middle");
  KTRN_AttrList_AddDouble(&l, 3, 0.25);
  ASSERT_EQ(KTRN_AttrList_DeleteKeyVal(l, KTRN_AttrList_Get(l, 1)), 0);
  // Deleting takes the list pointer by value, so the block cannot be replaced. The entries behind
  // the gap move down instead, and pointers to them must be fetched again. What remains is 12 + 16
  // + 24 = 52 bytes.
  EXPECT_EQ(l, block);  // never moves
  EXPECT_EQ(image(l), Bytes()
                          .i32(52)
                          .i32(140)
                          .i32(2)
                          .i32(16)
                          .i32(1)
                          .i32(3)
                          .i32(10)
                          .i32(24)
                          .i32(3)
                          .i32(7)
                          .f64(0.25)
                          .zeros(4)
                          .b);
  // The moved double is still 8-byte aligned.
  EXPECT_EQ(KTRN_KeyVal_GetDouble(KTRN_AttrList_Find(l, 3)), 0.25);
  // An entry that is not in the list is refused.
  KTRN_KeyVal *alone = KTRN_KeyVal_CreateInteger(1, 1);
  // Entries are recognised by their address: key 1 does exist in the list, but this entry lies
  // outside it.
  EXPECT_EQ(KTRN_AttrList_DeleteKeyVal(l, alone), -1);
  EXPECT_EQ(l->count, 2);
  KTRN_KeyVal_Destroy(alone);
}

TEST_F(AttrListTest, ReplaceInPlaceOrByRebuilding) {
  KTRN_AttrList_AddInteger(&l, 1, 10);
  KTRN_AttrList_AddInteger(&l, 2, 20);
  KTRN_AttrList_AddInteger(&l, 3, 30);
  KTRN_KeyVal *second = KTRN_AttrList_Get(l, 1);
  KTRN_KeyVal *flag = KTRN_KeyVal_CreateBoolean(9, 1);
  KTRN_AttrList *block = l;
  // Both entries are 16 bytes, so the new one is copied over the old and the returned pointer is
  // the same.
  EXPECT_EQ(KTRN_AttrList_ReplaceKeyVal(&l, second, flag), second);  // same size: in place
  EXPECT_EQ(l, block);
  EXPECT_EQ(KTRN_KeyVal_GetKey(second), 9);
  EXPECT_EQ(KTRN_KeyVal_GetType(second), 12);

  // "longer text" needs 12 + 12 = 24 bytes instead of 16, so the list is rebuilt in another block.
  // From here on the pointer second is stale, which is why the entry is fetched again by position.
  KTRN_KeyVal *text = KTRN_KeyVal_CreateString(8, "longer text");
  KTRN_KeyVal *placed = KTRN_AttrList_ReplaceKeyVal(&l, KTRN_AttrList_Get(l, 1), text);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(keys(l), (std::vector<int32_t>{1, 8, 3}));
  // The returned pointer lies in the new list, not in the old block.
  EXPECT_EQ(placed, KTRN_AttrList_Get(l, 1));
  EXPECT_STREQ(KTRN_KeyVal_GetString(placed), "longer text");
  EXPECT_EQ(l->capacity, 140);
  EXPECT_EQ(l->used, 12 + 16 + 24 + 16);

  // A position entry that is not in the list: an unchanged copy, null.
  std::vector<unsigned char> before = image(l);
  // A null result does not mean that the list pointer stayed the same, so only the contents are
  // compared.
  KTRN_KeyVal *stranger = KTRN_KeyVal_CreateString(4, "x");
  EXPECT_EQ(KTRN_AttrList_ReplaceKeyVal(&l, stranger, text), nullptr);
  EXPECT_EQ(image(l), before);

  // Memory shortage: the list stays as it was.
  KTRN_AttrList *old = l;
  // The arguments are how many allocations fail and how many succeed before that; here the very
  // next one fails.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(KTRN_AttrList_ReplaceKeyVal(&l, KTRN_AttrList_Get(l, 0), text), nullptr);
  // The caller's pointer may change only after the rebuild has succeeded, otherwise a failure
  // would lose the list.
  EXPECT_EQ(l, old);
  EXPECT_EQ(image(l), before);

  // An empty list becomes a fresh empty list.
  KTRN_AttrList_Clear(l);
  EXPECT_EQ(KTRN_AttrList_ReplaceKeyVal(&l, stranger, text), nullptr);
  EXPECT_EQ(image(l), Bytes().i32(12).i32(140).i32(0).b);
  // The list holds its own copies, so these three entries still belong to the test.
  KTRN_KeyVal_Destroy(flag);
  KTRN_KeyVal_Destroy(text);
  KTRN_KeyVal_Destroy(stranger);
}

TEST_F(AttrListTest, InsertAfterPositionOrAppend) {
  KTRN_KeyVal *e = KTRN_KeyVal_CreateInteger(50, 5);
  KTRN_KeyVal *stranger = KTRN_KeyVal_CreateInteger(1, 1);
  EXPECT_EQ(KTRN_AttrList_InsertKeyVal(&l, stranger, e), nullptr);  // empty: fresh empty list
  EXPECT_EQ(image(l), Bytes().i32(12).i32(140).i32(0).b);
  ASSERT_NE(KTRN_AttrList_InsertKeyVal(&l, nullptr, e), nullptr);  // null position: append
  KTRN_AttrList_AddInteger(&l, 60, 6);
  std::vector<unsigned char> appended;
  {
    // Builds the expected bytes by appending to a copy, because inserting behind the last entry
    // must give the same image as appending.
    KTRN_AttrList *copy = nullptr;
    KTRN_AttrList_Create(&copy);
    KTRN_AttrList_Copy(&copy, l);
    KTRN_AttrList_AddKeyVal(&copy, e);
    appended = image(copy);
    KTRN_AttrList_Destroy(copy);
  }
  KTRN_KeyVal *got = KTRN_AttrList_InsertKeyVal(&l, KTRN_AttrList_Get(l, 1), e);  // after last
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, KTRN_AttrList_Get(l, 2));
  EXPECT_EQ(image(l), appended);

  KTRN_KeyVal *s = KTRN_KeyVal_CreateString(70, "seventy");
  // The new entry goes directly behind the given one, so 70 lands between 50 and 60.
  got = KTRN_AttrList_InsertKeyVal(&l, KTRN_AttrList_GetFirst(l), s);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(keys(l), (std::vector<int32_t>{50, 70, 60, 50}));
  EXPECT_STREQ(KTRN_KeyVal_GetString(got), "seventy");

  // Not met: rebuilt without the new entry.
  EXPECT_EQ(KTRN_AttrList_InsertKeyVal(&l, stranger, s), nullptr);
  EXPECT_EQ(keys(l), (std::vector<int32_t>{50, 70, 60, 50}));

  // Memory shortage at each step of the rebuild: the list stays as it was.
  std::vector<unsigned char> before = image(l);
  KTRN_AttrList *old = l;
  // Unlike appending within the capacity, inserting behind an entry needs a new block even when
  // there is room, so this failure strikes.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(KTRN_AttrList_InsertKeyVal(&l, KTRN_AttrList_GetFirst(l), s), nullptr);
  EXPECT_EQ(l, old);
  EXPECT_EQ(image(l), before);
  KTRN_KeyVal_Destroy(e);
  KTRN_KeyVal_Destroy(s);
  KTRN_KeyVal_Destroy(stranger);
}

TEST_F(AttrListTest, RebuildGrowsPastTheFreshBlock) {
  // Each entry takes 12 + 201 bytes, padded to 216, so a single one already exceeds the 140 bytes
  // of a fresh list.
  std::string big(200, 'q');
  KTRN_AttrList_AddString(&l, 1, big.c_str());
  KTRN_AttrList_AddString(&l, 2, big.c_str());
  KTRN_KeyVal *e = KTRN_KeyVal_CreateString(3, big.c_str());
  // The fresh block must grow twice; a failure at either growth keeps the list.
  std::vector<unsigned char> before = image(l);
  for (int pass = 1; pass <= 2; pass++) {
    KTRN_AttrList *old = l;
    // The second argument lets that many allocations through first, so the failure comes after the
    // fresh block has been created and is partly filled.
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(KTRN_AttrList_InsertKeyVal(&l, KTRN_AttrList_GetFirst(l), e), nullptr) << pass;
    // A pending count of 0 proves that the failure really happened and that null was not returned
    // for some other reason.
    EXPECT_EQ(MMFLAT_Test_Pending(), 0) << pass;
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(l, old);
    EXPECT_EQ(image(l), before);
  }
  KTRN_KeyVal *got = KTRN_AttrList_InsertKeyVal(&l, KTRN_AttrList_GetFirst(l), e);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(keys(l), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(got, KTRN_AttrList_Get(l, 1));
  EXPECT_EQ(l->used, 12 + 3 * 216);
  EXPECT_GE(l->capacity, l->used);
  KTRN_KeyVal_Destroy(e);
}

TEST_F(AttrListTest, CopyGrowsByRuleAndKeepsOwnCapacity) {
  KTRN_AttrList *big = nullptr;
  // The requested capacity is used as given, not rounded to the usual steps.
  ASSERT_EQ(KTRN_AttrList_Create_Ext(&big, 1000), 0);
  EXPECT_EQ(big->capacity, 1000);
  std::vector<char> blob(372, 'z');  // entry 392: used 404
  KTRN_AttrList_AddBinary(&big, 1, blob.data(), (int32_t)blob.size());
  ASSERT_EQ(big->used, 404);
  ASSERT_EQ(KTRN_AttrList_Copy(&l, big), 0);
  // The shortfall is 404 - 140 = 264, which gives 2 + 1 = 3 steps: 140 + 384 = 524. The source's
  // capacity of 1000 plays no part.
  EXPECT_EQ(l->capacity, 524);
  std::vector<unsigned char> want = image(big);
  // Capacity belongs to each list, so the expected image takes the destination's value before the
  // comparison.
  memcpy(want.data() + 4, &l->capacity, 4);
  EXPECT_EQ(image(l), want);

  // Small into large: the destination keeps its capacity.
  KTRN_AttrList *small = nullptr;
  KTRN_AttrList_Create(&small);
  KTRN_AttrList_AddInteger(&small, 2, 2);
  ASSERT_EQ(KTRN_AttrList_Copy(&big, small), 0);
  EXPECT_EQ(big->capacity, 1000);
  EXPECT_EQ(big->used, 28);
  EXPECT_EQ(keys(big), (std::vector<int32_t>{2}));

  // Cannot grow: -1, destination unchanged.
  KTRN_AttrList *tiny = nullptr;
  KTRN_AttrList_Create_Ext(&tiny, 0);
  // A request for 0 still leaves room for the head, so even the first entry forces growth.
  EXPECT_EQ(tiny->capacity, 12);
  KTRN_AttrList *old = tiny;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(KTRN_AttrList_Copy(&tiny, small), -1);
  EXPECT_EQ(tiny, old);
  EXPECT_EQ(image(tiny), Bytes().i32(12).i32(12).i32(0).b);
  KTRN_AttrList_Destroy(tiny);
  KTRN_AttrList_Destroy(small);
  KTRN_AttrList_Destroy(big);
}

TEST_F(AttrListTest, FailedGrowthLeavesListUnchanged) {
  // The list is exactly full, so any further entry must allocate.
  fillTo(140);
  std::vector<unsigned char> before = image(l);
  KTRN_AttrList *old = l;
  KTRN_KeyVal *e = KTRN_KeyVal_CreateInteger(1, 1);
  // The lambdas capture nothing and therefore convert to plain function pointers, which gives
  // adding functions with different parameters one common signature. Those that need no ready-made
  // entry ignore the second argument.
  struct {
    const char *name;
    KTRN_KeyVal *(*add)(KTRN_AttrList **, KTRN_KeyVal *);
  } cases[] = {
      {"int", [](KTRN_AttrList **x, KTRN_KeyVal *) { return KTRN_AttrList_AddInteger(x, 1, 1); }},
      {"bool", [](KTRN_AttrList **x, KTRN_KeyVal *) { return KTRN_AttrList_AddBoolean(x, 1, 1); }},
      {"double", [](KTRN_AttrList **x, KTRN_KeyVal *) { return KTRN_AttrList_AddDouble(x, 1, 1); }},
      {"string",
       [](KTRN_AttrList **x, KTRN_KeyVal *) { return KTRN_AttrList_AddString(x, 1, "a"); }},
      {"binary",
       [](KTRN_AttrList **x, KTRN_KeyVal *) { return KTRN_AttrList_AddBinary(x, 1, "a", 1); }},
      {"keyval", [](KTRN_AttrList **x, KTRN_KeyVal *k) { return KTRN_AttrList_AddKeyVal(x, k); }},
      {"insert",
       [](KTRN_AttrList **x, KTRN_KeyVal *k) { return KTRN_AttrList_InsertKeyVal(x, nullptr, k); }},
  };
  for (auto &c : cases) {
    MMFLAT_Test_FailNext(1, 0);
    EXPECT_EQ(c.add(&l, e), nullptr) << c.name;
    // Disarmed after each case, so that a failure left unused cannot affect the next one.
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(l, old) << c.name;
    EXPECT_EQ(image(l), before) << c.name;
  }
  // A negative count is refused without touching the list; no failure is armed here.
  EXPECT_EQ(KTRN_AttrList_AddBinary(&l, 1, nullptr, -1), nullptr);
  EXPECT_EQ(image(l), before);
  KTRN_AttrList *none = nullptr;
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(KTRN_AttrList_Create(&none), -1);
  EXPECT_EQ(none, nullptr);
  KTRN_KeyVal_Destroy(e);
}

TEST_F(AttrListTest, AddingAnEntryOfTheListItselfAcrossGrowth) {
  // The entry to be added lies in the same block that has to grow. Its bytes must therefore still
  // be readable once the block has been replaced, or the copy would be made from released memory.
  fillTo(124);
  KTRN_AttrList_AddString(&l, 77, "own text");  // 124 + 24 = 148: grown, capacity 268
  fillTo(260);                                  // nearly full again
  // The used size is 260 and the entry takes 24, so the need of 284 exceeds 268 and growth is
  // certain.
  KTRN_KeyVal *own = KTRN_AttrList_Find(l, 77);
  ASSERT_NE(KTRN_AttrList_AddKeyVal(&l, own), nullptr);  // grows, may move
  EXPECT_EQ(KTRN_AttrList_GetNrKeyValEntries(l, 77), 2);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_GetKeyVal(l, 77, 1)), "own text");
  ASSERT_NE(KTRN_AttrList_AddString(&l, 78, KTRN_KeyVal_GetString(KTRN_AttrList_Find(l, 77))),
            nullptr);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(l, 78)), "own text");
}

TEST(KeyValTest, StandAloneEntries) {
  // The size is 12 + n rounded up to a multiple of 8: n = 5 gives 17 and so 24, n = 12 gives
  // exactly 24, n = 13 gives 32.
  struct {
    int32_t n, size;
  } sizes[] = {{0, 16}, {4, 16}, {5, 24}, {12, 24}, {13, 32}};
  for (auto &c : sizes) {
    // The arguments are key, type and value bytes. Type 99 is stored as given, without a check.
    KTRN_KeyVal *e = KTRN_KeyVal_Create(3, 99, c.n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(word(e, 0), c.size) << c.n;
    EXPECT_EQ(word(e, 1), 3);
    EXPECT_EQ(word(e, 2), 99);
    KTRN_KeyVal_Destroy(e);
  }
  EXPECT_EQ(KTRN_KeyVal_Create(1, 1, -1), nullptr);
  // The failure is used up by the next call, so the creations after it succeed.
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(KTRN_KeyVal_CreateInteger(1, 1), nullptr);

  // A stand-alone double sits 4 mod 8 from its block: read through memcpy.
  KTRN_KeyVal *d = KTRN_KeyVal_CreateDouble(4, -1.5);
  EXPECT_EQ(word(d, 0), 24);
  EXPECT_EQ(KTRN_KeyVal_GetDouble(d), -1.5);
  KTRN_KeyVal *b = KTRN_KeyVal_CreateBoolean(4, 7);
  EXPECT_EQ(KTRN_KeyVal_GetBoolean(b), 1);

  // CopyCon: integers fresh, strings resized to their text, others by bytes.
  KTRN_KeyVal *padded = KTRN_KeyVal_Create(6, 4, 40);
  strcpy(KTRN_KeyVal_GetString(padded), "abc");
  // The source has room for 40 value bytes, but the copy is measured by its text: 12 + 4 = 16.
  KTRN_KeyVal *copy = KTRN_KeyVal_CopyCon(padded);
  EXPECT_EQ(word(copy, 0), 16);
  EXPECT_STREQ(KTRN_KeyVal_GetString(copy), "abc");
  KTRN_KeyVal_Destroy(copy);
  copy = KTRN_KeyVal_CopyCon(b);
  EXPECT_EQ(KTRN_KeyVal_Compare(copy, b), 0);
  // The copy keeps type 12 and does not turn into an integer; the comparison above would not
  // notice, since it accepts an integer and a boolean of equal value.
  EXPECT_EQ(word(copy, 2), 12);
  KTRN_KeyVal_Destroy(copy);
  copy = KTRN_KeyVal_CopyCon(d);
  EXPECT_EQ(memcmp(copy, d, 24), 0);
  KTRN_KeyVal_Destroy(copy);
  KTRN_KeyVal_Destroy(padded);
  KTRN_KeyVal_Destroy(d);
  KTRN_KeyVal_Destroy(b);
}

TEST(KeyValTest, CompareByType) {
  // Builds a binary entry by hand: the count at offset 12 and the bytes from offset 16, with 4
  // extra value bytes reserved for the count.
  auto bin = [](int32_t key, const char *bytes, int32_t n) {
    KTRN_KeyVal *e = KTRN_KeyVal_Create(key, 5, n + 4);
    memcpy((char *)e + 12, &n, 4);
    memcpy((char *)e + 16, bytes, (size_t)n);
    return e;
  };
  // Key and size are compared before the value, so "abc" against "abcd" gives 1 and not a text
  // order. The binary strings "ab" and "abc" both pad to 24 bytes, so there the stored count
  // decides. NaN is unequal even to itself, so two such doubles give 1. Binary bytes compare as
  // unsigned: 0x10 - 0xF0 is negative.
  struct {
    const char *name;
    KTRN_KeyVal *a, *b;
    int32_t want;
  } cases[] = {
      {"int vs bool same value", KTRN_KeyVal_CreateInteger(1, 1), KTRN_KeyVal_CreateBoolean(1, 1),
       0},
      {"int differs", KTRN_KeyVal_CreateInteger(1, 1), KTRN_KeyVal_CreateInteger(1, 2), 1},
      {"key differs", KTRN_KeyVal_CreateInteger(1, 1), KTRN_KeyVal_CreateInteger(2, 1), 1},
      {"size differs", KTRN_KeyVal_CreateString(1, "abc"), KTRN_KeyVal_CreateString(1, "abcd"), 1},
      {"string less", KTRN_KeyVal_CreateString(1, "abc"), KTRN_KeyVal_CreateString(1, "abd"), -1},
      {"string greater", KTRN_KeyVal_CreateString(1, "b"), KTRN_KeyVal_CreateString(1, "abc"), 1},
      {"string equal", KTRN_KeyVal_CreateString(1, "abc"), KTRN_KeyVal_CreateString(1, "abc"), 0},
      {"double equal", KTRN_KeyVal_CreateDouble(1, 0.5), KTRN_KeyVal_CreateDouble(1, 0.5), 0},
      {"double nan", KTRN_KeyVal_CreateDouble(1, NAN), KTRN_KeyVal_CreateDouble(1, NAN), 1},
      {"binary equal", bin(1, "ab", 2), bin(1, "ab", 2), 0},
      {"binary count", bin(1, "ab", 2), bin(1, "abc", 3), 1},
      {"binary byte", bin(1, "a\x10", 2), bin(1, "a\xF0", 2), 0x10 - 0xF0},
  };
  for (auto &c : cases) {
    int32_t got = KTRN_KeyVal_Compare(c.a, c.b);
    // Negative results and string results are checked by sign only, the rest exactly. The case
    // name selects the check: a positive string case must keep a name that begins with "string".
    if (c.want < 0)
      EXPECT_LT(got, 0) << c.name;
    else if (c.want > 0 && std::string(c.name).rfind("string", 0) == 0)
      EXPECT_GT(got, 0) << c.name;
    else
      EXPECT_EQ(got, c.want) << c.name;
    // The table creates the entries, and each is destroyed once its row is done. The checks above
    // do not stop the test, so this point is reached even after a mismatch.
    KTRN_KeyVal_Destroy(c.a);
    KTRN_KeyVal_Destroy(c.b);
  }
}

TEST(KeyValTest, ValidateAgainstDefinitions) {
  KTRN_AttrList *range = nullptr, *one = nullptr, *values = nullptr, *empty = nullptr;
  KTRN_AttrList_Create(&range);
  KTRN_AttrList_Create(&one);
  KTRN_AttrList_Create(&values);
  KTRN_AttrList_Create(&empty);
  // For a range the first entry is the lower bound and the second the upper. Both belong to the
  // range: 1 and 10 pass, 0 and 11 do not.
  KTRN_AttrList_AddInteger(&range, 0, 1);
  KTRN_AttrList_AddInteger(&range, 0, 10);
  KTRN_AttrList_AddInteger(&one, 0, 1);
  KTRN_AttrList_AddString(&values, 5, "red");
  KTRN_AttrList_AddString(&values, 5, "green");
  // The result tells whether the check could be made, valid how it came out. With -1, as for a
  // range with one parameter or a null list, valid is still 1. The maximum counts a string's
  // terminator, so "abc" needs 4. A maximum of -1 acts as a very large size. List entries must
  // match in key as well as text. Kinds 0, 3 and -2 add no test of the value.
  struct {
    const char *name;
    int32_t type, max, kind;
    KTRN_AttrList *params;
    KTRN_KeyVal *entry;
    int32_t result, valid;
  } cases[] = {
      {"range low", 3, 4, 1, range, KTRN_KeyVal_CreateInteger(5, 1), 0, 1},
      {"range high", 3, 4, 1, range, KTRN_KeyVal_CreateInteger(5, 10), 0, 1},
      {"below range", 3, 4, 1, range, KTRN_KeyVal_CreateInteger(5, 0), 0, 0},
      {"above range", 3, 4, 1, range, KTRN_KeyVal_CreateInteger(5, 11), 0, 0},
      {"one parameter", 3, 4, 1, one, KTRN_KeyVal_CreateInteger(5, 99), -1, 1},
      {"range of a string", 4, 100, 1, range, KTRN_KeyVal_CreateString(5, "x"), -1, 1},
      {"type differs", 4, 100, 0, nullptr, KTRN_KeyVal_CreateInteger(5, 1), 0, 0},
      {"integer size below 4", 3, 3, 0, nullptr, KTRN_KeyVal_CreateInteger(5, 1), 0, 0},
      {"negative size is large", 3, -1, 0, nullptr, KTRN_KeyVal_CreateInteger(5, 1), 0, 1},
      {"string fits", 4, 4, 0, nullptr, KTRN_KeyVal_CreateString(5, "abc"), 0, 1},
      {"string too long", 4, 3, 0, nullptr, KTRN_KeyVal_CreateString(5, "abc"), 0, 0},
      {"in list", 4, 100, 2, values, KTRN_KeyVal_CreateString(5, "green"), 0, 1},
      {"not in list", 4, 100, 2, values, KTRN_KeyVal_CreateString(5, "blue"), 0, 0},
      {"list other key", 4, 100, 2, values, KTRN_KeyVal_CreateString(6, "red"), 0, 0},
      {"null list", 4, 100, 2, nullptr, KTRN_KeyVal_CreateString(5, "blue"), -1, 1},
      {"empty list", 4, 100, 2, empty, KTRN_KeyVal_CreateString(5, "red"), 0, 0},
      {"bit mask", 3, 4, 3, nullptr, KTRN_KeyVal_CreateInteger(5, 1), 0, 1},
      {"negative kind", 3, 4, -2, nullptr, KTRN_KeyVal_CreateInteger(5, 1), 0, 1},
  };
  for (auto &c : cases) {
    // The preset is neither 0 nor 1, so a call that forgets to write the output is noticed.
    int32_t valid = -5;
    EXPECT_EQ(KTRN_KeyVal_Validate(c.type, c.max, c.kind, c.params, c.entry, &valid), c.result)
        << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
    KTRN_KeyVal_Destroy(c.entry);
  }

  // Defaults for attribute definitions.
  KTRN_KeyVal *def = KTRN_KeyVal_CreateValid(8, 3, 1, range);
  EXPECT_EQ(word(def, 0), 16);
  EXPECT_EQ(word(def, 2), 3);
  // With a range the default is its lower bound, so it satisfies its own definition.
  EXPECT_EQ(KTRN_KeyVal_GetInteger(def), 1);
  KTRN_KeyVal_Destroy(def);
  def = KTRN_KeyVal_CreateValid(8, 12, 0, range);
  // A boolean defaults to 0, and the parameters play no part.
  EXPECT_EQ(KTRN_KeyVal_GetBoolean(def), 0);
  KTRN_KeyVal_Destroy(def);
  def = KTRN_KeyVal_CreateValid(8, 4, 2, values);
  // With a list of values the first one is the default; the empty list below gives an empty
  // string.
  EXPECT_STREQ(KTRN_KeyVal_GetString(def), "red");
  EXPECT_EQ(word(def, 0), 16);
  KTRN_KeyVal_Destroy(def);
  def = KTRN_KeyVal_CreateValid(8, 4, 2, empty);
  EXPECT_STREQ(KTRN_KeyVal_GetString(def), "");
  KTRN_KeyVal_Destroy(def);
  // There is no default for type 7, the double, so null is returned and callers must check for it.
  EXPECT_EQ(KTRN_KeyVal_CreateValid(8, 7, 0, nullptr), nullptr);
  for (KTRN_AttrList *x : {range, one, values, empty}) KTRN_AttrList_Destroy(x);
}

}  // namespace
