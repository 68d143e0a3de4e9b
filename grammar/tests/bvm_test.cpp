/*
 * Checks the page cache against real temporary files: bytes read through the cache are compared
 * with contents a test keeps aside, and written bytes are often checked again in the file itself.
 * Except for the hash test, the tests share a fixture whose cache_ and fd_ link the test body, the
 * read helper and TearDown, so a test creates the cache first, then opens its file, then reads or
 * writes. Some tests also look into the cache's own fields, such as slotsMade, because a read that
 * bypasses the cache returns the same bytes as a cached one.
 */
#include "grammar/bvm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "foundation/bos.h"
#include "foundation/mds.h"
#include "foundation/tests/support/foundtest.h"
#include "runtime/tests/support/testenv.h"

namespace {

using found_test::FailNext;
using found_test::ScopedErrorList;

class PageCacheTest : public tarnw_test::TempDirTest {
 protected:
  void TearDown() override {
    // The descriptor may be closed before the cache goes, since writes have already reached the
    // file. The loop below drops every reference a test left behind: with refCount at 2 it runs
    // twice, until the per-task slot no longer holds cache_.
    if (fd_ > 0) close(fd_);
    while (cache_ != nullptr && mdsGetPerTaskData(PTD_PAGE_CACHE) == cache_) bvmTerm(cache_);
    TempDirTest::TearDown();
  }
  // A file of the given bytes, open read-write.
  int32_t openFile(const std::string &content) {
    EXPECT_TRUE(writeFile("data", content));
    // There is no O_CREAT, so writeFile has to succeed first. Call this once per test: fd_
    // remembers a single descriptor for TearDown.
    fd_ = open(path("data").c_str(), O_RDWR);
    EXPECT_GT(fd_, 0);
    return fd_;
  }
  std::string read(int32_t fd, int64_t offset, uint32_t length, VmHintType hint = VM_HINT_NONE) {
    // The 0xFF filler and the huge starting count make bytes or a count that the call never set
    // show up as a mismatch.
    std::string out(length, '\xFF');
    uint32_t count = 0xFFFFFFFFu;
    EXPECT_EQ(bvmFileRead(cache_, fd, offset, &out[0], length, &count, hint), 0);
    // A count above the asked length gives an empty string, so a wrong count cannot enlarge the
    // result.
    out.resize(count <= length ? count : 0);
    return out;
  }
  // The same length and seed give the same letters on every run. Lowercase letters cannot be
  // confused with the zeros of a file gap or with the 0xFF filler.
  std::string pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = (char)('a' + rng() % 26);
    return s;
  }

  ScopedErrorList errors_;
  vm_info *cache_ = nullptr;
  int32_t fd_ = -1;
};

TEST(PageCache, Hash) {
  // (d + (p + 1) * primes[d mod 16]) mod 97
  EXPECT_EQ(bvmHash(3, 0), (3u + 1u * 43u) % 97u);
  // 16 mod 16 selects the first prime, 13, so the sum is 16 + 78 = 94, already below 97.
  // Descriptor 31 below selects the last one, 59.
  EXPECT_EQ(bvmHash(16, 5), (16u + 6u * 13u) % 97u);
  EXPECT_EQ(bvmHash(31, 65535), (31u + 65536u * 59u) % 97u);
  // Unsigned 32-bit arithmetic: no overflow trap, wraps like the original.
  EXPECT_EQ(bvmHash(0x7FFFFFFF, 65535), (uint32_t)(0x7FFFFFFFu + 65536u * 59u) % 97u);
}

TEST_F(PageCacheTest, SharedByReference) {
  cache_ = bvmInit(2);
  ASSERT_NE(cache_, nullptr);
  EXPECT_EQ(cache_->maxSlots, 16);
  EXPECT_EQ(cache_->freeHead, VM_NONE);
  for (uint16_t b : cache_->buckets) EXPECT_EQ(b, VM_NONE);
  // The second call adds a reference and ignores its block count: the limit stays at 2 * 8 = 16
  // slots, not 400.
  EXPECT_EQ(bvmInit(50), cache_);
  EXPECT_EQ(cache_->refCount, 2);
  EXPECT_EQ(cache_->maxSlots, 16);
  bvmTerm(cache_);
  EXPECT_EQ(mdsGetPerTaskData(PTD_PAGE_CACHE), cache_);
  bvmTerm(cache_);
  EXPECT_EQ(mdsGetPerTaskData(PTD_PAGE_CACHE), nullptr);
  // The last reference is gone, so the pointer must not be used again.
  cache_ = nullptr;
}

TEST_F(PageCacheTest, OutOfMemory) {
  {
    FailNext fail(1, 0);
    EXPECT_EQ(bvmInit(1), nullptr);
  }
  // A failed creation must leave the per-task slot empty, or the next bvmInit would take a
  // reference to a cache that was never finished.
  EXPECT_EQ(mdsGetPerTaskData(PTD_PAGE_CACHE), nullptr);
  cache_ = bvmInit(1);
  ASSERT_NE(cache_, nullptr);
  // A block that cannot be had: the read goes to the file.
  std::string content = pattern(3 * VM_PAGE_SIZE, 1);
  int32_t fd = openFile(content);
  {
    FailNext fail(1, 0);
    EXPECT_EQ(read(fd, 10, 100), content.substr(10, 100));
  }
  // The read succeeded without a block, and the failure is not remembered: the next read makes the
  // block and its 8 slots.
  EXPECT_EQ(cache_->slotsMade, 0);
  EXPECT_EQ(read(fd, 10, 100), content.substr(10, 100));
  EXPECT_EQ(cache_->slotsMade, VM_SLOTS_PER_BLOCK);
}

TEST_F(PageCacheTest, ZeroBlocksCachesNothing) {
  cache_ = bvmInit(0);
  ASSERT_NE(cache_, nullptr);
  std::string content = pattern(20000, 2);
  int32_t fd = openFile(content);
  // The range 8000 to 12999 takes 192 bytes from page 0 and 4808 from page 1, so the page boundary
  // is crossed even without slots.
  EXPECT_EQ(read(fd, 8000, 5000), content.substr(8000, 5000));
  ASSERT_EQ(bvmFileWrite(cache_, fd, 8100, "XYZ", 3), 0);
  content.replace(8100, 3, "XYZ");
  EXPECT_EQ(read(fd, 8000, 5000), content.substr(8000, 5000));
  EXPECT_EQ(readFile("data"), content);
  EXPECT_EQ(cache_->slotsMade, 0);
}

TEST_F(PageCacheTest, ReadPastTheEndIsShort) {
  cache_ = bvmInit(1);
  std::string content = pattern(VM_PAGE_SIZE + 100, 3);
  int32_t fd = openFile(content);
  // The file ends at 8292, so of the 1000 bytes asked for from 8142 only 150 come back: 50 from
  // page 0 and 100 from page 1.
  EXPECT_EQ(read(fd, VM_PAGE_SIZE - 50, 1000), content.substr(VM_PAGE_SIZE - 50));
  EXPECT_EQ(read(fd, 5 * VM_PAGE_SIZE, 10), "");
  // A bad descriptor is a failure.
  uint32_t count = 7;
  char buffer[16];
  // count starts at 7 to show that a failing read sets it to 0.
  EXPECT_EQ(bvmFileRead(cache_, 9999, 0, buffer, sizeof buffer, &count, VM_HINT_NONE), 1);
  EXPECT_EQ(count, 0u);
}

TEST_F(PageCacheTest, WriteThenReadSeesNewBytes) {
  cache_ = bvmInit(1);
  std::string content = pattern(3 * VM_PAGE_SIZE + 10, 4);
  int32_t fd = openFile(content);
  // Page 0 cached, page 1 not: a write across both.
  EXPECT_EQ(read(fd, 0, 100), content.substr(0, 100));
  std::string patch = pattern(300, 5);
  // The patch covers 8042 to 8341, 150 bytes on either side of the page boundary.
  ASSERT_EQ(bvmFileWrite(cache_, fd, VM_PAGE_SIZE - 150, patch.data(), 300), 0);
  content.replace(VM_PAGE_SIZE - 150, 300, patch);
  EXPECT_EQ(read(fd, VM_PAGE_SIZE - 200, 400), content.substr(VM_PAGE_SIZE - 200, 400));
  EXPECT_EQ(readFile("data"), content);
  // A write past the end of a cached last page, leaving a gap: the gap
  // reads as zeros, the cached page's valid count grows.
  EXPECT_EQ(read(fd, 3 * VM_PAGE_SIZE, 10), content.substr(3 * VM_PAGE_SIZE, 10));
  // The file ended 10 bytes into page 3. Writing 4 bytes at 100 leaves 90 zeros between and takes
  // the page's valid bytes from 10 to 104, which is all that the read of 200 returns.
  ASSERT_EQ(bvmFileWrite(cache_, fd, 3 * VM_PAGE_SIZE + 100, "tail", 4), 0);
  content.append(90, '\0');
  content.append("tail");
  EXPECT_EQ(read(fd, 3 * VM_PAGE_SIZE, 200), content.substr(3 * VM_PAGE_SIZE));
  EXPECT_EQ(readFile("data"), content);
}

TEST_F(PageCacheTest, FlushDropsPagesWithoutWriting) {
  cache_ = bvmInit(1);
  std::string content = pattern(VM_PAGE_SIZE, 6);
  int32_t fd = openFile(content);
  EXPECT_EQ(read(fd, 0, 10), content.substr(0, 10));
  // Changed behind the cache's back: the cached page still answers.
  int other = open(path("data").c_str(), O_RDWR);
  ASSERT_GT(other, 0);
  ASSERT_EQ(pwrite(other, "0123456789", 10, 0), 10);
  close(other);
  EXPECT_EQ(read(fd, 0, 10), content.substr(0, 10));
  bvmFlush(cache_, fd);
  EXPECT_EQ(read(fd, 0, 10), "0123456789");
}

TEST_F(PageCacheTest, FileCloseFlushesAndCloses) {
  cache_ = bvmInit(1);
  std::string content = pattern(VM_PAGE_SIZE, 7);
  int32_t fd = openFile(content);
  EXPECT_EQ(read(fd, 0, 10), content.substr(0, 10));
  EXPECT_EQ(bvmFileClose(cache_, fd), 0);
  // The cache has closed the descriptor, so TearDown must not close that number again.
  fd_ = -1;
  for (uint16_t s = 0; s < cache_->slotsMade; s++) EXPECT_EQ(cache_->table[s].fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(bvmFileClose(cache_, 0), 0);
}

// Random reads and writes over a file of 40 pages through 8 slots, against
// the file's contents kept aside.
TEST_F(PageCacheTest, RandomAgainstReference) {
  cache_ = bvmInit(1);
  std::string content = pattern(40 * VM_PAGE_SIZE + 123, 8);
  int32_t fd = openFile(content);
  std::mt19937 rng(9);
  for (int i = 0; i < 3000; i++) {
    // Offsets reach up to 1999 bytes past the end, which brings in empty reads and writes that
    // leave a gap.
    int64_t offset = rng() % (content.size() + 2000);
    uint32_t length = rng() % (3 * VM_PAGE_SIZE);
    if (rng() % 3 == 0) {
      std::string patch = pattern(length, (uint32_t)i);
      ASSERT_EQ(bvmFileWrite(cache_, fd, offset, patch.data(), length), 0);
      // The gap is filled with zeros as the file system does it. This has to come first, because
      // replace throws when the offset lies beyond the string.
      if ((size_t)offset > content.size()) content.append(offset - content.size(), '\0');
      content.replace(offset, length, patch);
    } else {
      VmHintType hint = rng() % 4 == 0 ? VM_HINT_KEEP : VM_HINT_NONE;
      std::string expected =
          (size_t)offset < content.size() ? content.substr(offset, length) : std::string();
      ASSERT_EQ(read(fd, offset, length, hint), expected) << i;
    }
  }
  EXPECT_EQ(readFile("data"), content);
  // More than 40 pages went through 8 slots, so slots were reused all along while the bytes stayed
  // right.
  EXPECT_EQ(cache_->slotsMade, VM_SLOTS_PER_BLOCK);
}

TEST_F(PageCacheTest, KeepHintForbidsEviction) {
  cache_ = bvmInit(1);
  std::string content = pattern(10 * VM_PAGE_SIZE, 10);
  int32_t fd = openFile(content);
  for (int p = 0; p < 8; p++)
    EXPECT_EQ(read(fd, p * VM_PAGE_SIZE, 1), content.substr(p * VM_PAGE_SIZE, 1));
  vm_map *entry;
  char *frame;
  // The eight reads filled all 8 slots; page 9 would need an eviction, which the hint forbids.
  EXPECT_EQ(bvmmap(cache_, fd, 9, &entry, &frame, 1, VM_HINT_KEEP), 0);
  EXPECT_EQ(bvmmap(cache_, fd, 9, &entry, &frame, 0, VM_HINT_NONE), 0);  // no load
  // Without the hint the least recently used page (page 0) makes room.
  ASSERT_EQ(bvmmap(cache_, fd, 9, &entry, &frame, 1, VM_HINT_NONE), 1);
  EXPECT_EQ(entry->page, 9);
  EXPECT_EQ(memcmp(frame, content.data() + 9 * VM_PAGE_SIZE, VM_PAGE_SIZE), 0);
  // With load at 0 the call only asks whether a page is cached: page 0 was evicted, page 1 is
  // still there.
  EXPECT_EQ(bvmmap(cache_, fd, 0, &entry, &frame, 0, VM_HINT_NONE), 0);
  EXPECT_EQ(bvmmap(cache_, fd, 1, &entry, &frame, 0, VM_HINT_NONE), 1);
}

TEST_F(PageCacheTest, UseClockIsHalved) {
  cache_ = bvmInit(1);
  std::string content = pattern(2 * VM_PAGE_SIZE, 11);
  int32_t fd = openFile(content);
  read(fd, 0, 1);
  vm_map *entry;
  char *frame;
  ASSERT_EQ(bvmmap(cache_, fd, 0, &entry, &frame, 0, VM_HINT_NONE), 1);
  // The clock is forced to 65534. The next use halves it to 32767, stamps the page with that value
  // and moves the clock on to 32768.
  cache_->useClock = VM_CLOCK_LIMIT;
  ASSERT_EQ(bvmmap(cache_, fd, 0, &entry, &frame, 0, VM_HINT_NONE), 1);
  EXPECT_EQ(entry->stamp, VM_CLOCK_LIMIT / 2);
  EXPECT_EQ(cache_->useClock, VM_CLOCK_LIMIT / 2 + 1);
}

TEST_F(PageCacheTest, FarOffsetsBypassTheCache) {
  cache_ = bvmInit(1);
  int32_t fd = openFile("x");
  // 536870912 is 65536 * 8192, the first offset whose page number no longer fits in 16 bits.
  ASSERT_EQ(bvmFileWrite(cache_, fd, VM_UNCACHED_OFFSET + 5, "far", 3), 0);
  EXPECT_EQ(read(fd, VM_UNCACHED_OFFSET + 4, 10), std::string("\0far", 4));
  EXPECT_EQ(cache_->slotsMade, 0);
}

}  // namespace
