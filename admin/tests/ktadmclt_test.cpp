// The administration client over the client core and the session fake:
// remote handles and their version check, event-log handles, the four
// batch kinds, sends and the sub-verbs of the operations.
#include "admin/ktadmclt.h"

#include <functional>

#include "client/tests/support/fakesession.h"
#include "runtime/mmflat.h"
#include "runtime/modids.h"

namespace {

using namespace client_test;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Four zero bytes are a count of 0, the same bytes intList gives for no values.
const Bytes kEmptyList = {0, 0, 0, 0};

// An attribute list of integers {id: value} (ids compact signed).
Bytes intList(std::initializer_list<std::pair<int32_t, int32_t>> values) {
  // 0x80 announces an id written in full, which is why -128, whose single byte would be 0x80 too,
  // is not written short. Id 76 takes one byte, so {76: 3} is 4 + 1 + 1 + 4 = 10 bytes; id 10000
  // takes five, which makes 14.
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
  // The first byte is 0 and the second is the number of results, so one reply can describe at most
  // 255 of them. Each result is a single byte, followed by the empty entity list and then the list
  // given.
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
    // The number passed to magic has to match the items that follow: five come from the loop, and
    // item 13 with the version is the sixth. A dmVersion of 0 leaves that item out. The reply must
    // be in place before connect is called.
    Bytes b = magic(dmVersion != 0 ? 6 : 5);
    for (auto [tag, v] : {std::pair{11, 0}, {9, 2047}, {7, kServerVersion}, {6, 1}, {3, 9}})
      item(b, tag, v);
    if (dmVersion != 0) item(b, 13, dmVersion);
    gFake.connectReply = b;
    conn_ = connect();
  }

  // The bodies of the Admin entries of request i.
  Bytes adminBody(size_t i) {
    // at throws when fewer requests were sent, so the test fails instead of reading past the end.
    // The early return protects the access to the first entry, since a failed EXPECT does not stop
    // the method.
    auto entries = chainEntries(gFake.sent.at(i));
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty()) return {};
    EXPECT_EQ(entries[0].first, (uint32_t)TSP_VERB_ADMIN);
    return entries[0].second;
  }

  // Queue the reply before the call that sends the request. A status other than 0 makes the verb
  // fail; the client then reports KTADM_RC_REMOTE_ADMIN or, during the check of a newer server,
  // KTADM_RC_VERSION.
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
  // The version from the connect reply picks the branch. 1285 passes without a request. 1284
  // passes for client type 1 but not for type 8, and no request is sent either way. With no
  // version the client sends the query and judges the answer by the same rule, so a queried 1284
  // again depends on the type. At 1290 the server is asked whether it accepts 1285, and a refusal
  // or a failure there both become KTADM_RC_VERSION.
  const Case cases[] = {
      {"provided 1285", 1285, 8, {}, 0, {}},
      {"provided 1284, driver", 1284, 1, {}, 0, {}},
      {"provided 1284, tool", 1284, 8, {}, KTADM_RC_VERSION, {}},
      {"queried 1284", 0, 1, {adminReply({{0, intList({{10000, 1284}})}})}, 0, {query}},
      {"queried 1284, tool",
       0,
       8,
       {adminReply({{0, intList({{10000, 1284}})}})},
       KTADM_RC_VERSION,
       {query}},
      {"query without value", 0, 1, {adminReply({{0, kEmptyList}})}, KTADM_RC_FAILED, {query}},
      {"query refused", 0, 1, {Bytes()}, KTADM_RC_REMOTE_ADMIN, {query}},
      {"newer server takes us", 1290, 8, {adminReply({{0, kEmptyList}})}, 0, {check}},
      {"newer server refuses",
       1290,
       1,
       {adminReply({{22, kEmptyList}})},
       KTADM_RC_VERSION,
       {check}},
      {"newer server fails", 1290, 1, {Bytes()}, KTADM_RC_VERSION, {check}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gFake.sent.clear();
    connectWith(c.connectVersion);
    // Cleared again after connecting, so that the count below covers only the requests of the
    // version check.
    gFake.sent.clear();
    // An empty body in the table stands for a verb that fails: it is sent as {0, 0} with status 2.
    for (const Bytes &r : c.replies) queueAdmin(r.empty() ? Bytes{0, 0} : r, r.empty() ? 2 : 0);
    KTADM_AdminHandle *h = nullptr;
    ASSERT_EQ(Admin_AllocRemote(&h), 0);
    // Admin_OpenRemote2 leaves the handle open even when the check fails, as the mode read below
    // shows. The caller has to close it in both cases, and closing does not end the connection,
    // which is why it is disconnected separately.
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
  // The same server version is refused for client type 8 and accepted for the driver, so one
  // connection shows both outcomes. After a refusal there is no handle to close, unlike with
  // Admin_OpenRemote2.
  connectWith(1284);
  KTADM_AdminHandle *h = nullptr;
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
  KTADM_AdminHandle *h = nullptr;
  // Allocating a remote handle does not open it: questions and sends are refused until
  // Admin_OpenRemote2 has run. Batches can still be made and freed with it, and it still has to be
  // closed. Null is refused even by Admin_Close.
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

  KTADM_EventLogHandle *log = nullptr;
  // As the last argument 2 is refused and no handle is made, while 1 is accepted. An attached
  // handle starts with option 0 and no filter; EventLog_OpenRemote below gives it a filter.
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
  // Destroying the caller's lists before looking at the entry shows that the entry holds copies:
  // "svc" is still readable afterwards.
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
  // The event, its source and its attribute list become the entry's, so nothing here frees them.
  // The same pointer is found in the entry, which shows that the event is taken over and not
  // copied.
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
  connectWith(1285);
  KTADM_AdminHandle *h = nullptr;
  ASSERT_EQ(Admin_OpenRemote(&h, conn_, KTADM_CLIENT_DRIVER), 0);
  LIST_Handle *batch = nullptr;
  ASSERT_EQ(Admin_AllocBatch(h, &batch), 0);
  // Fills the batch to 32766 entries. The profile delete would need 32766 + 2 = 32768 places and
  // is refused as a whole, so the size does not change. One save still fits as number 32767, and
  // the next is refused.
  for (int32_t i = 0; i < KTADM_BATCH_MAX_ENTRIES - 1; i++)
    ASSERT_EQ(AdminBatch_Add(batch, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  // A delete needs two places: with one left it adds neither entry.
  EXPECT_EQ(Admin_Profile_Delete(h, batch, 4), KTADM_RC_BAD_ARGUMENT);
  int32_t size = 0;
  LIST_Size(batch, &size);
  EXPECT_EQ(size, KTADM_BATCH_MAX_ENTRIES - 1);
  EXPECT_EQ(Admin_Save(h, batch), 0);  // the 32767th
  EXPECT_EQ(Admin_Save(h, batch), KTADM_RC_BAD_ARGUMENT);
  void *item = nullptr;
  ASSERT_EQ(LIST_Last(batch, &item, nullptr), 0);
  EXPECT_EQ(((AdminBatchEntry *)item)->number, KTADM_BATCH_MAX_ENTRIES);
  EXPECT_EQ(Admin_FreeBatch(h, batch), 0);
  EXPECT_EQ(Admin_Close(h), 0);
}

TEST_F(AdminClientTest, DriverSequenceAsksTheConnectionsAttributes) {
  connectWith(1285);
  KTADM_AdminHandle *h = nullptr;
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
  // With a batch the call only adds an entry. The address of result is kept and the list is filled
  // by the send, so the variable has to live until then. The attribute wanted is named as the
  // value of key 1, here 76.
  ASSERT_EQ(KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_CONNECTION_FIND, 0, nullptr, ids, nullptr,
                                     &result),
            0);
  EXPECT_TRUE(gFake.sent.empty());
  queueAdmin(adminReply({{0, intList({{76, 3}})}}));
  EXPECT_EQ(Admin_Send(h, batch), 0);
  // A request holds the number of entries, then the sub-verb, the entity type, the keys and the
  // values: one entry, 106, type 0, no keys and {1: 76}.
  EXPECT_EQ(adminBody(0), cat({{1, 106, 0}, kEmptyList, intList({{1, 76}})}));
  ASSERT_NE(KTRN_AttrList_Find(result, 76), nullptr);
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(result, 76)), 3);

  // A failing verb: 30, and the server's word on the connection.
  queueAdmin({0, 0}, 2);
  // The send before did not empty the batch: the same entry goes out again and now meets the
  // failing reply. An empty batch would have returned 0 without sending.
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_REMOTE_ADMIN);
  EXPECT_EQ(Admin_FreeBatch(h, batch), 0);
  EXPECT_EQ(Admin_Close(h), 0);
  KTRN_AttrList_Destroy(ids);
  KTRN_AttrList_Destroy(result);
}

// A list as {key, integer or text} pairs, for comparing.
using Item = std::pair<int32_t, std::string>;
// Turns integers and texts alike into strings, so that one expected vector can describe a mixed
// list. The order of the list is kept and a key may occur twice, which the replace operation
// needs.
std::vector<Item> items(KTRN_AttrList *list) {
  std::vector<Item> out;
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(list); v != nullptr;
       v = KTRN_AttrList_GetNext(list, v))
    out.emplace_back(KTRN_KeyVal_GetKey(v), KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING
                                                ? std::string(KTRN_KeyVal_GetString(v))
                                                : std::to_string(KTRN_KeyVal_GetInteger(v)));
  return out;
}

class OperationTest : public AdminClientTest {
 protected:
  void SetUp() override {
    AdminClientTest::SetUp();
    // Version 1285 passes the check without a request, so opening the handle sends nothing and the
    // tests can count or compare requests from the first one on.
    connectWith(1285);
    ASSERT_EQ(Admin_OpenRemote(&h_, conn_, KTADM_CLIENT_DRIVER), 0);
    ASSERT_EQ(Admin_AllocBatch(h_, &batch_), 0);
    ASSERT_EQ(KTRN_AttrList_Create(&match_), 0);
    KTRN_AttrList_AddInteger(&match_, 13, 4);
  }
  void TearDown() override {
    KTRN_AttrList_Destroy(match_);
    Admin_FreeBatch(h_, batch_);
    Admin_Close(h_);
    AdminClientTest::TearDown();
  }
  // The operations append to the batch, so the entry of the call just made is the last one. After
  // a refused call this would return an older entry.
  AdminBatchEntry *last() {
    void *item = nullptr;
    EXPECT_EQ(LIST_Last(batch_, &item, nullptr), 0);
    return (AdminBatchEntry *)item;
  }

  KTADM_AdminHandle *h_ = nullptr;
  LIST_Handle *batch_ = nullptr;
  KTRN_AttrList *match_ = nullptr;
};

TEST_F(OperationTest, EachOperationAddsItsSubVerb) {
  KTRN_AttrList *attrs = nullptr, *result = nullptr;
  ASSERT_EQ(KTRN_AttrList_Create(&attrs), 0);
  KTRN_AttrList_AddInteger(&attrs, 0, 99);  // dropped by Instance_Add
  KTRN_AttrList_AddString(&attrs, 20, "svc");
  KTRN_KeyVal *value = KTRN_KeyVal_CreateString(30, "v");
  InstanceColl *coll = nullptr;
  ASSERT_EQ(InstanceColl_Create(&coll), 0);
  AdminServiceId service = {"svc", "q"};
  const std::vector<Item> m = {{13, "4"}};
  const std::vector<Item> none;
  struct Case {
    const char *name;
    // The calls are stored and not made while the table is built, so each runs inside the loop
    // with its name as trace, and last finds the entry it added.
    std::function<int32_t()> call;
    int32_t subVerb, type;
    std::vector<Item> keys, values;
  };
  KTADM_AdminHandle *h = h_;
  LIST_Handle *b = batch_;
  KTRN_AttrList *mt = match_;
  // Key 0 shows a difference between the operations: the add replaces the 99 given there with the
  // entity type 6, while adding values passes the 99 on. Deleting a value sends its index as the
  // value, {30: 2}; replacing one sends the index first and the new value after it. Finding and
  // deleting all carry the match in the values, a delete of one instance carries it in the keys. A
  // service id becomes attributes 20 and 21.
  const Case cases[] = {
      {"list keys", [&] { return Admin_ListInstances(h, b, 6, coll, 0); }, 0, 6, none, none},
      {"find whole", [&] { return Admin_FindInstances(h, b, 3, mt, coll, 1); }, 1, 3, none, m},
      {"add",
       [&] { return Admin_Instance_Add(h, b, 6, attrs); },
       3,
       6,
       none,
       {{0, "6"}, {20, "svc"}}},
      {"delete", [&] { return Admin_Instance_Delete(h, b, 3, mt); }, 4, 3, m, none},
      {"add values",
       [&] { return Admin_Instance_AddKeyValues(h, b, 3, mt, attrs); },
       5,
       3,
       m,
       {{0, "99"}, {20, "svc"}}},
      {"add value",
       [&] { return Admin_Instance_AddKeyValue(h, b, 3, mt, value); },
       5,
       3,
       m,
       {{30, "v"}}},
      {"delete value",
       [&] { return Admin_Instance_DeleteKeyValue(h, b, 3, mt, 30, 2); },
       6,
       3,
       m,
       {{30, "2"}}},
      {"replace value",
       [&] { return Admin_Instance_ReplaceKeyValue(h, b, 3, mt, value, 1); },
       7,
       3,
       m,
       {{30, "1"}, {30, "v"}}},
      {"delete all", [&] { return Admin_Instance_DeleteAll(h, b, 4, mt); }, 8, 4, none, m},
      {"get values", [&] { return Admin_Instance_GetKeyValues(h, b, 3, mt, &result); }, 15, 3, m,
       none},
      {"template",
       [&] { return Admin_Service_CreateFromTemplate(h, b, mt, attrs); },
       11,
       5,
       m,
       {{0, "99"}, {20, "svc"}}},
      {"save", [&] { return Admin_Save(h, b); }, 12, 0, none, none},
      {"register", [&] { return Admin_Service_Register(h, b, mt); }, 13, 2, m, none},
      {"unregister", [&] { return Admin_Service_UnRegister(h, b, mt); }, 14, 2, m, none},
      {"service values",
       [&] { return Admin_Service_GetKeyValues(h, b, &service, &result); },
       15,
       2,
       {{20, "svc"}, {21, "q"}},
       none},
      {"server's services", [&] { return Admin_Service_FindKeyValues(h, b, nullptr, mt, &result); },
       103, 2, none, m},
      {"list services", [&] { return Admin_Service_ListInstances(h, b, 0, 2, coll, 1); }, 101, 2,
       none, none},
      {"connection", [&] { return Admin_Connection_FindKeyValues(h, b, mt, &result); }, 106, 0,
       none, m},
      {"authorizations", [&] { return Admin_GetAuthorizations(h, b, &result); }, 107, 0, none,
       none},
      {"os info", [&] { return Admin_GetOSInfo(h, b, 0x8004, mt, &result); }, 0x8004, 0, none, m},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(), 0);
    AdminBatchEntry *e = last();
    EXPECT_EQ(e->subVerb, c.subVerb);
    EXPECT_EQ(e->entityType, c.type);
    EXPECT_EQ(items(e->keys), c.keys);
    EXPECT_EQ(items(e->values), c.values);
  }
  EXPECT_TRUE(gFake.sent.empty());
  KTRN_KeyVal_Destroy(value);
  KTRN_AttrList_Destroy(attrs);
  InstanceColl_Destroy(coll);
}

TEST_F(OperationTest, SpecialAnswers) {
  InstanceColl *coll = nullptr;
  ASSERT_EQ(InstanceColl_Create(&coll), 0);
  // Some requests have no direct form on a remote handle: both deletes and the search for service
  // values answer KTADM_RC_NOT_SUPPORTED without a batch. Listing services is refused when its
  // third argument is 1, although a batch is given. A null handle is reported as such, and no
  // refusal may leave an entry behind.
  EXPECT_EQ(Admin_Service_ListInstances(h_, batch_, 1, 2, coll, 0), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_Service_ListInstances(nullptr, batch_, 0, 2, coll, 0), KTADM_RC_BAD_HANDLE);
  EXPECT_EQ(Admin_Service_FindKeyValues(h_, nullptr, nullptr, nullptr, nullptr),
            KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_Profile_Delete(h_, nullptr, 4), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_Service_Delete(h_, nullptr, match_), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_Profile_Delete(nullptr, batch_, 4), KTADM_RC_BAD_HANDLE);
  int32_t size = -1;
  LIST_Size(batch_, &size);
  EXPECT_EQ(size, 0);

  // Batched deletes are two entries: the entity, then what depends on it.
  ASSERT_EQ(Admin_Profile_Delete(h_, batch_, 4), 0);
  ASSERT_EQ(Admin_Service_Delete(h_, batch_, match_), 0);
  const std::vector<Item> m = {{13, "4"}};
  // The profile delete gives sub-verb 4 on type 3 with the match as keys, then 8 on type 4 with
  // the same match as values. The service delete does the same with types 2 and 6. The four
  // entries must follow each other in this order.
  const struct {
    int32_t subVerb, type;
    bool inKeys;
  } expected[] = {{4, 3, true}, {8, 4, false}, {4, 2, true}, {8, 6, false}};
  void *item = nullptr;
  ASSERT_EQ(LIST_First(batch_, &item, nullptr), 0);
  for (const auto &x : expected) {
    auto *e = (AdminBatchEntry *)item;
    EXPECT_EQ(e->subVerb, x.subVerb);
    EXPECT_EQ(e->entityType, x.type);
    EXPECT_EQ(items(x.inKeys ? e->keys : e->values), m);
    EXPECT_EQ(x.inKeys ? e->values : e->keys, nullptr);
    LIST_Next(batch_, &item, nullptr);
  }
  InstanceColl_Destroy(coll);
}

TEST_F(OperationTest, UnbatchedRemoteSubVerbGivesTheServersResult) {
  // The verb succeeds and the refusal is in the result inside the reply: 31 is returned to the
  // caller as KTADM_RC_NO_ENTITY. When the verb itself fails, as in the last reply below,
  // KTADM_RC_REMOTE_ADMIN is returned instead.
  queueAdmin(adminReply({{31, kEmptyList}}));
  EXPECT_EQ(Admin_Instance_Delete(h_, nullptr, 3, match_), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(adminBody(0), cat({{1, 4, 3}, intList({{13, 4}}), kEmptyList}));
  queueAdmin(adminReply({{0, kEmptyList}}));
  EXPECT_EQ(Admin_Save(h_, nullptr), 0);
  queueAdmin({0, 0}, 2);
  EXPECT_EQ(Admin_Save(h_, nullptr), KTADM_RC_REMOTE_ADMIN);
}

TEST(AdminClientPure, FreeProfileId) {
  InstanceColl *coll = nullptr;
  ASSERT_EQ(InstanceColl_Create(&coll), 0);
  int32_t id = -1;
  EXPECT_EQ(GetFreeProfileId(coll, &id), 0);
  EXPECT_EQ(id, 0);
  // With ids 4 and 9 present the answer is 9 + 1 = 10: the number after the highest, not the first
  // gap, since 0 would be free. The list without attribute 13 that is added next must not change
  // this.
  for (int32_t v : {4, 9}) {
    KTRN_AttrList *l = nullptr;
    KTRN_AttrList_Create(&l);
    KTRN_AttrList_AddInteger(&l, 13, v);
    ASSERT_EQ(InstanceColl_Add(coll, 3, l), 0);
  }
  KTRN_AttrList *other = nullptr;
  KTRN_AttrList_Create(&other);
  ASSERT_EQ(InstanceColl_Add(coll, 3, other), 0);
  EXPECT_EQ(GetFreeProfileId(coll, &id), 0);
  EXPECT_EQ(id, 10);
  InstanceColl_Destroy(coll);
}

TEST(AdminClientPure, ResultMapping) {
  const struct {
    int32_t origin, id, rc;
  } cases[] = {{MOD_COMMON, 41, 19}, {MOD_COMMON, 85, 73}, {MOD_COMMON, 99, 1},
               {MOD_COMMON, 29, 34}, {MOD_COMMON, 4, 2},   {MOD_SRVADM, 45, 45},
               {MOD_MMGR, 1, 5},     {MOD_LIST, 2, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    ERRLIB_ErrorStack *stack = nullptr;
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&stack), 0);
    // This older entry would map to 1 by itself, so a result such as 19 or 45 shows that the
    // newest entry decides. Codes the mapping does not know, such as 99 of the common module,
    // become 1, and so does an empty stack.
    ERRLIB_PUSH(stack, MOD_LIST, 2, "first");
    ERRLIB_PUSH(stack, c.origin, c.id, "newest");
    EXPECT_EQ(KTADMCLT_MapErrorStack(stack), c.rc);
  }
  ERRLIB_ErrorStack *empty = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&empty), 0);
  EXPECT_EQ(KTADMCLT_MapErrorStack(empty), 1);
}

// A definition {1: id, 3: type, ...}.
KTRN_AttrList *definition(int32_t id, const char *card) {
  // The second validation parameter is added before the first because the list keeps its order,
  // and AttributeParamLists expects 57 ahead of 6. A null card leaves the cardinality out, which
  // is a case of its own there.
  KTRN_AttrList *l = nullptr;
  KTRN_AttrList_Create(&l);
  KTRN_AttrList_AddInteger(&l, KTADM_META_ID, id);
  KTRN_AttrList_AddString(&l, KTADM_META_NAME, "name");
  KTRN_AttrList_AddInteger(&l, KTADM_META_VALUE_TYPE, 4);
  KTRN_AttrList_AddInteger(&l, KTADM_META_VALIDATION_PARAM2, 1);
  KTRN_AttrList_AddInteger(&l, KTADM_META_VALIDATION_PARAM, 2);
  KTRN_AttrList_AddInteger(&l, KTADM_META_SERVICE_SCOPE, 7);
  if (card != nullptr) KTRN_AttrList_AddString(&l, KTADM_META_CARDINALITY, card);
  return l;
}

TEST(AdminClientPure, AttributeParamLists) {
  InstanceColl *defs = nullptr;
  ASSERT_EQ(InstanceColl_Create(&defs), 0);
  ASSERT_EQ(InstanceColl_Add(defs, 0, definition(76, "?")), 0);
  ASSERT_EQ(InstanceColl_Add(defs, 0, definition(20, "1")), 0);
  ASSERT_EQ(InstanceColl_Add(defs, 0, definition(5, nullptr)), 0);
  AttributeParamList *list = nullptr;
  ASSERT_EQ(AttributeParamList_CreateA(defs, &list), 0);

  AttributeParams *p = nullptr;
  int32_t card = 0;
  ASSERT_EQ(AttributeParamList_FindA(list, 76, &p), 0);
  EXPECT_EQ(AttributeParams_GetCardinalityA(p, &card), 0);
  EXPECT_EQ(card, KTADM_CARD_OPTIONAL);
  int32_t type = 0, size = -1, validation = -1;
  KTRN_AttrList *params = nullptr, *scope = nullptr;
  // size and validation start at -1 and come back as 0, since the definition has neither. The two
  // parameters come back under their own ids and in the order they were added.
  EXPECT_EQ(AttributeParams_GetValidationA(p, &type, &size, &validation, &params), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(validation, 0);
  EXPECT_EQ(items(params), (std::vector<Item>{{57, "1"}, {6, "2"}}));
  EXPECT_EQ(AttributeParams_GetServiceTypeScopeA(p, &scope), 0);
  EXPECT_EQ(items(scope), (std::vector<Item>{{262, "7"}}));
  // group starts as a non-null text, so the null expected below must have been written by the
  // call: the definition has no group.
  char *name = nullptr, *group = (char *)"x";
  EXPECT_EQ(AttributeParams_GetNameA(p, &name, &group), 0);
  EXPECT_STREQ(name, "name");
  EXPECT_EQ(group, nullptr);

  // Walked in the order of the definitions.
  std::vector<std::pair<int32_t, int32_t>> walk;
  int32_t id = 0;
  // id is both the answer and the place from which GetNextA goes on, so it must not be changed
  // inside the loop. The cardinalities are "?" as 2, "1" as 1 and a missing one as 3. The walk
  // ends with the first code other than 0.
  for (int32_t rc = AttributeParamList_GetFirstA(list, &id, &p); rc == 0;
       rc = AttributeParamList_GetNextA(list, &id, &p)) {
    AttributeParams_GetCardinalityA(p, &card);
    walk.emplace_back(id, card);
  }
  EXPECT_EQ(walk, (std::vector<std::pair<int32_t, int32_t>>{{76, 2}, {20, 1}, {5, 3}}));
  EXPECT_EQ(AttributeParamList_FindA(list, 77, &p), KTADM_RC_MISSING);
  EXPECT_EQ(AttributeParamList_FindA(nullptr, 76, &p), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(AttributeParams_GetNameA(nullptr, &name, nullptr), KTADM_RC_BAD_ARGUMENT);
  AttributeParamList_DestroyA(list);

  // A definition without a value type refuses the whole list.
  KTRN_AttrList *bad = nullptr;
  KTRN_AttrList_Create(&bad);
  KTRN_AttrList_AddInteger(&bad, KTADM_META_ID, 9);
  ASSERT_EQ(InstanceColl_Add(defs, 0, bad), 0);
  // The three good definitions are still in the collection, so a single bad one is enough to
  // refuse the list. list still holds the old pointer from before the destroy, so the null below
  // shows that a failed create clears it.
  EXPECT_EQ(AttributeParamList_CreateA(defs, &list), KTADM_RC_MISSING);
  EXPECT_EQ(list, nullptr);
  AttributeParamList_DestroyA(nullptr);
  InstanceColl_Destroy(defs);
}

}  // namespace
