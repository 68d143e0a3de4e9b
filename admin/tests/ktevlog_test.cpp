// The event-log file: creation and its header bytes, appending with wrap and
// drops, reading through cursors and from the newest end, resizing by copy,
// and damaged files refused without a crash.
#include "admin/ktevlog.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/modids.h"
#include "runtime/tests/support/errcheck.h"

namespace {

using tarnw_test::Want;

// The file is 164 bytes larger than its data area: the area starts at offset 162, after two
// 65-byte name fields that begin at 32, and two more bytes follow it. A size given to the log
// therefore yields an area of size minus 164.
const uint32_t kSmall = 1164;  // data area of 1000 bytes
const int32_t kArea = 1000;

// Builds the value by shifts, so the check holds whatever the byte order of the host. Going
// through uint8_t first matters where char is signed: a byte such as 0xF0 would otherwise be
// sign-extended and set the upper bits of the result.
uint32_t le32(const std::string &b, size_t at) {
  return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
         (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// Overwrites four bytes in place and does not grow the string, so at + 3 must lie inside it. Tests
// use it to change one header or record word of a valid file image.
void putle32(std::string &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
}

// A field of the data area read byte by byte across its end.
uint32_t areaLE(const std::string &file, uint32_t L, uint64_t o, int bytes) {
  // Offsets are relative to the data area and taken modulo L for each byte, since a field may be
  // split at the end. With L = 1000, a two-byte field at offset 999 is read from file bytes 1161
  // and 162.
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= (uint32_t)(uint8_t)file[162 + (o + i) % L] << (8 * i);
  return v;
}

// An event that owns nothing until it is handed to the log (the test frees
// what it made).
struct Ev {
  // The fields mirror KTEV_Event, but here the source is a std::string and the list belongs to the
  // Ev. The list stays null until an attribute is added, which is how an event without attributes
  // is made.
  int32_t id;
  std::string source;  // "" for none
  int32_t time;
  KTRN_AttrList *list = nullptr;

  Ev(int32_t i, std::string s, int32_t t) : id(i), source(std::move(s)), time(t) {}
  Ev(const Ev &) = delete;
  // Clearing the pointer in the moved-from object keeps both destructors from destroying the same
  // list.
  Ev(Ev &&o) noexcept : id(o.id), source(std::move(o.source)), time(o.time), list(o.list) {
    o.list = nullptr;
  }
  ~Ev() {
    if (list != nullptr) KTRN_AttrList_Destroy(list);
  }
  // Passes the address of list, because the list functions take a pointer to the pointer and may
  // replace it. Returns the Ev itself so that additions can be chained.
  Ev &addInt(int32_t key, int32_t v) {
    ensure();
    KTRN_AttrList_AddInteger(&list, key, v);
    return *this;
  }
  Ev &addText(int32_t key, const char *v) {
    ensure();
    KTRN_AttrList_AddString(&list, key, v);
    return *this;
  }
  Ev &addDouble(int32_t key, double v) {
    ensure();
    KTRN_AttrList_AddDouble(&list, key, v);
    return *this;
  }
  void ensure() {
    if (list == nullptr) KTRN_AttrList_Create(&list);
  }
  // The result borrows the source text and the list, so the Ev must outlive it and must not be
  // changed or moved while it is in use. An empty source becomes a null pointer, which is how a
  // test asks for an event without one.
  KTEV_Event event() const {
    return {id, source.empty() ? nullptr : (char *)source.c_str(), time, list};
  }
};

// Holds the handles and cursors that tests open, so that a test which stops at a failed assertion
// still releases them. The fetch helpers reduce a result to its event ids, letting a test state
// the expected order as a plain list.
class EventLogTest : public tarnw_test::TempDirStackTest {
 protected:
  // Cursors are closed before the handles they were opened on. The second argument of
  // KTEVLOG_Destroy is 1, which leaves the log file in place, and the base class is torn down
  // last, after the log has let go of its files.
  void TearDown() override {
    for (KTEVLOG_Cursor *c : cursors_) KTEVLOG_Cursor_Close(c, nullptr);
    for (KTEVLOG *h : handles_) KTEVLOG_Destroy(h, 1, nullptr);
    TempDirStackTest::TearDown();
  }

  // The arguments of KTEVLOG_Create after the service id are the multi-service setting, the create
  // flag, the file size and whether to open at once. With 0 for the last, the open is put off
  // until the first operation that needs the log.
  KTEVLOG *create(const std::string &name, uint32_t size, int32_t multi = 1, int32_t createFlag = 1,
                  const char *user = "svcuser", const char *host = "host1") {
    KTEVLOG_ServiceId id = {(char *)user, (char *)host};
    // An invalid starting value instead of null, so that a call which reported success without
    // setting the handle would not go unnoticed.
    KTEVLOG *h = (KTEVLOG *)(uintptr_t)0x1;
    int32_t rc = KTEVLOG_Create(&h, path(name).c_str(), &id, multi, createFlag, size, 1, s);
    EXPECT_EQ(rc, 0) << tarnw_test::describe(s);
    if (rc != 0) return nullptr;
    // A new file: the failed open's record stays behind the success.
    clear();
    handles_.push_back(h);
    return h;
  }
  // Passes no service id and no create flag, so a missing file is a failure. A size of 0 takes the
  // file as it is, while a different non-zero size makes the log copy itself into a file of that
  // size. On failure the error records stay on the stack for the test to examine.
  KTEVLOG *openExisting(const std::string &name, uint32_t size = 0, int32_t multi = 0) {
    KTEVLOG *h = nullptr;
    if (KTEVLOG_Create(&h, path(name).c_str(), nullptr, multi, 0, size, 1, s) != 0) return nullptr;
    handles_.push_back(h);
    return h;
  }
  // Must be called for a handle that a test destroys itself, otherwise TearDown would destroy it a
  // second time.
  void forget(KTEVLOG *h) {
    for (size_t i = 0; i < handles_.size(); i++)
      if (handles_[i] == h) handles_.erase(handles_.begin() + (long)i);
  }
  KTEVLOG_Cursor *cursor(KTEVLOG *h) {
    KTEVLOG_Cursor *c = nullptr;
    EXPECT_EQ(KTEVLOG_Cursor_Open(h, &c, s), 0) << tarnw_test::describe(s);
    if (c != nullptr) cursors_.push_back(c);
    return c;
  }
  int32_t add(KTEVLOG *h, const Ev &e) {
    KTEV_Event ev = e.event();
    return KTEVLOG_Add(h, &ev, 1, s);
  }
  // Each record takes 22 + pad bytes in a multi-service log, so pad = 78 gives records of exactly
  // 100 bytes. The ASSERT leaves this helper but not the calling test, which goes on with fewer
  // events.
  void addIds(KTEVLOG *h, std::initializer_list<int32_t> ids, int32_t pad = 0) {
    for (int32_t id : ids) {
      Ev e(id, std::string((size_t)pad, 'x'), 1000 + id);
      ASSERT_EQ(add(h, e), 0) << tarnw_test::describe(s);
    }
  }
  // Ids of a fetch (the events are freed), or {-1} when the call failed.
  std::vector<int32_t> ids(int32_t rc, KTEV_Event *events, int32_t n) {
    // The -1 keeps a failed call apart from a successful one that found nothing, which gives an
    // empty list. The ids used by the tests are positive, so the two cannot be confused.
    if (rc != 0) return {-1};
    std::vector<int32_t> out;
    for (int32_t i = 0; i < n; i++) out.push_back(events[i].id);
    if (n == 0) {
      // An empty result has to come with a null array. The callers start with the pointer at 1, so
      // this also shows that the call wrote to it.
      EXPECT_EQ(events, nullptr);
    }
    KTEVLOG_FreeEvents(nullptr, events, n);
    return out;
  }
  std::vector<int32_t> next(KTEVLOG_Cursor *c, int32_t n) {
    KTEV_Event *events = (KTEV_Event *)(uintptr_t)0x1;
    // The fetch stands in its own statement because it changes both events and n. Written as an
    // argument of ids() it could run after the other two were read, as C++ leaves the order of
    // argument evaluation open. The helpers below follow the same pattern.
    int32_t rc = KTEVLOG_Cursor_FetchNext(c, &events, &n, nullptr, s);
    return ids(rc, events, n);
  }
  std::vector<int32_t> previous(KTEVLOG_Cursor *c, int32_t n) {
    KTEV_Event *events = (KTEV_Event *)(uintptr_t)0x1;
    int32_t rc = KTEVLOG_Cursor_FetchPrevious(c, &events, &n, nullptr, s);
    return ids(rc, events, n);
  }
  // Needs no cursor: it reads from the newest event backwards, so the ids come in descending order
  // of age, newest first.
  std::vector<int32_t> last(KTEVLOG *h, int32_t n) {
    KTEV_Event *events = (KTEV_Event *)(uintptr_t)0x1;
    int32_t rc = KTEVLOG_GetLast(h, &events, &n, nullptr, s);
    return ids(rc, events, n);
  }
  std::vector<std::string> filesIn() {
    std::vector<std::string> names;
    DIR *d = opendir(dir().c_str());
    // A directory that could not be opened gives an empty list instead of a call to readdir with
    // null. Names beginning with a dot are left out, which also drops the entries for the
    // directory itself and its parent.
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    return names;
  }

  std::vector<KTEVLOG *> handles_;
  std::vector<KTEVLOG_Cursor *> cursors_;
};

TEST_F(EventLogTest, CreatingWritesTheHeaderLittleEndian) {
  // Longer than the 64 characters a header name can hold, to show that it is cut and still
  // terminated.
  std::string longName(80, 'u');
  KTEVLOG *h = create("a.log", kSmall, 1, 1, longName.c_str(), "hostA");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->state, KTEVLOG_STATE_OPEN);
  // The file is read while the handle is still open: what the log writes through its mapping is
  // visible at once, without a close.
  std::string b = readFile("a.log");
  ASSERT_EQ(b.size(), kSmall);
  EXPECT_EQ(le32(b, 0), 3u);
  EXPECT_EQ(le32(b, 4), 1u);
  EXPECT_EQ(le32(b, 8), 0u);
  // Offsets 12 and 16 hold the positions of the oldest and the newest record, 20 the area length,
  // 24 the number of events and 28 the multi-service setting. In an empty log both positions are
  // 0.
  EXPECT_EQ(le32(b, 12), 0u);
  EXPECT_EQ(le32(b, 16), 0u);
  EXPECT_EQ(le32(b, 20), (uint32_t)kArea);
  EXPECT_EQ(le32(b, 24), 0u);
  EXPECT_EQ(le32(b, 28), 1u);
  // The string is built up to the first zero byte, so equality with 64 characters also proves that
  // byte 96 is the terminator. The host name follows directly at 32 + 65 = 97.
  EXPECT_EQ(std::string(b.c_str() + 32), std::string(64, 'u'));
  EXPECT_EQ(std::string(b.c_str() + 97), "hostA");
  struct stat st;
  ASSERT_EQ(stat(path("a.log").c_str(), &st), 0);
  // Just the two owner bits are tested, so the result does not depend on the umask the tests run
  // under.
  EXPECT_EQ(st.st_mode & 0600, 0600u);

  uint32_t size = 0, space = 0;
  int32_t n = -1, multi = -1;
  EXPECT_EQ(KTEVLOG_GetSize(h, &size, s), 0);
  EXPECT_EQ(KTEVLOG_GetFreeSpace(h, &space, s), 0);
  EXPECT_EQ(KTEVLOG_GetNrEvents(h, &n, s), 0);
  EXPECT_EQ(KTEVLOG_GetMultiServiceSetting(h, &multi, s), 0);
  EXPECT_EQ(size, kSmall);
  EXPECT_EQ(space, (uint32_t)kArea);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(multi, 1);
  // Both pointers start invalid to show that the call replaces them. It hands out copies that the
  // caller has to free, as done below.
  KTEVLOG_ServiceId id = {(char *)(uintptr_t)1, (char *)(uintptr_t)1};
  ASSERT_EQ(KTEVLOG_GetServiceId(h, &id, s), 0);
  EXPECT_STREQ(id.userName, std::string(64, 'u').c_str());
  EXPECT_STREQ(id.hostName, "hostA");
  MMFLAT_Free(id.userName, MM_AT(nullptr));
  MMFLAT_Free(id.hostName, MM_AT(nullptr));
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
}

TEST_F(EventLogTest, CreateFlagNeedsBothNamesAndOpenFailuresFailCreation) {
  KTEVLOG *h = (KTEVLOG *)(uintptr_t)1;
  KTEVLOG_ServiceId half = {(char *)"u", nullptr};
  EXPECT_EQ(KTEVLOG_Create(&h, path("x.log").c_str(), &half, 0, 1, kSmall, 1, s), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(4)));
  // The names are checked even when opening is put off, so the mistake is reported by
  // KTEVLOG_Create itself and not by a later operation.
  EXPECT_EQ(KTEVLOG_Create(&h, path("x.log").c_str(), nullptr, 0, 1, kSmall, 0, s), 1);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(4)));

  // No file and no create flag: the open system error, then 83; the handle
  // is not given.
  EXPECT_EQ(KTEVLOG_Create(&h, path("x.log").c_str(), nullptr, 0, 0, 0, 1, s), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().origin(MOD_OS).id(ENOENT).from("open").in("KTEVLOG_LoadEvents"),
          Want().origin(MOD_COMMON).id(83).in("KTEVLOG_LoadEvents")}));
  clear();

  // Opened later, the failure is final: 83 once, 82 afterwards.
  ASSERT_EQ(KTEVLOG_Create(&h, path("x.log").c_str(), nullptr, 0, 0, 0, 0, s), 0);
  handles_.push_back(h);
  int32_t n = 0;
  EXPECT_EQ(KTEVLOG_GetNrEvents(h, &n, s), 1);
  EXPECT_EQ(h->state, KTEVLOG_STATE_OPEN_FAILED);
  clear();
  // Even though a file now exists at the path, the handle does not try again: its state stays at
  // open failed and the call gives 82.
  ASSERT_TRUE(writeFile("x.log", std::string(kSmall, '\0')));
  EXPECT_EQ(KTEVLOG_GetNrEvents(h, &n, s), 1);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(82)));

  // Creating fails where the directory is missing: each system call is
  // named, then 83.
  KTEVLOG_ServiceId both = {(char *)"u", (char *)"h"};
  // h is overwritten here, but the earlier handle is already in handles_ and will be released from
  // there.
  EXPECT_EQ(KTEVLOG_Create(&h, path("no/x.log").c_str(), &both, 0, 1, kSmall, 1, s), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().origin(MOD_OS).id(ENOENT).from("open"),
          Want().origin(MOD_OS).id(ENOENT).from("creat").in("KTEVLOG_LoadEvents"),
          Want().origin(MOD_COMMON).id(83)}));
  clear();

  // A missing file with the create flag and a size is created.
  KTEVLOG *c = create("new.log", kSmall);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(readFile("new.log").size(), kSmall);
  // Too small a size for one record: 83, nothing created.
  KTEVLOG_ServiceId id = {(char *)"u", (char *)"h"};
  // A record without source or attributes takes 22 bytes, so an area of 21 could not hold even the
  // smallest one.
  EXPECT_EQ(KTEVLOG_Create(&h, path("tiny.log").c_str(), &id, 0, 1, 164 + 21, 1, s), 1);
  EXPECT_TRUE(tarnw_test::takeLast(s, Want().origin(MOD_COMMON).id(83)));
  EXPECT_EQ(readFile("tiny.log"), "");
  struct stat st;
  // readFile gives an empty string both for an empty and for a missing file. The failing stat
  // proves that the file is not there.
  EXPECT_NE(stat(path("tiny.log").c_str(), &st), 0);
}

TEST_F(EventLogTest, FreshCursorWalksForwardThenBackFromWhereItStands) {
  KTEVLOG *h = create("c.log", kSmall);
  ASSERT_NE(h, nullptr);
  // Opened before anything is added and used again further down, to show what becomes of a cursor
  // that had no event to stand on.
  KTEVLOG_Cursor *empty = cursor(h);
  EXPECT_EQ(next(empty, 5), std::vector<int32_t>{});
  addIds(h, {1, 2, 3});
  KTEVLOG_Cursor *c = cursor(h);
  // A fresh cursor stands on event 1 without having passed it, so there is nothing behind it to
  // give back.
  EXPECT_EQ(previous(c, 5), std::vector<int32_t>{});
  EXPECT_EQ(next(c, 2), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(next(c, 2), (std::vector<int32_t>{3}));
  EXPECT_EQ(next(c, 2), std::vector<int32_t>{});
  // After the last forward fetch the cursor stays on 3 and counts it as passed, so going back
  // begins with 3 itself.
  EXPECT_EQ(previous(c, 10), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(previous(c, 10), std::vector<int32_t>{});
  // After a partial forward fetch the backward one starts on the event the
  // cursor moved to.
  KTEVLOG_Cursor *d = cursor(h);
  EXPECT_EQ(next(d, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(previous(d, 10), (std::vector<int32_t>{2, 1}));
  // The cursor opened on the empty log stood where the first event went.
  EXPECT_EQ(next(empty, 5), (std::vector<int32_t>{1, 2, 3}));
  // At the end the newest event counts as passed: forward gives nothing and backward starts with
  // 3. Fetching two leaves the cursor on 1.
  ASSERT_EQ(KTEVLOG_Cursor_ToEnd(d, s), 0);
  EXPECT_EQ(next(d, 1), std::vector<int32_t>{});
  EXPECT_EQ(previous(d, 2), (std::vector<int32_t>{3, 2}));
  int32_t n = 5;
  // n goes in as the number of steps wanted and comes out as the number made. From event 1 there
  // are three events to pass, so 5 becomes 3. One step back then puts the cursor on 3 or in front
  // of it, and the fetch below shows where.
  ASSERT_EQ(KTEVLOG_Cursor_MoveForward(d, &n, nullptr, s), 0);
  EXPECT_EQ(n, 3);
  n = 1;
  ASSERT_EQ(KTEVLOG_Cursor_MoveBackward(d, &n, nullptr, s), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(next(d, 5), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(last(h, 2), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(last(h, 9), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(tarnw_test::errorCount(s), 0) << tarnw_test::describe(s);
}

TEST_F(EventLogTest, EventsComeBackWithSourceTimeAndAttributes) {
  KTEVLOG *h = create("e.log", 4096);
  ASSERT_NE(h, nullptr);
  Ev a(34, "svc-one", 1700000000);
  a.addInt(1005, -7).addText(1008, "text \"q\"").addDouble(1020, 1.5);
  KTRN_AttrList_AddBoolean(&a.list, 1021, 1);
  // The stored source keeps its 80 characters, and just the copy handed to the reader is cut. The
  // record length on file must therefore be taken from the stored length to find the event behind
  // it.
  Ev b(35, std::string(80, 's'), 5);
  Ev c(36, "", 6);
  ASSERT_EQ(add(h, a), 0);
  ASSERT_EQ(add(h, b), 0);
  ASSERT_EQ(add(h, c), 0);
  KTEVLOG_Cursor *cur = cursor(h);
  KTEV_Event *events = nullptr;
  int32_t n = 10;
  ASSERT_EQ(KTEVLOG_Cursor_FetchNext(cur, &events, &n, "", s), 0) << tarnw_test::describe(s);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(events[0].id, 34);
  EXPECT_STREQ(events[0].source, "svc-one");
  EXPECT_EQ(events[0].time, 1700000000);
  ASSERT_NE(events[0].attributes, nullptr);
  EXPECT_EQ(events[0].attributes->used, a.list->used);
  // The list read back is allocated at exactly the size in use, while the original may have spare
  // room. The two leading words, used and capacity, are therefore compared by themselves and
  // memcmp starts at byte 8.
  EXPECT_EQ(events[0].attributes->capacity, a.list->used);
  EXPECT_EQ(memcmp((char *)events[0].attributes + 8, (char *)a.list + 8, a.list->used - 8), 0);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(events[0].attributes, 1005)), -7);
  // A stored source of 80 characters comes back as its first 64, and the
  // event behind it is still read.
  EXPECT_EQ(std::string(events[1].source), std::string(64, 's'));
  EXPECT_EQ(events[1].attributes, nullptr);
  EXPECT_EQ(events[2].id, 36);
  EXPECT_EQ(events[2].source, nullptr);
  EXPECT_EQ(events[2].time, 6);
  KTEVLOG_FreeEvents(nullptr, events, n);

  // The record on file: previous offset of the first is its own, R, and the
  // list image with little-endian words.
  std::string f = readFile("e.log");
  uint32_t L = 4096 - 164;
  // A record is 22 bytes plus source plus attribute image. With a 7-character source the time is
  // at 14 + 7 = 21, the image length at 25 and the image at 27. Two bytes remain after the image,
  // which the 22 includes.
  uint32_t R = 22 + 7 + (uint32_t)a.list->used;
  EXPECT_EQ(areaLE(f, L, 0, 4), 0u);
  EXPECT_EQ(areaLE(f, L, 4, 4), R);
  EXPECT_EQ(areaLE(f, L, 8, 4), 34u);
  EXPECT_EQ(areaLE(f, L, 12, 2), 7u);
  EXPECT_EQ(f.substr(162 + 14, 7), "svc-one");
  EXPECT_EQ(areaLE(f, L, 21, 4), 1700000000u);
  EXPECT_EQ(areaLE(f, L, 25, 2), (uint32_t)a.list->used);
  EXPECT_EQ(areaLE(f, L, 27, 4), (uint32_t)a.list->used);
  // The third word of the image is the number of entries: integer, text, double and boolean make
  // 4.
  EXPECT_EQ(areaLE(f, L, 27 + 8, 4), 4u);
  // The second record starts at R and points back to offset 0, where the first one lies.
  EXPECT_EQ(areaLE(f, L, R + 0, 4), 0u);  // the second's previous offset
}

TEST_F(EventLogTest, MemoryShortageOnReadingLosesNothing) {
  KTEVLOG *h = create("mem.log", 4096);
  ASSERT_NE(h, nullptr);
  for (int32_t id = 1; id <= 70; id++) {
    Ev e(id, "src", id);
    e.addInt(1005, id);
    ASSERT_EQ(add(h, e), 0);
  }
  KTEVLOG_Cursor *c = cursor(h);
  bool reachedEnd = false;
  // Each pass lets one allocation fail, one place later than the pass before, until a pass ends
  // with its failure still pending. The fetch then made fewer allocations than that, so each of
  // its allocation points has been tried. The limit of 400 keeps a fault from looping for ever.
  for (int pass = 0; pass < 400 && !reachedEnd; pass++) {
    SCOPED_TRACE(pass);
    MMFLAT_Test_FailNext(1, pass);
    KTEV_Event *events = (KTEV_Event *)(uintptr_t)1;
    int32_t n = 100;
    int32_t rc = KTEVLOG_Cursor_FetchNext(c, &events, &n, "${1005} > 0", s);
    reachedEnd = MMFLAT_Test_Pending() > 0;
    // Switched off before the checks, so that the failure cannot strike the cursor opened for the
    // next pass or the clean-up.
    MMFLAT_Test_FailNext(0, 0);
    if (reachedEnd || rc == 0) {
      // Cutting the array to size may fail and keep it larger.
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(n, 70);
      KTEVLOG_FreeEvents(nullptr, events, n);
    } else {
      // A failed fetch gives nothing at all, not the events read so far, and leaves the log open:
      // running out of memory is not taken for damage to the file.
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(events, nullptr);
      EXPECT_EQ(h->state, KTEVLOG_STATE_OPEN);
    }
    clear();
    // A new cursor makes the next pass start at event 1 again. The list is emptied because its one
    // cursor has just been closed and TearDown must not close it twice.
    ASSERT_EQ(KTEVLOG_Cursor_Close(c, s), 0);
    cursors_.clear();
    c = cursor(h);
  }
  EXPECT_TRUE(reachedEnd);
}

TEST_F(EventLogTest, SingleServiceLogStoresNoSourceAndReadsTheServiceName) {
  KTEVLOG *h = create("s.log", kSmall, 0, 1, "owner", "h");
  ASSERT_NE(h, nullptr);
  Ev e(9, "another", 77);
  ASSERT_EQ(add(h, e), 0);
  std::string f = readFile("s.log");
  // 22 bytes is a record with nothing variable in it: the source given with the event was dropped,
  // not stored. On reading, the user name from the header takes its place.
  EXPECT_EQ(areaLE(f, kArea, 4, 4), 22u);
  EXPECT_EQ(areaLE(f, kArea, 12, 2), 0u);
  KTEV_Event *events = nullptr;
  int32_t n = 1;
  ASSERT_EQ(KTEVLOG_GetLast(h, &events, &n, nullptr, s), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(events[0].source, "owner");
  KTEVLOG_FreeEvents(nullptr, events, n);
}

TEST_F(EventLogTest, FullLogDropsOldestAndWrapsRecordsByteByByte) {
  KTEVLOG *h = create("w.log", kSmall);
  ASSERT_NE(h, nullptr);
  // Too large for the area: refused, nothing pushed, nothing changed.
  Ev huge(1, std::string(1001 - 22, 'h'), 1);
  EXPECT_EQ(add(h, huge), 1);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  Ev fits(1, std::string(1000 - 22, 'h'), 1);
  EXPECT_EQ(add(h, fits), 0);
  int32_t n = 0;
  EXPECT_EQ(KTEVLOG_GetNrEvents(h, &n, s), 0);
  EXPECT_EQ(n, 1);
  // Clearing also moves the write position back to the start of the area, which the offsets worked
  // out below rely on.
  KTEVLOG_Clear(h, s);
  uint32_t space = 0;
  EXPECT_EQ(KTEVLOG_GetFreeSpace(h, &space, s), 0);
  EXPECT_EQ(space, 1000u);

  // Records of 22 + 78 = 100 bytes: ten fill the area.
  KTEVLOG_Cursor *onFirst = cursor(h);
  addIds(h, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 78);
  KTEVLOG_Cursor *onSecond = cursor(h);
  EXPECT_EQ(next(onSecond, 1), (std::vector<int32_t>{1}));
  EXPECT_EQ(KTEVLOG_GetFreeSpace(h, &space, s), 0);
  EXPECT_EQ(space, 100u);
  // 103 bytes: event 1 goes; the new record starts at 900 and wraps, with
  // its time field (at 900 + 14 + 79 = 993 .. 996) inside, its attribute
  // length across the end.
  {
    // The nine records leave 100 bytes free, three too few. Behind an 81-character source the time
    // takes offsets 995 to 998, and the two-byte attribute length takes 999 and 0.
    Ev e(10, std::string(81, 'y'), 0x01020304);
    ASSERT_EQ(add(h, e), 0);
  }
  // Dropping an event marks the cursors standing on it as invalid. Fetching from such a cursor
  // succeeds and gives no events, until the cursor is placed anew, as KTEVLOG_Cursor_ToEnd does
  // further down.
  EXPECT_EQ(onFirst->valid, 0);
  EXPECT_EQ(onSecond->valid, 1);
  EXPECT_EQ(next(onFirst, 5), std::vector<int32_t>{});
  // A record whose time field straddles the end.
  KTEVLOG_Clear(h, s);
  addIds(h, {20, 21, 22, 23, 24, 25, 26, 27, 28}, 78);
  {
    Ev e(29, std::string(86, 'z'), 0x0A0B0C0D);  // time at 900 + 14 + 86 = 1000 -> 0
    // The list image takes 36 bytes: 12 for its head and 24 for the text entry, padded to a
    // multiple of 8. The record is 22 + 86 + 36 = 144 bytes, so event 20 has to go and the record
    // runs on to offset 43.
    e.addText(1008, "across");
    ASSERT_EQ(add(h, e), 0);
  }
  std::string f = readFile("w.log");
  EXPECT_EQ(le32(f, 16), 900u);
  EXPECT_EQ(areaLE(f, kArea, 900 + 8, 4), 29u);
  EXPECT_EQ(areaLE(f, kArea, 900 + 14 + 86, 4), 0x0A0B0C0Du);
  EXPECT_EQ(areaLE(f, kArea, 4, 2), 36u);  // attribute length just after the end
  KTEV_Event *events = nullptr;
  n = 1;
  ASSERT_EQ(KTEVLOG_GetLast(h, &events, &n, nullptr, s), 0) << tarnw_test::describe(s);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(events[0].time, 0x0A0B0C0D);
  EXPECT_EQ(std::string(events[0].source), std::string(64, 'z'));
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(events[0].attributes, 1008)), "across");
  KTEVLOG_FreeEvents(nullptr, events, n);
  KTEVLOG_Cursor *c = cursor(h);
  EXPECT_EQ(next(c, 20), (std::vector<int32_t>{21, 22, 23, 24, 25, 26, 27, 28, 29}));
  ASSERT_EQ(KTEVLOG_Cursor_ToEnd(onFirst, s), 0);
  EXPECT_EQ(onFirst->valid, 1);
  EXPECT_EQ(previous(onFirst, 1), (std::vector<int32_t>{29}));

  // One event left that must go: the append fails, the drops stay.
  Ev big(40, std::string(600, 'b'), 1);
  // The record needs 622 bytes and 56 are free. Five drops of 100 give 556, the sixth gives 656,
  // so events 21 to 26 go and 27 to 29 stay.
  ASSERT_EQ(add(h, big), 0);
  EXPECT_EQ(last(h, 9), (std::vector<int32_t>{40, 29, 28, 27}));
  Ev big2(41, std::string(600, 'b'), 1);
  // Dropping 27, 28 and 29 frees 378 bytes with the 34 left over, still short of 622. The last
  // remaining event is not given up for a new one, so the append is refused without an error
  // record.
  EXPECT_EQ(add(h, big2), 1);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  EXPECT_EQ(last(h, 9), (std::vector<int32_t>{40}));
  EXPECT_EQ(le32(readFile("w.log"), 8), 0u);  // busy flag back to 0
}

TEST_F(EventLogTest, AddStopsAtTheFirstEventThatDoesNotGoIn) {
  // Large enough that only the 16-bit lengths refuse the events below.
  KTEVLOG *h = create("big.log", 200000);
  ASSERT_NE(h, nullptr);
  // The source length is stored in two bytes, so 65535 characters is the longest that fits and
  // 65536 the first that does not.
  std::string tooLong(65536, 's'), longest(65535, 's');
  KTEV_Event events[3] = {{1, (char *)"a", 1, nullptr},
                          {2, (char *)tooLong.c_str(), 2, nullptr},
                          {3, (char *)"c", 3, nullptr}};
  EXPECT_EQ(KTEVLOG_Add(h, events, 3, s), 1);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  // Event 3 would have fitted but was not tried, because adding stops at the first refusal. What
  // went in before it stays, so a caller resumes from the refused event, as the second call does.
  EXPECT_EQ(last(h, 5), (std::vector<int32_t>{1}));
  events[1].source = (char *)longest.c_str();
  EXPECT_EQ(KTEVLOG_Add(h, events + 1, 2, s), 0);
  EXPECT_EQ(last(h, 5), (std::vector<int32_t>{3, 2, 1}));
  // An attribute image beyond 16 bits is refused the same way.
  Ev wide(4, "", 4);
  wide.addText(1008, std::string(70000, 'w').c_str());
  EXPECT_EQ(add(h, wide), 1);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
  int32_t n = 0;
  EXPECT_EQ(KTEVLOG_GetNrEvents(h, &n, s), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(EventLogTest, SecondHandleSeesTheSharedMapping) {
  KTEVLOG *w = create("m.log", kSmall);
  ASSERT_NE(w, nullptr);
  // Two handles on one file in the same process: events added through w are seen through r without
  // opening it again.
  KTEVLOG *r = openExisting("m.log");
  ASSERT_NE(r, nullptr);
  KTEVLOG_Cursor *c = cursor(r);
  addIds(w, {1, 2});
  EXPECT_EQ(next(c, 5), (std::vector<int32_t>{1, 2}));
  // The cursor stood on 2, passed; with 3 behind it, it reads on from 2.
  addIds(w, {3});
  EXPECT_EQ(next(c, 5), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(next(c, 5), std::vector<int32_t>{});
  ASSERT_EQ(KTEVLOG_Cursor_ToEnd(c, s), 0);
  EXPECT_EQ(previous(c, 5), (std::vector<int32_t>{3, 2, 1}));
}

TEST_F(EventLogTest, OpeningWithAnotherSizeCopiesTheEventsInOrder) {
  {
    KTEVLOG *h = create("r.log", 4096, 1, 1, "ru", "rh");
    // Its handle stays open in handles_ while the file is replaced below; the braces limit just
    // the name.
    ASSERT_NE(h, nullptr);
    addIds(h, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 78);
  }
  // The different size makes the open build a new file and carry the events over one by one
  // through the ordinary reading and adding.
  KTEVLOG *g = openExisting("r.log", 4096 + 500, 1);
  ASSERT_NE(g, nullptr) << tarnw_test::describe(s);
  EXPECT_EQ(readFile("r.log").size(), 4096u + 500);
  KTEVLOG_Cursor *c = cursor(g);
  EXPECT_EQ(next(c, 20), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Smaller: the oldest go.
  KTEVLOG *k = openExisting("r.log", kSmall, 1);
  ASSERT_NE(k, nullptr) << tarnw_test::describe(s);
  EXPECT_EQ(readFile("r.log").size(), kSmall);
  // Sources come back cut to 64 characters, so the copies are 86 bytes long:
  // eleven fit.
  EXPECT_EQ(last(k, 20), (std::vector<int32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  // The open was given no service id, so the names can have come just from the old header.
  KTEVLOG_ServiceId id = {nullptr, nullptr};
  ASSERT_EQ(KTEVLOG_GetServiceId(k, &id, s), 0);
  EXPECT_STREQ(id.userName, "ru");
  EXPECT_STREQ(id.hostName, "rh");
  MMFLAT_Free(id.userName, MM_AT(nullptr));
  MMFLAT_Free(id.hostName, MM_AT(nullptr));
  // Nothing is left of the moved files.
  EXPECT_EQ(filesIn(), std::vector<std::string>{"r.log"});
  EXPECT_EQ(tarnw_test::errorCount(s), 0) << tarnw_test::describe(s);
}

TEST_F(EventLogTest, FailedResizePutsTheOldLogBack) {
  {
    KTEVLOG *h = create("r.log", 4096);
    ASSERT_NE(h, nullptr);
    addIds(h, {1});
    Ev big(2, "", 1);
    // The record for this text is over 1100 bytes: it fits the old area of 3932 but not one of
    // 1000, so copying into the small size has to fail part way, after event 1.
    big.addText(1008, std::string(1100, 'b').c_str());
    ASSERT_EQ(add(h, big), 0);
  }
  std::string before = readFile("r.log");
  // The first size leaves an area too small for event 2. The second is smaller than the header
  // itself. Both must end with the old file back in place, byte for byte, and no other file beside
  // it.
  for (uint32_t size : {kSmall, 100u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(openExisting("r.log", size, 1), nullptr);
    EXPECT_TRUE(tarnw_test::recordsAre(
        s, {Want().origin(MOD_COMMON).id(81), Want().origin(MOD_COMMON).id(83)}));
    clear();
    EXPECT_TRUE(readFile("r.log") == before);
    EXPECT_EQ(filesIn(), std::vector<std::string>{"r.log"});
  }
}

TEST_F(EventLogTest, DestroyRemovesTheFileUnlessKept) {
  KTEVLOG *h = create("d.log", kSmall);
  ASSERT_NE(h, nullptr);
  KTEVLOG_Cursor *c = cursor(h);
  // Taken off the list first, since the test destroys the handle itself. The cursor stays listed
  // and is closed in TearDown, after its handle is gone.
  forget(h);
  EXPECT_EQ(KTEVLOG_Destroy(h, 1, s), 0);
  EXPECT_EQ(readFile("d.log").size(), kSmall);
  // The cursor outlives its handle detached: fetching refuses, closing frees.
  EXPECT_EQ(next(c, 1), std::vector<int32_t>{-1});
  clear();
  h = openExisting("d.log");
  ASSERT_NE(h, nullptr);
  forget(h);
  // With 0 as the second argument the file is removed along with the handle.
  EXPECT_EQ(KTEVLOG_Destroy(h, 0, s), 0);
  EXPECT_EQ(filesIn(), std::vector<std::string>{});
  EXPECT_EQ(KTEVLOG_Lock(nullptr, s), 1);
  clear();
  KTEVLOG *l = create("l.log", kSmall);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(KTEVLOG_Lock(l, s), 0);
  EXPECT_EQ(KTEVLOG_Unlock(l, s), 0);
  // Clear on a handle that never opened its log does nothing.
  KTEVLOG *idle = nullptr;
  ASSERT_EQ(KTEVLOG_Create(&idle, path("l.log").c_str(), nullptr, 0, 0, 0, 0, s), 0);
  EXPECT_EQ(KTEVLOG_Clear(idle, s), 0);
  EXPECT_EQ(idle->state, KTEVLOG_STATE_CLOSED);
  // Although 0 asks for removal, the file stays, because this handle never opened it.
  EXPECT_EQ(KTEVLOG_Destroy(idle, 0, s), 0);
  EXPECT_EQ(readFile("l.log").size(), kSmall);
}

// A link planted at the log's path in a folder others may write is not
// followed: the new log is written aside and renamed over the link, and a
// rename that fails leaves nothing behind.
TEST_F(EventLogTest, NewLogIsWrittenAsideAndFollowsNoLink) {
  std::string elsewhere = path("elsewhere.log");
  // The link points to a file that does not exist. Creating through the link would bring that file
  // into being, which access would then find.
  ASSERT_EQ(symlink(elsewhere.c_str(), path("svc.log").c_str()), 0);
  KTEVLOG *h = create("svc.log", kSmall);
  ASSERT_NE(h, nullptr);
  addIds(h, {1, 2});
  EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);
  struct stat st;
  // lstat looks at the entry itself and not at what it points to, so a regular file here means
  // that the link was replaced.
  ASSERT_EQ(lstat(path("svc.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile("svc.log").size(), kSmall);
  EXPECT_EQ(last(h, 5), (std::vector<int32_t>{2, 1}));

  // A regular file cannot be renamed over a directory, so the creation gets as far as the last
  // step and fails there.
  ASSERT_EQ(mkdir(path("dir.log").c_str(), 0700), 0);
  KTEVLOG_ServiceId id = {(char *)"u", (char *)"h"};
  KTEVLOG *d = nullptr;
  EXPECT_EQ(KTEVLOG_Create(&d, path("dir.log").c_str(), &id, 0, 1, kSmall, 1, s), 1);
  EXPECT_TRUE(tarnw_test::hasRecord(s, Want().origin(MOD_OS).id(EISDIR).from("rename")));
  clear();
  std::vector<std::string> names = filesIn();
  // readdir gives names in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir.log", "svc.log"}));
}

// Another process that can write the log cuts it shorter, or changes its
// area length, while it is mapped here: every operation reports the log as
// damaged instead of faulting on the missing pages or reading past them.
TEST_F(EventLogTest, LogChangedUnderItsMappingIsDamagedNotAFault) {
  // The functions are lambdas without captures, so they convert to plain function pointers. Each
  // changes the file by its path, behind the back of both open handles.
  struct Case {
    const char *what;
    void (*spoil)(const std::string &file);
  } cases[] = {
      {"cut to its header", [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 100), 0); }},
      {"cut to nothing", [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 0), 0); }},
      {"area length grown",
       [](const std::string &f) {
         // Little-endian bytes of 0x00100000, written over the area length at offset 20. The file
         // keeps its 1164 bytes, so the new length reaches far beyond it.
         uint8_t L[4] = {0x00, 0x00, 0x10, 0x00};  // 1 MiB
         int fd = open(f.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(pwrite(fd, L, sizeof L, 20), (ssize_t)sizeof L);
         close(fd);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = std::string("cut") + std::to_string(&c - cases) + ".log";
    KTEVLOG *writer = create(name, kSmall);
    ASSERT_NE(writer, nullptr);
    addIds(writer, {1, 2, 3});
    KTEVLOG *reader = openExisting(name);
    ASSERT_NE(reader, nullptr);
    KTEVLOG_Cursor *at = cursor(reader);
    // One event is read before the change, so the later failure comes from a cursor that was
    // working and already placed.
    ASSERT_EQ(next(at, 1), std::vector<int32_t>{1});
    c.spoil(path(name));

    Want damaged = Want().origin(MOD_COMMON).id(85);
    EXPECT_EQ(next(at, 5), std::vector<int32_t>{-1});
    EXPECT_TRUE(tarnw_test::takeOnly(s, damaged));
    EXPECT_EQ(reader->state, KTEVLOG_STATE_UNUSABLE);
    // Each handle has its own state, so the writer has to find the damage for itself. After that,
    // every further operation tried on it reports 85 again.
    EXPECT_EQ(last(writer, 5), std::vector<int32_t>{-1});
    EXPECT_TRUE(tarnw_test::takeOnly(s, damaged));
    int32_t n = -1;
    EXPECT_EQ(KTEVLOG_GetNrEvents(writer, &n, s), 1);
    EXPECT_TRUE(tarnw_test::takeOnly(s, damaged));
    Ev e(4, "x", 4);
    EXPECT_EQ(add(writer, e), 1);
    EXPECT_TRUE(tarnw_test::takeOnly(s, damaged));
    EXPECT_EQ(KTEVLOG_Clear(reader, s), 0);  // unusable: nothing to do
    EXPECT_EQ(tarnw_test::errorCount(s), 0);
  }
}

// A valid log of three events with the given file bytes changed.
class DamagedLogTest : public EventLogTest {
 protected:
  // Event 1 has a three-character source and a list of an integer and a text. Events 2 and 3
  // follow, each 22 + 10 = 32 bytes long. The handle is destroyed before the file is read, and an
  // empty string means that creation failed, so callers check the size first.
  std::string makeLog(const std::string &name) {
    KTEVLOG *h = create(name, kSmall);
    if (h == nullptr) return "";
    Ev a(1, "src", 10);
    a.addInt(1005, 5).addText(1008, "abc");
    add(h, a);
    addIds(h, {2, 3}, 10);
    KTEVLOG_Destroy(h, 1, s);
    forget(h);
    return readFile(name);
  }
};

TEST_F(DamagedLogTest, HeadersThatDoNotFitAreNotEventLogs) {
  std::string good = makeLog("g.log");
  ASSERT_EQ(good.size(), kSmall);
  struct Case {
    const char *what;
    std::string bytes;
    int32_t createFlag;
  };
  // The length of 1001 is one more than the file holds. The huge one tests the arithmetic:
  // 0xFFFFFFF0 + 164 wraps to 148 in 32 bits and would then seem to fit.
  std::string v2 = good, shortL = good, bigL = good, hugeL = good;
  putle32(v2, 0, 2);
  putle32(shortL, 20, 21);
  putle32(bigL, 20, kArea + 1);
  putle32(hugeL, 20, 0xFFFFFFF0u);
  std::vector<Case> cases = {
      {"version 2", v2, 1},           {"version 2", v2, 0},
      {"empty file", "", 1},          {"short header", good.substr(0, 100), 1},
      {"L below 22", shortL, 1},      {"L beyond the file", bigL, 1},
      {"L wraps the size", hugeL, 1}, {"file cut short", good.substr(0, kSmall - 1), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile("bad.log", c.bytes));
    KTEVLOG_ServiceId id = {(char *)"u", (char *)"h"};
    KTEVLOG *h = nullptr;
    ASSERT_EQ(KTEVLOG_Create(&h, path("bad.log").c_str(), &id, 0, c.createFlag, 0, 0, s), 0);
    int32_t n = 0;
    EXPECT_EQ(KTEVLOG_GetNrEvents(h, &n, s), 1);
    EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(80)));
    // The state is closed here and not open failed as for a missing file.
    EXPECT_EQ(h->state, KTEVLOG_STATE_CLOSED);
    EXPECT_EQ(KTEVLOG_Destroy(h, 1, s), 0);
    EXPECT_TRUE(readFile("bad.log") == c.bytes);  // not recreated
  }
}

TEST_F(DamagedLogTest, BrokenRecordsMakeTheLogUnusableAndBusy) {
  std::string good = makeLog("g.log");
  ASSERT_EQ(good.size(), kSmall);
  // Read from the file instead of worked out, since it depends on the size of the list image.
  // Event 2 starts at offset R1 and event 3 another 32 bytes on.
  uint32_t R1 = le32(good, 162 + 4);
  uint32_t second = R1, third = R1 + 22 + 10;
  struct Case {
    const char *what;
    size_t at;
    uint32_t value;
    int width;
    size_t at2 = 0;  // a second 4-byte word to change, 0 for none
    uint32_t value2 = 0;
  };
  // Event 1's list image: the integer entry (16 bytes), then the text entry.
  const size_t integer = 162 + 14 + 3 + 6 + 12, text = integer + 16;
  std::vector<Case> cases = {
      {"R below 22", 162 + 4, 21, 4},
      {"double with 4 bytes of room", integer + 8, KTRN_TYPE_DOUBLE, 4},
      {"binary count beyond its room", text + 8, KTRN_TYPE_BINARY, 4},
      {"binary count negative", integer + 8, KTRN_TYPE_BINARY, 4, integer + 12, 0xFFFFFFFFu},
      {"R beyond L", 162 + 4, kArea + 1, 4},
      {"R not 22 + S + A", 162 + 4, R1 + 8, 4},
      {"S too large", 162 + 12, 4, 2},
      {"list used word", 162 + 14 + 3 + 6, 12, 4},
      {"list count", 162 + 14 + 3 + 6 + 8, 3, 4},
      {"entry size not a multiple of 8", 162 + 14 + 3 + 6 + 12, 15, 4},
      {"entry size beyond the block", 162 + 14 + 3 + 6 + 12, 800, 4},
      {"broken chain", 162 + second, 7, 4},
      {"chain points at the newest", 162 + third, third, 4},
      {"oldest beyond L", 12, kArea, 4},
      {"count beyond the area", 24, 1000, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    if (c.width == 4)
      putle32(bytes, c.at, c.value);
    else {
      // The source length is a two-byte field, so writing four bytes would also change the source
      // text behind it.
      bytes[c.at] = (char)(c.value & 0xFF);
      bytes[c.at + 1] = (char)(c.value >> 8);
    }
    if (c.at2 != 0) putle32(bytes, c.at2, c.value2);
    ASSERT_TRUE(writeFile("bad.log", bytes));
    KTEVLOG *h = openExisting("bad.log");
    // Opening succeeds and so does opening a cursor: these faults, even the ones in the oldest
    // offset and the event count, come to light when records are read.
    ASSERT_NE(h, nullptr) << tarnw_test::describe(s);
    KTEVLOG_Cursor *c1 = cursor(h);
    KTEV_Event *events = nullptr;
    int32_t n = 10;
    EXPECT_EQ(KTEVLOG_Cursor_FetchNext(c1, &events, &n, nullptr, s), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(events, nullptr);
    EXPECT_TRUE(tarnw_test::takeLast(s, Want().origin(MOD_COMMON).id(85)));
    clear();
    EXPECT_EQ(h->state, KTEVLOG_STATE_UNUSABLE);
    EXPECT_EQ(KTEVLOG_Cursor_ToEnd(c1, s), 1);
    // The later call repeats the report of the first one, which is why it names
    // KTEVLOG_Cursor_FetchNext and not the function just called.
    EXPECT_TRUE(
        tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(85).in("KTEVLOG_Cursor_FetchNext")));
    // The file is marked busy: another handle refuses it.
    EXPECT_EQ(le32(readFile("bad.log"), 8), 1u);
    KTEVLOG *other = nullptr;
    // This open fails at once and gives no handle, so there is nothing to add to handles_.
    EXPECT_EQ(KTEVLOG_Create(&other, path("bad.log").c_str(), nullptr, 0, 0, 0, 1, s), 1);
    EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(84)));
  }
}

TEST_F(DamagedLogTest, UnterminatedTextInAListImageIsRefused) {
  std::string good = makeLog("g.log");
  ASSERT_EQ(good.size(), kSmall);
  // The text entry "abc" follows the 16-byte integer entry; fill its value.
  size_t text = 162 + 14 + 3 + 6 + 12 + 16 + 12;
  std::string bytes = good;
  // Overwrites the terminating zero as well, so a reader trusting the text to end would run past
  // its entry.
  for (size_t i = 0; i < 8; i++) bytes[text + i] = 'T';
  ASSERT_TRUE(writeFile("bad.log", bytes));
  KTEVLOG *h = openExisting("bad.log");
  ASSERT_NE(h, nullptr);
  // Newest first: 3 and 2 are read, then event 1 fails the whole call.
  KTEV_Event *events = (KTEV_Event *)(uintptr_t)1;
  int32_t n = 5;
  EXPECT_EQ(KTEVLOG_GetLast(h, &events, &n, nullptr, s), 1);
  EXPECT_EQ(events, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(85).in("KTEVLOG_GetLast")));
  // The untouched copy reads in full, which shows that the refusal came from the changed bytes.
  KTEVLOG *k = openExisting("g.log");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(last(k, 5), (std::vector<int32_t>{3, 2, 1}));
}

TEST_F(EventLogTest, BusyFileIsRefusedWithoutRecreating) {
  KTEVLOG *h = create("b.log", kSmall);
  ASSERT_NE(h, nullptr);
  addIds(h, {1});
  std::string bytes = readFile("b.log");
  // Offset 8 is the busy word. It is 0 in the copy although the first handle is still open, so it
  // has to be set by hand.
  putle32(bytes, 8, 1);
  ASSERT_TRUE(writeFile("busy.log", bytes));
  KTEVLOG_ServiceId id = {(char *)"u", (char *)"h"};
  KTEVLOG *b = nullptr;
  // The create flag and both names are given, so nothing but the busy mark stands in the way. The
  // unchanged bytes at the end show that the flag did not lead to a new file.
  ASSERT_EQ(KTEVLOG_Create(&b, path("busy.log").c_str(), &id, 0, 1, 0, 0, s), 0);
  handles_.push_back(b);
  int32_t n = 0;
  EXPECT_EQ(KTEVLOG_GetNrEvents(b, &n, s), 1);
  EXPECT_TRUE(tarnw_test::takeOnly(s, Want().origin(MOD_COMMON).id(84).in("KTEVLOG_LoadEvents")));
  EXPECT_EQ(b->state, KTEVLOG_STATE_CLOSED);
  EXPECT_TRUE(readFile("busy.log") == bytes);
}

// Exports are written in local time: the tests run under UTC.
class ExportTest : public tarnw_test::TempDirStackTest {
 protected:
  void SetUp() override {
    TempDirStackTest::SetUp();
    const char *tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied into a string, because the text getenv points to may change once setenv is called.
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC", 1);
    // Makes the time functions take up the new zone; the same is needed after the old one is put
    // back.
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    TempDirStackTest::TearDown();
  }
  // Writes the events through a fresh export and gives the file back.
  std::string exportOf(int32_t form, const std::vector<KTEV_Event> &events,
                       const KTEVLOG_Lookup *eventNames = nullptr,
                       const KTEVLOG_Lookup *attributeNames = nullptr, int32_t backward = 0) {
    KTEVLOG_ServiceId id = {(char *)"svcuser", (char *)"host1"};
    KTEVLOG_Export *x = nullptr;
    EXPECT_EQ(KTEVLOG_Export_Open(&x, path("out").c_str(), form, eventNames, attributeNames, &id,
                                  nullptr, 1, 86400, s),
              0);
    if (x == nullptr) return "";
    // Going backward, the export takes the last event and walks towards the front, so it is given
    // the address of the last one. With backward set, events must not be empty.
    const KTEV_Event *from = backward ? &events.back() : events.data();
    EXPECT_EQ(KTEVLOG_Export_Write(x, from, (int32_t)events.size(), backward), 0);
    EXPECT_EQ(KTEVLOG_Export_Close(x, s), 0);
    return readFile("out");
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// Knows one id and finds its text in the context, which shows that the export passes the context
// through. Null means no name, and the export then writes the number.
const char *eventName(int32_t id, void *context) {
  return id == 7 ? (const char *)context : nullptr;
}

TEST_F(ExportTest, XmlDocumentsHoldEveryPart) {
  Ev plain(7, "", 7);
  Ev rich(35, "svc<1>", 60);
  rich.addText(1008, "say \"hi\" & <bye>").addDouble(1020, 1.5).addInt(1005, -3);
  // Any non-zero boolean is written as 1, so the 5 does not appear in the output.
  KTRN_AttrList_AddBoolean(&rich.list, 1021, 5);
  KTRN_AttrList_AddBinary(&rich.list, 1022, "ab", 2);
  KTRN_KeyVal *when = KTRN_AttrList_AddInteger(&rich.list, 1023, 3600);
  // The type is changed after adding: the same stored number is then written as a date, 3600
  // seconds being one o'clock on the first day.
  when->type = KTRN_TYPE_INTEGER2;
  std::string head =
      "<?xml version=\"1.0\"?>\n"
      "\n";
  std::string body =
      "<eventtrace>\n"
      "<header created_by=\"svcuser@host1\" multi_service=\"Yes\" time_saved=\"Fri Jan  2 "
      "00:00:00 1970\">Tarnfield Event Trace</header>\n"
      "<event id=\"7\" time=\"Thu Jan  1 00:00:07 1970\"/>\n"
      "<event id=\"35\" source=\"svc&lt;1&gt;\" time=\"Thu Jan  1 00:01:00 1970\">\n"
      "<attrib id=\"1008\" value=\"say &quot;hi&quot; &amp; &lt;bye&gt;\"/>\n"
      " <attrib id=\"1020\" value=\"1.500000e+00\"/>\n"
      " <attrib id=\"1005\" value=\"-3\"/>\n"
      " <attrib id=\"1021\" value=\"1\"/>\n"
      " <attrib id=\"1022\" value=\"\"/>\n"
      " <attrib id=\"1023\" value=\"Thu Jan  1 01:00:00 1970\"/>\n"
      "</event>\n"
      "</eventtrace>\n";
  EXPECT_EQ(exportOf(KTEVLOG_EXPORT_XML, {plain.event(), rich.event()}), head + body);
  EXPECT_EQ(exportOf(KTEVLOG_EXPORT_XML_DOCTYPE, {plain.event(), rich.event()}),
            head + "<!DOCTYPE eventtrace SYSTEM \"EventTrace.dtd\">\n\n" + body);
  EXPECT_EQ(tarnw_test::errorCount(s), 0);
}

TEST_F(ExportTest, TextFormWritesValuesUnchanged) {
  Ev a(7, "src", 7);
  a.addText(1008, "say \"hi\"").addInt(1005, 4);
  Ev b(8, "", 8);
  std::string want =
      "Event Id,Time,Attributes\n"
      "ping, Thu Jan  1 00:00:07 1970, 1008=\"say \"hi\"\" 1005=\"4\"\n"
      "8, Thu Jan  1 00:00:08 1970, \n";
  char name[] = "ping";
  KTEVLOG_Lookup names = {name, eventName};
  EXPECT_EQ(exportOf(0, {a.event(), b.event()}, &names), want);
  // Forms 0 and 99 both give the text output, so a number without a form of its own is not an
  // error.
  EXPECT_EQ(exportOf(99, {a.event(), b.event()}, &names), want);
  // Backward: the element given and those in front of it.
  std::string reversed =
      "Event Id,Time,Attributes\n"
      "8, Thu Jan  1 00:00:08 1970, \n"
      "ping, Thu Jan  1 00:00:07 1970, 1008=\"say \"hi\"\" 1005=\"4\"\n";
  EXPECT_EQ(exportOf(KTEVLOG_EXPORT_TEXT, {a.event(), b.event()}, &names, nullptr, 1), reversed);
  EXPECT_EQ(exportOf(KTEVLOG_EXPORT_TEXT, {}, &names), "Event Id,Time,Attributes\n");
}

TEST_F(ExportTest, ClosingTwiceEndsTheDocumentOnce) {
  KTEVLOG_Export *x = nullptr;
  ASSERT_EQ(KTEVLOG_Export_Open(&x, path("twice").c_str(), KTEVLOG_EXPORT_XML, nullptr, nullptr,
                                nullptr, nullptr, 0, 0, s),
            0);
  EXPECT_EQ(x->ops, &xml_vtable);
  // Calls the close operation directly and more than once. The export object must still be usable
  // afterwards, because KTEVLOG_Export_Close comes last and goes over the same ground.
  EXPECT_EQ(x->ops->close(x, s), 0);
  EXPECT_EQ(x->ops->close(x, s), 0);
  EXPECT_EQ(KTEVLOG_Export_Close(x, s), 0);
  std::string doc = readFile("twice");
  // Searching from the front and from the back meets at the same place when the end tag occurs
  // once.
  EXPECT_EQ(doc.find("</eventtrace>"), doc.rfind("</eventtrace>"));
  // No service id was given, so both names are empty around the @.
  EXPECT_NE(doc.find("created_by=\"@\" multi_service=\"No\""), std::string::npos);
}

// A link planted at the export's path is not followed.
TEST_F(ExportTest, ExportFollowsNoLink) {
  std::string target = path("target");
  ASSERT_EQ(symlink(target.c_str(), path("out").c_str()), 0);
  KTEVLOG_Export *x = (KTEVLOG_Export *)(uintptr_t)1;
  EXPECT_EQ(KTEVLOG_Export_Open(&x, path("out").c_str(), KTEVLOG_EXPORT_XML, nullptr, nullptr,
                                nullptr, nullptr, 0, 0, s),
            1);
  EXPECT_EQ(x, nullptr);
  // The open stops at the link with ELOOP instead of going through it, and the system error comes
  // before the export's own 86.
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().origin(MOD_OS).id(ELOOP).from("fopen"), Want().origin(MOD_COMMON).id(86)}));
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(ExportTest, FilesThatCannotBeOpenedOrClosedAreReported) {
  KTEVLOG_Export *x = (KTEVLOG_Export *)(uintptr_t)1;
  EXPECT_EQ(KTEVLOG_Export_Open(&x, path("no/such/dir").c_str(), 1, nullptr, nullptr, nullptr,
                                nullptr, 0, 0, s),
            1);
  EXPECT_EQ(x, nullptr);
  EXPECT_TRUE(tarnw_test::recordsAre(
      s, {Want().origin(MOD_OS).id(ENOENT).from("fopen"), Want().origin(MOD_COMMON).id(86)}));
  clear();
  // A device that takes no data: the buffered head fails when the file is
  // closed.
  ASSERT_EQ(KTEVLOG_Export_Open(&x, "/dev/full", KTEVLOG_EXPORT_TEXT, nullptr, nullptr, nullptr,
                                nullptr, 0, 0, s),
            0);
  // Opening and writing the head succeed, as the text waits in the stream's buffer. The result of
  // the close is thus the place where the loss shows, and callers must check it.
  EXPECT_EQ(KTEVLOG_Export_Close(x, s), 1);
  EXPECT_TRUE(tarnw_test::recordsAre(s, {Want().origin(MOD_OS).id(ENOSPC).from("fclose"),
                                         Want().origin(MOD_COMMON).id(87).from("fclose")}));
}

}  // namespace
