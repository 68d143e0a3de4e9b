// Associations (key/data pairs), the insertion-ordered dictionary, the
// open-addressing hash set and the hash dictionary built on it.
#ifndef TARNW_FOUNDATION_VODICT_H
#define TARNW_FOUNDATION_VODICT_H

#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/voobject.h"
#include "foundation/vostring.h"

// A key/data pair that compares and hashes its key. Deleting an association
// leaves its key and data alone; deleteKeyAndData deletes them.
class VoAssociation : public VoObject {
 public:
  virtual int isEqual(const VoAssociation *other) const = 0;
  virtual int isEqualCi(const VoAssociation *other) const;
  // The typed comparisons, getters and changeData have defaults that give 0 or null or do nothing;
  // a subclass overrides those for the key and data it holds.
  virtual int isEqual(const VoSubString &key) const;
  virtual int isEqualCi(const VoSubString &key) const;
  virtual int isEqual(uint32_t key) const;
  virtual uint32_t getIntKey() const;
  virtual uint32_t getIntData() const;
  virtual VoSubString *getSubKey() const;
  virtual VoObject *getPtrData() const;
  virtual void changeData(uint32_t data);
  virtual void changeData(VoObject *data);
  // Keys that compare equal must hash equal, because a lookup begins at the hash's slot and stops
  // at the first null one.
  virtual uint32_t hash() const = 0;
  virtual void deleteKeyAndData() = 0;
};

// Both numbers live in the object, so deleteKeyAndData has nothing to do.
class VoIntIntKey : public VoAssociation {
 public:
  VoIntIntKey(uint32_t k, uint32_t d) : key(k), data(d) {}
  using VoAssociation::changeData;
  using VoAssociation::isEqual;
  int isEqual(const VoAssociation *other) const override;
  int isEqual(uint32_t k) const override;
  uint32_t getIntKey() const override;
  uint32_t getIntData() const override;
  void changeData(uint32_t d) override;
  uint32_t hash() const override;
  void deleteKeyAndData() override;

  uint32_t key;
  uint32_t data;
};

// Overrides neither changeData, so a request to change the data leaves the pointer as it is.
class VoIntPtrKey : public VoAssociation {
 public:
  VoIntPtrKey(uint32_t k, VoObject *d) : key(k), data(d) {}
  using VoAssociation::isEqual;
  int isEqual(const VoAssociation *other) const override;
  int isEqual(uint32_t k) const override;
  uint32_t getIntKey() const override;
  VoObject *getPtrData() const override;
  uint32_t hash() const override;
  void deleteKeyAndData() override;

  uint32_t key;
  VoObject *data;
};

class VoSubPtrKey : public VoAssociation {
 public:
  VoSubPtrKey(VoSubString *k, VoObject *d) : key(k), data(d) {}
  using VoAssociation::changeData;
  using VoAssociation::isEqual;
  using VoAssociation::isEqualCi;
  int isEqual(const VoAssociation *other) const override;
  int isEqualCi(const VoAssociation *other) const override;
  int isEqual(const VoSubString &k) const override;
  int isEqualCi(const VoSubString &k) const override;
  VoSubString *getSubKey() const override;
  VoObject *getPtrData() const override;
  void changeData(VoObject *d) override;
  uint32_t hash() const override;
  void deleteKeyAndData() override;

  // Must not be null, since comparing and hashing dereference it, and must keep its text while
  // stored in a hash dictionary, since its slot depends on the hash.
  VoSubString *key;
  // changeData overwrites this pointer without deleting the old object, so fetch that first if it
  // has to be freed.
  VoObject *data;
};

// Associations in insertion order, found by linear search.
class VoSeqDictionary : public VoArray {
 public:
  VoSeqDictionary() : caseInsensitive(0) {}
  ~VoSeqDictionary() override;

  int addAssoc(VoSubString *key, VoObject *data);
  int addAssoc(uint32_t key, uint32_t data);
  int addAssoc(uint32_t key, VoObject *data);

  uint32_t getIndexForKey(const VoSubString &key) const;
  uint32_t getIndexForKey(const VoSubString *key) const { return getIndexForKey(*key); }
  uint32_t getIndexForKey(uint32_t key) const;
  int doesExist(const VoSubString &key) const { return getIndexForKey(key) < count; }
  int doesExist(uint32_t key) const { return getIndexForKey(key) < count; }
  VoObject *getPtrForKey(const VoSubString &key) const;
  VoObject *getPtrForKey(uint32_t key) const;
  // Gives 0 for a missing key as well as for a stored 0; doesExist tells them apart.
  uint32_t getIntForKey(uint32_t key) const;
  void changeData(const VoSubString &key, VoObject *data);
  void changeData(uint32_t key, uint32_t data);

  // Any index from count upwards gives null, including the one a failed search returns.
  VoAssociation *getAssocAtIndex(uint32_t index) const {
    return index < count ? (VoAssociation *)slots[index] : nullptr;
  }
  VoSubString *getSubKeyAtIndex(uint32_t index) const;
  VoObject *getPtrDataAtIndex(uint32_t index) const;
  uint32_t getIntKeyAtIndex(uint32_t index) const;
  uint32_t getIntDataAtIndex(uint32_t index) const;

  void deleteKeyAndDataAtIndex(uint32_t index);
  void deleteKeyAndData();

  // Non-zero makes string searches use isEqualCi; integer searches ignore it.
  uint32_t caseInsensitive;

 private:
  int append(VoAssociation *assoc);
};

// Open-addressing hash set with multiplicative hashing and linear probing
// downwards. initialize must come before the first add.
class VoSet : public VoObject {
 public:
  VoSet();
  ~VoSet() override;

  virtual uint32_t doHash(const void *element) const = 0;
  virtual int areEqual(const void *first, const void *second) const = 0;

  int initialize(uint16_t n);
  void setCapacity(uint16_t n);
  uint16_t getCapacity() const { return (uint16_t)((uint32_t)tableSize * loadPercent / 100); }
  // The product wraps at 32 bits before the division: in a table of 17 slots, key 1 starts at 9
  // and key 2 at 0. tableSize must not be 0.
  uint32_t startIndex(uint32_t key) const { return (uint32_t)(key * 0x9E3779B9u) % tableSize; }
  uint32_t findIndexOf(const void *element) const;
  int add(void *element);
  int resize(uint32_t n);
  void reset();

  // Serves as the buffer only: the set writes the slots itself and never raises table.count. Its
  // destructor frees the buffer when the table owns it.
  VoArrayPVoid table;
  uint16_t tableSize;
  uint16_t count;
  // Keep this between 1 and 99: 0 gives a capacity of 0, and 100 lets the table fill up with no
  // null slot to end a probe.
  uint16_t loadPercent;
  uint16_t growthPercent;
  // High-water mark of count; deleting entries leaves it, reset clears it.
  uint16_t largestCount;

 protected:
  void *slotAt(uint32_t index) const { return table.slots[index]; }
  // The next slot of a downward probe.
  uint32_t probeNext(uint32_t index) const { return index == 0 ? tableSize - 1u : index - 1u; }
};

// Bits of VoDictionary::dictFlags.
enum { VO_DICT_CASE_INSENSITIVE = 0x01 };

// Hash dictionary of associations.
class VoDictionary : public VoSet {
 public:
  VoDictionary() : dictFlags(0) {}
  ~VoDictionary() override;

  uint32_t doHash(const void *element) const override;
  int areEqual(const void *first, const void *second) const override;

  int addAssoc(VoSubString *key, VoObject *data);
  int addAssoc(uint32_t key, uint32_t data);
  int addAssoc(uint32_t key, VoObject *data);
  // For a missing key this is the null slot that ends the probe, so test with doesExist instead of
  // comparing the index with count.
  uint32_t getIndexForKey(const VoSubString &key) const;
  uint32_t getIndexForKey(uint32_t key) const;
  int doesExist(const VoSubString &key) const;
  int doesExist(uint32_t key) const;
  VoObject *getPtrForKey(const VoSubString &key) const;
  VoObject *getPtrForKey(uint32_t key) const;
  uint32_t getIntForKey(uint32_t key) const;
  void deleteKeyAndData();

  // Set it before the first add: entries stored earlier are not compared again.
  uint8_t dictFlags;

 private:
  int addNew(VoAssociation *assoc);
  VoAssociation *found(uint32_t index) const;
};

#endif
