/*
 * Drives the pointer array through growth, insertion, removal, shrinking and destruction, and
 * reads its public fields to check the result. Calls that need room return 0 when they get it and
 * 1 when they do not. Ownership is checked through IntObject::live, which has to be back at zero
 * once the owned objects are deleted.
 */
#include "foundation/voarray.h"

#include <gtest/gtest.h>

#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::IntObject;
using found_test::ScopedErrorList;

TEST(VoArray, GrowsBySixteenAndZeroesNewSlots) {
  VoArray a;
  EXPECT_EQ(a.growBy, 16);
  EXPECT_EQ(a.capacity, 0u);
  int items[17];
  for (int i = 0; i < 16; i++) ASSERT_EQ(a.addAtIndex(&items[i], a.count), 0);
  EXPECT_EQ(a.capacity, 16u);
  ASSERT_EQ(a.addAtIndex(&items[16], a.count), 0);
  EXPECT_EQ(a.capacity, 32u);
  for (uint32_t i = 17; i < 32; i++) EXPECT_EQ(a.slots[i], nullptr);
  for (int i = 0; i < 17; i++) EXPECT_EQ(a.slots[i], &items[i]);
  EXPECT_TRUE(a.flags & VO_ARRAY_OWNS_BUFFER);
}

TEST(VoArray, InsertRemoveAndFind) {
  VoArray a;
  int x, y, z;
  a.addAtIndex(&x, 0);
  a.addAtIndex(&z, 1);
  a.addAtIndex(&y, 1);
  EXPECT_EQ(a.slots[0], &x);
  EXPECT_EQ(a.slots[1], &y);
  EXPECT_EQ(a.slots[2], &z);
  EXPECT_EQ(a.doesExist(&y), 1);
  a.removeAtIndex(1);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(a.slots[1], &z);
  EXPECT_EQ(a.doesExist(&y), 0);
  EXPECT_EQ(a.addAtIndex(&y, 5), 1);  // past the count
}

TEST(VoArray, GrowthFailureLeavesTheArrayUnchanged) {
  ScopedErrorList errors;
  VoArray a;
  int items[17];
  for (int i = 0; i < 16; i++) a.addAtIndex(&items[i], a.count);
  void **before = a.slots;
  {
    // The seventeenth add has to enlarge the full 16-slot buffer, and that allocation is the one
    // made to fail.
    FailNext f(1, 0);
    EXPECT_EQ(a.addAtIndex(&items[16], a.count), 1);
  }
  EXPECT_EQ(a.slots, before);
  EXPECT_EQ(a.count, 16u);
  EXPECT_EQ(a.capacity, 16u);
  EXPECT_TRUE(errors.memoryPending());
}

TEST(VoArray, SizingShrinkAndDoubling) {
  VoArray a;
  ASSERT_EQ(a.setInitialSize(4), 0);
  EXPECT_EQ(a.capacity, 4u);
  a.growBy = 0;  // doubles
  int items[6];
  // Four slots are full at the fifth add, so the capacity goes from 4 to 8.
  for (int i = 0; i < 5; i++) ASSERT_EQ(a.addAtIndex(&items[i], a.count), 0);
  EXPECT_EQ(a.capacity, 8u);
  a.shrink(2);
  EXPECT_EQ(a.capacity, 2u);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(a.slots[1], &items[1]);
  a.shrink(0);
  EXPECT_EQ(a.slots, nullptr);
  // Doubling an empty array gives no room: the add fails instead of writing.
  EXPECT_EQ(a.addAtIndex(&items[5], 0), 1);
  ASSERT_EQ(a.increaseSize(3, 0), 0);
  EXPECT_EQ(a.capacity, 3u);
}

TEST(VoArray, OwnershipFlagsDecideWhatIsDeleted) {
  IntObject::live = 0;
  {
    VoArray a;  // bit 0 clear: the objects survive
    IntObject *o = new IntObject(1);
    a.addAtIndex(o, 0);
    a.flags &= (uint8_t)~VO_ARRAY_OWNS_OBJECTS;
    {
      VoArray keep;
      keep.addAtIndex(o, 0);
    }
    EXPECT_EQ(IntObject::live, 1);
    // The owns-objects flag is clear here too, yet the object goes: the flag holds back the
    // destructor, not an explicit deleteAtIndex.
    a.deleteAtIndex(0);
    EXPECT_EQ(IntObject::live, 0);
  }
  {
    VoArray a;
    a.flags |= VO_ARRAY_OWNS_OBJECTS | VO_ARRAY_DELETE_ALL;
    a.addAtIndex(new IntObject(1), 0);
    a.addAtIndex(new IntObject(2), 1);
    // The first add gave 16 slots, so slot 5 exists. The count stays at 2, and VO_ARRAY_DELETE_ALL
    // is what takes the destructor past it.
    a.slots[5] = new IntObject(3);  // sparse slot beyond the count
    EXPECT_EQ(IntObject::live, 3);
  }
  EXPECT_EQ(IntObject::live, 0);
  VoArray c;
  c.addAtIndex(new IntObject(1), 0);
  // The null is counted like an element, and deleteContents has to get past it.
  c.addAtIndex(nullptr, 1);
  c.deleteContents();
  EXPECT_EQ(c.count, 0u);
  EXPECT_EQ(IntObject::live, 0);
}

TEST(VoArray, RawBlockArrayFreesWithRamFree) {
  VoArrayPVoid a;
  a.flags |= VO_ARRAY_OWNS_OBJECTS;
  a.addAtIndex(ramAlloc(10), 0);
  a.addAtIndex(ramAlloc(20), 1);
  a.addAtIndex(ramAlloc(30), 2);
  a.deleteAtIndex(1);
  EXPECT_EQ(a.count, 2u);
  // The rest goes with the destructor (the sanitizer catches a leak or a
  // virtual call on a raw block).
}

TEST(VoArray, BitArrayFreesItsBuffer) {
  VoBitArray bits;
  bits.bitCount = 20;
  bits.bits = (uint8_t *)ramAllocZ(bits.bitCount / 8 + 1);
  // 20 / 8 + 1 gives 3 bytes. Bit 19 is in byte 2 at position 3, which is mask 0x08.
  bits.bits[19 / 8] |= 1 << (19 % 8);
  EXPECT_TRUE(bits.bits[2] & 0x08);
}
