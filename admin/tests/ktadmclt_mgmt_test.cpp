// Management, monitoring and event-log requests of the administration client
// without a server: local handles over a data-model file whose services keep
// their event queues in the test's directory, monitoring lookups in a tree
// of the caller's, and event-log handles over a log file of this host.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/ktadmclt.h"
#include "admin/ktevlog.h"
#include "admin/ktevque.h"
#include "admin/tests/support/ipcfix.h"
#include "runtime/mmflat.h"
#include "wire/tests/support/dmsample.h"

namespace {

// Start value for out-parameters. A call that must answer has to replace it and a refused call has
// to leave it alone, so it tells a written 0 from no write. In an int32_t it reads back as -1,
// hence the casts in comparisons.
constexpr uint32_t kPoison = 0xFFFFFFFFu;
// Compared and passed as an out-parameter start value, but not dereferenced. Null would not do
// here: an empty or failed fetch must set the pointer to null, and only a non-null start shows
// that it did.
KTEV_Event *const kPoisonEvents = (KTEV_Event *)(uintptr_t)0xFFFFFFFFFFFFFFFFull;
TREE_NODE *const kPoisonNode = (TREE_NODE *)(uintptr_t)0xFFFFFFFFFFFFFFFFull;

/* ----- event log ----- */

// A local event-log handle on a log of five events (ids 1 to 5, source
// "src", times 100 to 104) made through the event-log module.
class LocalEventLogTest : public tarnw_test::TempDirStackTest {
 protected:
  void SetUp() override {
    TempDirStackTest::SetUp();
    makeLog("events.log", 0);
    ASSERT_EQ(EventLog_OpenLocal(&h, path("events.log").c_str()), KTADM_RC_OK);
  }
  // The batch goes first because freeing it takes the handle, and the base class comes last
  // because the open log lies in its directory. EXPECT lets the later steps run when an earlier
  // one fails.
  void TearDown() override {
    if (batch != nullptr) {
      EXPECT_EQ(EventLog_FreeBatch(h, batch), KTADM_RC_OK);
    }
    if (h != nullptr) {
      EXPECT_EQ(EventLog_Close(h), KTADM_RC_OK);
    }
    TempDirStackTest::TearDown();
  }
  // Writes a complete log and closes it, so the caller opens a finished file. multi is the setting
  // that EventLog_GetSingleService reports inverted. Times follow the ids: i = 1 gives 99 + 1 =
  // 100.
  void makeLog(const std::string &name, int32_t multi) {
    KTEVLOG_ServiceId id = {(char *)"svcuser", (char *)"host1"};
    KTEVLOG *log = nullptr;
    ASSERT_EQ(KTEVLOG_Create(&log, path(name).c_str(), &id, multi, 1, 4096, 1, s), 0)
        << tarnw_test::describe(s);
    for (int32_t i = 1; i <= 5; i++) {
      KTEV_Event e = {i, (char *)"src", 99 + i, nullptr};
      ASSERT_EQ(KTEVLOG_Add(log, &e, 1, s), 0) << tarnw_test::describe(s);
    }
    ASSERT_EQ(KTEVLOG_Destroy(log, 1, s), 0);
  }
  // The ids of the events delivered, which are freed.
  std::vector<int32_t> ids(KTEV_Event *events, uint32_t n) {
    // The ids are copied out before the array is given back. An empty fetch arrives here as null
    // with n = 0, and freeing that has to succeed too.
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < n; i++) out.push_back(events[i].id);
    EXPECT_EQ(EventLog_FreeEvents(h, events, n), KTADM_RC_OK);
    return out;
  }
  using Op = int32_t (*)(KTADM_EventLogHandle *, LIST_Handle *, const char *, KTEV_Event **,
                         uint32_t *);
  // One fetch: its result and the ids it delivered.
  std::vector<int32_t> get(Op op, uint32_t wanted, const char *filter = nullptr,
                           int32_t rc = KTADM_RC_OK) {
    // wanted goes in as the number asked for and comes back as the number delivered; being passed
    // by value, it is this method's own copy. With nothing delivered the pointer must have become
    // null, and that holds for a failed fetch as well.
    KTEV_Event *events = kPoisonEvents;
    EXPECT_EQ(op(h, nullptr, filter, &events, &wanted), rc);
    if (wanted == 0) {
      EXPECT_EQ(events, nullptr);
    }
    return ids(events, wanted);
  }

  KTADM_EventLogHandle *h = nullptr;
  LIST_Handle *batch = nullptr;
};

using Ids = std::vector<int32_t>;

TEST_F(LocalEventLogTest, CursorWalksAndStartsAgain) {
  // The steps share the cursor of h, so their order matters. Reading 1 and 2 leaves the cursor on
  // 3, and a step back starts with the event under it: asked for 5, GetPrevious delivers 3, 2, 1
  // and stops at the oldest. GetLast delivers 5 and 4 and leaves 3 for the next step back. The
  // filtered fetch runs past 5, so GetNext then finds nothing.
  const struct {
    const char *what;
    Op op;
    uint32_t wanted;
    const char *filter;
    Ids expected;
  } steps[] = {
      {"next from the oldest", EventLog_GetNext, 2, nullptr, {1, 2}},
      {"next goes on", EventLog_GetNext, 2, nullptr, {3, 4}},
      {"first starts again", EventLog_GetFirst, 2, nullptr, {1, 2}},
      {"previous turns back", EventLog_GetPrevious, 5, nullptr, {3, 2, 1}},
      {"last from the newest", EventLog_GetLast, 2, nullptr, {5, 4}},
      {"previous goes on", EventLog_GetPrevious, 1, nullptr, {3}},
      {"first with a filter", EventLog_GetFirst, 5, "${EventId} > 3", {4, 5}},
      {"past the newest", EventLog_GetNext, 3, nullptr, {}},
      {"none wanted", EventLog_GetFirst, 0, nullptr, {}},
  };
  for (const auto &step : steps)
    EXPECT_EQ(get(step.op, step.wanted, step.filter), step.expected) << step.what;

  // Moves count what they pass; begin and end place the cursor.
  uint32_t n = 2;
  EXPECT_EQ(EventLog_MoveBegin(h, nullptr), KTADM_RC_OK);
  EXPECT_EQ(EventLog_MoveForward(h, nullptr, nullptr, &n), KTADM_RC_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(get(EventLog_GetNext, 1), Ids({3}));
  n = 9;
  // The cursor stands on 4 here, after the fetch of 3. With a filter only matching events count:
  // of 4 and 5 just 5 matches, so 9 asked for comes back as 1.
  EXPECT_EQ(EventLog_MoveForward(h, nullptr, "${EventId} = 5", &n), KTADM_RC_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(EventLog_MoveEnd(h, nullptr), KTADM_RC_OK);
  n = 3;
  EXPECT_EQ(EventLog_MoveBackward(h, nullptr, nullptr, &n), KTADM_RC_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(get(EventLog_GetPrevious, 1), Ids({2}));

  // A filter that does not compile fails the fetch and delivers nothing.
  EXPECT_EQ(get(EventLog_GetFirst, 2, "${EventId} >", KTADM_RC_FAILED), Ids());
  EXPECT_EQ(get(EventLog_GetFirst, 2, "(", KTADM_RC_FAILED), Ids());
}

TEST_F(LocalEventLogTest, QueriesOfTheLog) {
  ERRLIB_ErrorStack *es = s;
  KTEVLOG *direct = nullptr;
  // Opens the same log straight through the module to learn the numbers the client must report, so
  // that no byte counts are fixed in the test. They stay valid because nothing is added to the log
  // in between.
  ASSERT_EQ(KTEVLOG_Create(&direct, path("events.log").c_str(), nullptr, 0, 0, 0, 1, es), 0);
  uint32_t size = 0, space = 0;
  ASSERT_EQ(KTEVLOG_GetSize(direct, &size, es), 0);
  ASSERT_EQ(KTEVLOG_GetFreeSpace(direct, &space, es), 0);
  ASSERT_EQ(KTEVLOG_Destroy(direct, 1, es), 0);

  uint32_t value = kPoison;
  EXPECT_EQ(EventLog_GetSize(h, nullptr, &value), KTADM_RC_OK);
  EXPECT_EQ(value, size);
  value = kPoison;
  EXPECT_EQ(EventLog_GetNrEvents(h, nullptr, &value), KTADM_RC_OK);
  EXPECT_EQ(value, 5u);
  value = kPoison;
  EXPECT_EQ(EventLog_GetFreeSpace(h, nullptr, &value), KTADM_RC_OK);
  EXPECT_EQ(value, space);
  EXPECT_EQ(EventLog_GetSize(h, nullptr, nullptr), KTADM_RC_OK);  // no out-parameter: no answer

  // Both places start as invalid pointers, so each has to be filled: the user first, then the
  // host. The texts belong to the caller, hence the two frees. Passing no array at all is
  // accepted.
  char *names[2] = {(char *)-1, (char *)-1};
  ASSERT_EQ(EventLog_GetServiceId(h, nullptr, names), KTADM_RC_OK);
  EXPECT_STREQ(names[0], "svcuser");
  EXPECT_STREQ(names[1], "host1");
  MMFLAT_Free(names[0], MM_AT(nullptr));
  MMFLAT_Free(names[1], MM_AT(nullptr));
  EXPECT_EQ(EventLog_GetServiceId(h, nullptr, nullptr), KTADM_RC_OK);

  // The single-service answer inverts the log's multi-service setting.
  makeLog("multi.log", 1);
  KTADM_EventLogHandle *multi = nullptr;
  ASSERT_EQ(EventLog_OpenLocal(&multi, path("multi.log").c_str()), KTADM_RC_OK);
  const struct {
    KTADM_EventLogHandle *log;
    int32_t single;
  } cases[] = {{h, 1}, {multi, 0}};
  for (const auto &c : cases) {
    int32_t single = -1;
    EXPECT_EQ(EventLog_GetSingleService(c.log, nullptr, &single), KTADM_RC_OK);
    EXPECT_EQ(single, c.single);
  }
  EXPECT_EQ(EventLog_Close(multi), KTADM_RC_OK);
}

TEST_F(LocalEventLogTest, BatchesAndRefusals) {
  // A batch runs in order up to its first failure; later entries stay unrun.
  ASSERT_EQ(EventLog_AllocBatch(h, &batch), KTADM_RC_OK);
  EXPECT_EQ(EventLog_Send(h, batch), KTADM_RC_OK);  // empty
  // The batch keeps the addresses of these variables and fills them during the send, so they have
  // to live until then. An entry that did not run leaves its count at 2 and its pointer poisoned.
  uint32_t first = 2, second = 2, unrun = 2, nr = kPoison;
  KTEV_Event *a = kPoisonEvents, *b = kPoisonEvents, *c = kPoisonEvents;
  ASSERT_EQ(EventLog_GetNext(h, batch, nullptr, &a, &first), KTADM_RC_OK);
  ASSERT_EQ(EventLog_GetNrEvents(h, batch, &nr), KTADM_RC_OK);
  ASSERT_EQ(EventLog_GetFirst(h, batch, "${EventId} > 4", &b, &second), KTADM_RC_OK);
  // An unknown sub-verb is taken into the batch without complaint and refused only when it runs;
  // without a batch, as further down, it is refused at once.
  ASSERT_EQ(KTADMCLT_EvLog_Do(h, batch, 14, nullptr, nullptr, nullptr, nullptr, nullptr),
            KTADM_RC_OK);
  ASSERT_EQ(EventLog_GetNext(h, batch, nullptr, &c, &unrun), KTADM_RC_OK);
  EXPECT_EQ(a, kPoisonEvents);  // nothing runs before the send
  EXPECT_EQ(EventLog_Send(h, batch), KTADM_RC_BAD_ARGUMENT);
  std::vector<int32_t> results;
  void *item = nullptr;
  for (int found = LIST_First(batch, &item, nullptr) == 0; found;
       found = LIST_Next(batch, &item, nullptr) == 0)
    results.push_back(((EvLogBatchEntry *)item)->result);
  // The send returns the code of the entry that failed, and that entry keeps it too. The fifth
  // entry did not run and still shows 0, so a 0 here does not prove that an entry ran; the
  // untouched c and unrun show that this one did not.
  EXPECT_EQ(results, std::vector<int32_t>({0, 0, 0, KTADM_RC_BAD_ARGUMENT, 0}));
  EXPECT_EQ(ids(a, first), Ids({1, 2}));
  EXPECT_EQ(nr, 5u);
  EXPECT_EQ(ids(b, second), Ids({5}));
  EXPECT_EQ(c, kPoisonEvents);
  EXPECT_EQ(unrun, 2u);

  // Unknown sub-verbs, and fetches without a place for the events.
  const int32_t unknown[] = {0, 14, -1, 100};
  for (int32_t subVerb : unknown)
    EXPECT_EQ(KTADMCLT_EvLog_Do(h, nullptr, subVerb, nullptr, nullptr, nullptr, nullptr, nullptr),
              KTADM_RC_BAD_ARGUMENT)
        << subVerb;
  uint32_t n = 1;
  EXPECT_EQ(EventLog_GetNext(h, nullptr, nullptr, nullptr, &n), KTADM_RC_BAD_ARGUMENT);

  // Handles that cannot serve.
  uint32_t value = kPoison;
  EXPECT_EQ(EventLog_GetSize(nullptr, nullptr, &value), KTADM_RC_BAD_EVLOG_HANDLE);
  EXPECT_EQ(EventLog_Send(nullptr, batch), KTADM_RC_BAD_EVLOG_HANDLE);
  EXPECT_EQ(EventLog_Send(h, nullptr), KTADM_RC_BAD_ARGUMENT);
  // A failed open still hands out a handle: requests on it are refused as a bad handle, yet
  // closing it succeeds. A caller therefore has to close it even after KTADM_RC_EVLOG_OPEN.
  KTADM_EventLogHandle *closed = nullptr;
  EXPECT_EQ(EventLog_OpenLocal(&closed, path("missing.log").c_str()), KTADM_RC_EVLOG_OPEN);
  EXPECT_EQ(EventLog_GetSize(closed, nullptr, &value), KTADM_RC_BAD_EVLOG_HANDLE);
  EXPECT_EQ(EventLog_MoveBegin(closed, batch), KTADM_RC_BAD_EVLOG_HANDLE);
  EXPECT_EQ(value, kPoison);
  EXPECT_EQ(EventLog_Close(closed), KTADM_RC_OK);
}

/* ----- monitoring ----- */

// A tree as a server's answers leave it: root, Services with "db" (a
// counter, Sessions with session 7, its counter and Statements with
// statement 3 and its counter) and "other" without children.
class MonitorTreeTest : public ::testing::Test {
 protected:
  // Sessions and statements are nodes named with their number as text, so session 7 is the child
  // "7" of Sessions. add returns the new node, so nested calls build downwards from the innermost
  // one.
  void SetUp() override {
    ASSERT_EQ(TREE_Alloc(&tree), TREE_OK);
    TREE_NODE *services = add(nullptr, "Services");
    TREE_NODE *db = add(services, "db");
    add(services, "other");
    add(db, "conns");
    TREE_NODE *session = add(add(db, "Sessions"), "7");
    add(session, "reads");
    add(add(add(session, "Statements"), "3"), "rows");
  }
  void TearDown() override { TREE_Free(tree); }
  TREE_NODE *add(TREE_NODE *parent, const char *name) {
    TREE_NODE *node = nullptr;
    EXPECT_EQ(TREE_CreateChild(tree, parent, nullptr, name, &node), TREE_OK) << name;
    return node;
  }
  // The path of a node found, or "61" when none was.
  std::string found(int32_t rc, TREE_NODE *node) {
    // Success and failure come back as one text, so a table row needs a single expected value, the
    // path or the error number. A failed lookup must also have cleared the caller's node, which
    // starts as poison.
    if (rc != KTADM_RC_OK) {
      EXPECT_EQ(node, nullptr);
      return std::to_string(rc);
    }
    char *text = nullptr;
    EXPECT_EQ(TREE_GetPath(tree, node, &text), TREE_OK);
    std::string out = text != nullptr ? text : "";
    MMFLAT_Free(text, MM_AT(nullptr));
    return out;
  }
  TREE *tree = nullptr;
};

TEST_F(MonitorTreeTest, LookupsFindEachLevel) {
  // The node is named db but the service is asked for as DB, so the rows that go through it also
  // show that case does not matter. other exists without a Sessions folder; nope does not exist.
  const AdminServiceId db = {"DB", nullptr}, none = {"nope", nullptr}, other = {"other", nullptr};
  const std::string base = "root.Services.db";
  // Whole paths are compared because a node from the wrong branch would still come with
  // KTADM_RC_OK. The rows first go down level by level and then fail at different levels. One row
  // may surprise: asking for the counter Statements succeeds, because a counter lookup takes the
  // child of that name even when it is a folder.
  const struct {
    const char *what;
    std::function<int32_t(TREE_NODE **)> lookup;
    std::string expected;
  } cases[] = {
      {"root", [&](TREE_NODE **n) { return Monitor_GetRoot(tree, n); }, "root"},
      {"services", [&](TREE_NODE **n) { return Monitor_GetServicesFolder(tree, n); },
       "root.Services"},
      {"service, any case", [&](TREE_NODE **n) { return Monitor_GetService(tree, &db, n); }, base},
      {"service counter",
       [&](TREE_NODE **n) { return Monitor_GetServiceCounter(tree, &db, "conns", n); },
       base + ".conns"},
      {"sessions", [&](TREE_NODE **n) { return Monitor_GetSessionsFolder(tree, &db, n); },
       base + ".Sessions"},
      {"session", [&](TREE_NODE **n) { return Monitor_GetSession(tree, &db, 7, n); },
       base + ".Sessions.7"},
      {"session counter",
       [&](TREE_NODE **n) { return Monitor_GetSessionCounter(tree, &db, 7, "reads", n); },
       base + ".Sessions.7.reads"},
      {"statements", [&](TREE_NODE **n) { return Monitor_GetStatementsFolder(tree, &db, 7, n); },
       base + ".Sessions.7.Statements"},
      {"statement", [&](TREE_NODE **n) { return Monitor_GetStatement(tree, &db, 7, 3, n); },
       base + ".Sessions.7.Statements.3"},
      {"statement counter",
       [&](TREE_NODE **n) { return Monitor_GetStatementCounter(tree, &db, 7, 3, "rows", n); },
       base + ".Sessions.7.Statements.3.rows"},
      {"unknown service", [&](TREE_NODE **n) { return Monitor_GetService(tree, &none, n); }, "61"},
      {"no service named", [&](TREE_NODE **n) { return Monitor_GetService(tree, nullptr, n); },
       "61"},
      {"service without sessions",
       [&](TREE_NODE **n) { return Monitor_GetSessionsFolder(tree, &other, n); }, "61"},
      {"unknown session", [&](TREE_NODE **n) { return Monitor_GetSession(tree, &db, 8, n); }, "61"},
      {"a counter is no session",
       [&](TREE_NODE **n) { return Monitor_GetSessionCounter(tree, &db, 7, "Statements", n); },
       base + ".Sessions.7.Statements"},
      {"unknown counter",
       [&](TREE_NODE **n) { return Monitor_GetStatementCounter(tree, &db, 7, 3, "x", n); }, "61"},
      {"unknown statement", [&](TREE_NODE **n) { return Monitor_GetStatement(tree, &db, 7, 4, n); },
       "61"},
      {"no tree", [&](TREE_NODE **n) { return Monitor_GetSession(nullptr, &db, 7, n); }, "61"},
      {"no tree root", [&](TREE_NODE **n) { return Monitor_GetRoot(nullptr, n); }, "61"},
  };
  for (const auto &c : cases) {
    TREE_NODE *node = kPoisonNode;
    int32_t rc = c.lookup(&node);
    EXPECT_EQ(found(rc, node), c.expected) << c.what;
  }
  EXPECT_EQ(Monitor_GetServicesFolder(tree, nullptr), KTADM_RC_BAD_ARGUMENT);

  // Without a services folder nothing below it is found.
  TREE_NODE *services = nullptr;
  ASSERT_EQ(TREE_FindNode(tree, nullptr, "Services", &services), TREE_OK);
  ASSERT_EQ(TREE_DestroyObject(tree, services, 1), TREE_OK);
  TREE_NODE *node = kPoisonNode;
  EXPECT_EQ(Monitor_GetService(tree, &db, &node), KTADM_RC_NO_NODE);
  EXPECT_EQ(node, nullptr);
}

// Monitoring is remote only; every request takes its path over, so refused
// ones leave nothing behind.
TEST_F(MonitorTreeTest, RequestsNeedARemoteHandle) {
  // Four ways of not being a usable remote handle. local and cache are open but of another kind,
  // which is an argument error. unopened was allocated for remote use and has no connection, and
  // null is no handle at all; both of these are handle errors.
  KTADM_AdminHandle *local = nullptr, *cache = nullptr, *unopened = nullptr;
  KTRNDM *dm = nullptr;
  ERRLIB_ErrorStack *es = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  ASSERT_EQ(KTRNDM_Create(&dm, es), 0);
  ASSERT_EQ(Admin_AttachDataModel(&local, dm), KTADM_RC_OK);
  ASSERT_EQ(Admin_OpenCache(&cache), KTADM_RC_OK);
  ASSERT_EQ(Admin_AllocRemote(&unopened), KTADM_RC_OK);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Monitor_AllocBatch(nullptr, &batch), KTADM_RC_OK);
  const AdminServiceId db = {"db", nullptr};
  TREE_NODE *root = nullptr;
  ASSERT_EQ(Monitor_GetRoot(tree, &root), KTADM_RC_OK);
  const struct {
    KTADM_AdminHandle *h;
    int32_t rc;
  } handles[] = {{local, KTADM_RC_BAD_ARGUMENT},
                 {cache, KTADM_RC_BAD_ARGUMENT},
                 {unopened, KTADM_RC_BAD_HANDLE},
                 {nullptr, KTADM_RC_BAD_HANDLE}};
  for (const auto &c : handles) {
    // The requests are tried directly and through a batch. The handle is checked before anything
    // is added, so the batch must still be empty after the loop.
    for (LIST_Handle *b : {(LIST_Handle *)nullptr, batch}) {
      EXPECT_EQ(Monitor_ListRootObjects(c.h, b, tree, 0), c.rc);
      EXPECT_EQ(Monitor_ListServices(c.h, b, tree, 1), c.rc);
      EXPECT_EQ(Monitor_ListStatementObjects(c.h, b, tree, &db, 7, 3, 0), c.rc);
      EXPECT_EQ(Monitor_Refresh(c.h, b, tree, "root.Services"), c.rc);
      EXPECT_EQ(Monitor_NodeRefreshChildren(c.h, b, tree, 0, root), c.rc);
    }
    // A new copy for each handle, because KTADMCLT_Monitor_Do takes the path over even when it
    // refuses the request. Freeing it here or passing it again would use memory the test no longer
    // owns.
    char *path = MMFLAT_StrDup("root", MM_AT(nullptr));
    EXPECT_EQ(KTADMCLT_Monitor_Do(c.h, batch, tree, path, KTADM_MON_REFRESH), c.rc);
    EXPECT_EQ(Monitor_Send(c.h, batch), c.rc);
  }
  int32_t size = -1;
  ASSERT_EQ(LIST_Size(batch, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Monitor_FreeBatch(nullptr, batch), KTADM_RC_OK);
  EXPECT_EQ(Admin_Close(unopened), KTADM_RC_OK);
  EXPECT_EQ(Admin_Close(cache), KTADM_RC_OK);
  EXPECT_EQ(Admin_Close(local), KTADM_RC_OK);
  // The attached model stays the caller's, so it is destroyed here, and only after the handle that
  // refers to it is closed. The error stack goes last because this call still needs it.
  KTRNDM_Destroy(dm, es);
  ERRLIB_ErrorStack_Destroy(es);
}

/* ----- management ----- */

namespace mgmt {

// A model of services whose queues (rings) lie in the test's directory: the
// agent, db and idle with queues (idle's never has a receiver), reg with
// every attribute of the port registration but no register flag anywhere,
// and none without a queue directory. Nothing has a program.
class LocalManagementTest : public ipc_test::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    std::string text = dm_test::serviceModelHead({
        {21, "Qualifier", "string", 32},
        {22, "AgentLink", "integer", 4},
        {24, "Address", "string", 64},
        {40, "Program", "string", 256},
        {41, "QueueDir", "string", 256},
        {44, "QueueSize", "integer", 4},
        {52, "PingTimeout", "integer", 4},
    });
    // The text starts and ends with a line break: it closes the attribute line before it and lets
    // the next section header start a line of its own. Service_4 goes without it, so it ends its
    // own line and has no queue directory.
    const std::string queue = "\nQueueDir=" + dir() + "\nQueueSize=4096\n";
    text += "[Service_0]\nType=2\nServiceName=agent\nAgentLink=0" + queue +
            "[Service_1]\nType=2\nServiceName=db\nAgentLink=1\nQualifier=main" + queue +
            "[Service_2]\nType=2\nServiceName=idle\nAgentLink=1" + queue +
            "[Service_3]\nType=2\nServiceName=reg\nAgentLink=1\nAddress=host.1\nProgram=none" +
            queue + "[Service_4]\nType=2\nServiceName=none\nAgentLink=1\n";
    ASSERT_TRUE(writeFile("model.dm", text));
    // dm is borrowed from the handle, so the receivers attach through the same model the client
    // sends by. TearDown therefore detaches them before it closes the handle, and does not destroy
    // dm.
    ASSERT_EQ(Admin_OpenOffline(&h, path("model.dm").c_str()), KTADM_RC_OK);
    ASSERT_EQ(Admin_GetDataModel(h, &dm), KTADM_RC_OK);
  }
  void TearDown() override {
    for (EventQueue *q : receivers) EventQueue_Detach(q, 1, s);
    if (batch != nullptr) {
      EXPECT_EQ(Management_FreeBatch(h, batch), KTADM_RC_OK);
    }
    if (h != nullptr) {
      EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
    }
    IpcTest::TearDown();
  }
  // The receiving end of a service's queue.
  EventQueue *receive(const char *service) {
    // Call this before sending: a queue without a receiver refuses events, as the stop for idle
    // shows with KTADM_RC_AGENT_QUEUE. The queue is noted in receivers for TearDown to detach. A
    // failed attach is reported and gives null, which the test has to check.
    EventQueue *q = nullptr;
    int32_t flag = 1;
    EXPECT_EQ(EventQueue_AttachService(&q, service, dm, &flag, s), 0) << tarnw_test::describe(s);
    if (q != nullptr) receivers.push_back(q);
    return q;
  }
  // What waits on a queue, as "id source attributes" lines; the time must
  // be now (within a minute).
  std::vector<std::string> events(EventQueue *q) {
    // Takes up to 8 events off the queue, so a later call in the same test sees only what was sent
    // since.
    KTEV_Event got[8];
    memset(got, 0, sizeof got);
    // A slot takes the attributes of its event only when it has a list.
    for (KTEV_Event &e : got) EXPECT_EQ(KTRN_AttrList_Create(&e.attributes), 0);
    int32_t n = 0;
    EXPECT_EQ(EventQueue_GetEvents(q, got, 8, &n, 0, s), 0) << tarnw_test::describe(s);
    std::vector<std::string> out;
    const int32_t now = (int32_t)time(nullptr);
    for (int32_t i = 0; i < n; i++) {
      // A missing source prints as a dash and an empty one as nothing, which keeps the two apart:
      // an empty source after id 55 gives "55 " with the space. An integer attribute adds text
      // such as " 1002=12".
      std::string line = std::to_string(got[i].id) + " " + (got[i].source ? got[i].source : "-");
      for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(got[i].attributes); v != nullptr;
           v = KTRN_AttrList_GetNext(got[i].attributes, v))
        line += " " + std::to_string(KTRN_KeyVal_GetKey(v)) + "=" +
                (KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING
                     ? std::string(KTRN_KeyVal_GetString(v))
                     : std::to_string(KTRN_KeyVal_GetInteger(v)));
      EXPECT_LE(std::abs(now - got[i].time), 60) << line;
      out.push_back(line);
      // Source texts come with the n events delivered and are freed one by one. The attribute
      // lists were made here for all eight slots, so all eight are destroyed whatever n is.
      MMFLAT_Free(got[i].source, MM_AT(nullptr));
    }
    for (KTEV_Event &e : got) KTRN_AttrList_Destroy(e.attributes);
    return out;
  }
  std::vector<int32_t> results() {
    std::vector<int32_t> out;
    void *item = nullptr;
    for (int found = LIST_First(batch, &item, nullptr) == 0; found;
         found = LIST_Next(batch, &item, nullptr) == 0)
      out.push_back(((ManagementBatchEntry *)item)->result);
    return out;
  }
  KTEV_Event *event(int32_t id) {
    // Comes from the runtime's allocator because the batch entry takes the event over. Clearing it
    // leaves source and attributes null.
    KTEV_Event *e = (KTEV_Event *)MMFLAT_NewClear((int32_t)sizeof(KTEV_Event), MM_AT(nullptr));
    e->id = id;
    e->time = (int32_t)time(nullptr);
    return e;
  }

  KTADM_AdminHandle *h = nullptr;
  KTRNDM *dm = nullptr;
  LIST_Handle *batch = nullptr;
  std::vector<EventQueue *> receivers;
};

using Lines = std::vector<std::string>;

TEST_F(LocalManagementTest, RefusedHandlesAndSubVerbs) {
  KTADM_AdminHandle *cache = nullptr;
  ASSERT_EQ(Admin_OpenCache(&cache), KTADM_RC_OK);
  const AdminServiceId db = {"db", nullptr};
  int32_t status = kPoison;
  // The requests differ but the answer depends on the handle alone: null is no handle, and the
  // cache is one of the wrong kind. None of them touches the ping status, unlike a ping for an
  // unknown service, which sets it to 0.
  const struct {
    KTADM_AdminHandle *handle;
    int32_t rc;
  } handles[] = {{nullptr, KTADM_RC_BAD_HANDLE}, {cache, KTADM_RC_BAD_ARGUMENT}};
  for (const auto &c : handles) {
    EXPECT_EQ(Management_Service(c.handle, nullptr, &db, 77, nullptr), c.rc);
    EXPECT_EQ(Management_ServiceStart(c.handle, nullptr, &db), c.rc);
    EXPECT_EQ(Management_ServicePing(c.handle, nullptr, &db, &status), c.rc);
    EXPECT_EQ(Management_SessionStop(c.handle, nullptr, &db, 3), c.rc);
    EXPECT_EQ(Management_ServiceRefreshConfig(c.handle, nullptr, &db), c.rc);
    EXPECT_EQ(Management_AgentStart(c.handle), c.rc);
    EXPECT_EQ(Management_AgentStop(c.handle), c.rc);
  }
  EXPECT_EQ(status, (int32_t)kPoison);
  EXPECT_EQ(Management_Send(h, nullptr), KTADM_RC_BAD_ARGUMENT);
  ASSERT_EQ(Management_AllocBatch(h, &batch), KTADM_RC_OK);
  EXPECT_EQ(Management_Send(cache, batch), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(Management_Send(nullptr, batch), KTADM_RC_BAD_HANDLE);
  EXPECT_EQ(Admin_Close(cache), KTADM_RC_OK);
  EXPECT_EQ(Management_Send(h, batch), KTADM_RC_OK);  // empty

  // The service-active question and unknown codes fail the send; the
  // failure goes to the entry and its status pointer.
  const struct {
    int32_t subVerb;
    int32_t rc;
  } codes[] = {{KTADM_MSV_ACTIVE, KTADM_RC_FAILED},
               {99, KTADM_RC_BAD_ARGUMENT},
               {0, KTADM_RC_BAD_ARGUMENT},
               {102, KTADM_RC_BAD_ARGUMENT}};
  const AdminServiceId idle = {"idle", nullptr};
  for (const auto &c : codes) {
    // Entries of the pass before point to variables of that pass, which no longer exist, so they
    // have to go before the next send. Clearing also leaves results with just the two entries
    // added below.
    EXPECT_EQ(Management_ClearBatch(h, batch), KTADM_RC_OK);
    int32_t first = kPoison, unrun = kPoison;
    ASSERT_EQ(ManagementBatch_Add(batch, c.subVerb, &db, event(1), &first), KTADM_RC_OK);
    ASSERT_EQ(Management_ServicePing(h, batch, &idle, &unrun), KTADM_RC_OK);
    EXPECT_EQ(Management_Send(h, batch), c.rc) << c.subVerb;
    // The codes are accepted when the entry is added and refused by the send. The failing entry
    // keeps the code and its status pointer receives the same value; the ping after it does not
    // run, so its result stays 0 and unrun keeps its poison.
    EXPECT_EQ(results(), std::vector<int32_t>({c.rc, 0})) << c.subVerb;
    EXPECT_EQ(first, c.rc);
    EXPECT_EQ(unrun, (int32_t)kPoison);
  }
}

TEST_F(LocalManagementTest, EventsReachTheirQueues) {
  EventQueue *agent = receive("agent"), *db = receive("db");
  ASSERT_NE(agent, nullptr);
  ASSERT_NE(db, nullptr);
  const AdminServiceId dbId = {"db", "main"};
  KTRN_AttrList *extra = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&extra), 0);
  // One list serves two requests and stays the caller's. It is destroyed before the queues are
  // read, so the events have to carry 300=9 on their own.
  KTRN_AttrList_AddInteger(&extra, 300, 9);
  EXPECT_EQ(Management_ServiceStop(h, nullptr, &dbId), KTADM_RC_OK);
  EXPECT_EQ(Management_ServiceRefreshConfig(h, nullptr, &dbId), KTADM_RC_OK);
  EXPECT_EQ(Management_SessionStop(h, nullptr, &dbId, 12), KTADM_RC_OK);
  EXPECT_EQ(Management_Session(h, nullptr, &dbId, 13, 70, extra), KTADM_RC_OK);
  EXPECT_EQ(Management_Service(h, nullptr, &dbId, 71, extra), KTADM_RC_OK);
  EXPECT_EQ(Management_AgentStop(h), KTADM_RC_OK);
  KTRN_AttrList_Destroy(extra);
  // Events come out in the order they were sent. A session request puts the session number in
  // attribute 1002, ahead of the caller's attributes: session 13 with extra gives 1002=13, then
  // 300=9. A service request carries only the caller's. The agent's stop goes to the agent's own
  // queue and so is not among these.
  EXPECT_EQ(events(db), Lines({"39 KTADM_API", "30 KTADM_API", "42 KTADM_API 1002=12",
                               "70 KTADM_API 1002=13 300=9", "71 KTADM_API 300=9"}));
  EXPECT_EQ(events(agent), Lines({"0 KTADM_API"}));

  // Pinging a queue nobody reads succeeds, unanswered.
  const AdminServiceId idle = {"idle", nullptr}, none = {"none", nullptr},
                       nobody = {"nobody", nullptr};
  // The return code tells whether the ping could be made, status whether it was answered.
  // Unanswered is KTADM_RC_OK with 0. A service the model does not have is an error, but status is
  // set to 0 there as well.
  int32_t status = kPoison;
  EXPECT_EQ(Management_ServicePing(h, nullptr, &idle, &status), KTADM_RC_OK);
  EXPECT_EQ(status, 0);
  status = kPoison;
  EXPECT_EQ(Management_ServicePing(h, nullptr, &nobody, &status), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(status, 0);
  // Unlike a ping, a stop needs a queue that takes it. none has no queue directory and idle has no
  // receiver; both end in the same code.
  EXPECT_EQ(Management_ServiceStop(h, nullptr, &none), KTADM_RC_AGENT_QUEUE);
  EXPECT_EQ(Management_ServiceStop(h, nullptr, &idle), KTADM_RC_AGENT_QUEUE);

  // A batch: an unanswered ping stores 1 and the send goes on; a start
  // event names no service in its entry, which no queue here can take.
  ASSERT_EQ(Management_AllocBatch(h, &batch), KTADM_RC_OK);
  status = kPoison;
  int32_t unrun = kPoison;
  ASSERT_EQ(Management_ServicePing(h, batch, &idle, &status), KTADM_RC_OK);
  ASSERT_EQ(ManagementBatch_Add(batch, KTADM_MSV_AGENT, nullptr, event(55), nullptr), KTADM_RC_OK);
  ASSERT_EQ(Management_ServiceStop(h, batch, &dbId), KTADM_RC_OK);
  ASSERT_EQ(Management_ServiceStart(h, batch, &dbId), KTADM_RC_OK);
  ASSERT_EQ(Management_ServicePing(h, batch, &idle, &unrun), KTADM_RC_OK);
  EXPECT_TRUE(events(agent).empty());  // nothing before the send
  EXPECT_EQ(Management_Send(h, batch), KTADM_RC_AGENT_QUEUE);
  // The 1 of an unanswered ping is not a failure, so the send goes on past it, delivers event 55
  // and the stop, and returns the code of the fourth entry, the start. The fifth entry's 0 only
  // means that it was not run.
  EXPECT_EQ(results(), std::vector<int32_t>({1, 0, 0, KTADM_RC_AGENT_QUEUE, 0}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unrun, (int32_t)kPoison);
  EXPECT_EQ(events(agent), Lines({"55 "}));  // no source: an empty text
  EXPECT_EQ(events(db), Lines({"39 KTADM_API"}));
}

TEST_F(LocalManagementTest, StartsNeedAProgram) {
  // Without a program attribute nothing is started (no waiting).
  const AdminServiceId db = {"db", nullptr}, nobody = {"nobody", nullptr};
  // db is in the model without a program, which is a missing attribute; nobody is not in the
  // model, which is a missing entity. Management_Service with the start code answers like
  // Management_ServiceStart, so that code is not treated as an ordinary event for the queue.
  EXPECT_EQ(Management_ServiceStart(h, nullptr, &db), KTADM_RC_MISSING);
  EXPECT_EQ(Management_Service(h, nullptr, &db, KTADM_EV_SERVICE_START, nullptr), KTADM_RC_MISSING);
  EXPECT_EQ(Management_ServiceStart(h, nullptr, &nobody), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(Management_AgentStart(h), KTADM_RC_MISSING);

  // No agent at all, or one without a name.
  KTRN_AttrList *agentKey = nullptr;
  // Deleting without a batch changes the local model at once. The agent requests then fail in
  // different ways: the start finds no service, while the stop reports a queue it cannot reach.
  ASSERT_EQ(KTRN_AttrList_Create(&agentKey), 0);
  KTRN_AttrList_AddString(&agentKey, KTADM_ATTR_SERVICE_NAME, "agent");
  ASSERT_EQ(Admin_Instance_Delete(h, nullptr, KTADM_ET_SERVICE, agentKey), KTADM_RC_OK);
  KTRN_AttrList_Destroy(agentKey);
  EXPECT_EQ(Management_AgentStart(h), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(Management_AgentStop(h), KTADM_RC_AGENT_QUEUE);
}

// The port registration rows of a local handle run on the model's service.
TEST_F(LocalManagementTest, RegistrationRunsOnTheService) {
  KTRN_AttrList *keys = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&keys), 0);
  // reg has the attributes needed but no flag that asks for a registration, so both calls succeed.
  // db has neither Address nor Program and is refused, and nobody is not in the model.
  const struct {
    const char *service;
    int32_t registerRc, unregisterRc;
  } cases[] = {
      {"reg", KTADM_RC_OK, KTADM_RC_OK},  // no register flag: nothing to do
      {"db", KTADM_RC_MISSING, KTADM_RC_MISSING},
      {"nobody", KTADM_RC_NO_ENTITY, KTADM_RC_NO_ENTITY},
  };
  for (const auto &c : cases) {
    KTRN_AttrList_Clear(keys);
    KTRN_AttrList_AddString(&keys, KTADM_ATTR_SERVICE_NAME, c.service);
    EXPECT_EQ(Admin_Service_Register(h, nullptr, keys), c.registerRc) << c.service;
    EXPECT_EQ(Admin_Service_UnRegister(h, nullptr, keys), c.unregisterRc) << c.service;
  }
  KTRN_AttrList_Destroy(keys);
}

}  // namespace mgmt

}  // namespace
