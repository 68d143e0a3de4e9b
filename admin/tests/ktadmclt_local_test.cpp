// The administration client without a server: local handles over a
// data-model file or the caller's model, and handles over an entity cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "admin/ktadmclt.h"
#include "admin/ktadmin.h"
#include "admin/ktevlog.h"
#include "runtime/tests/support/testenv.h"
#include "wire/tests/support/dmsample.h"

namespace {

// Fixture for the tests on local handles. What a test leaves in h, batch, lists and colls is
// released in TearDown, so a test that closes its handle itself must set h back to null, or it
// would be closed twice.
class LocalAdminTest : public tarnw_test::TempDirTest {
 protected:
  // Writes model.dm anew for each test but opens nothing; the test body picks how its handle is
  // made: from the file, from an attached model or over a cache.
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(writeFile("model.dm", dm_test::sampleModel("DmVersion=1285\nNrOfBackups=2\n")));
  }
  // Uses EXPECT for the close, so that a failing close still lets the batch, lists and collections
  // be freed. The batch goes after its handle, which is why it is freed with a null handle.
  void TearDown() override {
    if (h != nullptr) {
      EXPECT_EQ(Admin_Close(h), KTADM_RC_OK);
    }
    if (batch != nullptr) Admin_FreeBatch(nullptr, batch);
    for (KTRN_AttrList *l : lists) KTRN_AttrList_Destroy(l);
    for (InstanceColl *c : colls) InstanceColl_Destroy(c);
    TempDirTest::TearDown();
  }
  // A failed ASSERT here returns from this helper alone; the calling test runs on with whatever h
  // holds.
  void open() { ASSERT_EQ(Admin_OpenOffline(&h, path("model.dm").c_str()), KTADM_RC_OK); }
  // Lists and collections the calls may move or fill, freed at the end.
  KTRN_AttrList **list(std::initializer_list<std::pair<int, int>> ints = {},
                       std::initializer_list<std::pair<int, const char *>> texts = {}) {
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&l), 0);
    // Integers go in before texts whatever their keys, and items() reports that order: {{0, 9},
    // {22, 0}} with {{20, "gamma"}} lists as 0, 22, 20. The add takes the list's address because
    // it may move the list.
    for (auto &p : ints) KTRN_AttrList_AddInteger(&l, p.first, p.second);
    for (auto &p : texts) KTRN_AttrList_AddString(&l, p.first, p.second);
    lists.push_back(l);
    // Hands out the address of the stored pointer, so when a call moves the list, the entry that
    // TearDown destroys is updated with it.
    return &lists.back();
  }
  // Gives the list pointer itself, not its address, for calls that take the list as search keys or
  // as a name.
  KTRN_AttrList *named(const char *name) { return *list({}, {{20, name}}); }
  // For collections the test keeps. One meant for Admin_Cache_InitInstanceColl is made with
  // InstanceColl_Create directly instead, because it is left to the handle and must not be
  // destroyed at teardown as well.
  InstanceColl *coll() {
    InstanceColl *c = nullptr;
    EXPECT_EQ(InstanceColl_Create(&c), 0);
    colls.push_back(c);
    return c;
  }
  // Renders each value as "key=value" in list order, so comparing the result checks the order too.
  // Whatever is not a string is read as an integer, so lists with binary or double values do not
  // suit this helper.
  static std::vector<std::string> items(KTRN_AttrList *l) {
    std::vector<std::string> out;
    for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(l); v != nullptr; v = KTRN_AttrList_GetNext(l, v))
      out.push_back(std::to_string(KTRN_KeyVal_GetKey(v)) + "=" +
                    (KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING
                         ? std::string(KTRN_KeyVal_GetString(v))
                         : std::to_string(KTRN_KeyVal_GetInteger(v))));
    return out;
  }
  // One string per instance: its type, a colon, then each item after a space, as in "2: 0=2 22=0
  // 20=gamma". An empty collection gives an empty vector. The position in `at` is carried from
  // GetFirst through each GetNext.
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
  // Result codes in batch order. An entry that never ran reads 0 just like one that succeeded, so
  // a test must look at the model or cache to tell the two apart.
  std::vector<int32_t> results() {
    std::vector<int32_t> out;
    void *item = nullptr;
    for (int found = LIST_First(batch, &item, nullptr) == 0; found;
         found = LIST_Next(batch, &item, nullptr) == 0)
      out.push_back(((AdminBatchEntry *)item)->result);
    return out;
  }

  KTADM_AdminHandle *h = nullptr;
  LIST_Handle *batch = nullptr;
  // A std::list because list() returns addresses of its elements: they have to stay valid while
  // later calls, often in the same statement, append more. A vector could reallocate and leave
  // them dangling.
  std::list<KTRN_AttrList *> lists;
  // A vector is enough here, since coll() returns the pointer by value and no element's address is
  // given out.
  std::vector<InstanceColl *> colls;
};

TEST_F(LocalAdminTest, OpenOfflineAndItsRefusals) {
  // Starts as a non-null junk pointer, reset before each case, so that the null check proves the
  // failing open wrote null itself.
  KTADM_AdminHandle *other = (KTADM_AdminHandle *)-1;
  // 1284 and 1286 lie on either side of 1285, the version SetUp writes and the open accepts. The
  // last case appends a second service named alpha to a model that already has one.
  const struct {
    const char *what;
    std::string text;
    int32_t rc;
  } cases[] = {
      {"not a data-model file", "[KtrnDM]\nNrOfBackups=1\n", KTADM_RC_NOT_DM_FILE},
      {"older version", dm_test::sampleModel("DmVersion=1284\n"), KTADM_RC_VERSION},
      {"newer version", dm_test::sampleModel("DmVersion=1286\n"), KTADM_RC_VERSION},
      {"broken section", dm_test::sampleModel() + "[Service_2]\nType=2\nServiceName=alpha\n",
       KTADM_RC_EXISTS},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(writeFile("bad.dm", c.text));
    other = (KTADM_AdminHandle *)-1;
    EXPECT_EQ(Admin_OpenOffline(&other, path("bad.dm").c_str()), c.rc) << c.what;
    EXPECT_EQ(other, nullptr) << c.what;
  }
  EXPECT_EQ(Admin_OpenOffline(&other, path("missing.dm").c_str()), KTADM_RC_FILE_OPEN);
  EXPECT_EQ(Admin_OpenOffline(&other, nullptr), KTADM_RC_BAD_ARGUMENT);

  // The _e form leaves the read failure's records on the caller's stack.
  ERRLIB_ErrorStack *es = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  EXPECT_EQ(Admin_OpenOffline_e(&other, path("missing.dm").c_str(), es), KTADM_RC_FILE_OPEN);
  EXPECT_TRUE(dm_test::hasRecord(es, MOD_COMMON, KTRNDM_ERR_FILE_OPEN));
  EXPECT_EQ(Admin_OpenOffline_e(&other, path("model.dm").c_str(), nullptr), KTADM_RC_BAD_ARGUMENT);
  // This handle is not in h, so TearDown does not know it and it has to be closed here.
  ASSERT_EQ(Admin_OpenOffline_e(&other, path("model.dm").c_str(), es), KTADM_RC_OK);
  EXPECT_EQ(Admin_Close(other), KTADM_RC_OK);
  ERRLIB_ErrorStack_Destroy(es);

  open();
  int32_t mode = -1;
  KTRNDM *dm = nullptr;
  int16_t connection = 0;
  EXPECT_EQ(Admin_GetType(h, &mode), KTADM_RC_OK);
  EXPECT_EQ(mode, KTADM_MODE_LOCAL);
  ASSERT_EQ(Admin_GetDataModel(h, &dm), KTADM_RC_OK);
  // The sample model's six entities; AttachedModelStaysTheCallers counts down from the same
  // number.
  EXPECT_EQ(dm->count, 6u);
  EXPECT_EQ(Admin_GetConnection(h, &connection), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(KTADMCLT_Admin_CheckDMVersion(h, KTADM_CLIENT_DRIVER), KTADM_RC_OK);
  EXPECT_EQ(Admin_Cache_GetInstanceColl(h, 2, nullptr), KTADM_RC_BAD_ARGUMENT);
}

// With a null batch each call takes effect before it returns, so the steps build on one another:
// gamma is added, changed, read back, saved and found again in the file. Reordering them changes
// the expected lists.
TEST_F(LocalAdminTest, OperationsRunNowOnTheModel) {
  open();
  // Attribute 0 is given as 9 but reads back as 2 below: the type argument decides it, not the
  // caller's list.
  ASSERT_EQ(Admin_Instance_Add(h, nullptr, 2, *list({{0, 9}, {22, 0}}, {{20, "gamma"}})),
            KTADM_RC_OK);
  EXPECT_EQ(Admin_Instance_Add(h, nullptr, 2, *list({}, {{20, "gamma"}})), KTADM_RC_EXISTS);
  InstanceColl *keys = coll();
  // A last argument of 0 asks for the key attributes alone, here 20; with 1, as in the search
  // below, the whole list comes back.
  ASSERT_EQ(Admin_ListInstances(h, nullptr, 2, keys, 0), KTADM_RC_OK);
  EXPECT_EQ(instances(keys),
            (std::vector<std::string>{"2: 20=alpha", "2: 20=beta", "2: 20=gamma"}));
  InstanceColl *whole = coll();
  ASSERT_EQ(Admin_FindInstances(h, nullptr, 2, named("gamma"), whole, 1), KTADM_RC_OK);
  EXPECT_EQ(instances(whole), (std::vector<std::string>{"2: 0=2 22=0 20=gamma"}));

  KTRN_KeyVal *host = KTRN_KeyVal_CreateString(100, "g1");
  EXPECT_EQ(Admin_Instance_AddKeyValue(h, nullptr, 2, named("gamma"), host), KTADM_RC_OK);
  KTRN_KeyVal *link = KTRN_KeyVal_CreateInteger(22, 5);
  EXPECT_EQ(Admin_Instance_ReplaceKeyValue(h, nullptr, 2, named("gamma"), link, 0), KTADM_RC_OK);
  // Gamma has a single value under 22, so 0 reached it and 3 finds none. That gives the code for a
  // missing value, while the unknown service below gives the one for a missing entity.
  EXPECT_EQ(Admin_Instance_ReplaceKeyValue(h, nullptr, 2, named("gamma"), link, 3),
            KTADM_RC_MISSING);
  EXPECT_EQ(Admin_Instance_AddKeyValue(h, nullptr, 2, named("none"), host), KTADM_RC_NO_ENTITY);
  // Destroyed before the values are read back: the list below still shows 100=g1 and 22=5, so the
  // model does not depend on the caller's objects.
  KTRN_KeyVal_Destroy(host);
  KTRN_KeyVal_Destroy(link);
  KTRN_AttrList **values = list();
  ASSERT_EQ(Admin_Instance_GetKeyValues(h, nullptr, 2, named("gamma"), values), KTADM_RC_OK);
  // The replaced 22 keeps its place between 0 and 20, while the added 100 goes to the end.
  EXPECT_EQ(items(*values), (std::vector<std::string>{"0=2", "22=5", "20=gamma", "100=g1"}));
  EXPECT_EQ(Admin_Instance_DeleteKeyValue(h, nullptr, 2, named("gamma"), 100, 0), KTADM_RC_OK);
  EXPECT_EQ(Admin_Instance_DeleteKeyValue(h, nullptr, 2, named("gamma"), 100, 0), KTADM_RC_MISSING);

  // A service from a template, with its data source.
  ASSERT_EQ(Admin_Service_CreateFromTemplate(h, nullptr, *list({}, {{24, "tmpl"}}), named("delta")),
            KTADM_RC_OK);
  AdminServiceId delta = {"delta", nullptr};
  KTRN_AttrList **service = list();
  ASSERT_EQ(Admin_Service_GetKeyValues(h, nullptr, &delta, service), KTADM_RC_OK);
  EXPECT_EQ(items(*service)[0], "21=fromTemplate");

  // System answers: the local table and its refusals.
  KTRN_AttrList **os = list();
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, KTADM_OS_HOST, nullptr, os), KTADM_RC_OK);
  EXPECT_EQ(items(*os), (std::vector<std::string>{"4005=localhost"}));
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, KTADM_OS_GROUPS, nullptr, os), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, KTADM_OS_NAME, nullptr, os), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_Connection_FindKeyValues(h, nullptr, *list({{1, 76}}), os),
            KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(Admin_GetAuthorizations(h, nullptr, os), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(KTADMCLT_AdminSubVerb_Do(h, nullptr, KTADM_SV_VERSION_QUERY, 1285, nullptr, nullptr,
                                     nullptr, os),
            KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(KTADMCLT_AdminSubVerb_Do(h, nullptr, KTADM_SV_VERSION_CHECK, 0, nullptr, nullptr,
                                     nullptr, nullptr),
            KTADM_RC_NOT_SUPPORTED);

  // Deleting a service takes its data sources along.
  EXPECT_EQ(Admin_Service_Delete(h, nullptr, named("delta")), KTADM_RC_OK);
  EXPECT_EQ(Admin_Service_Delete(h, nullptr, named("delta")), KTADM_RC_NO_ENTITY);
  InstanceColl *sources = coll();
  ASSERT_EQ(Admin_ListInstances(h, nullptr, 6, sources, 0), KTADM_RC_OK);
  // Beta's data source is the one left; delta's, made along with the service from the template, is
  // gone. The keys of type 6 are 20 and 59.
  EXPECT_EQ(instances(sources), (std::vector<std::string>{"6: 20=beta 59=Default"}));

  // Saved into the file, after a backup of the old one.
  const std::string before = readFile("model.dm");
  ASSERT_EQ(Admin_Save(h, nullptr), KTADM_RC_OK);
  EXPECT_EQ(readFile("model.dm.bak.1"), before);
  // A second handle reads the file afresh, so what it finds was really saved and is not just the
  // state held by h.
  KTADM_AdminHandle *again = nullptr;
  ASSERT_EQ(Admin_OpenOffline(&again, path("model.dm").c_str()), KTADM_RC_OK);
  InstanceColl *reread = coll();
  ASSERT_EQ(Admin_FindInstances(again, nullptr, 2, named("gamma"), reread, 1), KTADM_RC_OK);
  EXPECT_EQ(instances(reread), (std::vector<std::string>{"2: 0=2 22=5 20=gamma"}));
  EXPECT_EQ(Admin_Close(again), KTADM_RC_OK);
}

TEST_F(LocalAdminTest, BatchStopsAtTheFirstFailure) {
  open();
  ASSERT_EQ(Admin_AllocBatch(h, &batch), KTADM_RC_OK);
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_OK);  // empty
  // Given a batch, the calls merely queue. Adding alpha, which the model already has, therefore
  // returns OK here, and the conflict shows up in Admin_Send.
  ASSERT_EQ(Admin_Instance_Add(h, batch, 2, *list({}, {{20, "one"}})), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Add(h, batch, 2, *list({}, {{20, "alpha"}})), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Add(h, batch, 2, *list({}, {{20, "three"}})), KTADM_RC_OK);
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_EXISTS);
  EXPECT_EQ(results(), (std::vector<int32_t>{0, KTADM_RC_EXISTS, 0}));
  KTRNDM *dm = nullptr;
  ASSERT_EQ(Admin_GetDataModel(h, &dm), KTADM_RC_OK);
  KTRNDM_Entity *e = nullptr;
  ERRLIB_ErrorStack *es = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  // The search returns 0 whether or not it finds something; absence shows as a null entity, so e
  // has to be checked each time.
  ASSERT_EQ(KTRNDM_FindUniqueEntity(dm, 2, named("one"), &e, es), 0);
  EXPECT_NE(e, nullptr);  // the change before the failure stays
  ASSERT_EQ(KTRNDM_FindUniqueEntity(dm, 2, named("three"), &e, es), 0);
  EXPECT_EQ(e, nullptr);  // the entry after it never ran
  ERRLIB_ErrorStack_Destroy(es);

  // A profile and what depends on it, batched as two entries.
  ASSERT_EQ(Admin_ClearBatch(h, batch), KTADM_RC_OK);
  // This one call queues both entries. The batch was cleared first, as results() would otherwise
  // list the three earlier entries too. Profile 4 does not exist, so the first entry fails and the
  // second keeps its 0.
  ASSERT_EQ(Admin_Profile_Delete(h, batch, 4), KTADM_RC_OK);
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(results(), (std::vector<int32_t>{KTADM_RC_NO_ENTITY, 0}));
}

TEST_F(LocalAdminTest, AttachedModelStaysTheCallers) {
  ERRLIB_ErrorStack *es = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  KTRNDM *dm = nullptr;
  ASSERT_EQ(KTRNDM_INI_Open(&dm, path("model.dm").c_str(), es), 0);
  ASSERT_EQ(Admin_AttachDataModel(&h, dm), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Delete(h, nullptr, 2, named("alpha")), KTADM_RC_OK);
  EXPECT_EQ(Admin_Save(h, nullptr), KTADM_RC_BAD_ARGUMENT);  // no path to save to
  ASSERT_EQ(Admin_Close(h), KTADM_RC_OK);
  // Keeps TearDown from closing the handle again.
  h = nullptr;
  // Read after the close: 6 entities less the deleted alpha leave 5, and the model is still there
  // for its owner to destroy.
  EXPECT_EQ(dm->count, 5u);
  KTRNDM_Destroy(dm, es);
  ERRLIB_ErrorStack_Destroy(es);
}

TEST_F(LocalAdminTest, LocalEventLogHandles) {
  // A missing file: 72 and an unopened handle that close frees.
  KTADM_EventLogHandle *log = nullptr;
  // Unlike Admin_OpenOffline, which nulls the handle when the file is missing, this failure leaves
  // a handle that the caller must close. A null path, tested below, yields none.
  EXPECT_EQ(EventLog_OpenLocal(&log, path("missing.log").c_str()), KTADM_RC_EVLOG_OPEN);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->open, 0);
  uint16_t connection = 0;
  EXPECT_EQ(EventLog_GetConnection(log, &connection), KTADM_RC_BAD_EVLOG_HANDLE);
  EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
  EXPECT_EQ(EventLog_OpenLocal(&log, nullptr), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(log, nullptr);

  // An existing log: open with a cursor; closing keeps the file.
  ERRLIB_ErrorStack *es = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
  KTEVLOG_ServiceId id = {(char *)"svcuser", (char *)"host1"};
  KTEVLOG *made = nullptr;
  ASSERT_EQ(KTEVLOG_Create(&made, path("events.log").c_str(), &id, 0, 1, 4096, 1, es), 0);
  // Ends the creating handle before the log is opened again; the file stays, as the open below
  // relies on it.
  ASSERT_EQ(KTEVLOG_Destroy(made, 1, es), 0);
  ERRLIB_ErrorStack_Destroy(es);
  ASSERT_EQ(EventLog_OpenLocal(&log, path("events.log").c_str()), KTADM_RC_OK);
  EXPECT_EQ(log->mode, KTADM_MODE_LOCAL);
  EXPECT_EQ(log->open, 1);
  EXPECT_NE(log->cursor, nullptr);
  // An open local log refuses the connection query as a bad argument; the unopened handle above
  // was refused as a bad handle.
  EXPECT_EQ(EventLog_GetConnection(log, &connection), KTADM_RC_BAD_ARGUMENT);
  EXPECT_EQ(EventLog_Close(log), KTADM_RC_OK);
  EXPECT_EQ(access(path("events.log").c_str(), F_OK), 0);
}

// Adds helpers for handles from Admin_OpenCache, which the tests open themselves. A type has to be
// given a collection before instances can be added to it, even if that collection is empty.
class CacheAdminTest : public LocalAdminTest {
 protected:
  // Caches instances of a type built from lists.
  void cache(int32_t type, std::initializer_list<KTRN_AttrList *> entities) {
    InstanceColl *c = nullptr;
    ASSERT_EQ(InstanceColl_Create(&c), 0);
    for (KTRN_AttrList *l : entities) {
      // Each list is copied because the originals stay registered with the fixture and are
      // destroyed at teardown, whereas the copy is handed over to the collection.
      KTRN_AttrList *copy = nullptr;
      ASSERT_EQ(KTRN_AttrList_Create(&copy), 0);
      ASSERT_EQ(KTRN_AttrList_Copy(&copy, l), 0);
      ASSERT_EQ(InstanceColl_Add(c, type, copy), 0);
    }
    ASSERT_EQ(Admin_Cache_InitInstanceColl(h, type, c), KTADM_RC_OK);
  }
  // Returns the handle's own collection, not a copy, so the caller must not destroy it. Fetch it
  // again after Admin_Cache_InitInstanceColl, which may have replaced it.
  InstanceColl *cached(int32_t type) {
    InstanceColl *c = nullptr;
    EXPECT_EQ(Admin_Cache_GetInstanceColl(h, type, &c), KTADM_RC_OK);
    return c;
  }
};

TEST_F(CacheAdminTest, EntitiesInTheCache) {
  ASSERT_EQ(Admin_OpenCache(&h), KTADM_RC_OK);
  InstanceColl *c = (InstanceColl *)-1;
  EXPECT_EQ(Admin_Cache_GetInstanceColl(h, 2, &c), KTADM_RC_FAILED);
  EXPECT_EQ(c, nullptr);
  KTRNDM *dm = nullptr;
  EXPECT_EQ(Admin_GetDataModel(h, &dm), KTADM_RC_BAD_ARGUMENT);
  cache(2, {*list({{0, 2}}, {{20, "a"}}), *list({{0, 2}, {22, 1}}, {{20, "b"}})});

  // Whole lists copied under the requested type; keys alone are not kept
  // here; a match list is not supported.
  InstanceColl *out = coll();
  EXPECT_EQ(Admin_ListInstances(h, nullptr, 2, out, 1), KTADM_RC_OK);
  EXPECT_EQ(instances(out), (std::vector<std::string>{"2: 0=2 20=a", "2: 0=2 22=1 20=b"}));
  EXPECT_EQ(Admin_ListInstances(h, nullptr, 2, out, 0), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_FindInstances(h, nullptr, 2, named("a"), out, 1), KTADM_RC_NOT_SUPPORTED);
  EXPECT_EQ(Admin_ListInstances(h, nullptr, 9, out, 1), KTADM_RC_OK);  // uncached: nothing

  // Values of the first instance that contains the keys.
  KTRN_KeyVal *host = KTRN_KeyVal_CreateString(100, "h");
  KTRN_KeyVal *link = KTRN_KeyVal_CreateInteger(22, 7);
  EXPECT_EQ(Admin_Instance_AddKeyValue(h, nullptr, 2, named("a"), host), KTADM_RC_OK);
  // Type 2 is cached but has no z, which is a missing entity; type 9 has no collection at all,
  // which is a plain failure.
  EXPECT_EQ(Admin_Instance_AddKeyValue(h, nullptr, 2, named("z"), host), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(Admin_Instance_AddKeyValue(h, nullptr, 9, named("a"), host), KTADM_RC_FAILED);
  EXPECT_EQ(Admin_Instance_ReplaceKeyValue(h, nullptr, 2, named("b"), link, 0), KTADM_RC_OK);
  EXPECT_EQ(Admin_Instance_ReplaceKeyValue(h, nullptr, 2, named("a"), link, 0), KTADM_RC_MISSING);
  // Instance a holds one value under 100, so 1 points past it. The refusal changes nothing: 100=h
  // is still in the list compared below.
  EXPECT_EQ(Admin_Instance_DeleteKeyValue(h, nullptr, 2, named("a"), 100, 1), KTADM_RC_REFUSED);
  KTRN_KeyVal_Destroy(host);
  KTRN_KeyVal_Destroy(link);
  EXPECT_EQ(instances(cached(2)),
            (std::vector<std::string>{"2: 0=2 20=a 100=h", "2: 0=2 22=7 20=b"}));
  EXPECT_EQ(Admin_Instance_GetKeyValues(h, nullptr, 2, named("a"), list()), KTADM_RC_NOT_SUPPORTED);

  // Add needs a cached type; delete one, then every containing instance.
  EXPECT_EQ(Admin_Instance_Add(h, nullptr, 9, *list()), KTADM_RC_FAILED);
  ASSERT_EQ(Admin_Instance_Add(h, nullptr, 2, *list({{22, 7}}, {{20, "c"}})), KTADM_RC_OK);
  EXPECT_EQ(Admin_Instance_Delete(h, nullptr, 2, named("a")), KTADM_RC_OK);
  EXPECT_EQ(Admin_Instance_Delete(h, nullptr, 2, named("a")), KTADM_RC_NO_ENTITY);
  // Matches two instances: b, whose 22 was replaced by 7 above, and the new c. With a already
  // deleted, the type ends up empty but still cached.
  EXPECT_EQ(Admin_Instance_DeleteAll(h, nullptr, 2, *list({{22, 7}})), KTADM_RC_OK);
  EXPECT_TRUE(instances(cached(2)).empty());

  // Server-only and file sub-verbs.
  EXPECT_EQ(Admin_Save(h, nullptr), KTADM_RC_BAD_ARGUMENT);
  // Instance a was deleted above, so this OK does not depend on the service being in the cache.
  EXPECT_EQ(Admin_Service_Register(h, nullptr, named("a")), KTADM_RC_OK);
  EXPECT_EQ(Admin_GetOSInfo(h, nullptr, KTADM_OS_HOST, nullptr, list()), KTADM_RC_BAD_ARGUMENT);

  // A given collection replaces the cached one; none empties it.
  InstanceColl *fresh = nullptr;
  ASSERT_EQ(InstanceColl_Create(&fresh), 0);
  ASSERT_EQ(Admin_Cache_InitInstanceColl(h, 2, fresh), KTADM_RC_OK);
  EXPECT_EQ(cached(2), fresh);
  // Type 3 was never cached before; passing null gives it an empty collection, so fetching it now
  // succeeds instead of failing as type 2 did at the start.
  ASSERT_EQ(Admin_Cache_InitInstanceColl(h, 3, nullptr), KTADM_RC_OK);
  EXPECT_TRUE(instances(cached(3)).empty());
}

TEST_F(CacheAdminTest, ServiceFromACachedTemplateAndBatches) {
  ASSERT_EQ(Admin_OpenCache(&h), KTADM_RC_OK);
  // The values under 12, which are 20 in the list for type 2 and 20 and 59 in the one for type 6,
  // match the keys that the keys-only listings of the local tests return for those types.
  cache(1, {*list({{0, 1}, {7, 2}, {12, 20}, {11, 21}, {11, 22}}),
            *list({{0, 1}, {7, 6}, {12, 20}, {12, 59}})});
  cache(5, {*list({{0, 5}, {22, 1}}, {{24, "t"}, {21, "q"}}), *list({{0, 5}}, {{24, "bare"}})});
  // Types 2 and 6 start with empty collections because the service and its data source are added
  // to them, and adding to an uncached type fails.
  cache(2, {});
  cache(6, {});
  ASSERT_EQ(Admin_Service_CreateFromTemplate(h, nullptr, *list({}, {{24, "t"}}), named("s")),
            KTADM_RC_OK);
  // The template's 22 and 21 are carried over in its order, followed by the new type and name; its
  // own type 5 and its name under 24 are not.
  EXPECT_EQ(instances(cached(2)), (std::vector<std::string>{"2: 22=1 21=q 0=2 20=s"}));
  EXPECT_EQ(instances(cached(6)), (std::vector<std::string>{"6: 0=6 20=s 59=Default"}));
  EXPECT_EQ(Admin_Service_CreateFromTemplate(h, nullptr, *list({}, {{24, "none"}}), named("x")),
            KTADM_RC_MISSING);
  // Without attribute 22 the service stays and the code is 32.
  EXPECT_EQ(Admin_Service_CreateFromTemplate(h, nullptr, *list({}, {{24, "bare"}}), named("y")),
            KTADM_RC_MISSING);
  // These are s and y; the unknown template created no x.
  EXPECT_EQ(instances(cached(2)).size(), 2u);

  // A cache send stops at the first non-zero result.
  ASSERT_EQ(Admin_AllocBatch(h, &batch), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Add(h, batch, 2, *list({}, {{20, "n"}})), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Delete(h, batch, 2, named("missing")), KTADM_RC_OK);
  ASSERT_EQ(Admin_Instance_Add(h, batch, 2, *list({}, {{20, "m"}})), KTADM_RC_OK);
  EXPECT_EQ(Admin_Send(h, batch), KTADM_RC_NO_ENTITY);
  EXPECT_EQ(results(), (std::vector<int32_t>{0, KTADM_RC_NO_ENTITY, 0}));
  // The two services plus n make 3; m, queued after the failing delete, was not added.
  EXPECT_EQ(instances(cached(2)).size(), 3u);
  // Deleting a profile needs a batch here.
  EXPECT_EQ(Admin_Profile_Delete(h, nullptr, 1), KTADM_RC_NOT_SUPPORTED);
}

}  // namespace
