// The OS-logon mechanism's tokens from a peer, both sides. The input's first
// byte picks the variant (bits 0-1), the side (bit 2: the server's accept,
// else the client's reading of the server's answer) and the client's prompt
// flag (bit 3); the rest is the peer's token (two attribute-list images).
// The client sends its first token before it reads the answer. The server
// logs users on through PAM with a configuration of its own (every stock
// module permits), so that a well-formed token goes the whole way; an
// answer asking for a new password is followed by the same token again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "fuzz/support/scratch.h"
#include "mechanisms/oslogon/oslogonmech.h"
#include "runtime/ktattrl.h"
#include "runtime/unixuam_test.h"

// PAM and its modules keep some allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libpam.so\nleak:pam_permit.so\n";
}

namespace {

const char *const kVariants[] = {"OSLogon(Uid,Pwd)", "OSLogon(Uid,Pwd,Npwd)", "OSLogon(Huid,Hpwd)",
                                 "OSLogon(Huid,Hpwd,Npwd)"};
constexpr uint8_t kVariantMask = 0x03;
constexpr uint8_t kServerSide = 0x04;
constexpr uint8_t kPrompt = 0x08;
constexpr int32_t kNameRoom = 64;

struct Mechanisms {
  VGSS_Mechanism client;
  VGSS_Mechanism server;
  Mechanisms() {
    memset(&client, 0, sizeof client);
    memset(&server, 0, sizeof server);
    int32_t minor = 0;
    if (CVGSS_OSLogon_Init(&client, &minor) != 0 || CVGSS_OSLogon_Init(&server, &minor) != 0)
      abort();
  }
};

Mechanisms &mechanisms() {
  static Mechanisms *m = [] {
    const std::string conf = fuzz_scratch::path("pam.d");
    static const char kService[] =
        "auth required pam_permit.so\naccount required pam_permit.so\n"
        "password required pam_permit.so\n";
    if (mkdir(conf.c_str(), 0700) != 0 ||
        !fuzz_scratch::writeFile(conf + "/tarnfield", (const uint8_t *)kService,
                                 sizeof kService - 1))
      abort();
    UNIXUAM_Test_SetPamConfDir(conf.c_str());
    return new Mechanisms;
  }();
  return *m;
}

void queryAll(VGSS_Mechanism *mech, void *context) {
  char name[kNameRoom];
  int32_t minor = 0;
  mech->Query_sec_context(mech, context, nullptr, name, sizeof name, VGSS_QUERY_USER_NAME, &minor);
  int32_t id = 0;
  mech->Query_sec_context(mech, context, nullptr, (char *)&id, sizeof id, VGSS_QUERY_USER_ID,
                          &minor);
}

void client(const char *variant, uint8_t flags, const uint8_t *token, int32_t length) {
  VGSS_Mechanism *mech = &mechanisms().client;
  void *context = nullptr;
  int32_t minor = 0;
  if (mech->Create_sec_context(mech, variant, &context, &minor) != 0) abort();
  KTRN_AttrList *creds = nullptr;
  KTRN_AttrList_Create(&creds);
  KTRN_AttrList_AddString(&creds, OSLOGON_CRED_UID, "user");
  KTRN_AttrList_AddString(&creds, OSLOGON_CRED_PWD, "password");
  KTRN_AttrList_AddString(&creds, OSLOGON_CRED_HUID, "user");
  KTRN_AttrList_AddString(&creds, OSLOGON_CRED_HPWD, "password");
  KTRN_AttrList_AddString(&creds, OSLOGON_CRED_NEW_PASSWORD, "new password");
  mech->SetAttribs_sec_context(mech, context, creds, &minor);
  KTRN_AttrList_Destroy(creds);
  int32_t outLength = 0;
  void *out = nullptr;
  if (mech->Init_sec_context(mech, &context, nullptr, flags, "target", "OSLogon", 0, nullptr,
                             &outLength, &out, &minor) == VGSS_S_CONTINUE_NEEDED) {
    mech->Init_sec_context(mech, &context, nullptr, flags, "target", "OSLogon", length, token,
                           &outLength, &out, &minor);
    queryAll(mech, context);
  }
  mech->Delete_sec_context(mech, &context, &minor);
}

void server(const char *variant, const uint8_t *token, int32_t length) {
  VGSS_Mechanism *mech = &mechanisms().server;
  void *context = nullptr;
  int32_t minor = 0;
  if (mech->Create_sec_context(mech, variant, &context, &minor) != 0) abort();
  int32_t outLength = 0;
  void *out = nullptr;
  uint32_t status =
      mech->Accept_sec_context(mech, &context, nullptr, length, token, &outLength, &out, &minor);
  if (status == VGSS_S_CONTINUE_NEEDED)
    mech->Accept_sec_context(mech, &context, nullptr, length, token, &outLength, &out, &minor);
  queryAll(mech, context);
  mech->Delete_sec_context(mech, &context, &minor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size - 1 > (size_t)INT32_MAX) return 0;
  const uint8_t choice = data[0];
  const char *variant = kVariants[choice & kVariantMask];
  const uint8_t *token = size > 1 ? data + 1 : nullptr;
  const int32_t length = (int32_t)(size - 1);
  if (choice & kServerSide)
    server(variant, token, length);
  else
    client(variant, (choice & kPrompt) ? 1 : 0, token, length);
  return 0;
}
