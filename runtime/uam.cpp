/*
 * Forwards account and logon requests to the platform implementation, wrapping its handle and user
 * records in small facade records that this code allocates and frees. A handle has to be created
 * first and destroyed last, since a logged-on user and the enumeration calls work through it. A
 * logon builds the facade user and its implementation record together, and a logoff takes both
 * down again. Enumeration cursors are the implementation's own type and pass through unwrapped.
 */
#include "runtime/uam.h"

#include "runtime/mmflat.h"
#include "runtime/unixuam.h"

namespace {

// Releases memory only: an open PAM session must already have been ended by the logoff, because
// its handle is lost with the implementation record. That record goes first, as it is reached
// through the facade record.
void freeUser(UAM_User *user, ERRLIB_ErrorStack *stack) {
  if (user == nullptr) return;
  MMFLAT_Free(user->impl, MM_AT(stack));
  MMFLAT_Free(user, MM_AT(stack));
}

// A new facade record with an empty implementation record.
UAM_User *newUser(UAM_Handle *uam, ERRLIB_ErrorStack *stack) {
  UAM_User *user = (UAM_User *)MMFLAT_NewClear(sizeof(UAM_User), MM_AT(stack));
  if (user == nullptr) return nullptr;
  user->uam = uam;
  user->impl = (UNIXUAM_User *)MMFLAT_NewClear(sizeof(UNIXUAM_User), MM_AT(stack));
  if (user->impl == nullptr) {
    freeUser(user, stack);
    return nullptr;
  }
  return user;
}

}  // namespace

int32_t UAM_Create(UAM_Handle **uam, ERRLIB_ErrorStack *stack) {
  UAM_Handle *u = (UAM_Handle *)MMFLAT_NewClear(sizeof(UAM_Handle), MM_AT(stack));
  if (u == nullptr) return 1;
  // The caller's pointer is set only after both records exist, so a failed create leaves it
  // untouched and nothing to destroy.
  if (UNIXUAM_Create(&u->impl, stack) != 0) {
    MMFLAT_Free(u, MM_AT(stack));
    return 1;
  }
  *uam = u;
  return 0;
}

int32_t UAM_Destroy(UAM_Handle *uam, ERRLIB_ErrorStack *stack) {
  if (uam == nullptr) return 0;
  // The result is kept aside because the facade record is freed whether or not the implementation
  // closed cleanly.
  int32_t result = UNIXUAM_Destroy(uam->impl, stack);
  MMFLAT_Free(uam, MM_AT(stack));
  return result;
}

int32_t UAM_GetAttributes(UAM_Handle *uam, int32_t number, void *value, int32_t valueSize,
                          int32_t *length, ERRLIB_ErrorStack *stack) {
  return UNIXUAM_GetAttributes(uam->impl, number, value, valueSize, length, stack);
}

// Accepts every number and value, stores nothing and reports success.
int32_t UAM_SetAttributes(UAM_Handle *, int32_t, const void *, int32_t, ERRLIB_ErrorStack *) {
  return 0;
}

// The output is written only on success. After a failure both records are already gone, so the
// caller has nothing to log off.
int32_t UAM_User_Logon(UAM_Handle *uam, const char *userName, const char *password, UAM_User **user,
                       ERRLIB_ErrorStack *stack) {
  UAM_User *u = newUser(uam, stack);
  if (u == nullptr) return ERRLIB_PUSH(stack, MOD_UAM, UAM_ERR_USERRECORD, __func__);
  if (UNIXUAM_User_Logon(uam->impl, userName, password, u->impl, stack) != 0) {
    freeUser(u, stack);
    return 1;
  }
  *user = u;
  return 0;
}

int32_t UAM_User_Logoff(UAM_User *user, ERRLIB_ErrorStack *stack) {
  if (user == nullptr) return ERRLIB_PUSH(stack, MOD_UAM, UAM_ERR_USERRECORD, __func__);
  // The session must end while the implementation record still exists. Both records are freed even
  // when this fails, so the pointer is dead after the call and a logoff cannot be repeated with
  // it.
  int32_t result = UNIXUAM_User_Logoff(user->impl, stack);
  freeUser(user, stack);
  if (result != 0) return ERRLIB_PUSH(stack, MOD_UAM, UAM_ERR_USERRECORD, __func__);
  return 0;
}

int32_t UAM_User_GetName(UAM_User *user, char **name, ERRLIB_ErrorStack *stack) {
  return UNIXUAM_User_GetName(user->impl, name, stack);
}

int32_t UAM_User_GetUid(UAM_User *user, uint32_t *uid, ERRLIB_ErrorStack *stack) {
  return UNIXUAM_User_GetUid(user->impl, uid, stack);
}

// A null user is passed on as null; the implementation ignores the argument and answers with the
// unsupported error in either case.
int32_t UAM_User_Impersonate(UAM_User *user, ERRLIB_ErrorStack *stack) {
  return UNIXUAM_User_Impersonate(user != nullptr ? user->impl : nullptr, stack);
}

// Succeeds without work: impersonation fails for every user, so there is no changed identity to
// undo.
int32_t UAM_User_Revert(UAM_User *, ERRLIB_ErrorStack *) { return 0; }

int32_t UAM_Passwd_Change(UAM_Handle *uam, const char *userName, const char *oldPassword,
                          const char *newPassword, ERRLIB_ErrorStack *stack) {
  return UNIXUAM_Passwd_Change(uam != nullptr ? uam->impl : nullptr, userName, oldPassword,
                               newPassword, stack);
}

// The user output is unnamed and stays unwritten. The implementation refuses the combined change
// and logon, so callers must not read it.
int32_t UAM_User_PasswdChangeAndLogon(UAM_Handle *uam, const char *userName,
                                      const char *oldPassword, const char *newPassword, UAM_User **,
                                      ERRLIB_ErrorStack *stack) {
  return UNIXUAM_User_Logon_Change(uam != nullptr ? uam->impl : nullptr, userName, oldPassword,
                                   newPassword, nullptr, stack);
}

int32_t UAM_ResumeHandle_Create(UAM_Handle *uam, UAM_ResumeHandle **cursor,
                                ERRLIB_ErrorStack *stack) {
  return UAMIMPL_ResumeHandle_Create(uam->impl, cursor, stack);
}

int32_t UAM_ResumeHandle_Destroy(UAM_Handle *uam, UAM_ResumeHandle *cursor,
                                 ERRLIB_ErrorStack *stack) {
  return UAMIMPL_ResumeHandle_Destroy(uam != nullptr ? uam->impl : nullptr, cursor, stack);
}

// The unnamed integer has no effect on the walk.
int32_t UAM_Groups_GetFirstGroup(UAM_Handle *uam, UAM_ResumeHandle *cursor, int32_t, char **name,
                                 int32_t *found, ERRLIB_ErrorStack *stack) {
  return UAMIMPL_Group_GetFirstGroup(uam->impl, cursor, name, found, stack);
}

int32_t UAM_Groups_GetNextGroup(UAM_Handle *uam, UAM_ResumeHandle *cursor, int32_t, char **name,
                                int32_t *found, ERRLIB_ErrorStack *stack) {
  return UAMIMPL_Group_GetNextGroup(uam->impl, cursor, name, found, stack);
}

int32_t UAM_Groups_GetFirstUser(UAM_Handle *uam, UAM_ResumeHandle *cursor, const char *groupName,
                                char **name, int32_t *found, ERRLIB_ErrorStack *stack) {
  return UAMIMPL_Group_GetFirstUser(uam->impl, cursor, groupName, name, found, stack);
}

// inGroup has to match how the walk began: 0 after a first call without a group name, nonzero
// after one with a name.
int32_t UAM_Groups_GetNextUser(UAM_Handle *uam, UAM_ResumeHandle *cursor, int32_t inGroup,
                               char **name, int32_t *found, ERRLIB_ErrorStack *stack) {
  return UAMIMPL_Group_GetNextUser(uam->impl, cursor, inGroup, name, found, stack);
}

int32_t UAM_Groups_IsLogonUser(UAM_Handle *, const char *, ERRLIB_ErrorStack *) { return 0; }

int32_t UAM_Groups_ContainUser(UAM_Handle *uam, KTRN_AttrList *groups, const char *userName,
                               int32_t *contained, ERRLIB_ErrorStack *stack) {
  return UAMIMPL_Groups_ContainUser(uam->impl, groups, userName, contained, stack);
}
