// The administration client over the client core and the session fake:
// remote handles and their version check, event-log handles, the four
// batch kinds, sends and the sub-verbs of the operations.
#include "admin/ktadmclt.h"

#include "client/tests/support/fakesession.h"
#include "runtime/mmflat.h"

namespace {

using namespace client_test;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kEmptyList = {0, 0, 0, 0};

// An attribute list of integers {id: value} (ids compact signed).
Bytes intList(std::initializer_list<std::pair<int32_t, int32_t>> values) {
  Bytes b;
  put32(b, (int32_t)values.size());
  for (auto [id, v] : values) {
    if (id >= -127 && id <= 127) {
      b.push_back((uint8_t)id);
    } else {
      b.push_back(0x80);
      put32(b, id);
    }
    b.push_back(KTRN_TYPE_INTEGER);
    put32(b, v);
  }
  return b;
}

// An Admin reply: word 0, then per result {result, no entities, list}.
Bytes adminReply(std::initializer_list<std::pair<int8_t, Bytes>> results) {
  Bytes b = {0, (uint8_t)results.size()};
  for (const auto &[rc, list] : results) {
    b.push_back((uint8_t)rc);
    b.insert(b.end(), kEmptyList.begin(), kEmptyList.end());
    b.insert(b.end(), list.begin(), list.end());
  }
  return b;
}

class AdminClientTest : public FakeSessionTest {
 protected:
  // Connects with a connect reply that reports the data-model version
  // (none: the item is left out).
  void connectWith(int32_t dmVersion) {
    Bytes b = magic(dmVersion != 0 ? 6 : 5);
    for (auto [tag, v] : {std::pair{11, 0}, {9, 2047}, {7, kServerVersion}, {6, 1}, {3, 9}})
      item(b, tag, v);
    if (dmVersion != 0) item(b, 13, dmVersion);
    gFake.connectReply = b;
    conn_ = connect();
  }

  // The bodies of the Admin entries of request i.
  Bytes adminBody(size_t i) {
    auto entries = chainEntries(gFake.sent.at(i));
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty()) return {};
    EXPECT_EQ(entries[0].first, (uint32_t)TSP_VERB_ADMIN);
    return entries[0].second;
  }

  void queueAdmin(const Bytes &body, int32_t status = 0) {
    gFake.replies.push_back(chainReply(status, {{TSP_VERB_ADMIN, body}}, status != 0 ? 1 : 0));
  }

  int16_t conn_ = 0;
};

TEST_F(AdminClientTest, VersionCheckBranches) {
  struct Case {
    const char *name;
    int32_t connectVersion;  // 0: the connect reply has none
    int32_t clientType;
    std::vector<Bytes> replies;  // Admin reply bodies; status 2 when empty
    int32_t expected;
    std::vector<Bytes> requests;
  };
  const Bytes query = cat({{1, 2, 0xFF, 0, 0, 0x05, 0x05}, kEmptyList, kEmptyList});
  const Bytes check = cat({{1, 9, 0}, kEmptyList, intList({{10000, 1285}})});
  const Case cases[] = {
      {"provided 1285", 1285, 8, {}, 0, {}},
      {"provided 1284, driver", 1284, 1, {}, 0, {}},
      {"provided 1284, tool", 1284, 8, {}, KTADM_RC_VERSION, {}},
      {"queried 1284", 0, 1, {adminReply({{0, intList({{10000, 1284}})}})}, 0, {query}},
      {"queried 1284, tool", 0, 8, {adminReply({{0, intList({{10000, 1284}})}})},
       KTADM_RC_VERSION, {query}},
      {"query without value", 0, 1, {adminReply({{0, kEmptyList}})}, KTADM_RC_FAILED, {query}},
      {"query refused", 0, 1, {Bytes()}, KTADM_RC_REMOTE_ADMIN, {query}},
      {"newer server takes us", 1290, 8, {adminReply({{0, kEmptyList}})}, 0, {check}},
      {"newer server refuses", 1290, 1, {adminReply({{22, kEmptyList}})}, KTADM_RC_VERSION,
       {check}},
      {"newer server fails", 1290, 1, {Bytes()}, KTADM_RC_VERSION, {check}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFake.sent.clear();
    connectWith(c.connectVersion);
    gFake.sent.clear();
    for (const Bytes &r : c.replies) queueAdmin(r.empty() ? Bytes{0, 0} : r, r.empty() ? 2 : 0);
    KTADM_ADMINHandle__ *h = nullptr;
    ASSERT_EQ(Admin_AllocRemote(&h), 0);
    EXPECT_EQ(Admin_OpenRemote2(h, conn_, c.clientType), c.expected);
    // Open whatever the check gave.
    int32_t mode = -1;
    EXPECT_EQ(Admin_GetType(h, &mode), 0);
    EXPECT_EQ(mode, KTADM_MODE_REMOTE);
    ASSERT_EQ(gFake.sent.size(), c.requests.size());
    for (size_t i = 0; i < c.requests.size(); i++) EXPECT_EQ(adminBody(i), c.requests[i]);
    EXPECT_EQ(Admin_Close(h), 0);
    EXPECT_EQ(TqDisconnect(conn_), 0);
  }
}

TEST_F(AdminClientTest, OpenRemoteGivesTheHandleOnlyWhenTheCheckPasses) {
  connectWith(1284);
  KTADM_ADMINHandle__ *h = nullptr;
  EXPECT_EQ(Admin_OpenRemote(&h, conn_, 8), KTADM_RC_VERSION);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(Admin_OpenRemote(&h, conn_, KTADM_CLIENT_DRIVER), 0);
  int16_t id = 0;
  EXPECT_EQ(Admin_GetConnection(h, &id), 0);
  EXPECT_EQ(id, conn_);
  EXPECT_EQ(Admin_Close(h), 0);
  // The connection is still the caller's.
  EXPECT_EQ(TqDisconnect(conn_), 0);
}

TEST_F(AdminClientTest, UnopenedAndNullHandles) {
  KTADM_ADMINHandle__ *h = nullptr;
  ASSERT_EQ(Admin_AllocRemote(&h), 0);
  int32_t mode = 0;
  int16_t id = 0;
  EXPECT_EQ(Admin_GetType(h, &mode), KTADM_RC_BAD_HANDLE);
  EXPECT_EQ(Admin_GetConnection(h, &id), KTADM_RC_BAD_HANDLE);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Admin_AllocBatch(h, &batch), 0);
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_BAD_HANDLE);
  EXPECT_EQ(KTADMCLT_AdminSubVerb_Do(h, batch, 0, 0, nullptr, nullptr, nullptr, nullptr),
            KTADM_RC_BAD_HANDLE);
  EXPECT_EQ(Admin_FreeBatch(h, batch), 0);
  EXPECT_EQ(Admin_FreeBatch(h, nullptr), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(Admin_Close(h), 0);
  EXPECT_EQ(Admin_Close(nullptr), KTADM_RC_BAD_HANDLE);
  EXPECT_EQ(Admin_GetType(nullptr, &mode), KTADM_RC_BAD_HANDLE);

  KTADM_EVENTLOGHandle__ *log = nullptr;
  EXPECT_EQ(EventLog_AttachConnection(&log, 3, 2), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(log, nullptr);
  ASSERT_EQ(EventLog_AttachConnection(&log, 3, 1), 0);
  uint16_t c = 0;
  EXPECT_EQ(EventLog_GetConnection(log, &c), 0);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(log->option, 0);
  EXPECT_EQ(log->filter, nullptr);
  EXPECT_EQ(EventLog_Close(log), 0);
  ASSERT_EQ(EventLog_OpenRemote(&log, 4, 7, "id = 1"), 0);
  EXPECT_STREQ(log->filter, "id = 1");
  EXPECT_EQ(log->remote, 1);
  EXPECT_EQ(EventLog_Close(log), 0);
  EXPECT_EQ(EventLog_Close(nullptr), KTADM_RC_BAD_EVLOG_HANDLE);
  EXPECT_EQ(EventLog_GetConnection(nullptr, &c), KTADM_RC_BAD_EVLOG_HANDLE);
}

TEST_F(AdminClientTest, BatchEntriesOwnTheirCopies) {
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Admin_AllocBatch(nullptr, &batch), 0);
  KTRN_AttrList *empty = nullptr, *keys = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&empty), 0);
  ASSERT_EQ(KTRN_AttrList_Create(&keys), 0);
  KTRN_AttrList_AddString(&keys, 20, "svc");
  ASSERT_EQ(AdminBatch_Add(batch, 4, 2, keys, empty, nullptr, nullptr), 0);
  ASSERT_EQ(AdminBatch_Add(batch, 0, 6, nullptr, nullptr, nullptr, nullptr), 0);
  KTRN_AttrList_Destroy(keys);
  KTRN_AttrList_Destroy(empty);
  void *item = nullptr;
  ASSERT_EQ(LIST_First(batch, &item, nullptr), 0);
  auto *a = (AdminBatchEntry *)item;
  EXPECT_EQ(a->number, 1);
  ASSERT_NE(a->keys, nullptr);
  EXPECT_STREQ(KTRN_KeyVal_GetString(KTRN_AttrList_Find(a->keys, 20)), "svc");
  EXPECT_EQ(a->values, nullptr);  // empty lists are not copied
  ASSERT_EQ(LIST_Next(batch, &item, nullptr), 0);
  EXPECT_EQ(((AdminBatchEntry *)item)->number, 2);
  EXPECT_EQ(Admin_ClearBatch(nullptr, batch), 0);
  int32_t size = -1;
  LIST_Size(batch, &size);
  EXPECT_EQ(size, 0);
  // Numbering starts again after a clear.
  ASSERT_EQ(AdminBatch_Add(batch, 0, 6, nullptr, nullptr, nullptr, nullptr), 0);
  LIST_First(batch, &item, nullptr);
  EXPECT_EQ(((AdminBatchEntry *)item)->number, 1);
  EXPECT_EQ(AdminBatch_Destroy(batch), 0);

  // Management entries take the event over, monitor entries the path.
  ASSERT_EQ(Management_AllocBatch(nullptr, &batch), 0);
  auto *ev = (KTEV_Event *)MMFLAT_NewClear(sizeof(KTEV_Event), MM_AT(nullptr));
  ev->source = MMFLAT_StrDup("src", MM_AT(nullptr));
  KTRN_AttrList_Create(&ev->attributes);
  AdminServiceId service = {"svc", "q"};
  int32_t status = 0;
  ASSERT_EQ(ManagementBatch_Add(batch, 101, &service, ev, &status), 0);
  ASSERT_EQ(LIST_First(batch, &item, nullptr), 0);
  EXPECT_STREQ(((ManagementBatchEntry *)item)->serviceQualifier, "q");
  EXPECT_EQ(((ManagementBatchEntry *)item)->event, ev);
  EXPECT_EQ(Management_FreeBatch(nullptr, batch), 0);

  ASSERT_EQ(Monitor_AllocBatch(nullptr, &batch), 0);
  ASSERT_EQ(MonitorBatch_Add(batch, 104, MMFLAT_StrDup("root.a", MM_AT(nullptr)), nullptr), 0);
  EXPECT_EQ(MonitorBatch_Destroy(batch), 0);

  ASSERT_EQ(EventLog_AllocBatch(nullptr, &batch), 0);
  uint32_t count = 5;
  ASSERT_EQ(EvLogBatch_Add(batch, 2, "f", &count, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(LIST_First(batch, &item, nullptr), 0);
  EXPECT_STREQ(((EvLogBatchEntry *)item)->filter, "f");
  EXPECT_EQ(EventLog_FreeBatch(nullptr, batch), 0);
  EXPECT_EQ(EvLogBatch_Add(nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr),
            KTADM_RC_BATCH_LIST);
}

TEST_F(AdminClientTest, ABatchHoldsAtMost32767Entries) {
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Monitor_AllocBatch(nullptr, &batch), 0);
  for (int32_t i = 0; i < KTADM_BATCH_MAX_ENTRIES - 1; i++)
    ASSERT_EQ(MonitorBatch_Add(batch, 104, nullptr, nullptr), 0);
  EXPECT_EQ(MonitorBatch_Add(batch, 104, nullptr, nullptr), 0);  // the 32767th
  char *path = MMFLAT_StrDup("root", MM_AT(nullptr));
  EXPECT_EQ(MonitorBatch_Add(batch, 104, path, nullptr), KTADM_RC_BAD_ARGUMENT);
  MMFLAT_Free(path, MM_AT(nullptr));  // a refused add leaves the path to the caller
  void *item = nullptr;
  ASSERT_EQ(LIST_Last(batch, &item, nullptr), 0);
  EXPECT_EQ(((MonitorBatchEntry *)item)->number, KTADM_BATCH_MAX_ENTRIES);
  EXPECT_EQ(MonitorBatch_Destroy(batch), 0);
}

TEST_F(AdminClientTest, DriverSequenceAsksTheConnectionsAttributes) {
  connectWith(1285);
  KTADM_ADMINHandle__ *h = nullptr;
  ASSERT_EQ(Admin_AllocRemote(&h), 0);
  ASSERT_EQ(Admin_OpenRemote2(h, conn_, KTADM_CLIENT_DRIVER), 0);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Admin_AllocBatch(h, &batch), 0);
  EXPECT_EQ(Admin_Send(h, batch), 0);  // empty: nothing sent
  EXPECT_TRUE(gFake.sent.empty());

  KTRN_AttrList *ids = nullptr, *result = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&ids), 0);
  KTRN_AttrList_AddInteger(&ids, 1, 76);
  ASSERT_EQ(KTRN_AttrList_Create(&result), 0);
  ASSERT_EQ(KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_CONNECTION_FIND, 0, nullptr, ids, nullptr,
                                     &result),
            0);
  EXPECT_TRUE(gFake.sent.empty());
  queueAdmin(adminReply({{0, intList({{76, 3}})}}));
  EXPECT_EQ(Admin_Send(h, batch), 0);
  EXPECT_EQ(adminBody(0), cat({{1, 106, 0}, kEmptyList, intList({{1, 76}})}));
  ASSERT_NE(KTRN_AttrList_Find(result, 76), nullptr);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(result, 76)), 3);

  // A failing verb: 30, and the server's word on the connection.
  queueAdmin({0, 0}, 2);
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_REMOTE_ADMIN);
  EXPECT_EQ(Admin_FreeBatch(h, batch), 0);
  EXPECT_EQ(Admin_Close(h), 0);
  KTRN_AttrList_Destroy(ids);
  KTRN_AttrList_Destroy(result);
}

}  // namespace
