// Administration operations on a data model read from a file: entities and
// their values, templates, versions and system answers, contexts, and saving
// with rotating backups.
#include "admin/ktadmin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/testenv.h"
#include "wire/tests/support/dmsample.h"

using dm_test::hasRecord;
using dm_test::lastId;

namespace {

class KtadminTest : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&es), 0);
    ASSERT_TRUE(writeFile("model.dm", dm_test::sampleModel()));
    ASSERT_EQ(KTRNDM_INI_Open(&dm, path("model.dm").c_str(), es), 0);
  }
  void TearDown() override {
    for (KTRN_AttrList *l : lists) KTRN_AttrList_Destroy(l);
    for (KTRN_AttrList *l : results) KTRN_AttrList_Destroy(l);
    KTRNDM_Destroy(dm, es);
    ERRLIB_ErrorStack_Destroy(es);
    TempDirTest::TearDown();
  }
  KTRN_AttrList *list(std::initializer_list<std::pair<int, int>> ints,
                      std::initializer_list<std::pair<int, const char *>> texts = {}) {
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&l), 0);
    for (auto &p : ints) KTRN_AttrList_AddInteger(&l, p.first, p.second);
    for (auto &p : texts) KTRN_AttrList_AddString(&l, p.first, p.second);
    lists.push_back(l);
    return l;
  }
  // A result list the operations may move: handed out by its slot.
  KTRN_AttrList **result(std::initializer_list<std::pair<int, int>> ints = {}) {
    KTRN_AttrList *l = nullptr;
    EXPECT_EQ(KTRN_AttrList_Create(&l), 0);
    for (auto &p : ints) KTRN_AttrList_AddInteger(&l, p.first, p.second);
    results.push_back(l);
    return &results.back();
  }
  KTRN_AttrList *named(const char *name) { return list({}, {{20, name}}); }
  // "id=value" items of a list.
  static std::vector<std::string> items(KTRN_AttrList *l) {
    std::vector<std::string> out;
    for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(l); v != nullptr; v = KTRN_AttrList_GetNext(l, v))
      out.push_back(std::to_string(KTRN_KeyVal_GetKey(v)) + "=" +
                    (KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING
                         ? std::string(KTRN_KeyVal_GetString(v))
                         : std::to_string(KTRN_KeyVal_GetInteger(v))));
    return out;
  }
  KTRNDM_Entity *entity(int type, KTRN_AttrList *match) {
    KTRNDM_Entity *e = nullptr;
    EXPECT_EQ(KTRNDM_FindUniqueEntity(dm, type, match, &e, es), 0);
    return e;
  }
  // The module-56 records on the stack.
  int ownRecords() {
    int n = 0;
    for (int32_t i = 0; i < es->count; i++) n += es->records[i]->origin == MOD_SRVADM;
    return n;
  }

  ERRLIB_ErrorStack *es = nullptr;
  KTRNDM *dm = nullptr;
  std::vector<KTRN_AttrList *> lists;
  std::list<KTRN_AttrList *> results;
};

TEST_F(KtadminTest, EntitiesAndTheErrorMap) {
  KTRNDM_Entity *e = nullptr;
  ASSERT_EQ(KTADM_Admin_Entity_Get(dm, 2, named("beta"), &e, es), 0);
  ASSERT_NE(e, nullptr);
  // Refusals of the data model: one record of module 56 after the data
  // model's, naming the failing call.
  const struct {
    const char *what;
    std::function<int32_t()> call;
    int id;
  } cases[] = {
      {"no match", [&] { return KTADM_Admin_Entity_Get(dm, 2, named("none"), &e, es); },
       KTADM_ERR_NO_ENTITY},
      {"two match", [&] { return KTADM_Admin_Entity_Get(dm, 2, nullptr, &e, es); },
       KTADM_ERR_AMBIGUOUS},
      {"exists",
       [&] {
         return KTADM_Admin_Entity_Add(dm, list({{0, 2}}, {{20, "alpha"}}), es);
       },
       KTADM_ERR_EXISTS},
      {"no type",
       [&] {
         return KTADM_Admin_Entity_Add(dm, list({{0, 44}}), es);
       },
       KTADM_ERR_NO_ENTITY},
      {"key value missing",
       [&] {
         return KTADM_Admin_Entity_Add(dm, list({{0, 2}}), es);
       },
       KTADM_ERR_AMBIGUOUS},
      {"definition without id",
       [&] {
         return KTADM_Admin_Entity_Add(dm, list({{0, 0}}), es);
       },
       KTADM_ERR_MISSING_VALUE},
  };
  for (const auto &c : cases) {
    ERRLIB_ErrorStack_Clear(es);
    EXPECT_EQ(c.call(), 1) << c.what;
    EXPECT_EQ(lastId(es), c.id) << c.what;
    EXPECT_EQ(ownRecords(), 1) << c.what;
    if (std::string(c.what) != "no match") {
      EXPECT_EQ(es->records[0]->origin, MOD_COMMON) << c.what;
    }
  }
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Entity_Add(dm, list({{0, 2}}, {{20, "alpha"}}), es), 1);
  EXPECT_STREQ(es->records[es->count - 1]->fromFunction, "KTRNDM_AddEntity");

  // Delete one, then all of a type (a null match list).
  ERRLIB_ErrorStack_Clear(es);
  ASSERT_EQ(KTADM_Admin_Entity_Add(dm, list({{0, 2}}, {{20, "gamma"}}), es), 0);
  ASSERT_EQ(KTADM_Admin_Entity_Delete(dm, 2, named("alpha"), es), 0);
  EXPECT_EQ(entity(2, named("alpha")), nullptr);
  EXPECT_EQ(KTADM_Admin_Entity_Delete(dm, 2, named("alpha"), es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_NO_ENTITY);
  ASSERT_EQ(KTADM_Admin_Entity_DeleteAll(dm, 2, nullptr, es), 0);
  int32_t position = -1;
  ASSERT_EQ(KTRNDM_GetFirstEntity(dm, 2, &position, &e, es), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_NE(entity(6, list({}, {{20, "beta"}, {59, "Default"}})), nullptr);
}

TEST_F(KtadminTest, KeyValues) {
  // Values are added in order up to the first refusal; those before stay.
  EXPECT_EQ(KTADM_Admin_Entity_AddKeyValues(dm, 2, named("alpha"),
                                            list({}, {{100, "h3"}, {21, "q"}, {21, "again"}}), es),
            1);
  EXPECT_EQ(lastId(es), KTADM_ERR_DATA_MODEL);  // single-valued: 32 of the model
  KTRN_AttrList **values = result();
  ASSERT_EQ(KTADM_Admin_Entity_FindKeyValues(dm, 2, named("alpha"), nullptr, values, es), 0);
  EXPECT_EQ(items(*values), (std::vector<std::string>{"0=2", "20=alpha", "22=0", "100=h1", "100=h2",
                                                      "100=h3", "101=1", "21=q"}));

  // Three items: the first pair is replaced, then the lone item is refused.
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Entity_ReplaceKeyValues(dm, 2, named("alpha"),
                                                list({{1, 0}, {22, 7}, {0, 0}}, {}), es),
            1);
  EXPECT_EQ(lastId(es), KTADM_ERR_ARGUMENT);
  KTRNDM_Entity *alpha = entity(2, named("alpha"));
  EXPECT_EQ(KTRN_KeyVal_GetInteger(KTRN_AttrList_Find(alpha->attributes, 22)), 7);
  // A position with no value: the model's 21.
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Entity_ReplaceKeyValues(dm, 2, named("alpha"), list({{1, 2}, {22, 8}}), es),
            1);
  EXPECT_EQ(lastId(es), KTADM_ERR_MISSING_VALUE);
  // Delete the second host.
  ASSERT_EQ(KTADM_Admin_Entity_DeleteKeyValues(dm, 2, named("alpha"), list({{100, 1}}), es), 0);
  EXPECT_EQ(KTADM_Admin_Entity_DeleteKeyValues(dm, 2, named("alpha"), list({{20, 0}}), es), 1);

  // With ids: every value of each id appended after what the result held.
  KTRN_AttrList **found = result({{9, 9}});
  ASSERT_EQ(
      KTADM_Admin_Entity_FindKeyValues(dm, 2, named("alpha"), list({{1, 100}, {1, 22}}), found, es),
      0);
  EXPECT_EQ(items(*found), (std::vector<std::string>{"9=9", "100=h1", "100=h3", "22=7"}));
  // Without ids the earlier contents are replaced; no entity: 31 under the
  // name of the whole-list form.
  ASSERT_EQ(KTADM_Admin_Entity_FindKeyValues(dm, 6, list({}, {{20, "beta"}, {59, "Default"}}),
                                             list({}), found, es),
            0);
  EXPECT_EQ(items(*found)[0], "0=6");
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Entity_FindKeyValues(dm, 2, named("none"), nullptr, found, es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_NO_ENTITY);
  EXPECT_STREQ(es->records[es->count - 1]->inFunction, "KTADM_Admin_Entity_GetKeyValues");

  // Find entities: key values (flag 0) or whole lists (flag 1); an empty
  // match list matches every entity of the type.
  InstanceColl *coll = nullptr;
  ASSERT_EQ(InstanceColl_Create(&coll), 0);
  ASSERT_EQ(KTADM_Admin_FindEntities(dm, 2, list({}), coll, 0, es), 0);
  ASSERT_EQ(KTADM_Admin_FindEntities(dm, 6, nullptr, coll, 1, es), 0);
  ASSERT_EQ(KTADM_Admin_FindEntities(dm, 2, list({{22, 1}}), coll, 1, es), 0);
  std::vector<std::string> got;
  int32_t position = 0;
  for (Instance *i = InstanceColl_GetFirst(coll, &position); i != nullptr;
       i = InstanceColl_GetNext(coll, &position)) {
    std::string s = std::to_string(Instance_GetType(i)) + ":";
    for (const std::string &item : items(Instance_GetAttributeList(i))) s += " " + item;
    got.push_back(s);
  }
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "2: 20=alpha");
  EXPECT_EQ(got[1], "2: 20=beta");
  EXPECT_EQ(got[2], "6: 0=6 20=beta 59=Default 76=Anonymous 77=none 77=user");
  EXPECT_EQ(got[3], "2: 0=2 20=beta 22=1 21=q");
  InstanceColl_Destroy(coll);
}

TEST_F(KtadminTest, ServicesFromTemplates) {
  // The template's values that the service type lists, type 2, the caller's
  // values replacing or appended.
  KTRN_AttrList **built = result();
  ASSERT_EQ(KTADM_Template2Service(list({{0, 5}, {22, 1}, {102, 9}}, {{20, "t"}, {100, "a"}}),
                                   list({{0, 1}, {7, 2}, {11, 22}, {12, 20}, {11, 100}}),
                                   list({{101, 1}}, {{20, "mine"}}), built, es),
            0);
  EXPECT_EQ(items(*built), (std::vector<std::string>{"22=1", "20=mine", "100=a", "0=2", "101=1"}));

  // A template whose service depends on the agent brings a data source
  // named Default carrying the service's name.
  ASSERT_EQ(KTADM_Admin_SrvcTemplate_CreateService(dm, list({}, {{24, "tmpl"}}),
                                                   list({}, {{20, "svc1"}, {21, "mine"}}), es),
            0)
      << lastId(es);
  KTRNDM_Entity *svc = entity(2, named("svc1"));
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(items(svc->attributes),
            (std::vector<std::string>{"21=mine", "22=1", "100=th", "0=2", "20=svc1"}));
  KTRNDM_Entity *source = entity(6, list({}, {{20, "svc1"}, {59, "Default"}}));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(items(source->attributes), (std::vector<std::string>{"0=6", "20=svc1", "59=Default"}));
  // The agent's template: the service alone.
  ASSERT_EQ(KTADM_Admin_SrvcTemplate_CreateService(dm, list({}, {{24, "agent"}}),
                                                   list({}, {{20, "agent1"}}), es),
            0);
  EXPECT_NE(entity(2, named("agent1")), nullptr);
  EXPECT_EQ(entity(6, list({}, {{20, "agent1"}, {59, "Default"}})), nullptr);

  const struct {
    const char *what;
    KTRN_AttrList *templ;
    KTRN_AttrList *caller;
    int id;
  } bad[] = {
      {"no template", list({}, {{24, "none"}}), named("x"), KTADM_ERR_NO_ENTITY},
      {"service exists", list({}, {{24, "tmpl"}}), named("svc1"), KTADM_ERR_EXISTS},
  };
  for (const auto &c : bad) {
    ERRLIB_ErrorStack_Clear(es);
    EXPECT_EQ(KTADM_Admin_SrvcTemplate_CreateService(dm, c.templ, c.caller, es), 1) << c.what;
    EXPECT_EQ(lastId(es), c.id) << c.what;
  }
  // A template without attribute 22 makes a service that fails the check;
  // the service stays.
  ERRLIB_ErrorStack_Clear(es);
  ASSERT_EQ(KTADM_Admin_Entity_Add(dm, list({{0, 5}}, {{24, "bare"}}), es), 0);
  EXPECT_EQ(KTADM_Admin_SrvcTemplate_CreateService(dm, list({}, {{24, "bare"}}), named("svc2"), es),
            1);
  EXPECT_EQ(lastId(es), KTADM_ERR_MISSING_VALUE);
  EXPECT_NE(entity(2, named("svc2")), nullptr);
}

TEST_F(KtadminTest, VersionAndSystemAnswers) {
  KTRN_AttrList **answers = result();
  ASSERT_EQ(KTADM_Admin_GetVersion(dm, answers, es), 0);
  ASSERT_EQ(KTADM_Admin_GetOSInfo(nullptr, KTADM_OS_TYPE, nullptr, answers, es), 0);
  ASSERT_EQ(KTADM_Admin_GetOSInfo(nullptr, KTADM_OS_HOST, nullptr, answers, es), 0);
  EXPECT_EQ(items(*answers), (std::vector<std::string>{"10000=1285", "4000=2", "4005=localhost"}));
  EXPECT_EQ(KTADM_Admin_GetOSInfo(nullptr, KTADM_OS_NAME, nullptr, answers, es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_UNSUPPORTED);
  EXPECT_STREQ(es->records[es->count - 1]->inFunction, "KTADM_Admin_GetOSName");
  EXPECT_EQ(KTADM_Admin_GetOSInfo(nullptr, 0x8002, nullptr, answers, es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_UNSUPPORTED);

  // Users and groups of the system: root is among both.
  for (int code : {KTADM_OS_USERS, KTADM_OS_GROUPS}) {
    KTRN_AttrList **names = result();
    ASSERT_EQ(KTADM_Admin_GetOSInfo(nullptr, code, nullptr, names, es), 0) << code;
    std::vector<std::string> got = items(*names);
    int id = code == KTADM_OS_USERS ? KTADM_ATTR_OS_USER : KTADM_ATTR_OS_GROUP;
    EXPECT_NE(std::find(got.begin(), got.end(), std::to_string(id) + "=root"), got.end()) << code;
    // The next walk starts at the top again.
    KTRN_AttrList **again = result();
    ASSERT_EQ(KTADM_Admin_GetOSInfo(nullptr, code, nullptr, again, es), 0);
    EXPECT_EQ(items(*again), got);
  }
}

TEST_F(KtadminTest, ContextsCancelAndWaitForTheWorker) {
  KTADM_Context *ctx = nullptr;
  ASSERT_EQ(KTADM_Context_Create(&ctx, es), 0);
  EXPECT_EQ(KTADM_Context_Cancel(nullptr, es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_FAILED);

  // The worker sees the request, walks the users (the cancelled walk ends
  // at once, successfully) and acknowledges with 0.
  std::atomic<int> walked{-1};
  std::thread worker([&] {
    for (;;) {
      STASYNC_StateLock(ctx->sync, nullptr);
      bool cancel = ctx->state == KTADM_CONTEXT_CANCEL;
      STASYNC_StateUnlock(ctx->sync, nullptr);
      if (cancel) break;
      std::this_thread::yield();
    }
    KTRN_AttrList *names = nullptr;
    KTRN_AttrList_Create(&names);
    int rc = KTADM_Admin_EnumNetInfo(&KTADM_NetUsers, ctx, &names, nullptr);
    walked = rc == 0 ? KTRN_AttrList_GetNrEntries(names) : -2;
    KTRN_AttrList_Destroy(names);
    STASYNC_StateChange(ctx->sync, &ctx->state, KTADM_CONTEXT_CANCEL, KTADM_CONTEXT_RUNNING, 1, 0,
                        0, nullptr);
  });
  EXPECT_EQ(KTADM_Context_Cancel(ctx, es), 0);
  worker.join();
  EXPECT_EQ(walked.load(), 0);
  EXPECT_EQ(ctx->state, KTADM_CONTEXT_RUNNING);
  // Already cancelled: refused without waiting.
  ctx->state = KTADM_CONTEXT_CANCEL;
  EXPECT_EQ(KTADM_Context_Cancel(ctx, es), 1);
  KTADM_Context_Destroy(ctx);
}

class KtadminSaveTest : public KtadminTest {
 protected:
  std::string backup(int n) { return path("model.dm") + ".bak." + std::to_string(n); }
  void setMtime(const std::string &file, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  bool exists(const std::string &file) { return access(file.c_str(), F_OK) == 0; }
};

TEST_F(KtadminSaveTest, BackupSlotsAndTheSave) {
  const std::string original = readFile("model.dm");
  ASSERT_EQ(chmod(path("model.dm").c_str(), 0600), 0);
  // Backups 1 and 2 present: the save writes 3 (NrOfBackups 3).
  ASSERT_TRUE(writeFile("model.dm.bak.1", "one"));
  ASSERT_TRUE(writeFile("model.dm.bak.2", "two"));
  ASSERT_EQ(KTADM_Admin_Save(dm, path("model.dm").c_str(), es), 0) << lastId(es);
  EXPECT_EQ(readFile("model.dm.bak.3"), original);
  struct stat st = {};
  ASSERT_EQ(stat(backup(3).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  KTRNDM *again = nullptr;
  ASSERT_EQ(KTRNDM_INI_Open(&again, path("model.dm").c_str(), es), 0);
  EXPECT_EQ(again->count, dm->count);
  KTRNDM_Destroy(again, es);

  // All three present: the oldest is overwritten, the lowest number among
  // equal times.
  const std::string saved = readFile("model.dm");
  setMtime(backup(1), 2000);
  setMtime(backup(2), 1000);
  setMtime(backup(3), 1000);
  ASSERT_EQ(KTADM_Admin_Save(dm, path("model.dm").c_str(), es), 0);
  EXPECT_EQ(readFile("model.dm.bak.2"), saved);
  EXPECT_EQ(readFile("model.dm.bak.1"), "one");
  EXPECT_EQ(readFile("model.dm.bak.3"), original);
  EXPECT_FALSE(exists(backup(4)));
}

TEST_F(KtadminSaveTest, RefusedSavesKeepTheFile) {
  // Another writer saved after the load: 49 after a fresh backup.
  const std::string other = "[KtrnDM]\nDmVersion=1285\nLastModified=12345\n";
  ASSERT_TRUE(writeFile("model.dm", other));
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Save(dm, path("model.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_CHANGED);
  EXPECT_TRUE(hasRecord(es, MOD_COMMON, KTRNDM_ERR_CHANGED));
  EXPECT_EQ(readFile("model.dm"), other);
  EXPECT_EQ(readFile("model.dm.bak.1"), other);

  const struct {
    const char *what;
    std::string target;
    int id;
  } bad[] = {
      {"path too long", std::string(1018, 'p'), KTADM_ERR_ARGUMENT},
      {"no file to back up", path("missing.dm"), KTADM_ERR_DM_LOCK},
  };
  for (const auto &c : bad) {
    ERRLIB_ErrorStack_Clear(es);
    EXPECT_EQ(KTADM_Admin_Save(dm, c.target.c_str(), es), 1) << c.what;
    EXPECT_EQ(lastId(es), c.id) << c.what;
  }
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Save(dm, nullptr, es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_ARGUMENT);
  // A backup that cannot be written: 15 naming the data-model file.
  for (int n = 1; n <= 3; n++)
    ASSERT_EQ(mkdir((path("dir.dm") + ".bak." + std::to_string(n)).c_str(), 0700), 0);
  ASSERT_TRUE(writeFile("dir.dm", other));
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Save(dm, path("dir.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_BACKUP);
  EXPECT_EQ(std::string(es->records[es->count - 1]->description), path("dir.dm"));
}

// A link at the model's path or at a backup's is never followed: the save
// fails and the file the link names is neither read into a backup nor
// written.
TEST_F(KtadminSaveTest, LinksAreNeverFollowed) {
  ASSERT_TRUE(writeFile("victim", "keep"));
  ASSERT_EQ(chmod(path("victim").c_str(), 0644), 0);
  struct stat st = {};
  ASSERT_EQ(symlink(path("victim").c_str(), path("link.dm").c_str()), 0);
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Save(dm, path("link.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_DM_LOCK);
  EXPECT_FALSE(exists(path("link.dm.bak.1")));
  ASSERT_EQ(lstat(path("link.dm").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Every backup slot a link: whichever the save takes is one.
  for (int n = 1; n <= 3; n++) ASSERT_EQ(symlink(path("victim").c_str(), backup(n).c_str()), 0);
  ERRLIB_ErrorStack_Clear(es);
  EXPECT_EQ(KTADM_Admin_Save(dm, path("model.dm").c_str(), es), 1);
  EXPECT_EQ(lastId(es), KTADM_ERR_BACKUP);
  for (int n = 1; n <= 3; n++) {
    ASSERT_EQ(lstat(backup(n).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(readFile("victim"), "keep");
}

}  // namespace
