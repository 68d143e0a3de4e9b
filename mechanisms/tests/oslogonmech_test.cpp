// The OS-logon mechanism linked in: client and server contexts exchange
// tokens in process, the server logging on through PAM with a per-test
// "tarnfield" service of stock modules for the current user.
#include "mechanisms/oslogon/oslogonmech.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/bufmgr.h"
#include "runtime/cntxtlib.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat_test.h"
#include "runtime/msgmgr.h"
#include "runtime/strmlib.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/unixuam_test.h"

// PAM and its modules keep some allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  // A leak is ignored when a frame of its allocation stack matches one of these patterns.
  // Allocations made outside the listed libraries are still reported.
  return "leak:libpam.so\nleak:pam_exec.so\nleak:pam_debug.so\nleak:pam_permit.so\n"
         "leak:pam_deny.so\n";
}

namespace {

// The space shows that the password travels as one piece. The text is set between single quotes in
// check.sh, so it must not contain one itself.
const char kPassword[] = "right horse";
const char kUid[] = "OSLogon(Uid,Pwd)";
const char kUidNpwd[] = "OSLogon(Uid,Pwd,Npwd)";
const char kHuid[] = "OSLogon(Huid,Hpwd)";
const char kHuidNpwd[] = "OSLogon(Huid,Hpwd,Npwd)";
// Put into output variables before a call, so that a result the call failed to write shows up as
// this number and not as a believable 0.
const int32_t kPoison = 0x7F7F7F7F;

typedef std::vector<unsigned char> Bytes;

// An attribute list image for hand-made tokens.
struct Image {
  // Builds a list by chained calls, as in Image().integer(1, 1).text(4, "").bytes(). The object
  // owns the list and frees it in its destructor, so it is passed on by reference and not copied.
  Image() { KTRN_AttrList_Create(&list); }
  ~Image() { KTRN_AttrList_Destroy(list); }
  Image &integer(int32_t key, int32_t value) {
    KTRN_AttrList_AddInteger(&list, key, value);
    return *this;
  }
  Image &text(int32_t key, const char *value) {
    KTRN_AttrList_AddString(&list, key, value);
    return *this;
  }
  Image &flag(int32_t key, int32_t value) {
    KTRN_AttrList_AddBoolean(&list, key, value);
    return *this;
  }
  // The image is the list's first used bytes, header included, so an empty list still gives 12
  // bytes. The result is a copy and outlives a temporary Image.
  Bytes bytes() const {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(list);
    return Bytes(p, p + list->used);
  }
  KTRN_AttrList *list = nullptr;
};

// A token is two images back to back with nothing between them. The size at the start of the first
// one tells where the second begins.
Bytes join(const Bytes &a, const Bytes &b) {
  Bytes all(a);
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The first list of a token as "key:type=value" items.
std::string show(const void *token, int32_t length) {
  // Covers calls that gave no token as well as one too short to hold even a list header.
  if (token == nullptr || length < KTRN_ATTRLIST_HEADER) return "<none>";
  // Token bytes may lie at any address, so they are copied into 64-bit words before being read as
  // a list. The extra word covers a remainder: 100 bytes need 100 / 8 + 1 = 13 words.
  std::vector<int64_t> aligned((size_t)length / sizeof(int64_t) + 1);
  memcpy(aligned.data(), token, (size_t)length);
  KTRN_AttrList *l = reinterpret_cast<KTRN_AttrList *>(aligned.data());
  std::string out;
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(l); e != nullptr; e = KTRN_AttrList_GetNext(l, e)) {
    if (!out.empty()) out += " ";
    out += std::to_string(e->key) + ":" + std::to_string(e->type) + "=";
    // Anything that is not a string is read as an integer. In the expected texts below, type 3 is
    // an integer, 4 a string and 12 a boolean.
    out += e->type == KTRN_TYPE_STRING ? std::string(KTRN_KeyVal_GetString(e))
                                       : std::to_string(KTRN_KeyVal_GetInteger(e));
  }
  // The number after the bar is the size field of the second list, which is 12 when that list is
  // empty. It is copied out because its address need not be aligned.
  int32_t second = 0;
  memcpy(&second, static_cast<const char *>(token) + l->used, sizeof second);
  return out + " | " + std::to_string(second);
}

// Holds both ends of one exchange. A test calls credentials, then open, then passes tokens along
// with init, accept and output. Tests that run several cases delete both contexts after each one,
// and TearDown deletes what is left.
class OSLogonTest : public tarnw_test::TempDirStackTest {
 protected:
  void SetUp() override {
    // The base class comes first, since path and writeFile need its temporary directory.
    TempDirStackTest::SetUp();
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // Copied at once, because getpwuid returns storage that a later lookup may overwrite.
    me = pw->pw_name;
    ASSERT_EQ(mkdir(path("pam.d").c_str(), 0700), 0);
    // The password arrives on standard input, NUL-ended.
    ASSERT_TRUE(writeFile("check.sh", std::string("#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = '") +
                                          kPassword + "' ]\n"));
    // pam_exec starts the script as a program, so it needs the execute permission.
    ASSERT_EQ(chmod(path("check.sh").c_str(), 0700), 0);
    configure("pam_permit.so");
    // The setting is process-wide and outlives the fixture's directory, which is why TearDown
    // takes it back.
    UNIXUAM_Test_SetPamConfDir(path("pam.d").c_str());
    memset(&mech, 0, sizeof mech);
    int32_t minor = kPoison;
    ASSERT_EQ(CVGSS_OSLogon_Init(&mech, &minor), 0u);
    // The client and the server each have their own record, as their
    // processes do.
    memset(&serverMech, 0, sizeof serverMech);
    ASSERT_EQ(CVGSS_OSLogon_Init(&serverMech, &minor), 0u);
  }
  void TearDown() override {
    // Disarms a memory failure that an aborted test left pending, which would otherwise strike the
    // clean-up below.
    MMFLAT_Test_FailNext(0, 0);
    int32_t minor = 0;
    // Contexts go before DeInit, which takes away the private word they were made under. A test
    // that deleted its own contexts left null pointers here.
    if (client != nullptr) mech.Delete_sec_context(&mech, &client, &minor);
    if (server != nullptr) serverMech.Delete_sec_context(&serverMech, &server, &minor);
    KTRN_AttrList_Destroy(creds);
    EXPECT_EQ(mech.DeInit(&mech, &minor), 0u);
    EXPECT_EQ(serverMech.DeInit(&serverMech, &minor), 0u);
    EXPECT_EQ(mech.privateWord, nullptr);
    UNIXUAM_Test_SetPamConfDir(nullptr);
    TempDirStackTest::TearDown();
  }
  // Writes the PAM service file anew. PAM reads it when a logon starts, so a test can change the
  // rules between two logons. Both arguments may carry module options after the module name.
  void configure(const std::string &account, const std::string &auth = "") {
    std::string text;
    // The default checks the password with check.sh. If the script succeeds, "done" ends the auth
    // stack at once; if it fails, the result is ignored and pam_debug answers with auth_err. A
    // wrong password thus looks like a failed authentication and not like pam_exec's own system
    // error.
    if (auth.empty())
      text = "auth [success=done default=ignore] pam_exec.so expose_authtok quiet " +
             path("check.sh") + "\nauth requisite pam_debug.so auth=auth_err\n";
    else
      text = "auth required " + auth + "\n";
    text += "account required " + account + "\n";
    ASSERT_TRUE(writeFile("pam.d/tarnfield", text));
  }
  // Both contexts for a variant; the client's credentials from the list.
  void open(const char *variant) {
    // The fixture has room for one pair of contexts, so delete the earlier pair before opening
    // another.
    int32_t minor = kPoison;
    ASSERT_EQ(mech.Create_sec_context(&mech, variant, &client, &minor), 0u);
    ASSERT_EQ(serverMech.Create_sec_context(&serverMech, variant, &server, &minor), 0u);
    // The server gets no list: it learns the user and password from the client's token.
    if (creds != nullptr) {
      ASSERT_EQ(mech.SetAttribs_sec_context(&mech, client, creds, &minor), 0u);
    }
  }
  // Replaces the previous list. A null argument leaves the attribute out, while "" adds an empty
  // one, and the client treats the two differently. Call it before open, which hands the list to
  // the client.
  void credentials(int32_t userAttr, const char *user, int32_t pwdAttr, const char *password,
                   const char *newPassword = nullptr) {
    KTRN_AttrList_Destroy(creds);
    creds = nullptr;
    KTRN_AttrList_Create(&creds);
    if (user != nullptr) KTRN_AttrList_AddString(&creds, userAttr, user);
    if (password != nullptr) KTRN_AttrList_AddString(&creds, pwdAttr, password);
    if (newPassword != nullptr)
      KTRN_AttrList_AddString(&creds, OSLOGON_CRED_NEW_PASSWORD, newPassword);
  }
  // Runs one client step and leaves its results in out, outLength and minor, which are first set
  // to values that cannot pass for results. The input is a separate copy, so init(1, output())
  // works although out is overwritten here.
  uint32_t init(uint8_t flags, const Bytes &in = Bytes()) {
    outLength = kPoison;
    out = reinterpret_cast<void *>(1);
    minor = kPoison;
    return mech.Init_sec_context(&mech, &client, nullptr, flags, "target", "OSLogon",
                                 (int32_t)in.size(), in.empty() ? nullptr : in.data(), &outLength,
                                 &out, &minor);
  }
  // The server's counterpart of init, run on its own record. It takes no flags, because the
  // client's prompting flag travels inside the token.
  uint32_t accept(const Bytes &in) {
    outLength = kPoison;
    out = reinterpret_cast<void *>(1);
    minor = kPoison;
    return serverMech.Accept_sec_context(&serverMech, &server, nullptr, (int32_t)in.size(),
                                         in.empty() ? nullptr : in.data(), &outLength, &out,
                                         &minor);
  }
  // Copies the last call's token. Take it before the next init or accept, which overwrites out and
  // outLength; a null out gives an empty token.
  Bytes output() const {
    const unsigned char *p = static_cast<const unsigned char *>(out);
    return out == nullptr ? Bytes() : Bytes(p, p + outLength);
  }
  std::string queryName(VGSS_Mechanism *m, void *context, int32_t capacity) {
    // The capacity must not exceed these 16 bytes. The fill and strnlen make a missing NUL appear
    // as trailing x's instead of a read past the buffer.
    std::vector<char> buffer(16, 'x');
    int32_t mn = kPoison;
    EXPECT_EQ(m->Query_sec_context(m, context, nullptr, buffer.data(), capacity,
                                   VGSS_QUERY_USER_NAME, &mn),
              0u);
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }

  std::string me;
  VGSS_Mechanism mech;
  VGSS_Mechanism serverMech;
  void *client = nullptr;
  void *server = nullptr;
  // Owned by the fixture even after open has passed it to a context; credentials and TearDown free
  // it.
  KTRN_AttrList *creds = nullptr;
  int32_t outLength = 0;
  void *out = nullptr;
  int32_t minor = 0;
};

TEST_F(OSLogonTest, EntryFillsEverySlotAndAPrivateCell) {
  void *const *slots = reinterpret_cast<void *const *>(&mech.Init);
  // Counts the pointers from Init to the end of the record, so a slot added there makes the check
  // below fail until the mechanism and this test know about it.
  const size_t count = (sizeof mech - offsetof(VGSS_Mechanism, Init)) / sizeof(void *);
  EXPECT_EQ(count, 19u);
  for (size_t i = 0; i < count; i++) EXPECT_NE(slots[i], nullptr) << i;
  EXPECT_EQ(reinterpret_cast<void *>(mech.Init), reinterpret_cast<void *>(CVGSS_OSLogon_Init));
  ASSERT_NE(mech.privateWord, nullptr);
  EXPECT_EQ(*static_cast<void **>(mech.privateWord), nullptr);
  // Memory failures on the way: the error stack, then the cell.
  for (int pass = 0; pass < 2; pass++) {
    VGSS_Mechanism m;
    memset(&m, 0, sizeof m);
    // The second argument is the number of allocations let through first: pass 0 hits the error
    // stack and pass 1 the cell.
    MMFLAT_Test_FailNext(1, pass);
    int32_t mn = kPoison;
    EXPECT_EQ(CVGSS_OSLogon_Init(&m, &mn), 0x660000u) << pass;
    EXPECT_EQ(mn, 0);
    // Nothing pending means the armed failure was used up, so the status above really comes from a
    // failed allocation.
    EXPECT_EQ(MMFLAT_Test_Pending(), 0);
    MMFLAT_Test_FailNext(0, 0);
  }
}

// The whole name has to match apart from case: a missing part of the list or one trailing space is
// enough for 0x10000.
TEST_F(OSLogonTest, VariantsAreKnownWithoutRegardToCase) {
  const char *const good[] = {kUid,      kUidNpwd,           kHuid,
                              kHuidNpwd, "oslogon(UID,pwd)", "OSLOGON(HUID,HPWD,NPWD)"};
  for (const char *name : good) {
    void *c = nullptr;
    int32_t mn = kPoison;
    EXPECT_EQ(mech.Create_sec_context(&mech, name, &c, &mn), 0u) << name;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mech.Delete_sec_context(&mech, &c, &mn), 0u);
    EXPECT_EQ(c, nullptr);
  }
  const char *const bad[] = {"OSLogon(Uid)", "OSLogon", "OSLogon(Uid,Pwd) ", "", "Anonymous"};
  for (const char *name : bad) {
    void *c = reinterpret_cast<void *>(1);
    int32_t mn = kPoison;
    EXPECT_EQ(mech.Create_sec_context(&mech, name, &c, &mn), 0x10000u) << name;
    EXPECT_EQ(mn, 0);
  }
}

TEST_F(OSLogonTest, SetAttribsKeepsOnlyTheVariantsCredentials) {
  KTRN_AttrList *given = nullptr;
  KTRN_AttrList_Create(&given);
  KTRN_AttrList_AddString(&given, OSLOGON_CRED_UID, "u");
  KTRN_AttrList_AddString(&given, OSLOGON_CRED_HUID, "h");
  KTRN_AttrList_AddString(&given, OSLOGON_CRED_HPWD, "hp");
  KTRN_AttrList_AddString(&given, OSLOGON_CRED_NEW_PASSWORD, "n");
  KTRN_AttrList_AddString(&given, OSLOGON_CRED_OTHER, "o");
  KTRN_AttrList_AddString(&given, 3004, "db");
  open(kHuid);
  int32_t mn = kPoison;
  ASSERT_EQ(mech.SetAttribs_sec_context(&mech, client, given, &mn), 0u);
  // Destroyed before the kept list is read, so the context must hold its own copy of what it was
  // given.
  KTRN_AttrList_Destroy(given);
  KTRN_AttrList *kept = nullptr;
  ASSERT_EQ(mech.GetAttribs_sec_context(&mech, client, &kept, &mn), 0u);
  std::vector<int32_t> keys;
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(kept); e != nullptr;
       e = KTRN_AttrList_GetNext(kept, e))
    keys.push_back(e->key);
  // 3000 belongs to the user variants and 3004 is no credential of this mechanism, so both are
  // gone. The new password (3009) stays although this variant has no use for it.
  EXPECT_EQ(keys, (std::vector<int32_t>{3002, 3003, 3009, 3008}));
}

TEST_F(OSLogonTest, ClientAsksForCredentialsItLacks) {
  // With flags 1 an empty user, password or new password gives 0x70000; with flags 0 the empty
  // text is sent as it is. An attribute missing from the list fails even with flags 0, and flags 2
  // gives 0x70000 although the credentials are complete.
  struct Case {
    const char *variant;
    const char *user;
    const char *password;
    const char *newPassword;
    uint8_t flags;
    uint32_t status;
  } cases[] = {
      {kUid, "u", "p", nullptr, 0, 1},
      {kUid, "u", "p", nullptr, 1, 1},
      {kUid, "u", "p", nullptr, 2, 0x70000},
      {kUid, "u", "", nullptr, 1, 0x70000},
      {kUid, "", "p", nullptr, 1, 0x70000},
      {kUid, "u", "", nullptr, 0, 1},
      {kUid, nullptr, "p", nullptr, 0, 0x70000},
      {kUid, "u", nullptr, nullptr, 0, 0x70000},
      {kUidNpwd, "u", "p", "", 1, 0x70000},
      {kUidNpwd, "u", "p", "", 0, 1},
      {kUid, "u", "p", "", 1, 1},  // no new password in this variant
  };
  for (const Case &c : cases) {
    credentials(OSLOGON_CRED_UID, c.user, OSLOGON_CRED_PWD, c.password, c.newPassword);
    open(c.variant);
    EXPECT_EQ(init(c.flags), c.status) << c.variant << " " << (c.user ? c.user : "-") << "/"
                                       << (c.password ? c.password : "-") << " f=" << int(c.flags);
    if (c.status != 1) {
      EXPECT_EQ(minor, 0);
      // The context failed for good.
      EXPECT_EQ(init(c.flags), 0xD0000u);
    }
    // Deleted in each round, because a failed context stays failed and would spoil the next case.
    int32_t mn = 0;
    mech.Delete_sec_context(&mech, &client, &mn);
    serverMech.Delete_sec_context(&serverMech, &server, &mn);
  }
}

TEST_F(OSLogonTest, ClientTokenCarriesTheVariantsKeys) {
  credentials(OSLOGON_CRED_HUID, "hu", OSLOGON_CRED_HPWD, "hp", "np");
  open(kHuidNpwd);
  ASSERT_EQ(init(1), 1u);
  // Items read key:type=value: versions 1 to 1 under keys 2 and 3, then the host user, password
  // and new password. Key 11 carries the prompting flag from init's flags.
  EXPECT_EQ(show(out, outLength), "2:3=1 3:3=1 6:4=hu 7:4=hp 10:4=np 11:12=1 | 12");
  credentials(OSLOGON_CRED_UID, "u", OSLOGON_CRED_PWD, "p", "np");
  int32_t mn = 0;
  mech.Delete_sec_context(&mech, &client, &mn);
  serverMech.Delete_sec_context(&serverMech, &server, &mn);
  open(kUid);
  ASSERT_EQ(init(0), 1u);
  // The credentials still hold "np", but the plain variant sends no key 10. The flag is 0 here
  // because init was called with 0.
  EXPECT_EQ(show(out, outLength), "2:3=1 3:3=1 4:4=u 5:4=p 11:12=0 | 12");
  // A second call without the server's answer is a defective exchange.
  EXPECT_EQ(init(0), 0x90000u);
}

TEST_F(OSLogonTest, RightPasswordLogsOnBothVariantKinds) {
  for (const char *variant : {kUid, kHuid}) {
    // Compares addresses, not text. That works because the loop runs over the same arrays.
    const bool host = variant == kHuid;
    credentials(host ? OSLOGON_CRED_HUID : OSLOGON_CRED_UID, me.c_str(),
                host ? OSLOGON_CRED_HPWD : OSLOGON_CRED_PWD, kPassword);
    open(variant);
    ASSERT_EQ(init(1), 1u);
    // The server is finished after this one call, yet it still has a token to send. The client is
    // finished when it has read that token.
    ASSERT_EQ(accept(output()), 0u) << variant;
    // The answer repeats the user and password keys with empty texts, so no credential travels
    // back. Result 6 under key 9 means logged on.
    EXPECT_EQ(show(out, outLength),
              host ? "1:3=1 6:4= 7:4= 9:3=6 | 12" : "1:3=1 4:4= 5:4= 9:3=6 | 12");
    ASSERT_EQ(init(1, output()), 0u);
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(out, nullptr);
    // The name is cut to the capacity less one for the NUL: at most 15 characters in 16 bytes, and
    // 2 in the 3 bytes of the next check.
    EXPECT_EQ(queryName(&mech, client, 16), me.substr(0, 15));
    EXPECT_EQ(queryName(&serverMech, server, 3), me.substr(0, 2));
    int32_t uid = kPoison;
    int32_t mn = kPoison;
    // The user id is written as a binary int32_t through the char pointer, so the capacity is the
    // size of the integer.
    EXPECT_EQ(
        serverMech.Query_sec_context(&serverMech, server, nullptr, reinterpret_cast<char *>(&uid),
                                     sizeof uid, VGSS_QUERY_USER_ID, &mn),
        0u);
    EXPECT_EQ(uid, (int32_t)getuid());
    // Nobody is logged on on the client's side.
    EXPECT_EQ(mech.Query_sec_context(&mech, client, nullptr, reinterpret_cast<char *>(&uid),
                                     sizeof uid, VGSS_QUERY_USER_ID, &mn),
              0xD0000u);
    EXPECT_EQ(mech.Query_sec_context(&mech, client, nullptr, reinterpret_cast<char *>(&uid),
                                     sizeof uid, 3, &mn),
              0xD0000u);
    // The server's credential list was empty: it now holds the user's name,
    // never the password.
    KTRN_AttrList *used = nullptr;
    ASSERT_EQ(serverMech.GetAttribs_sec_context(&serverMech, server, &used, &mn), 0u);
    // A count of one also rules out a password stored under some other key.
    EXPECT_EQ(KTRN_AttrList_GetNrEntries(used), 1);
    KTRN_KeyVal *name = KTRN_AttrList_Find(used, host ? OSLOGON_CRED_HUID : OSLOGON_CRED_UID);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(KTRN_KeyVal_GetString(name), me.c_str());
    EXPECT_EQ(KTRN_AttrList_Find(used, host ? OSLOGON_CRED_HPWD : OSLOGON_CRED_PWD), nullptr);
    int32_t m2 = 0;
    mech.Delete_sec_context(&mech, &client, &m2);
    serverMech.Delete_sec_context(&serverMech, &server, &m2);
  }
}

// A password reaches PAM whole or not at all: PAM's modules take at most
// 511 characters and cut a longer reply, so a longer password fails the
// logon (the user access's error 9), never logs on with its prefix.
TEST_F(OSLogonTest, ALongPasswordReachesPamWhole) {
  // The script accepts exactly the first 511 of the 600 characters. If the long password were cut
  // on its way, the script would say yes and the logon would succeed. The 'x' at index 510 is the
  // last character of that prefix, so a cut one character earlier would not match either.
  std::string whole(600, 'p');
  whole[510] = 'x';
  const std::string prefix = whole.substr(0, 511);
  ASSERT_TRUE(
      writeFile("prefix.sh", "#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = '" + prefix + "' ]\n"));
  ASSERT_EQ(chmod(path("prefix.sh").c_str(), 0700), 0);
  // Naming an auth module replaces the default check, so check.sh and its password play no part in
  // this test.
  configure("pam_permit.so", "pam_exec.so expose_authtok quiet " + path("prefix.sh"));
  // The 511-character prefix must log on, which proves the limit is not set too low and that the
  // script can succeed at all.
  const struct {
    const std::string *password;
    uint32_t accepted;
    int32_t minor;  // of a failure
  } cases[] = {{&whole, 0xD0000u, 9}, {&prefix, 0u, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.password->size());
    credentials(OSLOGON_CRED_UID, me.c_str(), OSLOGON_CRED_PWD, c.password->c_str());
    open(kUid);
    ASSERT_EQ(init(1), 1u);
    EXPECT_EQ(accept(output()), c.accepted);
    if (c.accepted != 0) {
      EXPECT_EQ(minor, c.minor);
    }
    int32_t m2 = 0;
    mech.Delete_sec_context(&mech, &client, &m2);
    serverMech.Delete_sec_context(&serverMech, &server, &m2);
  }
}

// The reason for a refused logon reaches the caller in minor, and ErrorMessage turns it into text.
// The client gets no token in these cases.
TEST_F(OSLogonTest, FailedLogonsGiveTheUserAccessError) {
  MSGMGR_Handle *messages = nullptr;
  ASSERT_EQ(MSGMGR_Create(&messages, TARNW_BINARY_DIR "/messages/oxtwl20i.cat", s), 0);
  // A null user stands for the current one. The two account cases use the right password, so
  // authentication passes and the refusal comes from the account step; a denied account shares id
  // 9 with a wrong password.
  struct Case {
    const char *what;
    const char *account;
    const char *user;
    const char *password;
    int32_t id;
  } cases[] = {
      {"wrong password", "pam_permit.so", nullptr, "wrong", 9},
      {"unknown user", "pam_permit.so", "no-such-user-here", kPassword, 13},
      {"account expired", "pam_debug.so acct=acct_expired", nullptr, kPassword, 12},
      {"account denied", "pam_deny.so", nullptr, kPassword, 9},
  };
  for (const Case &c : cases) {
    configure(c.account);
    credentials(OSLOGON_CRED_UID, c.user != nullptr ? c.user : me.c_str(), OSLOGON_CRED_PWD,
                c.password);
    open(kUid);
    ASSERT_EQ(init(1), 1u);
    EXPECT_EQ(accept(output()), 0xD0000u) << c.what;
    EXPECT_EQ(minor, c.id) << c.what;
    EXPECT_EQ(outLength, 0);
    char text[256];
    // Passed by address, so the call may change it. It is therefore set again before the second
    // call.
    int32_t capacity = sizeof text;
    int32_t mn = kPoison;
    EXPECT_EQ(serverMech.ErrorMessage(&serverMech, server, messages, 0, 0xD0000u, minor, text,
                                      &capacity, &mn),
              0u);
    EXPECT_NE(std::string(text).find("."), std::string::npos) << text;
    // The password given must not turn up in a message that may be shown or logged.
    EXPECT_EQ(std::string(text).find(c.password), std::string::npos);
    // The stack was cleared: nothing more to tell.
    capacity = sizeof text;
    EXPECT_EQ(serverMech.ErrorMessage(&serverMech, server, messages, 0, 0xD0000u, minor, text,
                                      &capacity, &mn),
              0xD0000u);
    // Every later exchange on the context fails.
    EXPECT_EQ(accept(output()), 0xD0000u);
    int32_t m2 = 0;
    mech.Delete_sec_context(&mech, &client, &m2);
    serverMech.Delete_sec_context(&serverMech, &server, &m2);
  }
  MSGMGR_Destroy(messages, s);
}

// Here the password is right but the account step says it must be renewed. The server returns 1
// and asks for a new one if the variant has a new password and the token's prompting flag is set;
// otherwise the logon ends with 0xB0000.
TEST_F(OSLogonTest, ExpiredPasswordAsksForANewOneOnlyWhereOneCanBeGiven) {
  configure("pam_debug.so acct=new_authtok_reqd");
  // The client status is looked at just where the server status is 1; the zeros in the other rows
  // are fillers.
  struct Case {
    const char *variant;
    uint8_t flags;
    const char *newPassword;
    uint32_t serverStatus;
    uint32_t clientStatus;
  } cases[] = {
      {kUid, 1, nullptr, 0xB0000, 0},
      {kUidNpwd, 0, nullptr, 0xB0000, 0},
      {kUidNpwd, 1, nullptr, 1, 0x70000},
      {kHuidNpwd, 1, nullptr, 1, 0x70000},
      // A new password is changed first, which this system's user access
      // cannot do.
      {kUidNpwd, 1, "newer horse", 0xD0000, 0},
  };
  for (const Case &c : cases) {
    // As above, this compares addresses, and the table uses the same arrays.
    const bool host = c.variant == kHuidNpwd;
    credentials(host ? OSLOGON_CRED_HUID : OSLOGON_CRED_UID, me.c_str(),
                host ? OSLOGON_CRED_HPWD : OSLOGON_CRED_PWD, kPassword, c.newPassword);
    open(c.variant);
    ASSERT_EQ(init(c.flags), 1u);
    EXPECT_EQ(accept(output()), c.serverStatus) << c.variant << " f=" << int(c.flags);
    if (c.serverStatus == 1) {
      // Result 5 under key 9 asks for a new password. Since the client has none to give, its next
      // step returns 0x70000.
      EXPECT_EQ(show(out, outLength),
                host ? "1:3=1 6:4= 7:4= 9:3=5 | 12" : "1:3=1 4:4= 5:4= 9:3=5 | 12");
      EXPECT_EQ(init(c.flags, output()), c.clientStatus);
      // Without prompting the client sees expired credentials.
      int32_t m2 = 0;
      // The 0x70000 above ended that client context, so a fresh one is brought to the point where
      // it waits for an answer.
      mech.Delete_sec_context(&mech, &client, &m2);
      ASSERT_EQ(mech.Create_sec_context(&mech, c.variant, &client, &m2), 0u);
      ASSERT_EQ(mech.SetAttribs_sec_context(&mech, client, creds, &m2), 0u);
      ASSERT_EQ(init(c.flags), 1u);
      // Imitates the server's request by hand. The user and password keys have to be those of the
      // variant, 6 and 7 for a host one and 4 and 5 otherwise.
      Bytes answer =
          Image().integer(1, 1).text(host ? 6 : 4, "").text(host ? 7 : 5, "").integer(9, 5).bytes();
      // The prompting flag is taken from the current call: the first step ran with 1, and this one
      // with 0 reports expired credentials instead of asking.
      EXPECT_EQ(init(0, join(answer, Image().bytes())), 0xB0000u);
    } else if (c.serverStatus == 0xD0000) {
      // The change is tried before the logon, so the right old password does not help.
      EXPECT_EQ(minor, 2);
    }
    int32_t m2 = 0;
    mech.Delete_sec_context(&mech, &client, &m2);
    serverMech.Delete_sec_context(&serverMech, &server, &m2);
  }
}

TEST_F(OSLogonTest, BadTokensAreRefusedBeforeUse) {
  const Bytes empty = Image().bytes();
  const Bytes good = join(Image()
                              .integer(2, 1)
                              .integer(3, 1)
                              .text(4, me.c_str())
                              .text(5, kPassword)
                              .flag(11, 1)
                              .bytes(),
                          empty);
  // Returns a copy of the good token with four bytes replaced. Offset 0 is the first list's size
  // and 8 its entry count; the first entry starts at 12 with its own size and has its type at 20.
  auto patched = [&](size_t at, int32_t value) {
    Bytes b(good);
    memcpy(&b[at], &value, sizeof value);
    return b;
  };
  // The length of the first list is also the offset of the second list's size field. Writing 20
  // there claims more than the 12 bytes that are left.
  const size_t firstUsed = good.size() - empty.size();
  // Damaged structure and wrong keys give 0x90000, while an unsuitable or missing version gives
  // 0x690000. The first row shows that the token the others are made from is accepted. It has five
  // entries, so a count of 6 runs past them.
  struct Case {
    const char *what;
    Bytes token;
    uint32_t status;
  } cases[] = {
      {"accepted as made", good, 0},
      {"cut short", Bytes(good.begin(), good.end() - 1), 0x90000},
      {"one list only", Bytes(good.begin(), good.begin() + firstUsed), 0x90000},
      {"a byte too many", join(good, Bytes{0}), 0x90000},
      {"first size past the end", patched(0, (int32_t)good.size() + 8), 0x90000},
      {"first size below a header", patched(0, 8), 0x90000},
      {"count past the entries", patched(8, 6), 0x90000},
      {"negative count", patched(8, -1), 0x90000},
      {"entry size not a multiple of 8", patched(12, 20), 0x90000},
      {"entry size huge", patched(12, 0x7FFFFFF8), 0x90000},
      {"unknown value type", patched(20, 99), 0x90000},
      {"second size past the end", patched(firstUsed, 20), 0x90000},
      {"tiny", Bytes{1, 2, 3}, 0x90000},
      {"version 2",
       join(Image().integer(2, 2).integer(3, 1).text(4, "u").text(5, "p").bytes(), empty),
       0x690000},
      {"version 0",
       join(Image().integer(2, 1).integer(3, 0).text(4, "u").text(5, "p").bytes(), empty),
       0x690000},
      {"no version", join(Image().integer(3, 1).text(4, "u").text(5, "p").bytes(), empty),
       0x690000},
      {"extra entry",
       join(Image().integer(2, 1).integer(3, 1).text(4, "u").text(5, "p").integer(77, 0).bytes(),
            empty),
       0x90000},
      {"new password in a plain variant",
       join(Image().integer(2, 1).integer(3, 1).text(4, "u").text(5, "p").text(10, "n").bytes(),
            empty),
       0x90000},
      {"no password",
       join(Image().integer(2, 1).integer(3, 1).text(4, "u").integer(8, 0).bytes(), empty),
       0x90000},
      {"host keys in a user variant",
       join(Image().integer(2, 1).integer(3, 1).text(6, "u").text(7, "p").bytes(), empty), 0x90000},
  };
  // A text whose terminator is missing inside its entry.
  Bytes unterminated =
      join(Image().integer(2, 1).integer(3, 1).text(4, "abc").text(5, "p").bytes(), empty);
  // The text "abc" fills its 4 value bytes with the NUL last.
  const size_t textAt = KTRN_ATTRLIST_HEADER + 2 * 16 + KTRN_KEYVAL_HEADER;
  // Guards the offset sum: 12 bytes of list header, two integer entries of 16 and an entry header
  // of 12 put the text at 56 and its NUL at 59. If the layout changes, the test stops here instead
  // of damaging some other byte.
  ASSERT_EQ(unterminated[textAt + 3], 0);
  // The four value bytes now read "abcd" without a NUL. Reading them as a C string would run on
  // into the next entry, so the text's end must be checked within its own entry.
  unterminated[textAt + 3] = 'd';
  for (const Case &c : cases) {
    open(kUid);
    EXPECT_EQ(accept(c.token), c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(minor, 0) << c.what;
    }
    int32_t mn = 0;
    mech.Delete_sec_context(&mech, &client, &mn);
    serverMech.Delete_sec_context(&serverMech, &server, &mn);
  }
  open(kUid);
  EXPECT_EQ(accept(unterminated), 0x90000u);
  EXPECT_EQ(accept(good), 0xD0000u);  // failed for good
  int32_t mn = 0;
  serverMech.Delete_sec_context(&serverMech, &server, &mn);
  mech.Delete_sec_context(&mech, &client, &mn);
  open(kUid);
  // No token at all, a null pointer with length 0, is refused as well; the server has no first
  // step without input.
  EXPECT_EQ(accept(Bytes()), 0x90000u);
  // The client checks the server's answer just as strictly.
  serverMech.Delete_sec_context(&serverMech, &server, &mn);
  // Must come before open, which passes the list to the new client context.
  credentials(OSLOGON_CRED_UID, "u", OSLOGON_CRED_PWD, "p");
  mech.Delete_sec_context(&mech, &client, &mn);
  open(kUid);
  ASSERT_EQ(init(0), 1u);
  Bytes answer = Image().integer(1, 1).text(4, "").text(5, "").integer(9, 6).bytes();
  // The first list is in order, but three bytes cannot even hold the second list's four-byte size.
  EXPECT_EQ(init(0, join(answer, Bytes{12, 0, 0})), 0x90000u);
}

TEST_F(OSLogonTest, TokensCrossAStreamWithThePasswordScrambled) {
  CNTXT_Handle *root = nullptr;
  BUFMGR_Handle *mgr = nullptr;
  STRM_Handle *stream = nullptr;
  // The stream needs a buffer, the buffer a running manager and the manager a context, so they are
  // set up in this order and taken down in reverse at the end.
  ASSERT_EQ(CNTXT_Init(&root, 0, s), 0);
  ASSERT_EQ(BUFMGR_Create(root, &mgr, s), 0);
  ASSERT_EQ(BUFMGR_Start(mgr, s), 0);
  ASSERT_EQ(STRM_New(&stream), 0);
  const int32_t kRoom = 4096;
  BUFMGR_Buf *buf = nullptr;
  ASSERT_EQ(BUFMGR_Buf_Alloc(mgr, &buf, kRoom, s), 0);
  // Both are set to zero before put mode, so that writing starts at the beginning of the buffer's
  // data.
  buf->headerOffset = 0;
  buf->length = 0;
  STRM_SetPutMode(stream, buf);

  credentials(OSLOGON_CRED_UID, "someone", OSLOGON_CRED_PWD, kPassword);
  open(kUid);
  int32_t mn = kPoison;
  // Not while the context is new.
  EXPECT_EQ(mech.StreamToken_sec_context(&mech, client, stream, nullptr, 0, &mn), 0xD0000u);
  ASSERT_EQ(init(1), 1u);
  const Bytes sent = output();
  ASSERT_EQ(
      mech.StreamToken_sec_context(&mech, client, stream, sent.data(), (int32_t)sent.size(), &mn),
      0u);
  // The stream's position less the start of the data is the number of bytes written.
  const std::string wire(reinterpret_cast<const char *>(buf->data),
                         (size_t)(stream->position - buf->data));
  // Every text goes as a cipher string.
  EXPECT_EQ(wire.find(kPassword), std::string::npos);
  EXPECT_EQ(wire.find("someone"), std::string::npos);

  // The length limits what get mode may read, so it is set to the written size before the switch.
  buf->length = (int32_t)wire.size();
  STRM_SetGetMode(stream, buf);
  void *token = nullptr;
  int32_t length = kPoison;
  // The server context has only been created and may already read a token, whereas the client
  // above could not stream one before its first step.
  ASSERT_EQ(serverMech.UnstreamToken_sec_context(&serverMech, server, stream, &token, &length, &mn),
            0u);
  // The receiver gets back the exact bytes the client produced, so the scrambling exists on the
  // stream alone and accept needs no knowledge of it.
  EXPECT_EQ(
      Bytes(static_cast<unsigned char *>(token), static_cast<unsigned char *>(token) + length),
      sent);
  // The token read from the stream is given back through the context that made it, not with free.
  EXPECT_EQ(serverMech.ReleaseUnstreamedToken_sec_context(&serverMech, server, token, &mn), 0u);
  // Not once the client has its answer.
  EXPECT_EQ(init(1, Image().integer(1, 1).bytes()), 0x90000u);
  EXPECT_EQ(mech.UnstreamToken_sec_context(&mech, client, stream, &token, &length, &mn), 0xD0000u);

  // The stream goes first, while the buffer manager behind it still runs.
  STRM_Free(stream);
  EXPECT_EQ(BUFMGR_Stop(mgr, s), 0);
  EXPECT_EQ(BUFMGR_Destroy(mgr, s), 0);
  EXPECT_EQ(CNTXT_Exit(root, 1, s), 0);
}

TEST(OSLogonPlugIn, ExportsTheEntryAloneAndTheTestBuildItsSeam) {
  struct Case {
    const char *file;
    // Whether this build also exports the function that redirects PAM's configuration directory,
    // which the ordinary plug-in must not offer.
    bool seam;
  } cases[] = {{TARNW_OSLOGON_MECHANISM, false}, {TARNW_OSLOGON_SEAM_MECHANISM, true}};
  for (const Case &c : cases) {
    void *lib = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // This program has the mechanism linked in too, so the entry is looked up through the handle.
    // Calling it by name would reach the linked copy and say nothing about the plug-in.
    void *entry = dlsym(lib, "CVGSS_OSLogon_Init");
    ASSERT_NE(entry, nullptr) << c.file;
    EXPECT_EQ(dlsym(lib, "CVGSS_OSLogon_DeInit"), nullptr);
    EXPECT_EQ(dlsym(lib, "UAM_User_Logon"), nullptr);
    EXPECT_EQ(dlsym(lib, "UNIXUAM_Test_SetPamConfDir") != nullptr, c.seam) << c.file;
    // The loaded copy works on its own runtime.
    VGSS_Mechanism m;
    memset(&m, 0, sizeof m);
    int32_t minor = 0;
    ASSERT_EQ(reinterpret_cast<VGSS_InitFn>(entry)(&m, &minor), 0u);
    void *context = nullptr;
    EXPECT_EQ(m.Create_sec_context(&m, "OSLogon(Uid,Pwd)", &context, &minor), 0u);
    EXPECT_EQ(m.Delete_sec_context(&m, &context, &minor), 0u);
    // Has to happen before dlclose, because the slot points into the library's code.
    EXPECT_EQ(m.DeInit(&m, &minor), 0u);
    dlclose(lib);
  }
}

}  // namespace
