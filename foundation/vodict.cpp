/*
 * Pairs keys with data in association objects and looks them up in two containers. The sequential
 * dictionary keeps insertion order and searches linearly; the hash dictionary puts associations
 * into an open-addressing table, where a probe ends at an equal key or at the first null slot.
 * Lookups turn a key into an index and the index into an association, and a missing key yields
 * null or 0. Destroying a container deletes its associations but not their keys and data, which
 * the deleteKeyAndData methods delete.
 */
#include "foundation/vodict.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"
#include "foundation/voerror.h"

// ---------------------------------------------------------------- VoAssociation

int VoAssociation::isEqualCi(const VoAssociation *) const { return 0; }
int VoAssociation::isEqual(const VoSubString &) const { return 0; }
int VoAssociation::isEqualCi(const VoSubString &) const { return 0; }
int VoAssociation::isEqual(uint32_t) const { return 0; }
uint32_t VoAssociation::getIntKey() const { return 0; }
uint32_t VoAssociation::getIntData() const { return 0; }
VoSubString *VoAssociation::getSubKey() const { return nullptr; }
VoObject *VoAssociation::getPtrData() const { return nullptr; }
void VoAssociation::changeData(uint32_t) {}
void VoAssociation::changeData(VoObject *) {}

// Hands its own key to the other side, whose typed isEqual knows its kind. Against a string key
// that call lands in the default and gives 0.
int VoIntIntKey::isEqual(const VoAssociation *other) const { return other->isEqual(key); }
int VoIntIntKey::isEqual(uint32_t k) const { return k == key ? 1 : 0; }
uint32_t VoIntIntKey::getIntKey() const { return key; }
uint32_t VoIntIntKey::getIntData() const { return data; }
void VoIntIntKey::changeData(uint32_t d) { data = d; }
uint32_t VoIntIntKey::hash() const { return key; }
void VoIntIntKey::deleteKeyAndData() {}

int VoIntPtrKey::isEqual(const VoAssociation *other) const { return other->isEqual(key); }
int VoIntPtrKey::isEqual(uint32_t k) const { return k == key ? 1 : 0; }
uint32_t VoIntPtrKey::getIntKey() const { return key; }
VoObject *VoIntPtrKey::getPtrData() const { return data; }
uint32_t VoIntPtrKey::hash() const { return key; }
// Deletes what the pair points to, not the pair itself; the null makes a second call do nothing.
void VoIntPtrKey::deleteKeyAndData() {
  delete data;
  data = nullptr;
}

int VoSubPtrKey::isEqual(const VoAssociation *other) const { return other->isEqual(*key); }
int VoSubPtrKey::isEqualCi(const VoAssociation *other) const { return other->isEqualCi(*key); }
int VoSubPtrKey::isEqual(const VoSubString &k) const {
  return k.length == key->length && (k.length == 0 || memcmp(k.data, key->data, k.length) == 0) ? 1
                                                                                                : 0;
}
int VoSubPtrKey::isEqualCi(const VoSubString &k) const {
  return k.length == key->length && strEqualCi(k.data, k.length, key->data, key->length) ? 1 : 0;
}
VoSubString *VoSubPtrKey::getSubKey() const { return key; }
VoObject *VoSubPtrKey::getPtrData() const { return data; }
void VoSubPtrKey::changeData(VoObject *d) { data = d; }
uint32_t VoSubPtrKey::hash() const { return key->hash(); }
void VoSubPtrKey::deleteKeyAndData() {
  delete key;
  delete data;
  key = nullptr;
  data = nullptr;
}

// ---------------------------------------------------------------- VoSeqDictionary

VoSeqDictionary::~VoSeqDictionary() {
  // Each association is deleted here and its slot cleared, so the base destructor has nothing left
  // to delete. Keys and data stay alive.
  while (count > 0) {
    count--;
    delete (VoAssociation *)slots[count];
    slots[count] = nullptr;
  }
}

// Takes over the association even on failure, when it is deleted; key and data then remain the
// caller's. Duplicate keys are accepted, and searches return the earliest.
int VoSeqDictionary::append(VoAssociation *assoc) {
  if (assoc == nullptr) return 1;
  if (addAtIndex(assoc, count) != 0) {
    delete assoc;
    return 1;
  }
  return 0;
}

int VoSeqDictionary::addAssoc(VoSubString *key, VoObject *data) {
  return append(new VoSubPtrKey(key, data));
}
int VoSeqDictionary::addAssoc(uint32_t key, uint32_t data) {
  return append(new VoIntIntKey(key, data));
}
int VoSeqDictionary::addAssoc(uint32_t key, VoObject *data) {
  return append(new VoIntPtrKey(key, data));
}

// A miss returns count, which getAssocAtIndex turns into null, so the lookups below need no
// separate test.
uint32_t VoSeqDictionary::getIndexForKey(const VoSubString &key) const {
  for (uint32_t i = 0; i < count; i++) {
    const VoAssociation *a = (const VoAssociation *)slots[i];
    if (caseInsensitive ? a->isEqualCi(key) : a->isEqual(key)) return i;
  }
  return count;
}

uint32_t VoSeqDictionary::getIndexForKey(uint32_t key) const {
  for (uint32_t i = 0; i < count; i++)
    if (((const VoAssociation *)slots[i])->isEqual(key)) return i;
  return count;
}

VoObject *VoSeqDictionary::getPtrForKey(const VoSubString &key) const {
  VoAssociation *a = getAssocAtIndex(getIndexForKey(key));
  return a ? a->getPtrData() : nullptr;
}
VoObject *VoSeqDictionary::getPtrForKey(uint32_t key) const {
  VoAssociation *a = getAssocAtIndex(getIndexForKey(key));
  return a ? a->getPtrData() : nullptr;
}
uint32_t VoSeqDictionary::getIntForKey(uint32_t key) const {
  VoAssociation *a = getAssocAtIndex(getIndexForKey(key));
  return a ? a->getIntData() : 0;
}
void VoSeqDictionary::changeData(const VoSubString &key, VoObject *data) {
  VoAssociation *a = getAssocAtIndex(getIndexForKey(key));
  if (a) a->changeData(data);
}
void VoSeqDictionary::changeData(uint32_t key, uint32_t data) {
  VoAssociation *a = getAssocAtIndex(getIndexForKey(key));
  if (a) a->changeData(data);
}

VoSubString *VoSeqDictionary::getSubKeyAtIndex(uint32_t index) const {
  VoAssociation *a = getAssocAtIndex(index);
  return a ? a->getSubKey() : nullptr;
}
VoObject *VoSeqDictionary::getPtrDataAtIndex(uint32_t index) const {
  VoAssociation *a = getAssocAtIndex(index);
  return a ? a->getPtrData() : nullptr;
}
uint32_t VoSeqDictionary::getIntKeyAtIndex(uint32_t index) const {
  VoAssociation *a = getAssocAtIndex(index);
  return a ? a->getIntKey() : 0;
}
uint32_t VoSeqDictionary::getIntDataAtIndex(uint32_t index) const {
  VoAssociation *a = getAssocAtIndex(index);
  return a ? a->getIntData() : 0;
}

void VoSeqDictionary::deleteKeyAndDataAtIndex(uint32_t index) {
  VoAssociation *a = getAssocAtIndex(index);
  if (a == nullptr) return;
  // The key and data go first, while the association still holds their pointers. Removal then
  // moves later entries down by one index.
  a->deleteKeyAndData();
  delete a;
  slots[index] = nullptr;
  removeAtIndex(index);
}

void VoSeqDictionary::deleteKeyAndData() {
  while (count > 0) deleteKeyAndDataAtIndex(count - 1);
}

// ---------------------------------------------------------------- VoSet

VoSet::VoSet() : tableSize(0), count(0), loadPercent(75), growthPercent(25), largestCount(0) {}

VoSet::~VoSet() {}

// Slots for n elements at the load percentage; 0 when that does not fit the
// 16-bit table size.
static uint32_t slotsFor(uint32_t n, uint16_t load) {
  // At 75 percent, 12 elements need 1200 / 75 + 1 = 17 slots, and 17 * 75 / 100 gives back a
  // capacity of 12. The largest n that fits is then 49151.
  uint64_t size = (uint64_t)n * 100 / (load ? load : 75) + 1;
  return size > UINT16_MAX ? 0 : (uint32_t)size;
}

// Growing by the difference makes the capacity exactly size. Entries are not rehashed, so call it
// while the set is empty.
int VoSet::initialize(uint16_t n) {
  uint32_t size = slotsFor(n, loadPercent);
  if (size == 0) return 1;
  if (size > table.capacity && table.increaseSize(size - table.capacity, 1) != 0) return 1;
  tableSize = (uint16_t)size;
  return 0;
}

// Changes only the divisor used for slot positions: nothing is allocated or moved. add returns 1
// while the table's buffer is smaller than tableSize.
void VoSet::setCapacity(uint16_t n) {
  uint32_t size = slotsFor(n, loadPercent);
  if (size != 0) tableSize = (uint16_t)size;
}

// Returns the slot of an equal element or the null slot where it belongs. The loop relies on at
// least one null slot, which the capacity limit in add preserves.
uint32_t VoSet::findIndexOf(const void *element) const {
  uint32_t i = startIndex(doHash(element));
  while (slotAt(i) != nullptr && !areEqual(slotAt(i), element)) i = probeNext(i);
  return i;
}

int VoSet::add(void *element) {
  if (tableSize == 0 || table.slots == nullptr || table.capacity < tableSize) return 1;
  uint32_t i = findIndexOf(element);
  if (slotAt(i) == nullptr) {
    // The table grows before it passes its capacity, so a failed growth
    // leaves the set as it was.
    uint32_t c = getCapacity();
    if ((uint32_t)count + 1 > c) {
      // With a capacity of 12 and 25 percent growth this asks for 3 + 12 + 1 = 16 elements, which
      // gives 22 slots. The final 1 makes even a capacity of 0 grow.
      if (resize(c * growthPercent / 100 + c + 1) != 0) return 1;
      // Resizing changes the divisor, so the index found earlier no longer applies.
      i = findIndexOf(element);
    }
    count++;
  }
  // An equal element is replaced by the new pointer and count stays; the set does not delete the
  // old one.
  table.slots[i] = element;
  if (count > largestCount) largestCount = count;
  return 0;
}

int VoSet::resize(uint32_t n) {
  uint32_t size = slotsFor(n, loadPercent);
  if (size == 0 || size < count + 1u) {
    VoErrorKeeper::addMemoryError();
    return 1;
  }
  void **fresh = (void **)ramAllocZ((size_t)size * sizeof(void *));
  if (fresh == nullptr) return 1;
  void **old = table.slots;
  uint32_t oldSize = tableSize;
  // The new table must be in place before the loop, since findIndexOf reads table.slots and
  // tableSize. The old buffer is freed only after its elements have moved.
  table.slots = fresh;
  tableSize = (uint16_t)size;
  for (uint32_t j = 0; j < oldSize; j++) {
    if (old[j] == nullptr) continue;
    uint32_t i = findIndexOf(old[j]);
    fresh[i] = old[j];
  }
  if (table.flags & VO_ARRAY_OWNS_BUFFER) ramFree(old);
  table.capacity = size;
  table.flags |= VO_ARRAY_OWNS_BUFFER;
  return 0;
}

// Elements are not deleted, so whoever owns them must do that first. initialize is needed before
// the next add.
void VoSet::reset() {
  if (table.flags & VO_ARRAY_OWNS_BUFFER) ramFree(table.slots);
  table.slots = nullptr;
  table.capacity = 0;
  table.count = 0;
  tableSize = count = largestCount = 0;
  loadPercent = 75;
  growthPercent = 25;
}

// ---------------------------------------------------------------- VoDictionary

VoDictionary::~VoDictionary() {
  // The base set does not know that its elements are associations, so they are deleted here; keys
  // and data are left.
  for (uint32_t i = tableSize; i > 0 && table.slots != nullptr; i--) {
    delete (VoAssociation *)table.slots[i - 1];
    table.slots[i - 1] = nullptr;
  }
  count = 0;
}

uint32_t VoDictionary::doHash(const void *element) const {
  return ((const VoAssociation *)element)->hash();
}

int VoDictionary::areEqual(const void *first, const void *second) const {
  const VoAssociation *a = (const VoAssociation *)first;
  const VoAssociation *b = (const VoAssociation *)second;
  return (dictFlags & VO_DICT_CASE_INSENSITIVE) ? a->isEqualCi(b) : a->isEqual(b);
}

int VoDictionary::addNew(VoAssociation *assoc) {
  if (assoc == nullptr) return 1;
  if (add(assoc) != 0) {
    delete assoc;
    return 1;
  }
  return 0;
}

int VoDictionary::addAssoc(VoSubString *key, VoObject *data) {
  return addNew(new VoSubPtrKey(key, data));
}
int VoDictionary::addAssoc(uint32_t key, uint32_t data) {
  return addNew(new VoIntIntKey(key, data));
}
int VoDictionary::addAssoc(uint32_t key, VoObject *data) {
  return addNew(new VoIntPtrKey(key, data));
}

VoAssociation *VoDictionary::found(uint32_t index) const {
  if (tableSize == 0 || table.slots == nullptr) return nullptr;
  return (VoAssociation *)table.slots[index];
}

uint32_t VoDictionary::getIndexForKey(const VoSubString &key) const {
  if (tableSize == 0 || table.slots == nullptr) return 0;
  // Repeats findIndexOf with a bare key, so no temporary association is needed. Hash and probe
  // order must match those used by add, or stored keys are missed.
  uint32_t i = startIndex(key.hash());
  for (;;) {
    const VoAssociation *a = (const VoAssociation *)slotAt(i);
    if (a == nullptr) return i;
    if ((dictFlags & VO_DICT_CASE_INSENSITIVE) ? a->isEqualCi(key) : a->isEqual(key)) return i;
    i = probeNext(i);
  }
}

uint32_t VoDictionary::getIndexForKey(uint32_t key) const {
  if (tableSize == 0 || table.slots == nullptr) return 0;
  uint32_t i = startIndex(key);
  for (;;) {
    const VoAssociation *a = (const VoAssociation *)slotAt(i);
    // getIntKey is 0 for string keys, so integer and string keys belong in separate dictionaries.
    if (a == nullptr || a->getIntKey() == key) return i;
    i = probeNext(i);
  }
}

int VoDictionary::doesExist(const VoSubString &key) const {
  return found(getIndexForKey(key)) != nullptr;
}
int VoDictionary::doesExist(uint32_t key) const { return found(getIndexForKey(key)) != nullptr; }
VoObject *VoDictionary::getPtrForKey(const VoSubString &key) const {
  VoAssociation *a = found(getIndexForKey(key));
  return a ? a->getPtrData() : nullptr;
}
VoObject *VoDictionary::getPtrForKey(uint32_t key) const {
  VoAssociation *a = found(getIndexForKey(key));
  return a ? a->getPtrData() : nullptr;
}
uint32_t VoDictionary::getIntForKey(uint32_t key) const {
  VoAssociation *a = found(getIndexForKey(key));
  return a ? a->getIntData() : 0;
}

// Empties every slot but keeps the table, so new entries can follow without initialize. Clearing a
// single slot would cut the probe path of entries beyond it.
void VoDictionary::deleteKeyAndData() {
  for (uint32_t i = tableSize; i > 0 && table.slots != nullptr; i--) {
    VoAssociation *a = (VoAssociation *)table.slots[i - 1];
    if (a == nullptr) continue;
    a->deleteKeyAndData();
    delete a;
    table.slots[i - 1] = nullptr;
  }
  count = 0;
}
