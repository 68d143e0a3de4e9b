/*
 * Answers account questions from the system's passwd and group databases and checks passwords
 * through PAM. A logon first looks up the password entry into a buffer owned by the user record,
 * then authenticates and checks the account; the PAM handle and the buffer both stay with that
 * record until logoff. Walks over all groups or all users use the C library's process-wide
 * position, while a walk over one group's members keeps its position in the cursor. The membership
 * test combines the primary group lookup with such member walks.
 */
#include "runtime/unixuam.h"

#include <errno.h>
#include <string.h>

#include "runtime/glib.h"
#include "runtime/mmflat.h"

#ifdef TARNW_TEST_HOOKS
#include <string>

#include "runtime/unixuam_test.h"

namespace {
std::string gPamConfDir;
}  // namespace

// Null or an empty directory switches back to the system's PAM configuration.
extern "C" void UNIXUAM_Test_SetPamConfDir(const char *dir) { gPamConfDir = dir ? dir : ""; }
#endif

namespace {

// PAM picks its rule set by this service name, so a change here needs a matching PAM
// configuration.
const char kService[] = "tarnfield";

// Group keys of the membership test.
enum { kGroupKey1 = 198, kGroupKey2 = 199 };

int startPam(const char *userName, const struct pam_conv *conv, pam_handle_t **pam) {
#ifdef TARNW_TEST_HOOKS
  if (!gPamConfDir.empty())
    return pam_start_confdir(kService, userName, conv, gPamConfDir.c_str(), pam);
#endif
  return pam_start(kService, userName, conv, pam);
}

// Covers results of all three PAM steps. A password that must be renewed counts as expired and so
// refuses the logon; whatever has no case of its own, including a failed start, becomes the
// general refusal.
int32_t pamToError(int result) {
  switch (result) {
    case PAM_AUTH_ERR: return UAM_ERR_AUTH;
    case PAM_USER_UNKNOWN: return UAM_ERR_UNKNOWNUSER;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED: return UAM_ERR_PWEXPIRED;
    case PAM_ACCT_EXPIRED: return UAM_ERR_ACCTEXPIRED;
    default: return UAM_ERR_REFUSED;
  }
}

// The entry lies inside the buffer, so its pointer must be cleared along with it; the uid query
// tests that pointer before reading.
void releaseBuffer(UNIXUAM_User *user, ERRLIB_ErrorStack *stack) {
  user->buffer = (char *)MMFLAT_Free(user->buffer, MM_AT(stack));
  user->bufferSize = 0;
  user->entry = nullptr;
}

// The password entry of the user at the start of the user's buffer.
int32_t getpwnam(UNIXUAM_Handle *uam, const char *userName, UNIXUAM_User *user,
                 ERRLIB_ErrorStack *stack) {
  static const char kIn[] = "UNIXUAM_User_Getpwnam";
  user->buffer = (char *)MMFLAT_New(uam->bufferSize, MM_AT(stack));
  if (user->buffer == nullptr) return 1;
  user->bufferSize = uam->bufferSize;
  // One block holds both parts: the record in front and the strings it points to behind it. With
  // 1024 bytes and a 48-byte struct passwd, as on 64-bit Linux, 976 bytes remain for the strings.
  // Freeing the block therefore ends the entry and its strings together.
  struct passwd *entry = (struct passwd *)user->buffer;
  struct passwd *found = nullptr;
  int r = getpwnam_r(userName, entry, user->buffer + sizeof(struct passwd),
                     (size_t)user->bufferSize - sizeof(struct passwd), &found);
  if (r != 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, r, "getpwnam_r", kIn);
    releaseBuffer(user, stack);
    // ERANGE means the strings did not fit the space behind the record. The lookup is not retried
    // with a larger block; the caller gets the buffer error.
    int32_t id =
        r == EACCES ? UAM_ERR_ACCESS : (r == ERANGE ? UAM_ERR_BUFFER : UAM_ERR_UNKNOWNUSER);
    return ERRLIB_PUSH_OS(stack, MOD_UAM, id, nullptr, kIn);
  }
  // getpwnam_r reports an absent name as success with a null result, so this case has no system
  // error to push.
  if (found == nullptr) {
    releaseBuffer(user, stack);
    return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_UNKNOWNUSER, nullptr, kIn);
  }
  user->entry = entry;
  return 0;
}

int32_t pamLogon(UNIXUAM_Handle *uam, const char *userName, const char *password,
                 UNIXUAM_User *user, ERRLIB_ErrorStack *stack) {
  static const char kIn[] = "UNIXUAM_User_PamLogon";
  // PAM's modules take a reply of fewer than PAM_MAX_RESP_SIZE characters
  // and cut a longer one: its prefix would be checked in its place.
  if (password != nullptr && strlen(password) >= (size_t)PAM_MAX_RESP_SIZE)
    return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_AUTH, nullptr, kIn);
  // The conversation receives the password through its data pointer and only reads it, which is
  // why const can be cast away.
  struct pam_conv conv = {UNIXUAM_Pam_Conv, (void *)password};
  pam_handle_t *pam = nullptr;
  int result = startPam(userName, &conv, &pam);
  // Follows the step last attempted, so that the pushed error names the PAM call that failed.
  const char *call = "pam_start";
  if (result == PAM_SUCCESS) {
    // The guard covers only this block: authentications sharing a handle take its lock in turn,
    // and the account check below runs after the guard has gone out of scope.
    CS_Guard hold(&uam->cs);
    result = pam_authenticate(pam, PAM_SILENT);
    call = "pam_authenticate";
  }
  // A correct password is not enough: an expired or barred account is found only by this second
  // check.
  if (result == PAM_SUCCESS) {
    result = pam_acct_mgmt(pam, PAM_SILENT);
    call = "pam_acct_mgmt";
  }
  if (result != PAM_SUCCESS) {
    ERRLIB_PUSH_OS(stack, MOD_UAM, pamToError(result), call, kIn);
    // The handle is still null when the start delivered none. Otherwise it must be closed here,
    // since the user record has not received it yet.
    if (pam != nullptr) pam_end(pam, result);
    return 1;
  }
  // Left open on purpose: the name query reads from this handle and the logoff ends it.
  user->pam = pam;
  return 0;
}

// Gives a new copy of a name (found 1), or found 0 at the end.
int32_t giveName(const char *source, char **name, int32_t *found, ERRLIB_ErrorStack *stack) {
  *name = nullptr;
  *found = 0;
  // A null source means the end of a walk and is a success with found 0; a return of 1 is kept for
  // a failed copy.
  if (source == nullptr) return 0;
  *name = MMFLAT_StrDup(source, MM_AT(stack));
  if (*name == nullptr) return 1;
  *found = 1;
  return 0;
}

// The C library keeps the position, not the cursor. At the end the database is closed, so another
// call after found 0 would start again at the first group.
int32_t nextGroup(char **name, int32_t *found, ERRLIB_ErrorStack *stack) {
  struct group *g = getgrent();
  if (g == nullptr) endgrent();
  // The record belongs to the C library and is overwritten by later calls, so the name is copied
  // before it is handed out.
  return giveName(g != nullptr ? g->gr_name : nullptr, name, found, stack);
}

// Works like the group walk but on the passwd database, which has its own separate position.
int32_t nextSystemUser(char **name, int32_t *found, ERRLIB_ErrorStack *stack) {
  struct passwd *p = getpwent();
  if (p == nullptr) endpwent();
  return giveName(p != nullptr ? p->pw_name : nullptr, name, found, stack);
}

int32_t nextMember(UAMIMPL_ResumeHandle *cursor, char **name, int32_t *found,
                   ERRLIB_ErrorStack *stack) {
  const char *member = nullptr;
  // The member list ends with a null pointer and the position never moves past it. For a list of
  // two names, the third and all later calls give found 0.
  if (cursor->member != nullptr && *cursor->member != nullptr) member = *cursor->member++;
  return giveName(member, name, found, stack);
}

}  // namespace

// Answers one prompt per call with the password, whatever the prompt says. On success both new
// blocks pass to PAM; on failure they are released here and the reply pointer stays unwritten.
int UNIXUAM_Pam_Conv(int count, const struct pam_message **, struct pam_response **replies,
                     void *data) {
  if (count != 1 || replies == nullptr) return PAM_CONV_ERR;
  // The password goes whole: a copy cut to a block would let its prefix log on.
  const char *password = data != nullptr ? (const char *)data : "";
  size_t length = strlen(password);
  struct pam_response *reply =
      (struct pam_response *)MMFLAT_NewClear(sizeof(struct pam_response), MM_AT(nullptr));
  // The allocator takes a 32-bit size, so the length must leave room for the terminator:
  // 2147483646 still fits with its extra byte, 2147483647 would overflow.
  char *text = length < (size_t)INT32_MAX ? (char *)MMFLAT_New((int32_t)length + 1, MM_AT(nullptr))
                                          : nullptr;
  if (reply == nullptr || text == nullptr) {
    MMFLAT_Free(reply, MM_AT(nullptr));
    MMFLAT_Free(text, MM_AT(nullptr));
    return PAM_BUF_ERR;
  }
  // The added byte copies the terminating zero.
  memcpy(text, password, length + 1);
  reply->resp = text;
  reply->resp_retcode = 0;
  *replies = reply;
  return PAM_SUCCESS;
}

int32_t UNIXUAM_Create(UNIXUAM_Handle **uam, ERRLIB_ErrorStack *stack) {
  UNIXUAM_Handle *u = (UNIXUAM_Handle *)MMFLAT_NewClear(sizeof(UNIXUAM_Handle), MM_AT(stack));
  if (u == nullptr) return 1;
  u->bufferSize = UNIXUAM_PWBUFFER_SIZE;
  // Until the lock exists the handle is unusable, so a failure releases the block and leaves the
  // caller's pointer alone.
  if (CS_Init(&u->cs, stack) != 0) {
    MMFLAT_Free(u, MM_AT(stack));
    return 1;
  }
  *uam = u;
  return 0;
}

int32_t UNIXUAM_Destroy(UNIXUAM_Handle *uam, ERRLIB_ErrorStack *stack) {
  if (uam == nullptr) return 0;
  // The lock lies inside the handle's block and has to be deleted before that block is freed. The
  // block goes even if the deletion fails.
  int32_t result = CS_Delete(&uam->cs, stack);
  MMFLAT_Free(uam, MM_AT(stack));
  return result;
}

int32_t UNIXUAM_GetAttributes(UNIXUAM_Handle *uam, int32_t number, void *value, int32_t valueSize,
                              int32_t *length, ERRLIB_ErrorStack *) {
  int32_t answer;
  // Cases 2, 3 and 5 share the answer 0. An unlisted number returns before the length is touched,
  // so a caller can tell it only by outputs that did not change.
  switch (number) {
    case 2:  // a password can be changed on its own
    case 3:  // a logon can change the password at the same time
    case 5: answer = 0; break;
    case 4:  // numeric user ids
      answer = 1;
      break;
    case 6:  // password-entry buffer size
      answer = uam->bufferSize;
      break;
    default: return 0;
  }
  *length = (int32_t)sizeof answer;
  if (valueSize < (int32_t)sizeof answer) return 1;  // nothing written past the caller's value
  memcpy(value, &answer, sizeof answer);
  return 0;
}

int32_t UNIXUAM_User_Logon(UNIXUAM_Handle *uam, const char *userName, const char *password,
                           UNIXUAM_User *user, ERRLIB_ErrorStack *stack) {
  // The lookup comes first, so a name without a passwd entry fails before PAM is asked.
  if (getpwnam(uam, userName, user, stack) != 0) return 1;
  if (pamLogon(uam, userName, password, user, stack) != 0) {
    // Only the buffer is released here; the user record itself belongs to the caller, who frees
    // it.
    releaseBuffer(user, stack);
    return 1;
  }
  return 0;
}

int32_t UNIXUAM_User_Logoff(UNIXUAM_User *user, ERRLIB_ErrorStack *stack) {
  int result = PAM_SUCCESS;
  // The handle is cleared after the call because PAM may not be ended twice. The buffer is
  // released even when PAM reports a failure, which only shows in the return value.
  if (user->pam != nullptr) result = pam_end(user->pam, PAM_SUCCESS);
  user->pam = nullptr;
  releaseBuffer(user, stack);
  return result == PAM_SUCCESS ? 0 : 1;
}

int32_t UNIXUAM_User_GetName(UNIXUAM_User *user, char **name, ERRLIB_ErrorStack *) {
  const void *item = nullptr;
  // The name is taken from PAM rather than from the logon's argument, since PAM modules may
  // replace it during authentication. The item stays PAM's property, hence the copy.
  if (user->pam == nullptr || pam_get_item(user->pam, PAM_USER, &item) != PAM_SUCCESS ||
      item == nullptr)
    return 1;
  *name = MMFLAT_StrDup((const char *)item, MM_AT(nullptr));
  return *name != nullptr ? 0 : 1;
}

int32_t UNIXUAM_User_GetUid(UNIXUAM_User *user, uint32_t *uid, ERRLIB_ErrorStack *) {
  // The entry exists from a successful logon until the logoff; outside that span the call fails
  // and leaves the output unwritten.
  if (user->entry == nullptr) return 1;
  *uid = (uint32_t)user->entry->pw_uid;
  return 0;
}

// This and the two password operations below ignore their arguments and always push the
// unsupported error, so callers must treat them as failing.
int32_t UNIXUAM_User_Impersonate(UNIXUAM_User *, ERRLIB_ErrorStack *stack) {
  return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_UNSUPPORTED, nullptr, __func__);
}

int32_t UNIXUAM_Passwd_Change(UNIXUAM_Handle *, const char *, const char *, const char *,
                              ERRLIB_ErrorStack *stack) {
  return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_UNSUPPORTED, nullptr, __func__);
}

int32_t UNIXUAM_User_Logon_Change(UNIXUAM_Handle *, const char *, const char *, const char *,
                                  UNIXUAM_User *, ERRLIB_ErrorStack *stack) {
  return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_UNSUPPORTED, nullptr, __func__);
}

int32_t UAMIMPL_ResumeHandle_Create(UNIXUAM_Handle *, UAMIMPL_ResumeHandle **cursor,
                                    ERRLIB_ErrorStack *stack) {
  // Must start cleared: the first member walk frees the old group buffer, and the member step
  // tests its position for null.
  UAMIMPL_ResumeHandle *c =
      (UAMIMPL_ResumeHandle *)MMFLAT_NewClear(sizeof(UAMIMPL_ResumeHandle), MM_AT(stack));
  if (c == nullptr) return 1;
  *cursor = c;
  return 0;
}

int32_t UAMIMPL_ResumeHandle_Destroy(UNIXUAM_Handle *, UAMIMPL_ResumeHandle *cursor,
                                     ERRLIB_ErrorStack *stack) {
  if (cursor == nullptr) return 0;
  // The group record's strings and member list lie in this buffer, so it lives exactly as long as
  // the cursor unless a new walk replaces it.
  MMFLAT_Free(cursor->groupBuffer, MM_AT(stack));
  MMFLAT_Free(cursor, MM_AT(stack));
  return 0;
}

int32_t UAMIMPL_Group_GetFirstGroup(UNIXUAM_Handle *, UAMIMPL_ResumeHandle *, char **name,
                                    int32_t *found, ERRLIB_ErrorStack *stack) {
  // Rewinds the process-wide position. The cursor is unused, so starting a second walk also
  // restarts one already under way.
  setgrent();
  return nextGroup(name, found, stack);
}

int32_t UAMIMPL_Group_GetNextGroup(UNIXUAM_Handle *, UAMIMPL_ResumeHandle *, char **name,
                                   int32_t *found, ERRLIB_ErrorStack *stack) {
  return nextGroup(name, found, stack);
}

// Without a group name this starts the process-wide walk over system users and leaves the cursor
// alone. With one it loads that group into the cursor and gives its first member; an existing
// group without members yields success with found 0.
int32_t UAMIMPL_Group_GetFirstUser(UNIXUAM_Handle *, UAMIMPL_ResumeHandle *cursor,
                                   const char *groupName, char **name, int32_t *found,
                                   ERRLIB_ErrorStack *stack) {
  static const char kIn[] = "UAMIMPL_Group_GetFirstUser";
  if (groupName == nullptr) {
    setpwent();
    return nextSystemUser(name, found, stack);
  }
  *name = nullptr;
  *found = 0;
  // The old position points into the buffer freed next. Clearing it first means that a failed
  // lookup leaves an ended walk instead of a dangling pointer.
  cursor->member = nullptr;
  cursor->groupBuffer = (char *)MMFLAT_Free(cursor->groupBuffer, MM_AT(stack));
  cursor->groupBuffer = (char *)MMFLAT_New(UNIXUAM_GROUPBUFFER_SIZE, MM_AT(stack));
  if (cursor->groupBuffer == nullptr) return 1;
  struct group *result = nullptr;
  // An absent group may come back as 0 with no result. The error pushed then is errno, which is
  // zeroed here so that no older value is reported.
  errno = 0;
  int r =
      getgrnam_r(groupName, &cursor->group, cursor->groupBuffer, UNIXUAM_GROUPBUFFER_SIZE, &result);
  if (r != 0 || result == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, r != 0 ? r : errno, nullptr, "getgrnam_r");
    return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_GROUPDB, nullptr, kIn);
  }
  // The list is read in place on later calls, so the cursor must stay alive between them.
  cursor->member = cursor->group.gr_mem;
  return nextMember(cursor, name, found, stack);
}

int32_t UAMIMPL_Group_GetNextUser(UNIXUAM_Handle *, UAMIMPL_ResumeHandle *cursor, int32_t inGroup,
                                  char **name, int32_t *found, ERRLIB_ErrorStack *stack) {
  // The two walks keep separate positions, so a wrong inGroup value continues the other walk
  // instead of failing.
  if (inGroup == 0) return nextSystemUser(name, found, stack);
  return nextMember(cursor, name, found, stack);
}

int32_t UAMIMPL_User_GetPrimaryGroup(UNIXUAM_Handle *, const char *userName, char **groupName,
                                     ERRLIB_ErrorStack *stack) {
  static const char kIn[] = "UAMIMPL_User_GetPrimaryGroup";
  char area[UNIXUAM_LOOKUP_SIZE];
  struct passwd pw;
  struct passwd *pwFound = nullptr;
  errno = 0;
  int r = getpwnam_r(userName, &pw, area, sizeof area, &pwFound);
  if (r != 0 || pwFound == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, r != 0 ? r : errno, nullptr, "getpwnam_r");
    return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_UNKNOWNUSER, nullptr, kIn);
  }
  // The group id is held in the record itself, not in the shared area. The second lookup may
  // therefore overwrite the area, after which the strings of the passwd record are no longer
  // valid.
  gid_t gid = pw.pw_gid;
  struct group gr;
  struct group *grFound = nullptr;
  errno = 0;
  r = getgrgid_r(gid, &gr, area, sizeof area, &grFound);
  if (r != 0 || grFound == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, r != 0 ? r : errno, nullptr, "getgrgid_r");
    return ERRLIB_PUSH_OS(stack, MOD_UAM, UAM_ERR_GROUPDB, nullptr, kIn);
  }
  *groupName = MMFLAT_StrDup(gr.gr_name, MM_AT(stack));
  // The copy is needed because the name points into the local area, which ends with this call; the
  // caller frees it.
  return *groupName != nullptr ? 0 : 1;
}

// Checks the primary group first, because a group's member list often leaves out users who have it
// as their primary group. Only then are the member lists searched. The return value is 0
// throughout, so the answer must be read from contained and lookup failures from the error stack.
int32_t UAMIMPL_Groups_ContainUser(UNIXUAM_Handle *uam, KTRN_AttrList *groups, const char *userName,
                                   int32_t *contained, ERRLIB_ErrorStack *stack) {
  *contained = 0;
  char *primary = nullptr;
  // A user or primary group that cannot be found counts as not contained; the errors pushed by the
  // lookup remain on the stack.
  if (UAMIMPL_User_GetPrimaryGroup(uam, userName, &primary, stack) != 0) return 0;
  UAMIMPL_ResumeHandle *cursor = nullptr;
  // Gives null for attributes that do not name a group. The type is tested before the string is
  // read, because the key alone does not prove that a string is stored.
  auto groupName = [](KTRN_KeyVal *e) -> const char * {
    int32_t key = KTRN_KeyVal_GetKey(e);
    if ((key != kGroupKey1 && key != kGroupKey2) || KTRN_KeyVal_GetType(e) != KTRN_TYPE_STRING)
      return nullptr;
    return KTRN_KeyVal_GetString(e);
  };
  // This pass compares names only and needs no further group lookup. The loop condition ends it at
  // the first match.
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(groups); e != nullptr && *contained == 0;
       e = KTRN_AttrList_GetNext(groups, e)) {
    const char *group = groupName(e);
    if (group != nullptr && GLIB_stricmp(group, primary) == 0) *contained = 1;
  }
  // The cursor is created only when the primary group did not match, and is then reused for each
  // group; every first-user call replaces the previous group's buffer.
  if (*contained == 0 && UAMIMPL_ResumeHandle_Create(uam, &cursor, stack) == 0) {
    for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(groups); e != nullptr && *contained == 0;
         e = KTRN_AttrList_GetNext(groups, e)) {
      const char *group = groupName(e);
      if (group == nullptr) continue;
      char *member = nullptr;
      int32_t found = 0;
      int32_t r = UAMIMPL_Group_GetFirstUser(uam, cursor, group, &member, &found, stack);
      // A failed lookup skips just this group, and the outer loop goes on to the next. For members
      // bob and Ann and the user ann, bob is freed and the walk continues, then Ann matches
      // without case and ends both loops.
      while (r == 0 && found == 1) {
        if (GLIB_stricmp(member, userName) == 0) *contained = 1;
        // Each name is a new block and must be freed before the next call overwrites the pointer.
        // The break below comes before that call, so no unread name is left behind.
        MMFLAT_Free(member, MM_AT(stack));
        if (*contained == 1) break;
        // The 1 keeps the walk on the group's members; 0 would read system users instead.
        r = UAMIMPL_Group_GetNextUser(uam, cursor, 1, &member, &found, stack);
      }
    }
  }
  // The cursor is still null when the primary group matched or its creation failed, and the
  // destroy call accepts that.
  UAMIMPL_ResumeHandle_Destroy(uam, cursor, stack);
  MMFLAT_Free(primary, MM_AT(stack));
  return 0;
}
