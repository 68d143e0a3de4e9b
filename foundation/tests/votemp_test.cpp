/*
 * Tests a paged temporary store that keeps a limited number of 2048-byte pages in memory and
 * spills the rest to a file. Space is handed out as offsets, either at an end mark or from a list
 * of freed blocks, and data is then written and read by offset. The fixture gives each test a
 * private directory, so the tests can look for the spill file directly. Small buffers force pages
 * out, which makes the reads prove the way through the file and not just the memory.
 */
#include "foundation/votemp.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

class TmpFileTest : public tarnw_test::TempDirTest {
 protected:
  // Spill files ("vo...") in the private temporary directory.
  std::vector<std::string> spillFiles() {
    std::vector<std::string> out;
    DIR *d = opendir(dir().c_str());
    // The prefix test also passes over the "." and ".." entries.
    while (struct dirent *e = readdir(d))
      if (strncmp(e->d_name, "vo", 2) == 0) out.push_back(path(e->d_name));
    closedir(d);
    return out;
  }
  static std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // i * 131 repeats every 256 bytes, so without the i >> 11 term all 2048-byte pages would look
    // alike and a swapped page would go unnoticed.
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 131 + seed * 7 + (i >> 11)) & 0xFF);
    return s;
  }
};

TEST_F(TmpFileTest, ContiguousSpace) {
  VoTmpFile store(0x8000, 1);
  EXPECT_EQ(store.getContiguousSpace(10), 4u);
  EXPECT_EQ(store.endMark, 14u);
  store.endMark = 100;
  // 100 + 1900 = 2000 still lies in the first page, so the space starts right at the end mark.
  EXPECT_EQ(store.getContiguousSpace(1900), 100u);
  store.endMark = 100;
  // 100 + 2000 would cross the page boundary at 2048, so the space starts on the next page and the
  // bytes between are skipped.
  EXPECT_EQ(store.getContiguousSpace(2000), 2048u);
  EXPECT_EQ(store.endMark, 4048u);
  // Past the last page: refused.
  ScopedErrorList errors;
  store.endMark = VOTMP_MAX_PAGES * (uint32_t)VOTMP_PAGE_SIZE - 8;
  // Offset 0 means failure here; only 8 bytes were left for a request of 16.
  EXPECT_EQ(store.getContiguousSpace(16), 0u);
  EXPECT_TRUE(errors.memoryPending());
}

TEST_F(TmpFileTest, FindAndFreeSpace) {
  VoTmpFile store(0x8000, 0);
  uint32_t a = 0, b = 0, c = 0, d = 0, o = 0;
  ASSERT_EQ(store.tmpFindSpace(300, &a), 0);
  ASSERT_EQ(store.tmpFindSpace(400, &b), 0);
  ASSERT_EQ(store.tmpFindSpace(100, &c), 0);
  ASSERT_EQ(store.tmpFindSpace(50, &d), 0);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 301u);
  // The four ranges follow each other from 1: 300 + 400 + 100 + 50 bytes end at 851.
  EXPECT_EQ(store.endMark, 851u);
  store.tmpFreeSpace(a, 300);
  store.tmpFreeSpace(b, 400);  // coalesces with a: one block of 700
  ASSERT_EQ(store.freeList.count, 1u);
  EXPECT_EQ(((TmpSpace *)store.freeList.at(0))->size, 700u);
  ASSERT_EQ(store.tmpFindSpace(100, &o), 0);  // shrinks from its front
  EXPECT_EQ(o, 1u);
  // The block of 700 gave up its first 100 bytes and now begins at 101 with 600 left.
  EXPECT_EQ(((TmpSpace *)store.freeList.at(0))->offset, 101u);
  ASSERT_EQ(store.tmpFindSpace(400, &o), 0);  // rest 200: taken whole
  EXPECT_EQ(o, 101u);
  EXPECT_EQ(store.freeList.count, 0u);
  // Small ranges are not recorded.
  store.tmpFreeSpace(c, 100);
  EXPECT_EQ(store.freeList.count, 0u);
  // A block before the end mark is swallowed when the last range is freed.
  store.tmpFreeSpace(d - 300, 300);
  // This block spans 501 to 801 and touches the last range, yet the end mark has not moved because
  // the range at 801 is still in use.
  EXPECT_EQ(store.freeList.count, 1u);
  store.tmpFreeSpace(d, 50);
  // Freeing the last range first pulls the mark back to 801, then over the adjoining free block to
  // 501.
  EXPECT_EQ(store.endMark, d - 300);
  EXPECT_EQ(store.freeList.count, 0u);
  // -1 takes everything behind the end mark.
  ASSERT_EQ(store.tmpFindSpace(-1, &o), 0);
  EXPECT_EQ(o, d - 300);
  EXPECT_EQ(store.endMark, 0xFFFFFFFFu);
  // A size of -1 frees everything from o on and so undoes the request above.
  store.tmpFreeSpace(o, -1);
  EXPECT_EQ(store.endMark, o);
}

TEST_F(TmpFileTest, FreeListAllocationFailureIsIgnored) {
  VoTmpFile store(0x8000, 1);
  uint32_t a = 0, b = 0;
  store.tmpFindSpace(1000, &a);
  // The second range keeps the first from being the last one; freeing it then needs a list entry
  // and not just a lower end mark.
  store.tmpFindSpace(10, &b);
  ScopedErrorList errors;
  {
    FailNext fail(1, 0);
    store.tmpFreeSpace(a, 1000);
  }
  // A failed list entry costs only the reuse of that space, so no error is left pending.
  EXPECT_FALSE(errors.memoryPending());
  EXPECT_EQ(store.freeList.count, 0u);
}

TEST_F(TmpFileTest, SpillsAndReadsBack) {
  std::string data = pattern(40000, 1);
  {
    VoTmpFile store(0x8000, 0);
    // 40000 bytes exceed the 32768 bytes of memory, so part of them must go to the file.
    ASSERT_EQ(store.tmpWrite(1, data.data(), (uint32_t)data.size()), 0);
    // Writing moves the end mark by itself; no space was requested first.
    EXPECT_EQ(store.endMark, 40001u);
    std::vector<std::string> files = spillFiles();
    ASSERT_EQ(files.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    // Only the owner may read or write the spilled data.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string back(data.size(), '\0');
    ASSERT_EQ(store.tmpRead(1, &back[0], (uint32_t)back.size()), 0);
    EXPECT_EQ(back, data);
    // Closing the spill file loses nothing; it is reopened on need.
    store.tmpLoseFocus();
    EXPECT_EQ(spillFiles().size(), 1u);
    std::string again(data.size(), '\0');
    ASSERT_EQ(store.readHuge(1, &again[0], again.size()), 0);
    EXPECT_EQ(again, data);
    // Truncation deletes the file and starts over.
    store.tmpTruncate(1);
    EXPECT_EQ(spillFiles().size(), 0u);
    EXPECT_EQ(store.endMark, 1u);
    ASSERT_EQ(store.tmpWrite(1, data.data(), (uint32_t)data.size()), 0);
    EXPECT_EQ(spillFiles().size(), 1u);
  }
  EXPECT_EQ(spillFiles().size(), 0u);  // the destructor deletes it
}

TEST_F(TmpFileTest, ScatteredWritesMatchAModel) {
  VoTmpFile store(0x2000, 1);  // two slots: frequent evictions
  std::string model(200000, '\0');
  // Fills the whole range first, so that the store and the model agree on bytes which no later
  // write touches.
  ASSERT_EQ(store.writeHuge(0, model.data(), model.size()), 0);
  uint32_t seed = 7;
  for (int i = 0; i < 400; i++) {
    // A fixed seed and unsigned wraparound give the same sequence on every run.
    seed = seed * 1103515245u + 12345u;
    // at is at most 189999 and n at most 6000, so a piece ends before 200000 and may touch up to
    // four pages.
    uint32_t at = (seed >> 8) % 190000, n = 1 + (seed >> 3) % 6000;
    std::string piece = pattern(n, (unsigned)i);
    ASSERT_EQ(store.tmpWrite(at, piece.data(), n), 0);
    model.replace(at, n, piece);
    if (i % 50 == 49) {
      std::string back(model.size(), '\0');
      ASSERT_EQ(store.readHuge(0, &back[0], back.size()), 0);
      ASSERT_EQ(back, model) << i;
    }
  }
  VoString s;
  ASSERT_EQ(store.read(5000, s, 3000), 0);
  EXPECT_EQ(s.length, 3000u);
  EXPECT_EQ(std::string(s.data, s.length), model.substr(5000, 3000));
}

TEST_F(TmpFileTest, PointerWritesSurviveEviction) {
  VoTmpFile store(0x1000, 1);  // one slot, two frames
  char *p = nullptr;
  uint32_t left = 0;
  // The last argument announces a write. The memcpy below bypasses the store, so the page has to
  // count as changed from here on or its bytes would be dropped on eviction.
  ASSERT_EQ(store.tmpPointer(2048 + 100, &p, &left, 1), 0);
  EXPECT_EQ(left, 2048u - 100);
  memcpy(p, "pointer", 7);
  std::string filler(2048, 'f');
  ASSERT_EQ(store.tmpWrite(2 * 2048, filler.data(), 2048), 0);
  ASSERT_EQ(store.tmpWrite(3 * 2048, filler.data(), 2048), 0);  // evicts page 1
  char back[8] = {};
  // Page 1 has left memory, so these bytes come from the spill file. p must not be used once its
  // page may have been evicted.
  ASSERT_EQ(store.tmpRead(2048 + 100, back, 7), 0);
  EXPECT_STREQ(back, "pointer");
  // A page never written reads without failing, even after spills.
  char any[16];
  EXPECT_EQ(store.tmpRead(40 * 2048, any, sizeof any), 0);
}

TEST_F(TmpFileTest, OffsetsPastTheLastPageAreRefused) {
  VoTmpFile store(0x8000, 1);
  ScopedErrorList errors;
  const uint32_t end = VOTMP_MAX_PAGES * (uint32_t)VOTMP_PAGE_SIZE;
  char bytes[4] = {1, 2, 3, 4};
  char *p = nullptr;
  uint32_t left = 0;
  // The write starts inside the last page but would end 2 bytes past it.
  EXPECT_EQ(store.tmpWrite(end - 2, bytes, 4), 1);
  EXPECT_EQ(store.tmpRead(end, bytes, 1), 1);
  EXPECT_EQ(store.tmpPointer(end, &p, &left, 0), 1);
  EXPECT_TRUE(errors.memoryPending());
  uint32_t o = 0;
  store.endMark = end - 10;
  EXPECT_EQ(store.tmpFindSpace(20, &o), 1);
  // The last bytes are usable and page 0 stays intact.
  ASSERT_EQ(store.tmpWrite(8, "page0", 5), 0);
  // A range that ends exactly at the limit is accepted.
  ASSERT_EQ(store.tmpWrite(end - 4, bytes, 4), 0);
  char back[6] = {};
  ASSERT_EQ(store.tmpRead(8, back, 5), 0);
  EXPECT_STREQ(back, "page0");
}

TEST_F(TmpFileTest, LoweredPageLimitRefusesWritesPastIt) {
  VoTmpFile store(0x1000, 1);
  store.pageLimit = 2;
  ScopedErrorList errors;
  const uint32_t end = 2 * (uint32_t)VOTMP_PAGE_SIZE;
  // The limit of two pages is 4096 bytes: 4092 + 4 just reaches it, and 4092 + 5 does not fit.
  EXPECT_TRUE(store.fits(end - 4, 4));
  EXPECT_FALSE(store.fits(end - 4, 5));
  // In 32 bits this sum would come out as 0 and seem to fit.
  EXPECT_FALSE(store.fits(0xFFFFFFFFull, 0x100000001ull));  // no wrap in the sum
  char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(store.tmpWrite(end - 4, bytes, 4), 0);
  EXPECT_FALSE(errors.memoryPending());
  // The first four bytes would still fit, but a write that crosses the limit is refused as a
  // whole.
  EXPECT_EQ(store.tmpWrite(end - 4, bytes, 8), 1);
  EXPECT_TRUE(errors.memoryPending());
  // What was written stays; the refused write changed nothing.
  char back[4] = {};
  ASSERT_EQ(store.tmpRead(end - 4, back, 4), 0);
  EXPECT_EQ(memcmp(back, bytes, 4), 0);
  // A limit above the 16-bit page numbers counts as the largest store.
  store.pageLimit = 0xFFFFFFFFu;
  EXPECT_FALSE(store.fits((uint64_t)VOTMP_MAX_PAGES * VOTMP_PAGE_SIZE, 1));
}

}  // namespace
