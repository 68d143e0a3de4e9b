// End to end: the administration client's remote handle over the client
// core against the in-process test server. The driver's data-source query
// (the first one answered by the default data source, later ones by the
// one the connection names), the version-check branches by the server's
// data-model version, and scripted sub-verbs.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "admin/ktadmclt.h"
#include "client/tests/support/e2efix.h"
#include "runtime/mmflat.h"
#include "wire/ktdm.h"
#include "wire/tests/support/dmsample.h"

namespace {

using namespace client_test;

// Two sources so that a test can tell which one answered: 76 is Anonymous in Main and Test in
// Other. In Other, AnswerExtra adds id 999 to the reply unasked, and WrongType makes 69 come back
// as a string instead of an integer.
const char kDataSources[] =
    "[DataSources]\nDefault=Main\n"
    "[DataSource.Main]\n76=Anonymous\n36=MAINDB\n29=4\n"
    "[DataSource.Other]\n76=Test\n36=OTHERDB\n29=7\n69=3\n77=DBMSLogon(UID,PWD)\n"
    "AnswerExtra=999:extra\nWrongType=69\n";

// One value of a result list, as text.
std::string valueText(KTRN_KeyVal *kv) {
  // The "#" before an integer keeps the value's type visible in the text, so 29=#7 is an integer
  // while 69=3 arrived as a string. A bare number would hide a type change.
  if (KTRN_KeyVal_GetType(kv) == KTRN_TYPE_STRING) return KTRN_KeyVal_GetString(kv);
  return "#" + std::to_string(KTRN_KeyVal_GetInteger(kv));
}

class RemoteAdmin : public ServerTest {
 protected:
  // The driver's sequence: open on the connection, one batch asking the
  // ids (each an integer under attribute 1), send, close. The answer as
  // "id=value" items in reply order.
  std::vector<std::string> askDataSource(int16_t c, const std::vector<int32_t> &ids, int32_t *rc) {
    // The result code goes out through rc and the steps use EXPECT, because the ASSERT macros of
    // gtest need a function that returns void. A failed step is therefore recorded and the rest
    // still runs.
    std::vector<std::string> out;
    KTADM_AdminHandle *h = nullptr;
    EXPECT_EQ(Admin_AllocRemote(&h), KTADM_RC_OK);
    EXPECT_EQ(Admin_OpenRemote2(h, c, KTADM_CLIENT_DRIVER), KTADM_RC_OK) << text(c, 1);
    LIST_Handle *batch = nullptr;
    EXPECT_EQ(Admin_AllocBatch(h, &batch), KTADM_RC_OK);
    KTRN_AttrList *wanted = nullptr, *answer = nullptr;
    KTRN_AttrList_Create(&wanted);
    KTRN_AttrList_Create(&answer);
    // All ids share attribute 1, so the list holds the same key several times. Asking {77, 36}
    // sends 1=77 and 1=36, and the order here is the order of the reply.
    for (int32_t id : ids) KTRN_AttrList_AddInteger(&wanted, 1, id);
    // This only queues the request. The address of answer goes into the batch and the values are
    // there after the send, so the variable has to outlive Admin_Send.
    EXPECT_EQ(Admin_Connection_FindKeyValues(h, batch, wanted, &answer), KTADM_RC_OK);
    *rc = Admin_Send(h, batch);
    // The list is read whatever the send returned. A failed verb leaves it empty, which is how the
    // unknown data source test sees the failure.
    for (KTRN_KeyVal *kv = KTRN_AttrList_GetFirst(answer); kv != nullptr;
         kv = KTRN_AttrList_GetNext(answer, kv))
      out.push_back(std::to_string(KTRN_KeyVal_GetKey(kv)) + "=" + valueText(kv));
    KTRN_AttrList_Destroy(wanted);
    KTRN_AttrList_Destroy(answer);
    EXPECT_EQ(Admin_FreeBatch(h, batch), KTADM_RC_OK);
    // Closing the handle leaves the connection open. Callers go on to authenticate on c and query
    // again through a new handle.
    EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
    return out;
  }
};

// The connection names Other from the start, yet the first answer is Main's 76=Anonymous. The same
// helper is called on both sides of the authentication to show the switch.
TEST_F(RemoteAdmin, DriverQueryFirstDefaultThenNamedDataSource) {
  startServer(kDataSources);
  int16_t c = connect("Other");
  int32_t rc = -1;
  // Before the authentication the name has not reached the server.
  EXPECT_EQ(askDataSource(c, {76}, &rc), std::vector<std::string>({"76=Anonymous"}));
  EXPECT_EQ(rc, KTADM_RC_OK);
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  // Only the asked ids the source has, in request order; 69 in the other
  // type; the extra id unasked.
  EXPECT_EQ(askDataSource(c, {77, 36, 500, 29, 69}, &rc),
            std::vector<std::string>(
                {"77=DBMSLogon(UID,PWD)", "36=OTHERDB", "29=#7", "69=3", "999=extra"}));
  EXPECT_EQ(rc, KTADM_RC_OK);
  EXPECT_EQ(TqDisconnect(c), 0);
  auto lines = server_->transcript();
  // The request is logged as sub-verb 106, with the asked id 76 as the value of attribute 1. The
  // source field proves which section answered, which the value alone would not.
  EXPECT_TRUE(contains(lines, "admin n=1 [106 type=0 keys={ } values={ 1=76 } source=Main -> 0]"));
  EXPECT_TRUE(contains(lines, "source=Other"));
}

// A wrong source name does no harm at connect or authentication. It surfaces at the first query
// that is answered by the named source.
TEST_F(RemoteAdmin, UnknownNamedDataSourceFailsTheVerb) {
  startServer(kDataSources);
  int16_t c = connect("Nowhere");
  int32_t rc = -1;
  // The answer is dropped on purpose. This query uses up the one served by the default source, so
  // that the next one has to look up Nowhere.
  askDataSource(c, {76}, &rc);
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  EXPECT_TRUE(askDataSource(c, {36}, &rc).empty());
  // The send gives one general code for a failed remote verb. The server's reason is found in the
  // error text of the connection, checked next.
  EXPECT_EQ(rc, KTADM_RC_REMOTE_ADMIN);
  EXPECT_NE(text(c, 1).find("[08001]Unknown data source Nowhere"), std::string::npos) << text(c, 1);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// The version check by the server's data-model version: from the connect
// reply, or (item left out) from the version query; a newer server gets
// the version check sub-verb.
TEST_F(RemoteAdmin, VersionCheckBranches) {
  // The last two fields say which sub-verbs the open must cause: query for asking the version,
  // check for the version check. The client's own version is 1285, so the rows cover an equal, a
  // newer and an older server. Only the row for an older server with the admin tool expects the
  // open to fail.
  struct Row {
    int32_t version;
    bool omitItem;
    int32_t clientType;
    int32_t rc;
    bool query, check;
  } rows[] = {
      {1285, false, KTADM_CLIENT_DRIVER, KTADM_RC_OK, false, false},
      {1285, true, KTADM_CLIENT_DRIVER, KTADM_RC_OK, true, false},
      {1286, false, KTADM_CLIENT_DRIVER, KTADM_RC_OK, false, true},
      {1286, true, KTADM_CLIENT_ADMIN_TOOL, KTADM_RC_OK, true, true},
      {1284, false, KTADM_CLIENT_DRIVER, KTADM_RC_OK, false, false},
      {1284, true, KTADM_CLIENT_ADMIN_TOOL, KTADM_RC_VERSION, true, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.version) + (r.omitItem ? " query" : " item") + " type " +
                 std::to_string(r.clientType));
    // The second row, for example, gives DataModelVersion=1285 with OmitDataModel=1. The connect
    // reply then lacks the version and the open has to ask for it.
    startServer("[Connect]\nDataModelVersion=" + std::to_string(r.version) +
                "\nOmitDataModel=" + (r.omitItem ? "1" : "0") + "\n");
    int16_t c = connect();
    KTADM_AdminHandle *h = nullptr;
    // Allocating apart from opening leaves a handle to close even in the row where the open
    // returns KTADM_RC_VERSION.
    ASSERT_EQ(Admin_AllocRemote(&h), KTADM_RC_OK);
    EXPECT_EQ(Admin_OpenRemote2(h, c, r.clientType), r.rc);
    EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
    EXPECT_EQ(TqDisconnect(c), 0);
    auto lines = server_->transcript();
    // Comparing with the expected flag also tests absence: a driver on a 1285 server that sent its
    // version must cause neither entry. The check carries the client's 1285 even when the server
    // is at 1286.
    EXPECT_EQ(contains(lines, "[2 type=1285"), r.query);
    EXPECT_EQ(contains(lines, "[9 type=0 keys={ } values={ 10000=1285 }"), r.check);
    // Each row needs a server with its own settings and an empty transcript. Lines left from an
    // earlier row would satisfy or break the checks of the next.
    server_->stop();
    server_.reset();
  }
}

// Sub-verbs without a rule answer as scripted: result and values; the
// entries of one batch in order.
TEST_F(RemoteAdmin, ScriptedSubVerbsInOneBatch) {
  // Sub-verb 107 succeeds with two values and sub-verb 3 answers 34, so one batch holds both a
  // good and a failing entry.
  startServer("[AdminVerb.107]\nResult=0\n300=admin\n301=2\n[AdminVerb.3]\nResult=34\n");
  int16_t c = connect();
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  KTADM_AdminHandle *h = nullptr;
  // This form allocates and opens in one call, unlike the Admin_AllocRemote and Admin_OpenRemote2
  // pair used above.
  ASSERT_EQ(Admin_OpenRemote(&h, c, KTADM_CLIENT_DRIVER), KTADM_RC_OK);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Admin_AllocBatch(h, &batch), KTADM_RC_OK);
  KTRN_AttrList *auth = nullptr, *attrs = nullptr;
  KTRN_AttrList_Create(&auth);
  KTRN_AttrList_Create(&attrs);
  KTRN_AttrList_AddString(&attrs, 13, "profile");
  EXPECT_EQ(Admin_GetAuthorizations(h, batch, &auth), KTADM_RC_OK);
  // With a batch the return value covers the queuing only. The scripted 34 cannot show here, since
  // nothing has been sent yet.
  EXPECT_EQ(Admin_Instance_Add(h, batch, KTADM_ET_PROFILE, attrs), KTADM_RC_OK);
  // The send is OK although its second entry got 34. It reports on the verb as a whole, so a
  // caller who needs the result of an entry must look beyond this code.
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_OK);
  ASSERT_EQ(KTRN_AttrList_GetNrEntries(auth), 2);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(auth, 300)), "admin");
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(auth, 301)), 2);
  // The unbatched form returns the entry's result.
  EXPECT_EQ(Admin_Instance_Add(h, nullptr, KTADM_ET_PROFILE, attrs), 34);
  KTRN_AttrList_Destroy(auth);
  KTRN_AttrList_Destroy(attrs);
  EXPECT_EQ(Admin_FreeBatch(h, batch), KTADM_RC_OK);
  EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
  EXPECT_EQ(TqDisconnect(c), 0);
  auto lines = server_->transcript();
  // The test set attribute 13 alone. The call itself adds attribute 0 with the entity type, which
  // is why 0=3 appears beside type=3.
  EXPECT_TRUE(contains(lines,
                       "admin n=2 [107 type=0 keys={ } values={ } -> 0] [3 type=3 keys={ } "
                       "values={ 0=3 13=\"profile\" } -> 34]"));
}

// The driver's profile: the connect road's answers (data source, logon,
// session information read in one get, kept sets, unknown ids).
TEST_F(RemoteAdmin, DriverProfileAnswersTheConnectRoad) {
  // The expected values below come from this profile in the source tree, so a change to driver.ini
  // has to be matched here.
  startServerFile(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
  int16_t c = connect("Main");
  int32_t rc = -1;
  EXPECT_EQ(askDataSource(c, {76}, &rc), std::vector<std::string>({"76=Anonymous"}));
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  auto answer =
      askDataSource(c, {36, 29, 69, 142, 70, 71, 72, 195, 196, 237, 238, 239, 175, 271, 77}, &rc);
  EXPECT_EQ(rc, KTADM_RC_OK);
  // Fifteen ids were asked and each must be answered once. The stop on a wrong size protects the
  // indexes below and keeps position 14 tied to the last id, 77.
  ASSERT_EQ(answer.size(), 15u);
  EXPECT_EQ(answer[0], "36=SAMPLEDB");
  EXPECT_EQ(answer[1], "29=#0");
  EXPECT_EQ(answer[14], "77=DBMSLogon(UID,PWD)");
  int16_t s = 0;
  ASSERT_EQ(logon(c, "alice", "pw", &s), 0) << text(c, 1);

  int32_t one = 1;
  // Option 11103 is set to 1 first so that the later get can show the session kept it. In these
  // calls the second argument is 2 for a session, and the third is 1 to set and 2 to get.
  TSPProvide set = {11103, 4, TSP_PROVIDE_INTEGER, &one};
  EXPECT_EQ(TqProvide(s, 2, 1, 1, &set, 0), 0) << text(s, 2);
  // The start values differ from every expected result. An output the call did not write stays -1
  // or "x" and fails its check, which matters most for the answers that should be 0 or empty.
  int32_t n[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  char quote[8] = "x", rowid[16] = "x", unknown[8] = "x";
  TSPProvide get[] = {{11166, 4, TSP_PROVIDE_INTEGER, &n[0]},
                      {11126, 4, TSP_PROVIDE_INTEGER, &n[1]},
                      {11127, 4, TSP_PROVIDE_INTEGER, &n[2]},
                      {11133, sizeof quote, TSP_PROVIDE_STRING, quote},
                      {11148, 4, TSP_PROVIDE_INTEGER, &n[3]},
                      {11216, 4, TSP_PROVIDE_INTEGER, &n[4]},
                      {11025, 4, TSP_PROVIDE_INTEGER, &n[5]},
                      {11028, 4, TSP_PROVIDE_INTEGER, &n[6]},
                      {11027, sizeof rowid, TSP_PROVIDE_STRING, rowid},
                      {11103, 4, TSP_PROVIDE_INTEGER, &n[7]},
                      {11999, sizeof unknown, TSP_PROVIDE_STRING, unknown}};
  // The count is derived from the array, so an option added to the table is asked for without a
  // second edit.
  EXPECT_EQ(TqProvide(s, 2, 2, (int32_t)(sizeof get / sizeof get[0]), get, 0), 0) << text(s, 2);
  EXPECT_NE(n[0], 0);
  EXPECT_EQ(n[1], 1);
  EXPECT_EQ(n[2], 1);
  EXPECT_STREQ(quote, "\"");
  // The OR is 0 only if all four values are 0. One left at -1 sets every bit and fails the test.
  EXPECT_EQ(n[3] | n[4] | n[5] | n[6], 0);
  EXPECT_STREQ(rowid, "ROWID");
  EXPECT_EQ(n[7], 1);
  // An id the server does not know does not fail the get. Its buffer is written as an empty
  // string, replacing the "x".
  EXPECT_STREQ(unknown, "");
  EXPECT_EQ(TqLogoff(s), 0);
  EXPECT_EQ(TqDisconnect(c), 0);
}

// [Users] holds the logons the server accepts; a password appears in the
// transcript only by its length.
TEST_F(RemoteAdmin, UsersCheckedAtLogon) {
  startServer("[Users]\nalice=right-pw\n");
  int16_t c = connect();
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  int16_t s = 0;
  // A refused logon leaves the connection usable: the same c takes two failures and then a good
  // logon.
  EXPECT_NE(logon(c, "alice", "wrong-pw", &s), 0);
  EXPECT_NE(text(c, 1).find("[28000]Invalid user name or password"), std::string::npos)
      << text(c, 1);
  // The password is alice's real one, so this fails on the user name alone.
  EXPECT_NE(logon(c, "bob", "right-pw", &s), 0);
  EXPECT_EQ(logon(c, "alice", "right-pw", &s), 0) << text(c, 1);
  EXPECT_EQ(TqLogoff(s), 0);
  EXPECT_EQ(TqDisconnect(c), 0);
  auto lines = server_->transcript();
  // Both passwords are 8 characters long, so this length fits either attempt. The two checks after
  // it make sure that neither text was written out.
  EXPECT_TRUE(contains(lines, "3001=<8 bytes>"));
  EXPECT_FALSE(contains(lines, "right-pw"));
  EXPECT_FALSE(contains(lines, "wrong-pw"));
}

// Verbs 32, 33 and 36 with their scripted bodies: every entry of a batch
// gets the server's result; monitor objects land under the entry's node;
// events come as many as asked, at most as scripted.
TEST_F(RemoteAdmin, ManagementMonitorAndEventLogBatches) {
  startServer(
      "[Management]\nResult=5\n[Monitor]\nObjects=alpha|beta\n"
      "[EventLog]\nEvents=3\nFlag=1\nUser=svc\nHost=box\n");
  int16_t c = connect();
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);

  LIST_Handle *batch = nullptr;
  // The batch is built without a handle and later passed straight to the client core, which tests
  // the verb beneath the Management calls used further down.
  ASSERT_EQ(Management_AllocBatch(nullptr, &batch), KTADM_RC_OK);
  AdminServiceId service = {"db", "main"};
  int32_t flags[2] = {-1, -1};
  for (int i = 0; i < 2; i++) {
    // The event starts zeroed and only its id is set. It is handed to the batch, and the test does
    // not free it itself.
    KTEV_Event *event = (KTEV_Event *)MMFLAT_NewClear((int32_t)sizeof(KTEV_Event), MM_AT(nullptr));
    ASSERT_NE(event, nullptr);
    event->id = 40 + i;
    // The address of the flag is stored with the entry and written during the verb, so flags must
    // live until TqManagement returns.
    ASSERT_EQ(ManagementBatch_Add(batch, 1, &service, event, &flags[i]), KTADM_RC_OK);
  }
  // Starting at 7 proves that the call writes the reply code. It becomes 0 even with Result=5,
  // because that result belongs to the entries and not to the verb.
  uint32_t reply = 7;
  EXPECT_EQ(TqManagement(c, 2, batch, &reply), 0) << text(c, 1);
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(flags[0], 0);  // result 5 is no success
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(Management_FreeBatch(nullptr, batch), KTADM_RC_OK);

  TREE *tree = nullptr;
  ASSERT_EQ(TREE_Alloc(&tree), 0);
  ASSERT_EQ(Monitor_AllocBatch(nullptr, &batch), KTADM_RC_OK);
  // No node was added to the new tree, so root is there from the start. The two scripted objects
  // become its children root.alpha and root.beta.
  ASSERT_EQ(MonitorBatch_Add(batch, 104, MMFLAT_StrDup("root", MM_AT(nullptr)), tree), KTADM_RC_OK);
  EXPECT_EQ(TqMonitoring(c, 1, batch, &reply), 0) << text(c, 1);
  TREE_NODE *node = nullptr;
  EXPECT_EQ(TREE_GetNode(tree, "root.alpha", &node), 0);
  EXPECT_EQ(TREE_GetNode(tree, "root.beta", &node), 0);
  // The entry refers to the tree, so the batch goes first. The tree stays the caller's and is
  // freed separately.
  EXPECT_EQ(Monitor_FreeBatch(nullptr, batch), KTADM_RC_OK);
  TREE_Free(tree);

  KTADM_EventLogHandle *log = nullptr;
  ASSERT_EQ(EventLog_OpenRemote(&log, (uint16_t)c, 0, "kind=1"), KTADM_RC_OK);
  ASSERT_EQ(EventLog_AllocBatch(log, &batch), KTADM_RC_OK);
  // The count works both ways: it goes out as the 10 events wanted and comes back as the 3
  // delivered.
  uint32_t wanted = 10;
  KTEV_Event *events = nullptr;
  int32_t single = -1;
  char *ids[2] = {nullptr, nullptr};
  // Each kind of entry uses its own outputs and gets null for the rest: 2 fills the count and
  // events, 11 the single flag, 12 the pair of strings.
  ASSERT_EQ(EvLogBatch_Add(batch, 2, "x", &wanted, &events, nullptr, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 11, nullptr, nullptr, nullptr, &single, nullptr), KTADM_RC_OK);
  ASSERT_EQ(EvLogBatch_Add(batch, 12, nullptr, nullptr, nullptr, nullptr, ids), KTADM_RC_OK);
  // The flag and filter are given again because this call takes the connection and not the log
  // handle. The 3 is the number of entries in the batch.
  EXPECT_EQ(TqQueryEvlog(c, 0, "kind=1", 3, batch, &reply), 0) << text(c, 1);
  EXPECT_EQ(wanted, 3u);
  ASSERT_NE(events, nullptr);
  // The events form one array with ids counted from 1, so the third has id 3. EventLog_FreeEvents
  // below needs the delivered count, not the 10 first asked for.
  EXPECT_EQ(events[2].id, 3);
  EXPECT_EQ(single, 1);
  EXPECT_STREQ(ids[0], "svc");
  EXPECT_STREQ(ids[1], "box");
  EXPECT_EQ(EventLog_FreeEvents(log, events, wanted), KTADM_RC_OK);
  // The two strings belong to the caller and are freed one by one. Freeing the batch does not
  // cover them.
  MMFLAT_Free(ids[0], MM_AT(nullptr));
  MMFLAT_Free(ids[1], MM_AT(nullptr));
  EXPECT_EQ(EventLog_FreeBatch(log, batch), KTADM_RC_OK);
  EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
  EXPECT_EQ(TqDisconnect(c), 0);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "management n=2 [1 db/main event=40] [1 db/main event=41]"));
  EXPECT_TRUE(contains(lines, "monitor n=1 [104 root]"));
  EXPECT_TRUE(contains(lines, "queryeventlog flag=0 text=\"kind=1\" n=3 [2 wanted=10 \"x\"]"));
}

// ----- management, monitoring and event-log requests -----

// How many transcript lines start with a prefix.
int countLines(const std::vector<std::string> &lines, const std::string &prefix) {
  // A line shorter than the prefix compares as unequal and is not counted. Callers end a number
  // with a blank, as in "management n=1 ", so that n=10 would not match.
  int n = 0;
  for (const std::string &l : lines) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

// A ping writes 1 or 0, so -1 shows that the status was not touched.
constexpr int32_t kPoisonStatus = -1;

// Every management request run at once returns the server's result for its
// entry; batched, the results land in the entries and a ping's status says
// whether the result was 0. A verb that fails gives 50.
TEST_F(RemoteAdmin, ManagementRequestsCarryTheServersResult) {
  const AdminServiceId db = {"db", "main"};
  // The two rounds separate transport from outcome: 0 is success for each entry, while 5 must
  // reach the caller although the verb itself went through.
  for (int32_t result : {0, 5}) {
    SCOPED_TRACE("server result " + std::to_string(result));
    startServer("[Management]\nResult=" + std::to_string(result) + "\n");
    int16_t c = connect();
    ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
    KTADM_AdminHandle *h = nullptr;
    ASSERT_EQ(Admin_OpenRemote(&h, c, KTADM_CLIENT_ADMIN_TOOL), KTADM_RC_OK);
    KTRN_AttrList *extra = nullptr;
    KTRN_AttrList_Create(&extra);
    KTRN_AttrList_AddInteger(&extra, 300, 9);
    int32_t status = kPoisonStatus;
    // Each operation takes its batch as a parameter, so the same table serves the immediate calls
    // (null) and the queued ones. The lambdas capture by reference, so resetting status between
    // the runs reaches the ping.
    const struct {
      const char *what;
      std::function<int32_t(LIST_Handle *)> run;
    } ops[] = {
        {"service", [&](LIST_Handle *b) { return Management_Service(h, b, &db, 77, extra); }},
        {"start", [&](LIST_Handle *b) { return Management_ServiceStart(h, b, &db); }},
        {"ping", [&](LIST_Handle *b) { return Management_ServicePing(h, b, &db, &status); }},
        {"session", [&](LIST_Handle *b) { return Management_Session(h, b, &db, 7, 78, extra); }},
        {"session stop", [&](LIST_Handle *b) { return Management_SessionStop(h, b, &db, 8); }},
        {"stop", [&](LIST_Handle *b) { return Management_ServiceStop(h, b, &db); }},
        {"refresh", [&](LIST_Handle *b) { return Management_ServiceRefreshConfig(h, b, &db); }},
        {"start through the service event",
         [&](LIST_Handle *b) { return Management_Service(h, b, &db, 38, extra); }},
    };
    // Without a batch each call is a verb of its own with one entry, and its return value is that
    // entry's result. This gives the eight n=1 lines counted at the end.
    for (const auto &op : ops) EXPECT_EQ(op.run(nullptr), result) << op.what;
    EXPECT_EQ(status, result == 0 ? 1 : 0);

    LIST_Handle *batch = nullptr;
    ASSERT_EQ(Management_AllocBatch(h, &batch), KTADM_RC_OK);
    EXPECT_EQ(Management_Send(h, batch), KTADM_RC_OK);  // empty: nothing sent
    status = kPoisonStatus;
    for (const auto &op : ops) ASSERT_EQ(op.run(batch), KTADM_RC_OK) << op.what;
    EXPECT_EQ(status, kPoisonStatus);  // nothing runs before the send
    // The send is OK in both rounds. With result 5 the caller learns of it from the entries and
    // from the ping status, which becomes 0.
    EXPECT_EQ(Management_Send(h, batch), KTADM_RC_OK);
    EXPECT_EQ(status, result == 0 ? 1 : 0);
    void *item = nullptr;
    // The list calls return 0 while they find an item, so the loop ends on the first other value.
    for (int found = LIST_First(batch, &item, nullptr) == 0; found;
         found = LIST_Next(batch, &item, nullptr) == 0)
      EXPECT_EQ(((ManagementBatchEntry *)item)->result, result);

    // The agent is started and stopped only on this host.
    EXPECT_EQ(Management_AgentStart(h), KTADM_RC_BAD_ARGUMENT);
    EXPECT_EQ(Management_AgentStop(h), KTADM_RC_BAD_ARGUMENT);
    EXPECT_EQ(TqDisconnect(c), 0);
    status = kPoisonStatus;
    EXPECT_EQ(Management_ServicePing(h, nullptr, &db, &status), KTADM_RC_REMOTE_MANAGEMENT);
    EXPECT_EQ(status, kPoisonStatus);
    // The batch still holds its entries after the first send. An empty one would return OK here
    // without touching the lost connection, as seen above.
    EXPECT_EQ(Management_Send(h, batch), KTADM_RC_REMOTE_MANAGEMENT);
    EXPECT_EQ(Management_FreeBatch(h, batch), KTADM_RC_OK);
    KTRN_AttrList_Destroy(extra);
    EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);

    // Starting a service puts its name into attributes 20 and 21 and leaves the entry's own
    // service blank, hence "/". Event 38 given to the general service call produces the same entry
    // as a start, without the 300=9 that was passed in. Ping is the one entry with code 106.
    const std::string entries =
        " [101 db/main event=77 300=9] [101 / event=38 20=\"db\" 21=\"main\"]"
        " [106 db/main event=34] [101 db/main event=78 1002=7 300=9]"
        " [101 db/main event=42 1002=8] [101 db/main event=39] [101 db/main event=30]"
        " [101 / event=38 20=\"db\" 21=\"main\"]";
    auto lines = server_->transcript();
    EXPECT_TRUE(contains(lines, "management n=8" + entries));
    // One line for each immediate call. The empty send and the ping after the disconnect add none.
    EXPECT_EQ(countLines(lines, "management n=1 "), 8);
    server_->stop();
    server_.reset();
  }
}

// Monitoring objects land under the node of each entry's path; a list
// without a batch needs its node in the tree already; a path the tree does
// not hold fails the verb.
TEST_F(RemoteAdmin, MonitorRequestsFillTheTree) {
  // The server returns these two names for any node that is listed, so the same pair appears at
  // each level the test opens.
  startServer("[Monitor]\nObjects=Services|other\n");
  int16_t c = connect();
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  KTADM_AdminHandle *h = nullptr;
  ASSERT_EQ(Admin_OpenRemote(&h, c, KTADM_CLIENT_ADMIN_TOOL), KTADM_RC_OK);
  TREE *tree = nullptr;
  ASSERT_EQ(TREE_Alloc(&tree), TREE_OK);
  const AdminServiceId other = {"other", nullptr};
  TREE_NODE *node = nullptr;

  // The tree does not hold root.Services yet, so the call stops before sending. The steps must go
  // from the root down, since each list creates the node the next one needs.
  EXPECT_EQ(Monitor_ListServices(h, nullptr, tree, 0), KTADM_RC_NO_NODE);
  EXPECT_EQ(Monitor_ListRootObjects(h, nullptr, tree, 0), KTADM_RC_OK) << text(c, 1);
  EXPECT_EQ(TREE_GetNode(tree, "root.Services", &node), TREE_OK);
  EXPECT_EQ(Monitor_ListSessions(h, nullptr, tree, &other, 0), KTADM_RC_NO_NODE);
  EXPECT_EQ(Monitor_ListServices(h, nullptr, tree, 1), KTADM_RC_OK) << text(c, 1);
  // This looks only in the tree and takes no handle. It finds root.Services.other, which the list
  // before it created.
  EXPECT_EQ(Monitor_GetService(tree, &other, &node), KTADM_RC_OK);
  EXPECT_EQ(Monitor_NodeRefreshChildren(h, nullptr, tree, 0, node), KTADM_RC_OK);
  EXPECT_EQ(TREE_GetNode(tree, "root.Services.other.other", &node), TREE_OK);

  // Batched, entries are not checked against the tree; the client core
  // fails the verb for the first whose node is missing.
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Monitor_AllocBatch(h, &batch), KTADM_RC_OK);
  EXPECT_EQ(Monitor_Send(h, batch), KTADM_RC_OK);
  EXPECT_EQ(Monitor_Refresh(h, batch, tree, "root.other"), KTADM_RC_OK);
  // Queuing succeeds although root.Services.other.Sessions does not exist, as the scripted names
  // never include Sessions. The entry before it is valid, yet the whole send fails.
  EXPECT_EQ(Monitor_ListSessions(h, batch, tree, &other, 1), KTADM_RC_OK);
  EXPECT_EQ(Monitor_Send(h, batch), KTADM_RC_REMOTE_MONITOR);
  EXPECT_EQ(Monitor_FreeBatch(h, batch), KTADM_RC_OK);
  // A path given as text is sent without a look at the tree, so the failure is a remote one and
  // the request shows in the transcript. The null path and null node below are refused before
  // sending.
  EXPECT_EQ(Monitor_Refresh(h, nullptr, tree, "root.nothing"), KTADM_RC_REMOTE_MONITOR);
  EXPECT_EQ(Monitor_Refresh(h, nullptr, tree, nullptr), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(Monitor_NodeRefresh(h, nullptr, tree, nullptr), KTADM_RC_NO_NODE);
  TREE_Free(tree);
  EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
  EXPECT_EQ(TqDisconnect(c), 0);
  auto lines = server_->transcript();
  EXPECT_TRUE(contains(lines, "monitor n=1 [104 root]"));
  EXPECT_TRUE(contains(lines, "monitor n=1 [105 root.Services]"));
  EXPECT_TRUE(contains(lines, "monitor n=1 [104 root.Services.other]"));
  EXPECT_TRUE(contains(lines, "monitor n=2 [103 root.other] [105 root.Services.other.Sessions]"));
  EXPECT_TRUE(contains(lines, "monitor n=1 [103 root.nothing]"));
  // Four immediate requests and one batch reached the server. The calls refused locally and the
  // empty batch left no line.
  EXPECT_EQ(countLines(lines, "monitor "), 5);
}

// Event-log requests carry the handle's option byte and filter; run at once
// they return the server's result for the entry; a count of 0 leaves the
// events pointer alone. A verb that fails gives 70.
TEST_F(RemoteAdmin, EventLogRequestsCarryTheServersResult) {
  for (int32_t result : {0, 6}) {
    SCOPED_TRACE("server result " + std::to_string(result));
    startServer("[EventLog]\nEvents=3\nFlag=1\nUser=svc\nHost=box\nResult=" +
                std::to_string(result) + "\n");
    int16_t c = connect();
    ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
    KTADM_EventLogHandle *log = nullptr;
    ASSERT_EQ(EventLog_OpenRemote(&log, (uint16_t)c, 9, "kind=1"), KTADM_RC_OK);
    // An all-ones pointer is neither null nor a real event, so it tells "not written" from
    // "written as null". It must not be read or freed, which is why the test stops if it is still
    // there.
    KTEV_Event *const poison = (KTEV_Event *)(uintptr_t)0xFFFFFFFFFFFFFFFFull;
    KTEV_Event *events = poison;
    uint32_t n = 2;
    // The events arrive even when the entry's result is 6. Two are asked for and three are
    // scripted, so n stays 2.
    EXPECT_EQ(EventLog_GetNext(log, nullptr, "x", &events, &n), result);
    ASSERT_EQ(n, 2u);
    ASSERT_NE(events, poison);
    EXPECT_EQ(events[1].id, 2);
    EXPECT_EQ(EventLog_FreeEvents(log, events, n), KTADM_RC_OK);
    events = poison;
    n = 0;
    EXPECT_EQ(EventLog_GetFirst(log, nullptr, nullptr, &events, &n), result);
    EXPECT_EQ(events, poison);
    EXPECT_EQ(n, 0u);
    int32_t single = -1;
    EXPECT_EQ(EventLog_GetSingleService(log, nullptr, &single), result);
    EXPECT_EQ(single, 1);  // the server's byte as it came

    LIST_Handle *batch = nullptr;
    ASSERT_EQ(EventLog_AllocBatch(log, &batch), KTADM_RC_OK);
    EXPECT_EQ(EventLog_Send(log, batch), KTADM_RC_OK);
    char *ids[2] = {nullptr, nullptr};
    // Both are sent as well as received: moved goes out as 4 and size as 4294967295, as the
    // transcript shows. The server answers 0 for each, so the start values must be overwritten.
    uint32_t moved = 4, size = 0xFFFFFFFFu;
    EXPECT_EQ(EventLog_MoveForward(log, batch, "y", &moved), KTADM_RC_OK);
    EXPECT_EQ(EventLog_GetServiceId(log, batch, ids), KTADM_RC_OK);
    EXPECT_EQ(EventLog_GetSize(log, batch, &size), KTADM_RC_OK);
    EXPECT_EQ(EventLog_Send(log, batch), KTADM_RC_OK);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(ids[0], "svc");
    EXPECT_STREQ(ids[1], "box");
    MMFLAT_Free(ids[0], MM_AT(nullptr));
    MMFLAT_Free(ids[1], MM_AT(nullptr));
    void *item = nullptr;
    for (int found = LIST_First(batch, &item, nullptr) == 0; found;
         found = LIST_Next(batch, &item, nullptr) == 0)
      EXPECT_EQ(((EvLogBatchEntry *)item)->result, result);
    // Clearing lets the same batch be used again. The send after the disconnect then holds the one
    // new entry and not the three old ones.
    EXPECT_EQ(EventLog_ClearBatch(log, batch), KTADM_RC_OK);

    EXPECT_EQ(TqDisconnect(c), 0);
    // An immediate call fails at once on the closed connection. Queuing on the next line still
    // works, and the failure waits for the send.
    EXPECT_EQ(EventLog_MoveEnd(log, nullptr), KTADM_RC_REMOTE_EVLOG);
    EXPECT_EQ(EventLog_MoveBegin(log, batch), KTADM_RC_OK);
    EXPECT_EQ(EventLog_Send(log, batch), KTADM_RC_REMOTE_EVLOG);
    EXPECT_EQ(EventLog_FreeBatch(log, batch), KTADM_RC_OK);
    EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
    auto lines = server_->transcript();
    EXPECT_TRUE(contains(lines, "queryeventlog flag=9 text=\"kind=1\" n=1 [3 wanted=2 \"x\"]"));
    EXPECT_TRUE(contains(lines, "queryeventlog flag=9 text=\"kind=1\" n=1 [1 wanted=0 \"\"]"));
    EXPECT_TRUE(contains(lines,
                         "queryeventlog flag=9 text=\"kind=1\" n=3 [5 wanted=4 \"y\"] "
                         "[12 wanted=0 \"\"] [9 wanted=4294967295 \"\"]"));
    server_->stop();
    server_.reset();
  }
}

// ----- a server working on a data-model file -----

class RemoteModel : public RemoteAdmin {
 protected:
  // The sample model with the plug-in of the anonymous mechanism as its one
  // mechanism entity.
  void startOnModel() {
    // The sample model has to contain this exact library line. Without it find returns npos and
    // replace throws std::out_of_range.
    std::string model = dm_test::sampleModel();
    const std::string lib = "LibraryPath=liboxvgan20.so";
    model.replace(model.find(lib), lib.size(), "LibraryPath=" TARNW_ANON_MECHANISM);
    ASSERT_TRUE(writeFile("model.dm", model));
    ASSERT_TRUE(
        writeFile("profile.ini", "[DataModel]\nFile=model.dm\n" + std::string(kProfileMechanisms)));
    startServerFile(path("profile.ini"));
  }
  KTRN_AttrList **list(std::initializer_list<std::pair<int, int>> ints = {},
                       std::initializer_list<std::pair<int, const char *>> texts = {}) {
    // The list is kept for TearDown and the address of the stored pointer is returned, so a call
    // that replaces the list updates the copy that gets destroyed. Integers are added before
    // strings, which fixes the order of the attributes.
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&l), 0);
    for (auto &p : ints) KTRN_AttrList_AddInteger(&l, p.first, p.second);
    for (auto &p : texts) KTRN_AttrList_AddString(&l, p.first, p.second);
    lists_.push_back(l);
    return &lists_.back();
  }
  static std::vector<std::string> items(KTRN_AttrList *l) {
    std::vector<std::string> out;
    for (KTRN_KeyVal *kv = KTRN_AttrList_GetFirst(l); kv != nullptr;
         kv = KTRN_AttrList_GetNext(l, kv))
      out.push_back(std::to_string(KTRN_KeyVal_GetKey(kv)) + "=" + valueText(kv));
    return out;
  }
  // One text for each instance, type first and then its attributes in list order, such as "2:
  // 20=alpha".
  static std::vector<std::string> instances(InstanceColl *c) {
    std::vector<std::string> out;
    int32_t at = 0;
    for (Instance *i = InstanceColl_GetFirst(c, &at); i != nullptr;
         i = InstanceColl_GetNext(c, &at)) {
      std::string s = std::to_string(Instance_GetType(i)) + ":";
      for (const std::string &item : items(Instance_GetAttributeList(i))) s += " " + item;
      out.push_back(s);
    }
    return out;
  }
  void TearDown() override {
    for (KTRN_AttrList *l : lists_) KTRN_AttrList_Destroy(l);
    RemoteAdmin::TearDown();
  }
  // A std::list keeps the addresses of its elements when it grows. Pointers from earlier list()
  // calls stay valid, even with several calls in one statement.
  std::list<KTRN_AttrList *> lists_;
};

TEST_F(RemoteModel, AdministrationOnTheServersModel) {
  startOnModel();
  int16_t c = connect();
  // The mechanism table is the model's: the test mechanism of the profile's
  // [Mechanisms] is gone.
  ASSERT_EQ(authenticate(c, "anonymous"), 0) << text(c, 1);
  // The refused mechanism is tried on a second connection, so the authenticated one is left alone
  // for the rest of the test.
  int16_t other = connect();
  EXPECT_NE(authenticate(other, "Test"), 0);
  EXPECT_EQ(TqDisconnect(other), 0);

  KTADM_AdminHandle *h = nullptr;
  ASSERT_EQ(Admin_OpenRemote(&h, c, KTADM_CLIENT_ADMIN_TOOL), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Add(h, nullptr, 2, *list({{22, 0}}, {{20, "remote1"}})), KTADM_RC_OK);
  // The value 20=remote1 is already taken by an instance of this type, so a second add is refused
  // even though the other attributes differ.
  EXPECT_EQ(Admin_Instance_Add(h, nullptr, 2, *list({}, {{20, "remote1"}})), KTADM_RC_EXISTS);
  KTRN_KeyVal *host = KTRN_KeyVal_CreateString(100, "rh");
  EXPECT_EQ(Admin_Instance_AddKeyValue(h, nullptr, 2, *list({}, {{20, "remote1"}}), host),
            KTADM_RC_OK);
  KTRN_KeyVal_Destroy(host);
  InstanceColl *found = nullptr;
  ASSERT_EQ(InstanceColl_Create(&found), 0);
  ASSERT_EQ(Admin_FindInstances(h, nullptr, 2, *list({}, {{20, "remote1"}}), found, 1),
            KTADM_RC_OK);
  // Attribute 0 holds the type and was not passed in. The later 100=rh stands last, after the
  // attributes given at creation.
  EXPECT_EQ(instances(found), std::vector<std::string>({"2: 0=#2 22=#0 20=remote1 100=rh"}));
  InstanceColl_Destroy(found);

  // A service from a template brings its data source; the data-source
  // answer comes from the model's Default source.
  ASSERT_EQ(Admin_Service_CreateFromTemplate(h, nullptr, *list({}, {{24, "tmpl"}}),
                                             *list({}, {{20, "t1"}})),
            KTADM_RC_OK);
  AdminServiceId t1 = {"t1", nullptr};
  KTRN_AttrList **values = list();
  ASSERT_EQ(Admin_Service_GetKeyValues(h, nullptr, &t1, values), KTADM_RC_OK);
  EXPECT_EQ(items(*values),
            std::vector<std::string>({"21=fromTemplate", "22=#1", "100=th", "0=#2", "20=t1"}));
  KTRN_AttrList **os = list();
  // The calls add to the same list, so the final check sees both answers in call order. The
  // unsupported request leaves the list as it was.
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, 0x8004, nullptr, os), KTADM_RC_OK);
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, 0x8000, nullptr, os), KTADM_RC_OK);
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, 0x8001, nullptr, os), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(items(*os), std::vector<std::string>({"4005=localhost", "4000=#2"}));

  // The server's own sub-verbs in one batch.
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Admin_AllocBatch(h, &batch), KTADM_RC_OK);
  InstanceColl *services = nullptr;
  ASSERT_EQ(InstanceColl_Create(&services), 0);
  KTRN_AttrList **agents = list(), **source = list();
  ASSERT_EQ(Admin_Service_ListInstances(h, batch, 0, 2, services, 0), KTADM_RC_OK);
  // With no service named, the value is collected from every service. The last two answers, 0 and
  // 1, agree with remote1 and t1 as read above.
  ASSERT_EQ(Admin_Service_FindKeyValues(h, batch, nullptr, *list({{1, 22}}), agents), KTADM_RC_OK);
  ASSERT_EQ(Admin_Connection_FindKeyValues(h, batch, *list({{1, 76}, {1, 77}}), source),
            KTADM_RC_OK);
  ASSERT_EQ(Admin_Send(h, batch), KTADM_RC_OK);
  EXPECT_EQ(instances(services),
            std::vector<std::string>({"2: 20=alpha", "2: 20=beta", "2: 20=remote1", "2: 20=t1"}));
  EXPECT_EQ(items(*agents), std::vector<std::string>({"22=#0", "22=#1", "22=#0", "22=#1"}));
  // One asked id can give several items: 77 comes back as none and as user, so two ids yield three
  // values.
  EXPECT_EQ(items(*source), std::vector<std::string>({"76=Anonymous", "77=none", "77=user"}));
  InstanceColl_Destroy(services);
  EXPECT_EQ(Admin_FreeBatch(h, batch), KTADM_RC_OK);

  // Saved by the server, after a backup.
  const std::string before = readFile("model.dm");
  // The server overwrites model.dm, so its old text has to be read before this call to compare
  // with the backup.
  ASSERT_EQ(Admin_Save(h, nullptr), KTADM_RC_OK);
  EXPECT_EQ(readFile("model.dm.bak.1"), before);
  EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
  EXPECT_EQ(TqDisconnect(c), 0);
  ERRLIB_ErrorStack *es = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  KTRNDM *saved = nullptr;
  // The file is opened directly and not through the server, which proves the changes are on disk.
  // The error stack is passed to both open and destroy, so it is freed last.
  ASSERT_EQ(KTRNDM_INI_Open(&saved, path("model.dm").c_str(), es), 0);
  EXPECT_EQ(saved->count, 9u);  // two services and a data source more
  KTRNDM_Destroy(saved, es);
  ERRLIB_ErrorStack_Destroy(es);
}

}  // namespace
