// The System V IPC layer of the event queues: id files, keys, segments,
// semaphore sets, message queues and the timed lock.
#include "admin/ktevipc.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/ktevipc_test.h"
#include "admin/tests/support/ipcfix.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"

using tarnw_test::recordsAre;
using tarnw_test::takeLast;
using tarnw_test::takeOnly;
using tarnw_test::Want;

namespace {

// The layer's own record. Most failures here push the system's record first and this one above it,
// so expectations list os() before common().
Want common(int32_t id) { return Want().origin(MOD_COMMON).id(id); }
// Expects the errno value as the record's id and the name of the failing system call as its
// source.
Want os(int32_t err, const char *call) { return Want().origin(MOD_OS).id(err).from(call); }

// Gives -1 when the segment does not exist, which no real mode equals. The mask removes the status
// flags that the kernel keeps in the same field.
int shmMode(int id) {
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
  return ds.shm_perm.mode & 0777;
}

int semMode(int id) {
  struct semid_ds ds;
  if (semctl(id, 0, IPC_STAT, &ds) != 0) return -1;
  return ds.sem_perm.mode & 0777;
}

int msgMode(int id) {
  struct msqid_ds ds;
  if (msgctl(id, IPC_STAT, &ds) != 0) return -1;
  return ds.msg_perm.mode & 0777;
}

// Gives each test an empty id file. It must exist before any object is made, because ftok derives
// the keys from an existing file; creating objects then adds lines to it.
class IpcLayer : public ipc_test::IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    idFile = path(".q");
    ASSERT_EQ(0, IPCID_CREATE(idFile.c_str(), s));
  }
  std::string idFile;
};

// The name gets a dot in front, so "svc" in "/var/q" becomes "/var/q/.svc". The string is
// allocated and goes back through KTEV_DestroyQueueId, which also takes null.
TEST_F(IpcLayer, QueueIdJoinsDirectoryAndDottedName) {
  char *p = (char *)"poison";
  ASSERT_EQ(0, KTEV_CreateQueueId("svc", "/var/q", &p, s));
  EXPECT_STREQ("/var/q/.svc", p);
  EXPECT_EQ(0, KTEV_DestroyQueueId(p, s));
  EXPECT_EQ(0, KTEV_DestroyQueueId(nullptr, s));

  EXPECT_EQ(1, KTEV_CreateQueueId(nullptr, "/var/q", &p, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));
  EXPECT_EQ(1, KTEV_CreateQueueId("svc", nullptr, &p, s));
  EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_ARGUMENT)));

  // Fails the very first allocation; the pointer must then be null and no longer the poison.
  MMFLAT_Test_FailNext(1, 0);
  p = (char *)"poison";
  EXPECT_EQ(1, KTEV_CreateQueueId("svc", "/var/q", &p, s));
  EXPECT_EQ(nullptr, p);
  // Asks only that the record is present, whatever else the shortage left on the stack.
  EXPECT_TRUE(tarnw_test::hasRecord(s, common(KTEV_ERR_MEMORY)));
}

// Creating an id file that exists is a success and must not truncate it, since its lines name the
// objects already made. A new file starts empty.
TEST_F(IpcLayer, IdFileIsCreatedOnceAndKeptAfterwards) {
  ASSERT_TRUE(writeFile(".kept", "-m 1\n"));
  EXPECT_EQ(0, IPCID_CREATE(path(".kept").c_str(), s));
  EXPECT_EQ("-m 1\n", readFile(".kept"));
  EXPECT_EQ("", readFile(".q"));

  std::string missing = path("no/such/dir/.q");
  EXPECT_EQ(1, IPCID_CREATE(missing.c_str(), s));
  ERRLIB_Error *e = nullptr;
  ASSERT_EQ(0, ERRLIB_ErrorStack_PeekLastError(s, &e));
  ASSERT_NE(nullptr, e->description);
  // The top record is only peeked at, so it is still there for the check of both records below.
  EXPECT_EQ(missing, e->description);
  EXPECT_TRUE(recordsAre(s, {os(ENOENT, "open"), common(KTEV_ERR_CREATE)}));
}

// Follows one segment from creation to removal. The mode is 0660, the id goes into the id file as
// "-m" with its number, and only the creating call writes there.
TEST_F(IpcLayer, SegmentIsCreatedForOwnerAndGroupAndLogged) {
  int32_t id = -1, again = -1, opened = -1;
  ASSERT_EQ(0, SHM_CREATE(&id, idFile.c_str(), KTEV_PROJ_RING, 64, s));
  EXPECT_EQ(0660, shmMode(id));
  // Creating is exclusive: a second creation fails and logs nothing.
  key_t key = ftok(idFile.c_str(), KTEV_PROJ_RING);
  EXPECT_EQ(1, SHM_CREATE(&again, idFile.c_str(), KTEV_PROJ_RING, 64, s));
  // A failed creation leaves the caller's id as it was.
  EXPECT_EQ(-1, again);
  EXPECT_TRUE(recordsAre(
      s, {os(EEXIST, "shmget"), common(KTEV_ERR_SHM).params(std::to_string((long)key))}));
  // Still one line after the refused second creation. The tags -m, -s and -q are the same letters
  // ipcrm uses for segments, semaphore sets and message queues.
  EXPECT_EQ("-m " + std::to_string(id) + "\n", readFile(".q"));
  clear();

  // Opening does not log; a smaller size opens, a larger one fails.
  ASSERT_EQ(0, SHM_OPEN(&opened, idFile.c_str(), KTEV_PROJ_RING, 12, s));
  EXPECT_EQ(id, opened);
  // The segment has 64 bytes, so 65 is one too many and the system answers EINVAL; the 12 above is
  // accepted.
  EXPECT_EQ(1, SHM_OPEN(&opened, idFile.c_str(), KTEV_PROJ_RING, 65, s));
  EXPECT_TRUE(recordsAre(
      s, {os(EINVAL, "shmget"), common(KTEV_ERR_SHM).params(std::to_string((long)key))}));
  clear();

  void *at = nullptr;
  ASSERT_EQ(0, KTEV_SHM_ATTACH(id, 64, &at, s));
  // Writes to all 64 bytes, which shows that the segment is mapped in full and for writing.
  memset(at, 0x5A, 64);
  // Detached before it is destroyed: a segment that is removed while attached lives on until its
  // last user detaches, and the checks below need it gone.
  EXPECT_EQ(0, SHM_DETACH(at, s));
  EXPECT_EQ(0, SHM_CLOSE(id, s));
  EXPECT_EQ(0, SHM_DESTROY(id, s));
  EXPECT_EQ(0, tarnw_test::errorCount(s));

  // The segment is gone: opening, attaching, destroying fail.
  EXPECT_EQ(1, SHM_OPEN(&opened, idFile.c_str(), KTEV_PROJ_RING, 12, s));
  // Looks at the top record only; the system record beneath it is not compared here.
  EXPECT_TRUE(takeLast(s, common(KTEV_ERR_SHM).params(std::to_string((long)key))));
  clear();
  at = (void *)&id;
  EXPECT_EQ(1, KTEV_SHM_ATTACH(id, 64, &at, s));
  EXPECT_EQ(nullptr, at);
  EXPECT_TRUE(takeLast(s, common(KTEV_ERR_SHM).params(std::to_string(id))));
  clear();
  // Destroying and detaching push just the system's record, without a common one above it.
  EXPECT_EQ(1, SHM_DESTROY(id, s));
  EXPECT_TRUE(takeOnly(s, Want().origin(MOD_OS).from("shmctl")));
  // The address of a local variable is no attached segment, so the system refuses it with EINVAL.
  EXPECT_EQ(1, SHM_DETACH(&id, s));
  EXPECT_TRUE(takeOnly(s, os(EINVAL, "shmdt")));
}

// Each member starts at 1, which means free: a lock takes it to 0 and an unlock brings it back.
// The test leaves member 1 taken on purpose, so that the later attempt to create the set again can
// be seen not to reset it.
TEST_F(IpcLayer, NewSemaphoreSetHasEveryMemberAtOne) {
  int32_t id = -1, opened = -1;
  ASSERT_EQ(0, SEM_CREATE_UX(&id, idFile.c_str(), KTEV_PROJ_SEM, 3, s));
  EXPECT_EQ(0660, semMode(id));
  EXPECT_EQ("-s " + std::to_string(id) + "\n", readFile(".q"));
  // The creating call has to set these values itself, because semget does not promise any.
  for (int m = 0; m < 3; ++m) EXPECT_EQ(1, SEM_GETVAL(id, m)) << m;

  ASSERT_EQ(0, SEM_OPEN_UX(&opened, idFile.c_str(), KTEV_PROJ_SEM, 3, s));
  EXPECT_EQ(id, opened);

  // Lock, non-blocking lock of a taken member, unlock, set.
  EXPECT_EQ(0, SEM_LOCK_UX(id, 1, s));
  EXPECT_EQ(0, SEM_GETVAL(id, 1));
  EXPECT_EQ(1, SEM_LOCK_NOWAIT_UX(id, 1, s));
  EXPECT_TRUE(takeOnly(s, os(EAGAIN, "semop")));
  EXPECT_EQ(0, SEM_UNLOCK_UX(id, 1, s));
  EXPECT_EQ(0, SEM_LOCK_NOWAIT_UX(id, 1, s));
  EXPECT_EQ(0, SEM_SETVAL_UX(id, 2, 5, s));
  EXPECT_EQ(5, SEM_GETVAL(id, 2));
  // Brings a single member back to 1, whatever it held; here it was 5.
  EXPECT_EQ(0, SEM_INIT_UX(id, 2, s));
  EXPECT_EQ(1, SEM_GETVAL(id, 2));
  EXPECT_EQ(0, tarnw_test::errorCount(s));

  // Creating is exclusive: a second creation fails and leaves the set alone
  // (member 1 is taken).
  EXPECT_EQ(1, SEM_CREATE_UX(&opened, idFile.c_str(), KTEV_PROJ_SEM, 3, s));
  EXPECT_TRUE(takeLast(s, common(KTEV_ERR_SEM)));
  clear();
  // Still 0 from the non-blocking lock above. A value of 1 would mean that the failed creation had
  // initialised somebody's set.
  EXPECT_EQ(0, SEM_GETVAL(id, 1));

  EXPECT_EQ(0, SEM_DESTROY_UX(id, s));
  // Reading a member of a removed set gives -1, which no semaphore value can be.
  EXPECT_EQ(-1, SEM_GETVAL(id, 0));
  EXPECT_EQ(1, SEM_OPEN_UX(&opened, idFile.c_str(), KTEV_PROJ_SEM, 3, s));
  key_t key = ftok(idFile.c_str(), KTEV_PROJ_SEM);
  EXPECT_TRUE(recordsAre(
      s, {os(ENOENT, "semget"), common(KTEV_ERR_SEM).params(std::to_string((long)key) + ", 3")}));
  clear();
  // Operations on a removed set push only their system record.
  struct Case {
    const char *name;
    // These four share one signature and fit the table; SEM_SETVAL_UX takes a value as well and
    // does not.
    int32_t (*op)(int32_t, int32_t, ERRLIB_ErrorStack *);
    const char *call;
  } cases[] = {{"lock", SEM_LOCK_UX, "semop"},
               {"unlock", SEM_UNLOCK_UX, "semop"},
               {"nowait", SEM_LOCK_NOWAIT_UX, "semop"},
               {"init", SEM_INIT_UX, "semctl"}};
  for (const Case &c : cases) {
    EXPECT_EQ(1, c.op(id, 0, s)) << c.name;
    // The errno is left open, and only the name of the failing call is compared.
    EXPECT_TRUE(takeOnly(s, Want().origin(MOD_OS).from(c.call))) << c.name;
  }
  EXPECT_EQ(1, SEM_DESTROY_UX(id, s));
  EXPECT_TRUE(takeOnly(s, Want().origin(MOD_OS).from("semctl")));
}

TEST_F(IpcLayer, MessageQueueIsCreatedForOwnerAndGroupAndLogged) {
  int32_t id = -1, opened = -1;
  key_t key = ftok(idFile.c_str(), KTEV_PROJ_MSG);
  // Opening does not create: before MSG_CREATE has run, the key leads to nothing and the system
  // reports ENOENT.
  EXPECT_EQ(1, MSG_OPEN(&opened, idFile.c_str(), KTEV_PROJ_MSG, s));
  EXPECT_TRUE(recordsAre(
      s, {os(ENOENT, "msgget"), common(KTEV_ERR_MSG).params(std::to_string((long)key))}));
  clear();
  ASSERT_EQ(0, MSG_CREATE(&id, idFile.c_str(), KTEV_PROJ_MSG, s));
  EXPECT_EQ(0660, msgMode(id));
  EXPECT_EQ("-q " + std::to_string(id) + "\n", readFile(".q"));
  ASSERT_EQ(0, MSG_OPEN(&opened, idFile.c_str(), KTEV_PROJ_MSG, s));
  EXPECT_EQ(id, opened);
}

// Without its id file no key can be made: every create and open fails with
// error 47 naming the path, and nothing is created.
TEST_F(IpcLayer, MissingIdFileFailsEveryCreateAndOpen) {
  std::string gone = path(".gone");
  const char *p = gone.c_str();
  int32_t id = 0;
  // The calls run while the table is being filled, in the order written, and their records pile up
  // on one stack. That is why the expectations are collected in the loop and compared once at the
  // end.
  struct Case {
    const char *name;
    int32_t result;
  } cases[] = {
      {"SHM_CREATE", SHM_CREATE(&id, p, KTEV_PROJ_RING, 64, s)},
      {"SHM_OPEN", SHM_OPEN(&id, p, KTEV_PROJ_RING, 64, s)},
      {"SEM_CREATE_UX", SEM_CREATE_UX(&id, p, KTEV_PROJ_SEM, 3, s)},
      {"SEM_OPEN_UX", SEM_OPEN_UX(&id, p, KTEV_PROJ_SEM, 3, s)},
      {"MSG_CREATE", MSG_CREATE(&id, p, KTEV_PROJ_MSG, s)},
      {"MSG_OPEN", MSG_OPEN(&id, p, KTEV_PROJ_MSG, s)},
  };
  std::vector<Want> wants;
  for (const Case &c : cases) {
    EXPECT_EQ(1, c.result) << c.name;
    // Each call leaves two records, both naming the function that was called: the system's for
    // ftok, then the one with the path.
    wants.push_back(os(ENOENT, "ftok").in(c.name));
    wants.push_back(common(KTEV_ERR_KEY).in(c.name).params(gone));
  }
  EXPECT_TRUE(recordsAre(s, wants));
  // None of the six calls may create the id file on its own.
  EXPECT_NE(0, access(p, F_OK));
  // A null stack takes no records and changes no result.
  EXPECT_EQ(1, SHM_OPEN(&id, p, KTEV_PROJ_RING, 64, nullptr));
  EXPECT_EQ(1, IPCID_CREATE(path("no/dir/.x").c_str(), nullptr));
}

// An object at a queue's key that another local user made first (the key
// comes from an id file anyone may look at), or that is open to everybody,
// is refused by the opening side and not taken over by the creating side.
enum Kind { kShm, kSem, kMsg };

// IPC_EXCL makes the call fail if something is already at the key, so a success means that the
// object is new and has exactly this mode.
int makeAt(Kind kind, key_t key, int mode) {
  switch (kind) {
    case kShm: return shmget(key, 64, IPC_CREAT | IPC_EXCL | mode);
    case kSem: return semget(key, 3, IPC_CREAT | IPC_EXCL | mode);
    case kMsg: return msgget(key, IPC_CREAT | IPC_EXCL | mode);
  }
  return -1;
}

// Gives an object to another owner; its creator stays.
bool giveTo(Kind kind, int id, uid_t owner) {
  // The current state is read first because IPC_SET writes owner, group and mode together; setting
  // only the owner in an empty structure would destroy the other two.
  switch (kind) {
    case kShm: {
      struct shmid_ds ds;
      if (shmctl(id, IPC_STAT, &ds) != 0) return false;
      ds.shm_perm.uid = owner;
      return shmctl(id, IPC_SET, &ds) == 0;
    }
    case kSem: {
      struct semid_ds ds;
      if (semctl(id, 0, IPC_STAT, &ds) != 0) return false;
      ds.sem_perm.uid = owner;
      return semctl(id, 0, IPC_SET, &ds) == 0;
    }
    case kMsg: {
      struct msqid_ds ds;
      if (msgctl(id, IPC_STAT, &ds) != 0) return false;
      ds.msg_perm.uid = owner;
      return msgctl(id, IPC_SET, &ds) == 0;
    }
  }
  return false;
}

// Finds the object by its key, whoever made it. Size 0 and no flags ask for no minimum size and no
// access, so the search does not fail on those grounds; nothing at the key is simply skipped.
void removeAt(Kind kind, key_t key) {
  int id = -1;
  switch (kind) {
    case kShm:
      if ((id = shmget(key, 0, 0)) >= 0) shmctl(id, IPC_RMID, nullptr);
      break;
    case kSem:
      if ((id = semget(key, 0, 0)) >= 0) semctl(id, 0, IPC_RMID);
      break;
    case kMsg:
      if ((id = msgget(key, 0)) >= 0) msgctl(id, IPC_RMID, nullptr);
      break;
  }
}

// Nine cases, each kind of object with each of three makers. Both the opening and the creating
// call must refuse with the same two records, leave the id alone and write nothing to the id file.
TEST_F(IpcLayer, ObjectsOfAnotherUserOrOpenToAllAreRefused) {
  const char *p = idFile.c_str();
  // The second maker creates the object and then hands it to the test's own user. Its owner looks
  // right afterwards, so only its creator gives it away.
  enum Maker { kOtherUserMade, kOtherUserGaveAway, kOwnOpenToAll };
  struct Case {
    const char *name;
    Kind kind;
    Maker maker;
  } cases[] = {
      {"segment of another user", kShm, kOtherUserMade},
      {"set of another user", kSem, kOtherUserMade},
      {"queue of another user", kMsg, kOtherUserMade},
      {"segment given away by its creator", kShm, kOtherUserGaveAway},
      {"set given away by its creator", kSem, kOtherUserGaveAway},
      {"queue given away by its creator", kMsg, kOtherUserGaveAway},
      {"own segment open to all", kShm, kOwnOpenToAll},
      {"own set open to all", kSem, kOwnOpenToAll},
      {"own queue open to all", kMsg, kOwnOpenToAll},
  };
  // These three tables are indexed by Kind and must keep its order: segment, set, queue.
  const int32_t projects[] = {KTEV_PROJ_RING, KTEV_PROJ_SEM, KTEV_PROJ_MSG};
  const char *const ctl[] = {"shmctl", "semctl", "msgctl"};
  const int32_t errors[] = {KTEV_ERR_SHM, KTEV_ERR_SEM, KTEV_ERR_MSG};
  const uid_t self = geteuid();
  for (const Case &c : cases) {
    key_t key = ftok(p, projects[c.kind]);
    ASSERT_NE((key_t)-1, key) << c.name;
    bool made = false;
    if (c.maker == kOwnOpenToAll) {
      // Mode 0666 arrives unchanged, since the umask does not apply to System V objects.
      made = makeAt(c.kind, key, 0666) >= 0;
    } else {
      bool giveAway = c.maker == kOtherUserGaveAway;
      made = ipc_test::asOtherUser([&] {
        // With 0660 the mode is acceptable, so the refusal can only come from who made the object.
        int id = makeAt(c.kind, key, 0660);
        return id >= 0 && (!giveAway || giveTo(c.kind, id, self));
      });
    }
    ASSERT_TRUE(made) << c.name;
    // The record for a semaphore set also names its member count, so its text is the key followed
    // by ", 3".
    std::string params = std::to_string((long)key) + (c.kind == kSem ? ", 3" : "");
    // The refusal names the ctl call and not the get call: the object was found, and reading its
    // state showed that it is not acceptable. The creating side gives the same answer here, not
    // the EEXIST it gives for an acceptable object.
    std::vector<Want> refused = {os(EACCES, ctl[c.kind]), common(errors[c.kind]).params(params)};
    // A value no system call returns as an id, so any write to the output is noticed.
    int32_t id = -7;
    int32_t opened = c.kind == kShm   ? SHM_OPEN(&id, p, KTEV_PROJ_RING, 64, s)
                     : c.kind == kSem ? SEM_OPEN_UX(&id, p, KTEV_PROJ_SEM, 3, s)
                                      : MSG_OPEN(&id, p, KTEV_PROJ_MSG, s);
    EXPECT_EQ(1, opened) << c.name;
    EXPECT_EQ(-7, id) << c.name;
    EXPECT_TRUE(recordsAre(s, refused)) << c.name;
    clear();
    int32_t created = c.kind == kShm   ? SHM_CREATE(&id, p, KTEV_PROJ_RING, 64, s)
                      : c.kind == kSem ? SEM_CREATE_UX(&id, p, KTEV_PROJ_SEM, 3, s)
                                       : MSG_CREATE(&id, p, KTEV_PROJ_MSG, s);
    EXPECT_EQ(1, created) << c.name;
    EXPECT_EQ(-7, id) << c.name;
    EXPECT_TRUE(recordsAre(s, refused)) << c.name;
    clear();
    // The next maker of the same kind uses the same key and would fail on IPC_EXCL if this object
    // stayed.
    removeAt(c.kind, key);
  }
  EXPECT_EQ("", readFile(".q"));
}

// The id file is made without following a link, and one that another user
// owns is refused: its owner is whom the queue's objects must belong to.
TEST_F(IpcLayer, IdFileIsNeitherALinkNorAnotherUsers) {
  std::string target = path("planted");
  std::string link = path(".linked");
  // The link points to a file that does not exist. An open that followed it would create the
  // target, which is what the check of target below rules out.
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  EXPECT_EQ(1, IPCID_CREATE(link.c_str(), s));
  EXPECT_TRUE(recordsAre(s, {os(ELOOP, "open"), common(KTEV_ERR_CREATE)}));
  EXPECT_NE(0, access(target.c_str(), F_OK));
  // Nor does a line of a new object go through a link.
  clear();
  unlink(link.c_str());
  std::string real = path(".real");
  ASSERT_EQ(0, IPCID_CREATE(real.c_str(), s));
  // Moves the regular id file away so that a link can take its place, as if it had been exchanged
  // after its creation.
  ASSERT_EQ(0, rename(real.c_str(), link.c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), real.c_str()));
  // The target has to exist now, because ftok follows links and could not make a key otherwise.
  ASSERT_TRUE(writeFile("planted", ""));
  int32_t id = -1;
  // The creation succeeds although its line cannot be written: the id file is not needed for the
  // object itself.
  ASSERT_EQ(0, SHM_CREATE(&id, real.c_str(), KTEV_PROJ_RING, 64, s));
  EXPECT_EQ("", readFile("planted"));
  // No file lists this segment, so the test removes it by its id.
  EXPECT_EQ(0, SHM_DESTROY(id, s));

  // A pipe planted at the path is refused at once instead of holding the
  // open until somebody writes to it.
  std::string pipe = path(".pipe");
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0666));
  EXPECT_EQ(1, IPCID_CREATE(pipe.c_str(), s));
  EXPECT_TRUE(recordsAre(s, {os(EACCES, "open"), common(KTEV_ERR_CREATE)}));
  clear();
  unlink(pipe.c_str());  // the fixture reads every file of the directory

  std::string foreign = path(".foreign");
  ASSERT_TRUE(writeFile(".foreign", ""));
  // Changes nothing but the ownership; the file is otherwise an ordinary empty id file, so EACCES
  // can only come from its owner.
  ASSERT_EQ(0, chown(foreign.c_str(), ipc_test::kOtherUser, ipc_test::kOtherGroup));
  EXPECT_EQ(1, IPCID_CREATE(foreign.c_str(), s));
  EXPECT_TRUE(recordsAre(s, {os(EACCES, "open"), common(KTEV_ERR_CREATE)}));
}

// The timed lock's schedule: one attempt at once, then attempts after
// 10-millisecond sleeps and one after the remainder.
std::vector<int32_t> gSlept;
// The number of sleeps after which the lock is released, or 0 to keep it taken. It stands in for
// another process that unlocks during the wait.
int32_t gPostAfter = 0;
// Global like the other two, because the sleep hook is a plain function and gets nothing but the
// milliseconds.
int32_t gSem = -1;

// Takes the place of the real sleep: it notes the length and returns at once, so the tests check
// the schedule without waiting.
void recordSleep(int32_t ms) {
  gSlept.push_back(ms);
  // Equality releases the lock exactly once, even if more sleeps follow.
  if (gPostAfter > 0 && (int32_t)gSlept.size() == gPostAfter) SEM_UNLOCK_UX(gSem, 0, nullptr);
}

// Holds the only member of the set before each test, so every attempt fails until something
// unlocks it.
class TimedLock : public IpcLayer {
 protected:
  void SetUp() override {
    IpcLayer::SetUp();
    ASSERT_EQ(0, SEM_CREATE_UX(&gSem, idFile.c_str(), KTEV_PROJ_SEM, 1, s));
    ASSERT_EQ(0, SEM_LOCK_UX(gSem, 0, s));
    // The globals outlive a test, so what an earlier one left must be cleared.
    gSlept.clear();
    gPostAfter = 0;
    KTEVIPC_Test_SetSleep(recordSleep);
  }
  void TearDown() override {
    // Takes the hook out before the rest is torn down, so that code run later does not call
    // recordSleep.
    KTEVIPC_Test_SetSleep(nullptr);
    IpcLayer::TearDown();
  }
};

// A wait of 25 milliseconds makes one attempt at once and one after each of the sleeps 10, 10 and
// 5, four in all. For 30 there is no remainder and no sleep of 0 at the end; 0 and negative times
// mean a single attempt.
TEST_F(TimedLock, SleepsInTenMillisecondStepsThenTheRemainder) {
  struct Case {
    int32_t ms;
    std::vector<int32_t> sleeps;
  } cases[] = {{-5, {}},      {0, {}},           {7, {7}},          {10, {10}},
               {11, {10, 1}}, {25, {10, 10, 5}}, {30, {10, 10, 10}}};
  for (const Case &c : cases) {
    gSlept.clear();
    EXPECT_EQ(1, SEM_LOCK_T_UX(gSem, 0, c.ms, s)) << c.ms;
    EXPECT_EQ(c.sleeps, gSlept) << c.ms;
    // Only the time-out, as a warning: the failed attempts leave no record.
    EXPECT_TRUE(takeOnly(s, common(KTEV_ERR_LOCK_TIMEOUT).severity(SEV_WARNING))) << c.ms;
  }
  // The failed attempts have changed nothing: the member is still taken once, by SetUp.
  EXPECT_EQ(0, SEM_GETVAL(gSem, 0));
}

TEST_F(TimedLock, StopsAtTheFirstAttemptThatSucceeds) {
  // The member is released during the second sleep. The attempt after it succeeds, so the third
  // sleep of 5 that a 25 millisecond wait would still have does not happen.
  gPostAfter = 2;
  EXPECT_EQ(0, SEM_LOCK_T_UX(gSem, 0, 25, s));
  EXPECT_EQ((std::vector<int32_t>{10, 10}), gSlept);
  // Back at 0, this time taken by the timed lock itself.
  EXPECT_EQ(0, SEM_GETVAL(gSem, 0));
  EXPECT_EQ(0, tarnw_test::errorCount(s));

  ASSERT_EQ(0, SEM_UNLOCK_UX(gSem, 0, s));
  gSlept.clear();
  gPostAfter = 0;
  // With no time to wait, the first attempt is still made and is enough for a free member.
  EXPECT_EQ(0, SEM_LOCK_T_UX(gSem, 0, 0, s));
  EXPECT_TRUE(gSlept.empty());
}

}  // namespace
