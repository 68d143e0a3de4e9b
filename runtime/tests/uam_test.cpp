/*
 * Drives the user access module through real PAM logons, using a service file and a check script
 * that each test's private directory holds. The fixture points the module at that pam.d directory,
 * configure writes the service's rules, and the script leaves a file named "called" that shows
 * whether PAM was reached. Errors are read back newest first with errorIs, so a test that expects
 * several records must name them in reverse order of their raising. The user and group tests
 * compare the module's answers with the host's own databases, so they depend on the account that
 * runs them.
 */
#include "runtime/uam.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"
#include "runtime/unixuam.h"
#include "runtime/unixuam_test.h"

// PAM and its modules keep some allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  // LeakSanitizer looks this function up by name and reads one suppression from each line of the
  // text.
  return "leak:libpam.so\nleak:pam_exec.so\nleak:pam_debug.so\nleak:pam_permit.so\n"
         "leak:pam_deny.so\n";
}

namespace {

// The space means the script must keep "$pw" in quotes. A single quote in here would end the
// quoted text in the script.
const char kPassword[] = "s3cret pass";

class UamTest : public tarnw_test::TempDirStackTest {
 protected:
  void SetUp() override {
    TempDirStackTest::SetUp();
    ASSERT_EQ(UAM_Create(&uam, s), 0);
    // getpwuid returns storage that later lookups may overwrite, so the name and group id are
    // copied out at once.
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    me = pw->pw_name;
    myGid = pw->pw_gid;
    ASSERT_EQ(mkdir(path("pam.d").c_str(), 0700), 0);
    // The check script: the password arrives on standard input, NUL-ended.
    ASSERT_TRUE(writeFile("check.sh", "#!/bin/sh\n: > '" + path("called") +
                                          "'\npw=$(tr -d '\\000')\n[ \"$pw\" = '" + kPassword +
                                          "' ]\n"));
    // pam_exec runs the script as a program, so it needs the execute bit.
    ASSERT_EQ(chmod(path("check.sh").c_str(), 0700), 0);
    UNIXUAM_Test_SetPamConfDir(path("pam.d").c_str());
  }
  void TearDown() override {
    // The override is dropped before the directory it names is removed by the base teardown.
    UNIXUAM_Test_SetPamConfDir(nullptr);
    MMFLAT_Test_FailNext(0, 0);
    // The handle goes before the base teardown, which destroys the stack that this call reports
    // to.
    EXPECT_EQ(UAM_Destroy(uam, s), 0);
    TempDirStackTest::TearDown();
  }
  // The service's configuration: the password check, then the given account
  // line (and an auth line replacing the check when given).
  void configure(const std::string &account = "pam_permit.so", const std::string &auth = "") {
    // With a right password, success=done ends the auth rules at once. With a wrong one the
    // script's result is ignored, and the requisite pam_debug line then refuses with auth_err, so
    // the refusal code does not depend on pam_exec.
    std::string text;
    if (auth.empty()) {
      text = "auth [success=done default=ignore] pam_exec.so expose_authtok quiet " +
             path("check.sh") + "\nauth requisite pam_debug.so auth=auth_err\n";
    } else {
      text = "auth required " + auth + "\n";
    }
    text += "account required " + account + "\n";
    ASSERT_TRUE(writeFile("pam.d/tarnfield", text));
  }
  int32_t errors() { return tarnw_test::errorCount(s); }
  // Pops the newest record and checks it (the reporting function when given).
  [[nodiscard]] ::testing::AssertionResult errorIs(int32_t origin, int32_t id, const char *in) {
    // Severity is left at its default, so the record must also be a SEV_ERROR one.
    tarnw_test::Want want = tarnw_test::Want().origin(origin).id(id);
    if (in != nullptr) want.in(in);
    return tarnw_test::takeLast(s, want);
  }
  // No record on the stack holds the password.
  void expectNoPasswordInRecords() {
    // This looks at the ordinary records in place and takes none off, so it has to run before
    // errorIs pops them.
    for (int32_t i = 0; i < s->count; i++) {
      ERRLIB_Error *e = s->records[i];
      for (const char *t : {e->description, e->fromFunction, e->inFunction, e->params}) {
        if (t != nullptr) {
          EXPECT_EQ(strstr(t, kPassword), nullptr);
        }
      }
    }
  }
  UAM_Handle *uam = nullptr;
  std::string me;
  gid_t myGid = 0;
};

TEST_F(UamTest, CapabilitiesAreFixed) {
  struct {
    int32_t number, value;
  } cases[] = {{2, 0}, {3, 0}, {4, 1}, {5, 0}, {6, 1024}};
  for (auto &c : cases) {
    int32_t value = -1, length = -1;
    EXPECT_EQ(UAM_GetAttributes(uam, c.number, &value, 4, &length, s), 0);
    EXPECT_EQ(value, c.value) << c.number;
    EXPECT_EQ(length, 4);
  }
  // Number 7 is not answered: the call still succeeds but leaves both outputs alone, which the
  // starting value -7 makes visible.
  int32_t value = -7, length = -7;
  EXPECT_EQ(UAM_GetAttributes(uam, 7, &value, 4, &length, s), 0);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(length, -7);
  // A value too small for the answer is not written past.
  char small[2] = {'x', 'y'};
  // The length reports the 4 bytes needed even though the 2-byte value was refused, so a caller
  // can learn the size from a failed call.
  EXPECT_EQ(UAM_GetAttributes(uam, 6, small, 2, &length, s), 1);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(UAM_SetAttributes(uam, 2, &value, 4, s), 0);
  EXPECT_EQ(errors(), 0);
}

TEST_F(UamTest, LogonGivesPamNameAndUidThenLogoff) {
  // The rules must be written before the logon, because SetUp creates only an empty pam.d
  // directory.
  configure();
  UAM_User *user = nullptr;
  ASSERT_EQ(UAM_User_Logon(uam, me.c_str(), kPassword, &user, s), 0);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(access(path("called").c_str(), F_OK), 0);  // the password went through PAM
  char *name = nullptr;
  ASSERT_EQ(UAM_User_GetName(user, &name, s), 0);
  EXPECT_EQ(name, me);
  // The name belongs to the caller and is released with free, unlike the names from the group
  // walks, which go back through MMFLAT_Free.
  free(name);
  uint32_t uid = 12345;
  ASSERT_EQ(UAM_User_GetUid(user, &uid, s), 0);
  EXPECT_EQ(uid, (uint32_t)getuid());
  EXPECT_EQ(UAM_User_Revert(user, s), 0);
  // Reverting succeeds although nothing was impersonated, while impersonating is refused with
  // error 2. The user stays valid after the refusal and can still be logged off.
  EXPECT_EQ(UAM_User_Impersonate(user, s), 1);
  EXPECT_TRUE(errorIs(74, 2, "UNIXUAM_User_Impersonate"));
  EXPECT_EQ(UAM_User_Logoff(user, s), 0);
  EXPECT_EQ(errors(), 0);
}

TEST_F(UamTest, PamResultsMapToUserAccessErrors) {
  // An empty auth keeps the script's password check, so the row's result comes from the password
  // or the account rule. A given auth replaces the check, and the row's password then does not
  // decide the result.
  struct {
    const char *name;
    std::string account, auth, password;
    int32_t id;
  } cases[] = {
      {"wrong password", "pam_permit.so", "", "wrong", 9},
      {"denied", "pam_permit.so", "pam_deny.so", kPassword, 9},
      {"unknown to PAM", "pam_permit.so", "pam_debug.so auth=user_unknown", kPassword, 13},
      {"token expired", "pam_permit.so", "pam_debug.so auth=authtok_expired", kPassword, 16},
      {"must change", "pam_debug.so acct=new_authtok_reqd", "", kPassword, 16},
      {"account expired", "pam_debug.so acct=acct_expired", "", kPassword, 12},
      {"other refusal", "pam_permit.so", "pam_debug.so auth=perm_denied", kPassword, 21},
      {"account denied", "pam_deny.so", "", kPassword, 9},
  };
  for (auto &c : cases) {
    configure(c.account, c.auth);
    // The pointer starts as an invalid non-null value, so the check below shows that a failed
    // logon leaves the output untouched. It must not be dereferenced.
    UAM_User *user = reinterpret_cast<UAM_User *>(1);
    EXPECT_EQ(UAM_User_Logon(uam, me.c_str(), c.password.c_str(), &user, s), 1) << c.name;
    EXPECT_EQ(user, reinterpret_cast<UAM_User *>(1)) << c.name;
    expectNoPasswordInRecords();
    // The count is taken before errorIs removes the record, and 1 shows that a refusal adds no
    // second one.
    EXPECT_EQ(errors(), 1) << c.name;
    EXPECT_TRUE(errorIs(74, c.id, "UNIXUAM_User_PamLogon"));
  }
}

TEST_F(UamTest, UnknownUserNeverReachesPam) {
  configure();
  UAM_User *user = nullptr;
  EXPECT_EQ(UAM_User_Logon(uam, "tarnw-no-such-user", kPassword, &user, s), 1);
  EXPECT_EQ(user, nullptr);
  // The missing "called" file proves that the script did not run; the name was already refused by
  // the password database lookup.
  EXPECT_NE(access(path("called").c_str(), F_OK), 0);
  EXPECT_EQ(errors(), 1);
  EXPECT_TRUE(errorIs(74, 13, "UNIXUAM_User_Getpwnam"));
}

TEST_F(UamTest, MemoryShortageFailsLogonCleanly) {
  configure();
  UAM_User *user = nullptr;
  // The facade record, then the implementation record: error 4.
  for (int pass = 0; pass < 2; pass++) {
    // The second argument moves the failure along the logon's allocations: 0 hits the facade
    // record, 1 the implementation record, and 2, further down, the password-entry buffer.
    MMFLAT_Test_FailNext(1, pass);
    EXPECT_EQ(UAM_User_Logon(uam, me.c_str(), kPassword, &user, s), 1);
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_TRUE(errorIs(2, 1, nullptr));  // the reserved record comes off first
    EXPECT_TRUE(errorIs(74, 4, "UAM_User_Logon"));
    // Both records must be gone before the next pass, or its checks would meet leftovers from this
    // one.
    EXPECT_EQ(errors(), 0);
  }
  // The password-entry buffer.
  MMFLAT_Test_FailNext(1, 2);
  EXPECT_EQ(UAM_User_Logon(uam, me.c_str(), kPassword, &user, s), 1);
  MMFLAT_Test_FailNext(0, 0);
  EXPECT_EQ(user, nullptr);
  // The buffer is needed for the user lookup, which comes before PAM, so the script has not run at
  // this point.
  EXPECT_NE(access(path("called").c_str(), F_OK), 0);
  // Still usable afterwards.
  ASSERT_EQ(UAM_User_Logon(uam, me.c_str(), kPassword, &user, s), 0);
  EXPECT_EQ(UAM_User_Logoff(user, s), 0);
}

TEST_F(UamTest, ConversationAnswersExactlyOneMessage) {
  struct pam_message m1 = {PAM_PROMPT_ECHO_OFF, "Password: "};
  struct pam_message m2 = {PAM_TEXT_INFO, "hello"};
  const struct pam_message *one[] = {&m1};
  const struct pam_message *two[] = {&m1, &m2};
  struct pam_response *reply = nullptr;
  // Two messages are refused even though the first is a plain password prompt, and the reply
  // pointer is left null, so there is nothing to free.
  EXPECT_EQ(UNIXUAM_Pam_Conv(2, two, &reply, (void *)kPassword), PAM_CONV_ERR);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(UNIXUAM_Pam_Conv(0, one, &reply, (void *)kPassword), PAM_CONV_ERR);
  // The answer does not depend on the style: even an information message gets the password back.
  for (int style : {PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_ON, PAM_ERROR_MSG, PAM_TEXT_INFO}) {
    m1.msg_style = style;
    ASSERT_EQ(UNIXUAM_Pam_Conv(1, one, &reply, (void *)kPassword), PAM_SUCCESS);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->resp_retcode, 0);
    EXPECT_STREQ(reply->resp, kPassword);
    // The text and the response are separate allocations that pass to the caller, as PAM's
    // conversation contract has it, and the text goes first because it is reached through the
    // response.
    free(reply->resp);
    free(reply);
    reply = nullptr;
  }
  // A password of any length goes whole, never a prefix of it.
  std::string longPassword(600, 'p');
  // The differing last character makes 601 in all, so a reply cut at 600 or fewer would not
  // compare equal.
  longPassword += 'q';
  ASSERT_EQ(UNIXUAM_Pam_Conv(1, one, &reply, (void *)longPassword.c_str()), PAM_SUCCESS);
  EXPECT_STREQ(reply->resp, longPassword.c_str());
  free(reply->resp);
  free(reply);
}

TEST_F(UamTest, UnsupportedOperations) {
  UAM_User *user = nullptr;
  // The first two calls fail with error 2 from the implementation, and no script is configured
  // because neither gets as far as PAM.
  EXPECT_EQ(UAM_Passwd_Change(uam, me.c_str(), "a", "b", s), 1);
  EXPECT_TRUE(errorIs(74, 2, "UNIXUAM_Passwd_Change"));
  EXPECT_EQ(UAM_User_PasswdChangeAndLogon(uam, me.c_str(), "a", "b", &user, s), 1);
  EXPECT_TRUE(errorIs(74, 2, "UNIXUAM_User_Logon_Change"));
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(UAM_Groups_IsLogonUser(uam, me.c_str(), s), 0);
  // A null user is caught by the facade itself, so the record names UAM_User_Logoff with error 4
  // and not an implementation function.
  EXPECT_EQ(UAM_User_Logoff(nullptr, s), 1);
  EXPECT_TRUE(errorIs(74, 4, "UAM_User_Logoff"));
  EXPECT_EQ(errors(), 0);
}

TEST_F(UamTest, ConcurrentLogonsAreSerialisedAndSucceed) {
  configure();
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each thread writes just its own slot
  // and needs no lock. The -1 marks a slot that was not filled.
  std::vector<int32_t> results(4, -1);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      // The threads share the uam handle but not an error stack; each creates its own and destroys
      // it when done.
      ERRLIB_ErrorStack *own = nullptr;
      ERRLIB_ErrorStack_Create(&own);
      UAM_User *user = nullptr;
      results[t] = UAM_User_Logon(uam, me.c_str(), kPassword, &user, own);
      if (results[t] == 0) results[t] = UAM_User_Logoff(user, own);
      ERRLIB_ErrorStack_Destroy(own);
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(results, std::vector<int32_t>(4, 0));
}

// Collects a whole walk; names are freed with MMFLAT_Free.
template <typename First, typename Next>
std::vector<std::string> walk(First first, Next next) {
  std::vector<std::string> out;
  char *name = nullptr;
  int32_t found = 0;
  // The walk goes on while a call succeeds and reports a name. A failed call and the normal end
  // both leave the loop, the latter with result 0 and found 0.
  for (int32_t r = first(&name, &found); r == 0 && found == 1; r = next(&name, &found)) {
    out.push_back(name);
    MMFLAT_Free(name, MM_AT(nullptr));
    // This stops a walk that does not end. found is still 1 then, so the check after the loop
    // reports it.
    if (out.size() > 100000) break;
  }
  EXPECT_EQ(found, 0);
  return out;
}

TEST_F(UamTest, EnumeratesUsersGroupsAndMembers) {
  UAM_ResumeHandle *cursor = nullptr;
  ASSERT_EQ(UAM_ResumeHandle_Create(uam, &cursor, s), 0);
  // A null group name asks for all users. The following calls pass 0 here and 1 when the walk was
  // started on a group's members, so the two calls of a walk have to agree.
  auto users = walk(
      [&](char **n, int32_t *f) { return UAM_Groups_GetFirstUser(uam, cursor, nullptr, n, f, s); },
      [&](char **n, int32_t *f) { return UAM_Groups_GetNextUser(uam, cursor, 0, n, f, s); });
  EXPECT_NE(std::find(users.begin(), users.end(), me), users.end());
  auto groups =
      walk([&](char **n, int32_t *f) { return UAM_Groups_GetFirstGroup(uam, cursor, 0, n, f, s); },
           [&](char **n, int32_t *f) { return UAM_Groups_GetNextGroup(uam, cursor, 0, n, f, s); });
  struct group *mine = getgrgid(myGid);
  ASSERT_NE(mine, nullptr);
  // The name is copied because the getgrent loop below may overwrite the storage mine points to.
  std::string myGroup = mine->gr_name;
  EXPECT_NE(std::find(groups.begin(), groups.end(), myGroup), groups.end());

  // Members of every group, as the group database lists them.
  std::string withMembers, withoutMembers;
  std::vector<std::string> expectedMembers;
  setgrent();
  for (struct group *g; (g = getgrent()) != nullptr;) {
    // Just the first group of each kind is kept. Its member names are copied at once, since the
    // next getgrent may overwrite the entry.
    if (g->gr_mem[0] != nullptr && withMembers.empty()) {
      withMembers = g->gr_name;
      for (char **m = g->gr_mem; *m; m++) expectedMembers.push_back(*m);
    } else if (g->gr_mem[0] == nullptr && withoutMembers.empty()) {
      withoutMembers = g->gr_name;
    }
  }
  endgrent();
  ASSERT_FALSE(withoutMembers.empty());
  auto none = walk(
      [&](char **n, int32_t *f) {
        return UAM_Groups_GetFirstUser(uam, cursor, withoutMembers.c_str(), n, f, s);
      },
      [&](char **n, int32_t *f) { return UAM_Groups_GetNextUser(uam, cursor, 1, n, f, s); });
  EXPECT_TRUE(none.empty());
  // A host may have no group with listed members, so this part runs only when one was found.
  if (!withMembers.empty()) {
    auto members = walk(
        [&](char **n, int32_t *f) {
          return UAM_Groups_GetFirstUser(uam, cursor, withMembers.c_str(), n, f, s);
        },
        [&](char **n, int32_t *f) { return UAM_Groups_GetNextUser(uam, cursor, 1, n, f, s); });
    // The vectors are compared whole, so order and duplicates must match the group database too.
    EXPECT_EQ(members, expectedMembers);
  }

  // An unknown group: the system record, then 18.
  char *name = reinterpret_cast<char *>(1);
  // Neither output starts at the value expected afterwards, so the checks show that the failed
  // call itself set found to 0 and name to null.
  int32_t found = -1;
  EXPECT_EQ(UAM_Groups_GetFirstUser(uam, cursor, "tarnw-no-such-group", &name, &found, s), 1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(errorIs(74, 18, "UAMIMPL_Group_GetFirstUser"));
  EXPECT_TRUE(errorIs(1, 0, "getgrnam_r"));
  EXPECT_EQ(errors(), 0);
  EXPECT_EQ(UAM_ResumeHandle_Destroy(uam, cursor, s), 0);
}

TEST_F(UamTest, MembershipByPrimaryGroupOrMemberList) {
  struct group *mine = getgrgid(myGid);
  ASSERT_NE(mine, nullptr);
  std::string upper = mine->gr_name;
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast.
  for (char &c : upper) c = (char)toupper((unsigned char)c);
  KTRN_AttrList *list = nullptr;
  KTRN_AttrList_Create(&list);
  KTRN_AttrList_AddString(&list, 198, "tarnw-no-such-group");
  KTRN_AttrList_AddString(&list, 100, mine->gr_name);  // other keys name no group
  int32_t contained = -1;
  EXPECT_EQ(UAM_Groups_ContainUser(uam, list, me.c_str(), &contained, s), 0);
  // An unknown group does not fail the call. It counts as not containing the user and leaves
  // records behind, which are cleared before the next step.
  EXPECT_EQ(contained, 0);
  while (errors() > 0) ERRLIB_ErrorStack_RemoveLastError_U(s);  // the unknown group's records
  // The group is found in capitals and beside the unknown entry still in the list, so case is
  // ignored for group names and one match is enough.
  KTRN_AttrList_AddString(&list, 199, upper.c_str());
  EXPECT_EQ(UAM_Groups_ContainUser(uam, list, me.c_str(), &contained, s), 0);
  EXPECT_EQ(contained, 1);

  // A supplementary member, found in the group's member list.
  setgrent();
  std::string group, member;
  for (struct group *g; (g = getgrent()) != nullptr && member.empty();) {
    for (char **m = g->gr_mem; *m && member.empty(); m++) {
      struct passwd *pw = getpwnam(*m);
      // A user whose primary group this is would be accepted without the member list, so such a
      // member proves nothing here and is passed over.
      if (pw != nullptr && pw->pw_gid != g->gr_gid) {
        group = g->gr_name;
        member = *m;
      }
    }
  }
  endgrent();
  if (!member.empty()) {
    // The earlier entries must go, because the user's own primary group could otherwise give the
    // match.
    KTRN_AttrList_Clear(list);
    KTRN_AttrList_AddString(&list, 198, group.c_str());
    std::string upperMember = member;
    for (char &c : upperMember) c = (char)toupper((unsigned char)c);
    EXPECT_EQ(UAM_Groups_ContainUser(uam, list, upperMember.c_str(), &contained, s), 0);
    EXPECT_EQ(contained, 0);  // the user is looked up by its exact name first
    EXPECT_EQ(UAM_Groups_ContainUser(uam, list, member.c_str(), &contained, s), 0);
    EXPECT_EQ(contained, 1);
  }
  // An unknown user: result 0, contained 0, the lookup's records.
  EXPECT_EQ(UAM_Groups_ContainUser(uam, list, "tarnw-no-such-user", &contained, s), 0);
  EXPECT_EQ(contained, 0);
  // errorIs looks at the newest record alone, so records that earlier lookups left below it do not
  // matter.
  EXPECT_TRUE(errorIs(74, 13, "UAMIMPL_User_GetPrimaryGroup"));
  KTRN_AttrList_Destroy(list);
}

}  // namespace
