// End to end: the test server on a data model answers management,
// monitoring and event-log requests from its own state while sessions come
// and go (the client core's verbs 32, 33 and 36 over loopback). A fault
// script of the profile still answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "admin/ktadmclt.h"
#include "client/tests/support/e2efix.h"
#include "runtime/listlib.h"
#include "runtime/mmflat.h"
#include "testserver/admin/tslive.h"
#include "wire/ktadmbatch.h"
#include "wire/tests/support/dmsample.h"

namespace {

using namespace client_test;

// The fixture writes a model and a profile, starts the server on them and keeps one authenticated
// admin connection, which sends every management, monitoring and event-log request. Other
// connections open sessions and execute kUpdate, the very text the profile scripts, and so create
// the state the admin asks for. Answers come back inside the batch entries, the tree or the event
// array, and the tests often compare them with the server's transcript too. A test calls startLive
// before anything else, since the admin connection exists only from then on.
const char kUpdate[] = "UPDATE people SET n = 1";

// The results of a sent batch's entries, in order.
template <typename Entry>
std::vector<int32_t> results(LIST_Handle *batch) {
  // The list hands out untyped items, so Entry has to match the kind of batch: the cast is
  // unchecked. The walk stops at the first nonzero code, and a batch without entries gives an
  // empty vector.
  std::vector<int32_t> out;
  void *item = nullptr;
  for (int32_t rc = LIST_First(batch, &item, nullptr); rc == 0;
       rc = LIST_Next(batch, &item, nullptr))
    out.push_back(static_cast<Entry *>(item)->result);
  return out;
}

// An integer attribute of a node, or -1.
int32_t counter(TREE *tree, const std::string &path, int32_t id) {
  TREE_NODE *node = nullptr;
  // A missing node, a node without an attribute list and a list without this id all end as -1, so
  // a count of 0 in a test really means the attribute was there. The node is looked at only after
  // the lookup succeeded.
  if (TREE_GetNode(tree, path.c_str(), &node) != TREE_OK || node->object->attributes == nullptr)
    return -1;
  KTRN_KeyVal *kv = KTRN_AttrList_Find(node->object->attributes, id);
  return kv == nullptr ? -1 : KTRN_KeyVal_GetInteger(kv);
}

// The names of a node's children, in order; {"?"} without the node.
std::vector<std::string> children(TREE *tree, const std::string &path) {
  TREE_NODE *node = nullptr;
  // The marker keeps a missing node apart from a node without children, which gives an empty
  // vector; some tests expect exactly the latter.
  if (TREE_GetNode(tree, path.c_str(), &node) != TREE_OK) return {"?"};
  std::vector<std::string> out;
  for (TREE_NODE *n = node->firstChild; n != nullptr; n = n->nextSibling)
    out.push_back(n->object->name);
  return out;
}

class LiveAdmin : public ServerTest {
 protected:
  // The sample model, the server being its service "beta" with an event log
  // in the test's directory; "alpha" runs.
  void startLive(const std::string &management = "", const std::string &more = "") {
    std::string model = dm_test::sampleModel();
    const std::string lib = "LibraryPath=liboxvgan20.so";
    // The anonymous mechanism takes the place of the library path, so that the "anonymous" logon
    // below fits the model. Only the first occurrence is replaced, and the sample has to contain
    // that text: otherwise find returns npos and replace throws.
    model.replace(model.find(lib), lib.size(), "LibraryPath=" TARNW_ANON_MECHANISM);
    ASSERT_TRUE(writeFile("model.dm", model));
    // The arguments are pasted in as raw text. management continues the [Management] section, so
    // "Result=5\n" lands right after Running=alpha, and it needs its own line end because a
    // section header follows. more comes after the script's Count line and therefore starts with
    // its own section header.
    ASSERT_TRUE(writeFile("profile.ini",
                          "[DataModel]\nFile=model.dm\nService=beta\nEventLog=events.log\n"
                          "[Management]\nRunning=alpha\n" +
                              management + "[Script.update]\nSQL=" + std::string(kUpdate) +
                              "\nCount=1\n" + more + kProfileMechanisms));
    startServerFile(path("profile.ini"));
    admin_ = connect();
    // ASSERT macros return from the function they stand in, which is why this helper returns void;
    // a failure here ends startLive but not the test that called it.
    ASSERT_EQ(authenticate(admin_, "anonymous"), 0) << text(admin_, 1);
  }
  void TearDown() override {
    // Zero means no connection was made, for instance when an assertion ended startLive early. The
    // disconnect comes before the base class's teardown.
    if (admin_ != 0) {
      EXPECT_EQ(TqDisconnect(admin_), 0);
    }
    ServerTest::TearDown();
  }

  // A statement of the session executed once; its id.
  int16_t executed(int16_t session) {
    // The statement stays open and belongs to the caller, who closes it with TqClose. EXPECT is
    // used because a function returning a value cannot contain ASSERT.
    int16_t st = 0;
    EXPECT_EQ(TqOpen(session, nullptr, &st), 0);
    int32_t rows = 0;
    int16_t kind = 0;
    EXPECT_EQ(TqExecDirect(st, kUpdate, nullptr, &rows, &kind, nullptr, 0), 0);
    return st;
  }

  // One monitoring batch of (sub-verb, path) entries into the tree.
  void monitor(TREE *tree, const std::vector<std::pair<int, std::string>> &asks) {
    LIST_Handle *batch = nullptr;
    EXPECT_EQ(Monitor_AllocBatch(nullptr, &batch), KTADM_RC_OK);
    for (const auto &a : asks)
      EXPECT_EQ(
          MonitorBatch_Add(batch, a.first, MMFLAT_StrDup(a.second.c_str(), MM_AT(nullptr)), tree),
          KTADM_RC_OK);
    uint32_t reply = 0;
    // The call returns 0 even when a single entry is refused, such as a path that no longer
    // exists, so callers judge by the tree or the transcript.
    EXPECT_EQ(TqMonitoring(admin_, (int32_t)asks.size(), batch, &reply), 0) << text(admin_, 1);
    // The tree outlives the batch: callers read it afterwards and free it themselves.
    EXPECT_EQ(Monitor_FreeBatch(nullptr, batch), KTADM_RC_OK);
  }

  int16_t admin_ = 0;
};

TEST_F(LiveAdmin, MonitorTreesFollowSessionsAndStatements) {
  startLive();
  int16_t c1 = 0, c2 = 0;
  // The order of logon fixes the server-wide numbers, s1 being 1 and s2 being 2. The admin
  // connection opens no session and does not appear in the list.
  int16_t s1 = session(&c1), s2 = session(&c2);
  // The server numbers a connection's statements from 1.
  int16_t once = executed(s1), twice = executed(s1);
  int32_t rows = 0;
  int16_t kind = 0;
  // A second execution of the same statement makes the counts differ: 1 for the first statement, 2
  // for the second, and 3 for their session.
  ASSERT_EQ(TqExecDirect(twice, kUpdate, nullptr, &rows, &kind, nullptr, 0), 0);

  const std::string service = "root.Services.beta", sessions = service + ".Sessions";
  const std::string statements = sessions + ".1.Statements";
  TREE *tree = nullptr;
  ASSERT_EQ(TREE_Alloc(&tree), 0);
  monitor(tree, {{103, "root"}});
  // Although the profile names alpha as running, the tree holds only the service the server itself
  // plays.
  EXPECT_EQ(children(tree, "root.Services"), std::vector<std::string>({"beta"}));
  EXPECT_EQ(children(tree, sessions), std::vector<std::string>({"1", "2"}));
  EXPECT_EQ(children(tree, statements), std::vector<std::string>({"1", "2"}));
  EXPECT_EQ(children(tree, sessions + ".2.Statements"), std::vector<std::string>());
  EXPECT_EQ(counter(tree, statements + ".1", twts::kAttrExecuteCount), 1);
  EXPECT_EQ(counter(tree, statements + ".2", twts::kAttrExecuteCount), 2);
  EXPECT_EQ(counter(tree, sessions + ".1", twts::kAttrExecuteCount), 3);
  // Server-wide numbers; the connection knows its own session as 1.
  EXPECT_EQ(counter(tree, sessions + ".2", twts::kAttrClientSessionId), 1);
  // These count what is open, not what ran: two sessions and two statements, despite three
  // executions.
  EXPECT_EQ(counter(tree, service, twts::kAttrSessionCount), 2);
  EXPECT_EQ(counter(tree, service, twts::kAttrStatementCount), 2);

  // The second session and a statement go: a node the server no longer
  // has answers 61 and no objects; 104 lists the children without their
  // subtrees, 105 with them.
  EXPECT_EQ(TqClose(twice), 0);
  EXPECT_EQ(TqLogoff(s2), 0);
  EXPECT_EQ(TqDisconnect(c2), 0);
  // The tree still holds the first answer, so this also shows that a new listing replaces old
  // children: session 2 disappears, and session 1 loses the subtree it had.
  monitor(tree, {{103, sessions + ".2"}, {104, sessions}});
  EXPECT_EQ(children(tree, sessions), std::vector<std::string>({"1"}));
  EXPECT_EQ(children(tree, sessions + ".1"), std::vector<std::string>());
  // Entry 105 brings the statements back, now only number 1. Sub-verb 106 is answered with 2 and
  // no objects, which leaves the result of the entry before it intact.
  monitor(tree, {{105, sessions}, {106, "root"}});
  EXPECT_EQ(children(tree, statements), std::vector<std::string>({"1"}));
  EXPECT_EQ(counter(tree, sessions + ".1", twts::kAttrStatementCount), 1);
  TREE_Free(tree);

  EXPECT_EQ(TqClose(once), 0);
  EXPECT_EQ(TqLogoff(s1), 0);
  EXPECT_EQ(TqDisconnect(c1), 0);
  auto lines = server_->transcript();
  // Here n= after the arrow counts the objects of one entry: none for the vanished session, one
  // for the session still listed.
  EXPECT_TRUE(contains(lines,
                       "monitor n=2 [103 root.Services.beta.Sessions.2 -> 61 n=0] [104 "
                       "root.Services.beta.Sessions -> 0 n=1]"));
  EXPECT_TRUE(contains(lines, "[105 root.Services.beta.Sessions -> 0 n=1] [106 root -> 2 n=0]"));
}

// Sessions come and go on other connections while monitoring requests read
// the state: every request is answered, and in the end only the session
// that stayed is listed.
TEST_F(LiveAdmin, MonitorWhileSessionsComeAndGo) {
  startLive();
  int16_t c = 0;
  // This session is opened before the thread starts, so it has number 1 and is the one expected at
  // the end.
  int16_t stays = session(&c);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // The thread only counts failures, and the main thread checks them after the join. The lambda
  // captures by reference, so done and failures have to outlive it.
  std::thread churn([&] {
    for (int i = 0; i < 20; i++) {
      int16_t k = 0;
      int16_t s = session(&k);
      if (s == 0 || TqLogoff(s) != 0) failures++;
      if (TqDisconnect(k) != 0) failures++;
    }
    done = true;
  });
  int rounds = 0;
  // The second condition guarantees at least one monitoring round even if the thread finishes
  // before the loop is first tested.
  while (!done || rounds == 0) {
    TREE *tree = nullptr;
    ASSERT_EQ(TREE_Alloc(&tree), 0);
    monitor(tree, {{105, "root"}});
    TREE_Free(tree);
    rounds++;
  }
  churn.join();
  EXPECT_EQ(failures, 0);
  TREE *tree = nullptr;
  ASSERT_EQ(TREE_Alloc(&tree), 0);
  // Read after the join, when all twenty short sessions have logged off, so the list no longer
  // depends on timing.
  monitor(tree, {{105, "root"}});
  EXPECT_EQ(children(tree, "root.Services.beta.Sessions"), std::vector<std::string>({"1"}));
  TREE_Free(tree);
  EXPECT_EQ(TqLogoff(stays), 0);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// The event log holds the server's logon, statement and logoff events; the
// request's filter and the entry's filter both apply; the option byte asks
// for the sources.
TEST_F(LiveAdmin, EventLogReadsWithFilters) {
  startLive();
  int16_t c1 = 0, c2 = 0;
  // The first session stays logged on during the reads. The log thus holds four events: two
  // logons, one execution and the logoff of session 2; closing the statement adds none.
  int16_t s1 = session(&c1);
  int16_t s2 = session(&c2);
  int16_t st = executed(s2);
  EXPECT_EQ(TqClose(st), 0);
  EXPECT_EQ(TqLogoff(s2), 0);
  EXPECT_EQ(TqDisconnect(c2), 0);

  // Example for the second row: the request's filter drops the logoff, whose id is 2, and the
  // entry's filter drops the logon of session 1, leaving the logon and execution of session 2.
  // Rows with option 1 expect the source "beta", rows with option 0 none.
  struct Row {
    uint8_t option;
    const char *requestFilter;
    int32_t subVerb;
    const char *entryFilter;
    std::vector<int32_t> ids;  // events delivered, in order
    const char *source;        // of the first event
  } rows[] = {
      {0,
       "",
       1,
       nullptr,
       {twts::kEventLogon, twts::kEventLogon, twts::kEventExecute, twts::kEventLogoff},
       ""},
      {1,
       "${EventId} != 2",
       1,
       "${SessionId} = 2",
       {twts::kEventLogon, twts::kEventExecute},
       "beta"},
      {1, "", 2, "${StatementId} > 0", {twts::kEventExecute}, "beta"},
      {0, "${EventId} = 2", 2, nullptr, {twts::kEventLogoff}, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.requestFilter) + " / " + std::to_string(r.subVerb));
    LIST_Handle *batch = nullptr;
    KTADM_EventLogHandle *log = nullptr;
    ASSERT_EQ(EventLog_OpenRemote(&log, (uint16_t)admin_, r.option, r.requestFilter), KTADM_RC_OK);
    ASSERT_EQ(EventLog_AllocBatch(log, &batch), KTADM_RC_OK);
    // The count goes in as the most events wanted and comes back as the number delivered. Ten is
    // more than the four in the log, so the filters alone decide the outcome.
    uint32_t wanted = 10;
    KTEV_Event *events = nullptr;
    ASSERT_EQ(EvLogBatch_Add(batch, r.subVerb, r.entryFilter, &wanted, &events, nullptr, nullptr),
              KTADM_RC_OK);
    uint32_t reply = 0;
    EXPECT_EQ(TqQueryEvlog(admin_, r.option, r.requestFilter, 1, batch, &reply), 0)
        << text(admin_, 1);
    EXPECT_EQ(results<EvLogBatchEntry>(batch), std::vector<int32_t>({0}));
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < wanted; i++) ids.push_back(events[i].id);
    EXPECT_EQ(ids, r.ids);
    if (wanted > 0) {
      // A source that was not asked for may be a null pointer, which EXPECT_STREQ would not treat
      // as equal to "".
      EXPECT_STREQ(events[0].source != nullptr ? events[0].source : "", r.source);
      KTRN_KeyVal *session = KTRN_AttrList_Find(events[0].attributes, twts::kAttrSessionId);
      EXPECT_NE(session, nullptr);
    }
    if (events != nullptr) {
      // Events and batch are both freed through the log handle, so it is closed last.
      EXPECT_EQ(EventLog_FreeEvents(log, events, wanted), KTADM_RC_OK);
    }
    EXPECT_EQ(EventLog_FreeBatch(log, batch), KTADM_RC_OK);
    EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
  }

  // The cursor's walk, counts, the log's header and an unknown sub-verb in
  // one batch.
  KTADM_EventLogHandle *log = nullptr;
  ASSERT_EQ(EventLog_OpenRemote(&log, (uint16_t)admin_, 0, ""), KTADM_RC_OK);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(EventLog_AllocBatch(log, &batch), KTADM_RC_OK);
  uint32_t begin = 0, forward = 2, next = 5, number = 0, unknown = 3;
  KTEV_Event *events = nullptr;
  int32_t single = -1;
  char *ids[2] = {nullptr, nullptr};
  // The entries share one cursor and run in order: 7 sets it to the start, 5 skips the two logons,
  // and 3 asks for five events but gets the two that remain, the execution and the logoff. Entry
  // 10 still counts all four.
  ASSERT_EQ(EvLogBatch_Add(batch, 7, nullptr, &begin, nullptr, nullptr, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 5, nullptr, &forward, nullptr, nullptr, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 3, nullptr, &next, &events, nullptr, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 10, nullptr, &number, nullptr, nullptr, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 11, nullptr, nullptr, nullptr, &single, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 12, nullptr, nullptr, nullptr, nullptr, ids), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 99, nullptr, &unknown, nullptr, nullptr, nullptr), KTADM_RC_OK);
  uint32_t reply = 0;
  // The count passed equals the entries added. The unknown sub-verb fails only its own entry, and
  // the call itself returns 0.
  EXPECT_EQ(TqQueryEvlog(admin_, 0, "", 7, batch, &reply), 0) << text(admin_, 1);
  EXPECT_EQ(results<EvLogBatchEntry>(batch),
            std::vector<int32_t>({0, 0, 0, 0, 0, 0, KTADM_RC_BAD_ARGUMENT}));
  EXPECT_EQ(forward, 2u);
  // An ASSERT, because the next lines index two events.
  ASSERT_EQ(next, 2u);
  EXPECT_EQ(events[0].id, twts::kEventExecute);
  EXPECT_EQ(events[1].id, twts::kEventLogoff);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(single, 1);
  EXPECT_STREQ(ids[0], "beta");
  EXPECT_STREQ(ids[1], "localhost");
  // It went in as 3, so the zero shows that a refused entry has its count reset.
  EXPECT_EQ(unknown, 0u);
  EXPECT_EQ(EventLog_FreeEvents(log, events, next), KTADM_RC_OK);
  // The two strings belong to the caller and are freed one by one, apart from the batch.
  MMFLAT_Free(ids[0], MM_AT(nullptr));
  MMFLAT_Free(ids[1], MM_AT(nullptr));
  EXPECT_EQ(EventLog_FreeBatch(log, batch), KTADM_RC_OK);
  EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
  EXPECT_EQ(TqLogoff(s1), 0);
  EXPECT_EQ(TqDisconnect(c1), 0);
}

// Management entries answered per entry: pings and the activity query by
// the profile's running services, events for services of the model.
TEST_F(LiveAdmin, ManagementAnswersPerEntry) {
  startLive();
  // Sub-verbs 106 and 107 depend on the Running line, so alpha succeeds and beta fails with 106
  // although it is the server's own service. Sub-verb 101 needs only a service known to the model:
  // beta is accepted, "nowhere" is not.
  struct Row {
    int32_t subVerb;
    const char *service;
    int32_t event;
    int32_t result;
  } rows[] = {
      {106, "alpha", 34, 0},
      {106, "beta", 34, KTADM_RC_FAILED},
      {107, "alpha", 0, 0},
      {101, "beta", 39, 0},
      {101, "nowhere", 30, KTADM_RC_NO_ENTITY},
      {100, "", 0, 0},
      {102, "alpha", 0, KTADM_RC_BAD_ARGUMENT},
  };
  const int32_t n = (int32_t)(sizeof rows / sizeof rows[0]);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Management_AllocBatch(nullptr, &batch), KTADM_RC_OK);
  // The vector gets its full size first because the batch is given pointers to its elements, which
  // growth would move. Starting at -1 shows that both 0 and 1 were written by the call.
  std::vector<int32_t> status((size_t)n, -1);
  for (int32_t i = 0; i < n; i++) {
    KTEV_Event *event = (KTEV_Event *)MMFLAT_NewClear((int32_t)sizeof(KTEV_Event), MM_AT(nullptr));
    ASSERT_NE(event, nullptr);
    event->id = rows[i].event;
    AdminServiceId service = {rows[i].service, nullptr};
    ASSERT_EQ(ManagementBatch_Add(batch, rows[i].subVerb, &service, event, &status[(size_t)i]),
              KTADM_RC_OK);
  }
  // A start names its service in the event; the server's copy of a long
  // attribute list grows while it is read.
  KTEV_Event *start = (KTEV_Event *)MMFLAT_NewClear((int32_t)sizeof(KTEV_Event), MM_AT(nullptr));
  ASSERT_NE(start, nullptr);
  start->id = 38;
  KTRN_AttrList_Create(&start->attributes);
  KTRN_AttrList_AddString(&start->attributes, KTADM_ATTR_SERVICE_NAME, "alpha");
  const std::string filler(100, 'f');
  // Fifty values of 100 characters make 5000 characters of text alone, under the ids 5000 to 5049.
  for (int32_t i = 0; i < 50; i++)
    KTRN_AttrList_AddString(&start->attributes, 5000 + i, filler.c_str());
  AdminServiceId none = {nullptr, nullptr};
  // With no service in the entry, the result 0 rests on the name in the event's attributes. The
  // status pointer may be null.
  ASSERT_EQ(ManagementBatch_Add(batch, 101, &none, start, nullptr), KTADM_RC_OK);
  uint32_t reply = 0;
  EXPECT_EQ(TqManagement(admin_, n + 1, batch, &reply), 0) << text(admin_, 1);
  std::vector<int32_t> expected;
  for (const Row &r : rows) expected.push_back(r.result);
  expected.push_back(0);
  EXPECT_EQ(results<ManagementBatchEntry>(batch), expected);
  // The status is 1 for an entry that succeeded and 0 for one that failed, whatever its error
  // code.
  for (int32_t i = 0; i < n; i++) EXPECT_EQ(status[(size_t)i], rows[i].result == 0 ? 1 : 0) << i;
  EXPECT_EQ(Management_FreeBatch(nullptr, batch), KTADM_RC_OK);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "[106 alpha/ event=34 -> 0] [106 beta/ event=34 -> 1]"));
  EXPECT_TRUE(contains(lines, "[101 / event=38 20=\"alpha\" 5000=\""));
  // The last attribute appears with its whole value, so the long list arrived complete.
  EXPECT_TRUE(contains(lines, "5049=\"" + filler + "\" -> 0]"));
}

// A fault script of the profile answers instead of the state.
TEST_F(LiveAdmin, FaultScriptsStillAnswer) {
  // The first argument extends the [Management] section; the second adds sections of its own for
  // the other two verbs.
  startLive("Result=5\n", "[Monitor]\nResult=7\nObjects=x\n[EventLog]\nResult=9\n");
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Management_AllocBatch(nullptr, &batch), KTADM_RC_OK);
  KTEV_Event *event = (KTEV_Event *)MMFLAT_NewClear((int32_t)sizeof(KTEV_Event), MM_AT(nullptr));
  ASSERT_NE(event, nullptr);
  event->id = 34;
  AdminServiceId alpha = {"alpha", nullptr};
  int32_t status = -1;
  ASSERT_EQ(ManagementBatch_Add(batch, 106, &alpha, event, &status), KTADM_RC_OK);
  uint32_t reply = 0;
  EXPECT_EQ(TqManagement(admin_, 1, batch, &reply), 0) << text(admin_, 1);
  // Without the script this entry would yield 0, since alpha is running. The scripted 5 arrives as
  // the entry's result, while the call still returns 0.
  EXPECT_EQ(results<ManagementBatchEntry>(batch), std::vector<int32_t>({5}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Management_FreeBatch(nullptr, batch), KTADM_RC_OK);

  TREE *tree = nullptr;
  ASSERT_EQ(TREE_Alloc(&tree), 0);
  monitor(tree, {{104, "root"}});
  // The scripted object "x" stands in place of the Services branch that the live state would give.
  EXPECT_EQ(children(tree, "root"), std::vector<std::string>({"x"}));
  TREE_Free(tree);
  // The bracket closes right after the path: a scripted answer is logged without the arrow, result
  // and count of a live one.
  EXPECT_TRUE(contains(server_->transcript(), "monitor n=1 [104 root]"));

  KTADM_EventLogHandle *log = nullptr;
  ASSERT_EQ(EventLog_OpenRemote(&log, (uint16_t)admin_, 0, ""), KTADM_RC_OK);
  ASSERT_EQ(EventLog_AllocBatch(log, &batch), KTADM_RC_OK);
  uint32_t number = 0;
  ASSERT_EQ(EvLogBatch_Add(batch, 10, nullptr, &number, nullptr, nullptr, nullptr), KTADM_RC_OK);
  EXPECT_EQ(TqQueryEvlog(admin_, 0, "", 1, batch, &reply), 0) << text(admin_, 1);
  // The same sub-verb succeeds against the live log, so the 9 can only come from the script.
  EXPECT_EQ(results<EvLogBatchEntry>(batch), std::vector<int32_t>({9}));
  EXPECT_EQ(EventLog_FreeBatch(log, batch), KTADM_RC_OK);
  EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
}

}  // namespace
