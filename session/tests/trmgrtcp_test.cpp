/*
 * These tests create a transport manager, with or without a node in a context tree, and check its
 * limits, its endpoint list and the error records it leaves. With a node, endpoints register
 * themselves in the manager's list and are destroyed along with it. Without one they stay outside
 * the list, and whoever created them must destroy them. Every call reports to the error stack s of
 * the base fixture, so a test clears s before it checks what one particular step recorded.
 */
#include "session/trmgrtcp.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "runtime/cntxtlib.h"
#include "runtime/mmflat_test.h"
#include "session/tests/socktest.h"
#include "session/treptcp.h"

namespace {

using socktest::Rec;

// The context tree is optional: root stays null until a test calls makeRoot, and a manager created
// with a null parent gets no node.
class TrmgrTest : public socktest::StackTest {
 protected:
  // Allocation failure is switched off first because a fatal assertion can leave a test while it
  // is still armed. The context root goes before the base teardown, as its exit still reports to
  // s.
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    if (root != nullptr) CNTXT_Exit(root, 1, s);
    socktest::StackTest::TearDown();
  }
  CNTXT_Handle *makeRoot() {
    EXPECT_EQ(CNTXT_Init(&root, 0, s), 0);
    return root;
  }
  // The count starts at -1 so that a failed call cannot pass for an empty tree.
  int32_t children() {
    int32_t n = -1;
    CNTXT_CountAllInstances(root, &n, s);
    return n;
  }
  CNTXT_Handle *root = nullptr;
};

TEST_F(TrmgrTest, CreateWithoutParentFillsTheLimits) {
  TRMGR_Handle *mgr = nullptr;
  ASSERT_EQ(TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &mgr, s), 0);
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(mgr->protocol, 2);
  EXPECT_EQ(mgr->maxFd, rl.rlim_cur);
  EXPECT_EQ(mgr->maxFdHard, rl.rlim_max);
  EXPECT_EQ(mgr->pollLimit, 1024);
  EXPECT_EQ(mgr->maxBacklog, 128);
  EXPECT_EQ(mgr->maxTsdu, 2147483647);
  EXPECT_EQ(mgr->capabilities, 0x1F);
  EXPECT_EQ(mgr->tls, nullptr);
  EXPECT_EQ(mgr->cntxt, nullptr);
  ASSERT_NE(mgr->epList, nullptr);
  EXPECT_EQ(mgr->epList->count, 0);
  // The collection's count is 10 while the list's own count is 0, so the number of registered
  // endpoints has to be read from the list and not from its collection.
  EXPECT_EQ(mgr->epList->coll->count, 10);
  EXPECT_EQ(mgr->epList->coll->step, 5);
  TRMGR_EpLst *list = nullptr;
  EXPECT_EQ(TRMGR_EpLst_Get(mgr, &list, s), 0);
  EXPECT_EQ(list, mgr->epList);
  EXPECT_EQ(TRMGR_Destroy(mgr, s), 0);
  EXPECT_TRUE(recs().empty());
}

TEST_F(TrmgrTest, CreateRefusesOtherProtocolsAndMissingOut) {
  // This non-null marker is not dereferenced. It shows that a refused creation leaves the caller's
  // pointer untouched, which a null start value could not prove.
  TRMGR_Handle *mgr = reinterpret_cast<TRMGR_Handle *>(0x1);
  makeRoot();
  EXPECT_EQ(TRMGR_Create(root, 1, &mgr, s), 1);
  EXPECT_EQ(mgr, reinterpret_cast<TRMGR_Handle *>(0x1));
  EXPECT_EQ(children(), 0);
  EXPECT_TRUE(
      tarnw_test::recordsAre(s, {tarnw_test::Want().origin(MOD_TRMGR).id(3).in("TRMGR_Create")}));
  clear();
  // The protocol is an accepted one here, so the missing out pointer alone causes the refusal.
  EXPECT_EQ(TRMGR_Create(root, 2, nullptr, s), 1);
  EXPECT_EQ(last().id, 1);
  EXPECT_EQ(TRMGR_Destroy(nullptr, s), 1);
}

TEST_F(TrmgrTest, ParentGivesANodeAndRegisteredEndpoints) {
  makeRoot();
  TRMGR_Handle *mgr = nullptr;
  ASSERT_EQ(TRMGR_Create(root, 2, &mgr, s), 0);
  ASSERT_NE(mgr->cntxt, nullptr);
  EXPECT_EQ(mgr->cntxt->type, 24);
  EXPECT_EQ(mgr->cntxt->userData, mgr);
  EXPECT_EQ(children(), 1);

  TrEndPoint_Handle *a = nullptr, *b = nullptr;
  ASSERT_EQ(TrEndPoint_Create(mgr, &a, s), 0);
  ASSERT_EQ(TrEndPoint_Create(mgr, &b, s), 0);
  EXPECT_EQ(mgr->epList->count, 2);
  ASSERT_NE(a->cntxt, nullptr);
  EXPECT_EQ(a->cntxt->type, 25);
  EXPECT_EQ(a->cntxt->parent, mgr->cntxt);

  // The walk visits every endpoint in list order and takes no lock.
  std::vector<TrEndPoint_Handle *> seen;
  // The vector travels through arg because a lambda with captures cannot convert to a plain
  // function pointer.
  auto visit = [](TrEndPoint_Handle *ep, void *arg, ERRLIB_ErrorStack *) -> int32_t {
    static_cast<std::vector<TrEndPoint_Handle *> *>(arg)->push_back(ep);
    return 0;
  };
  ASSERT_EQ(TRMGR_EpLst_Traverse(mgr->epList, visit, &seen, s), 0);
  EXPECT_EQ(seen, (std::vector<TrEndPoint_Handle *>{a, b}));
  EXPECT_EQ(TRMGR_EpLst_Traverse(mgr->epList, nullptr, &seen, s), 1);
  // Drops what the refused traversal recorded, so that the empty check after the destruction
  // covers just the steps in between.
  clear();

  // Destruction closes an open endpoint and destroys them all.
  socktest::Listener l;
  ASSERT_TRUE(l.ok());
  TrEndPoint_Param *p = nullptr;
  ASSERT_EQ(TrEndPoint_Param_Create(mgr, 3, &p, s), 0);
  std::string where = "127.0.0.1:" + std::to_string(l.port());
  ASSERT_EQ(TrEndPoint_Param_Set(p, 3, where.data(), (int32_t)where.size(), s), 0);
  int32_t status = 0;
  ASSERT_EQ(TrEndPoint_ActiveOpen(b, p, &status, s), 0);
  TrEndPoint_Param_Destroy(p, s);
  // Taking the server side of the connection gives the test a descriptor on which it can watch the
  // manager close endpoint b.
  int server = l.acceptOne();
  ASSERT_GE(server, 0);
  EXPECT_EQ(TRMGR_Destroy(mgr, s), 0);
  EXPECT_TRUE(recs().empty()) << socktest::describe(recs());
  EXPECT_EQ(children(), 0);
  // The peer sees the connection end.
  char c;
  // A read of 0 means an orderly end of stream; a reset connection would give -1 instead.
  EXPECT_EQ(read(server, &c, 1), 0);
  close(server);
}

TEST_F(TrmgrTest, WithoutANodeEndpointsStayOutOfTheList) {
  TRMGR_Handle *mgr = nullptr;
  ASSERT_EQ(TRMGR_Create(nullptr, 2, &mgr, s), 0);
  TrEndPoint_Handle *ep = nullptr;
  ASSERT_EQ(TrEndPoint_Create(mgr, &ep, s), 0);
  EXPECT_EQ(ep->cntxt, nullptr);
  EXPECT_EQ(mgr->epList->count, 0);
  EXPECT_EQ(TRMGR_Destroy(mgr, s), 0);
  // The endpoint was left alone and is freed by its owner.
  EXPECT_EQ(TrEndPoint_Destroy(ep, s), 0);
  EXPECT_TRUE(recs().empty());
}

TEST_F(TrmgrTest, AttributesAndTls) {
  TRMGR_Handle *mgr = nullptr;
  ASSERT_EQ(TRMGR_Create(nullptr, 2, &mgr, s), 0);
  // Accepted masks are non-zero and stay within 7, so 3 passes as 1 and 2 together. 8 and 0x1F
  // carry bits outside that range and are refused, although 0x1F is the very value
  // TRMGR_GetAttributes returns.
  struct {
    int32_t bits;
    int32_t rc;
    int32_t flag;
  } cases[] = {{1, 0, 1}, {3, 0, 1}, {7, 0, 1}, {0, 1, 0}, {8, 1, 0}, {-1, 1, 0}, {0x1F, 1, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.bits);
    // 5 is neither possible answer, so the check also proves that a refusal writes 0 to the flag.
    int32_t flag = 5;
    EXPECT_EQ(TRMGR_IsAttribute(mgr, c.bits, &flag, s), c.rc);
    EXPECT_EQ(flag, c.flag);
    if (c.rc) {
      EXPECT_EQ(last().id, 27);
    }
    clear();
  }
  EXPECT_EQ(TRMGR_IsAttribute(mgr, 1, nullptr, s), 1);
  EXPECT_EQ(last().id, 1);
  int32_t bits = 0;
  EXPECT_EQ(TRMGR_GetAttributes(mgr, &bits, s), 0);
  EXPECT_EQ(bits, 0x1F);

  // The variable just supplies a non-null address. Both calls fail, with 34 for a pointer and 1
  // for null, and tls stays null.
  int dummy;
  EXPECT_EQ(TRMGR_SetTls(mgr, &dummy, s), 1);
  EXPECT_EQ(last().id, 34);
  EXPECT_EQ(TRMGR_SetTls(mgr, nullptr, s), 1);
  EXPECT_EQ(last().id, 1);
  EXPECT_EQ(mgr->tls, nullptr);
  TRMGR_Destroy(mgr, s);
}

// Descriptor limits change the process, so the cases run in a child; each
// failed check exits with its own code.
TEST_F(TrmgrTest, DescriptorLimitRules) {
  // A process without privileges cannot raise its hard limit again once lowered, so this must not
  // run in the test process itself. Exit code 2 means that the starting limits could not be set.
  auto child = [this]() {
    struct rlimit rl = {256, 10240};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
    TRMGR_Handle *mgr = nullptr;
    if (TRMGR_Create(nullptr, 2, &mgr, s) != 0) _exit(3);
    if (mgr->maxFd != 256 || mgr->maxFdHard != 10240) _exit(4);
    // Clearing the stack first ensures that the record examined comes from this call and not from
    // an earlier refusal.
    auto refused = [&](rlim_t limit, int id) {
      ERRLIB_ErrorStack_Clear(s);
      return TRMGR_SetMaxTrEp(mgr, limit, s) == 1 && last().id == id &&
             last().in == "TRMGR_SetMaxTrEp";
    };
    // With a current limit of 256 and a hard limit of 10240, 10241 is one too high and 200 would
    // lower the limit. 0 is below 256 as well but has its own error, so it must be told apart
    // before the lowering check.
    if (!refused(10241, 32)) _exit(5);
    if (!refused(200, 33)) _exit(6);
    if (!refused(0, 74)) _exit(7);
    if (TRMGR_SetMaxTrEp(mgr, 10240, s) != 0 || mgr->maxFd != 10240) _exit(8);
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur != 10240) _exit(9);
    // setrlimit itself refuses a limit above the system's maximum.
    FILE *f = fopen("/proc/sys/fs/nr_open", "r");
    unsigned long nrOpen = 0;
    if (f == nullptr || fscanf(f, "%lu", &nrOpen) != 1) _exit(10);
    fclose(f);
    // Raising the manager's recorded hard limit lets the request past the manager's own range
    // check, so that the refusal comes from setrlimit.
    mgr->maxFdHard = nrOpen + 1;
    ERRLIB_ErrorStack_Clear(s);
    if (TRMGR_SetMaxTrEp(mgr, nrOpen + 1, s) != 1) _exit(11);
    auto r = recs();
    // The records run from cause to consequence: the system error first, then the manager's own
    // error 35 above it.
    if (r.size() != 2 || r[0].origin != MOD_OS || r[0].id != EPERM || r[0].from != "setrlimit" ||
        r[0].in != "TRMGR_UNIX_SetRLimits" || r[1].origin != MOD_TRMGR || r[1].id != 35)
      _exit(12);
    // A refused change keeps the last limit that took effect.
    if (mgr->maxFd != 10240) _exit(13);
    TRMGR_Destroy(mgr, s);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrmgrTest, MemoryShortageLeavesNothingBehind) {
  makeRoot();
  // Fail each allocation of the creation in turn until one goes through.
  int failures = 0;
  for (int pass = 0; pass < 50; pass++) {
    TRMGR_Handle *mgr = nullptr;
    // Lets pass allocations succeed and fails the next one, so pass 0 hits the first allocation
    // and pass 1 the second.
    MMFLAT_Test_FailNext(1, pass);
    int32_t rc = TRMGR_Create(root, 2, &mgr, s);
    // Switched off at once, so that the checks and the destruction below can allocate normally.
    MMFLAT_Test_FailNext(0, 0);
    if (rc == 0) {
      TRMGR_Destroy(mgr, s);
      break;
    }
    failures++;
    SCOPED_TRACE(pass);
    EXPECT_EQ(mgr, nullptr);
    EXPECT_EQ(children(), 0);
    Rec r = last();
    EXPECT_EQ(r.origin, MOD_TRMGR);
    EXPECT_TRUE(r.id == 11 || r.id == 6 || r.id == 2) << r.id;
    if (pass == 0) {
      EXPECT_EQ(r.in, "TRMGR_Create");
    } else if (pass == 1) {
      EXPECT_EQ(r.in, "TRMGR_EpLst_Create");
    }
    clear();
  }
  // Guards against a loop that succeeds at once and so tests nothing.
  EXPECT_GE(failures, 3);
}

TEST_F(TrmgrTest, EndpointsComeAndGoOnSeveralThreads) {
  makeRoot();
  TRMGR_Handle *mgr = nullptr;
  ASSERT_EQ(TRMGR_Create(root, 2, &mgr, s), 0);
  std::vector<std::thread> threads;
  // Each thread writes its own slot and the slots are read after the joins, so the counters need
  // no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([mgr, t, &failures]() {
      // Every thread reports to a stack of its own, which keeps its records apart from those of
      // the others.
      ERRLIB_ErrorStack *ts = nullptr;
      ERRLIB_ErrorStack_Create(&ts);
      for (int i = 0; i < 100; i++) {
        TrEndPoint_Handle *ep = nullptr;
        // If the creation fails, the short circuit skips the destruction, so a null endpoint is
        // not passed on.
        if (TrEndPoint_Create(mgr, &ep, ts) != 0 || TrEndPoint_Destroy(ep, ts) != 0) failures[t]++;
      }
      int32_t n = 0;
      ERRLIB_ErrorStack_GetNumberofErrors(ts, &n);
      failures[t] += n;
      ERRLIB_ErrorStack_Destroy(ts);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  // 400 registrations and 400 removals must cancel out; a lost update to the shared list would
  // leave another count.
  EXPECT_EQ(mgr->epList->count, 0);
  TRMGR_Destroy(mgr, s);
}

}  // namespace
