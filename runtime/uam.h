/* User access: questions about operating-system accounts and logons with the
 * operating-system password. The portable facade over the platform's
 * implementation (unixuam). Errors belong to module 74 (User Access); every
 * operation takes the error stack last. Names handed out by the enumeration
 * are new blocks the caller frees with MMFLAT_Free; the user name of a logon
 * is a new block from malloc. */
#ifndef TARNW_RUNTIME_UAM_H
#define TARNW_RUNTIME_UAM_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "runtime/ktattrl.h"

#ifdef __cplusplus
extern "C" {
#endif

struct UNIXUAM_Handle;
struct UNIXUAM_User;
struct UAMIMPL_ResumeHandle;

typedef struct UAM_Handle {
  struct UNIXUAM_Handle *impl;
} UAM_Handle;

typedef struct UAM_User {
  UAM_Handle *uam;
  struct UNIXUAM_User *impl;
} UAM_User;

typedef struct UAMIMPL_ResumeHandle UAM_ResumeHandle;

/* Capabilities of UAM_GetAttributes, each a 4-byte value. */
enum {
  UAM_ATTR_CHANGEPASSWORD = 2, /* a password can be changed on its own: 0 */
  UAM_ATTR_CHANGEANDLOGON = 3, /* a logon can change the password: 0 */
  UAM_ATTR_NUMERICUID = 4,     /* numeric user ids: 1 */
  UAM_ATTR_RESERVED5 = 5,      /* 0 */
  UAM_ATTR_PWBUFFERSIZE = 6    /* password-entry buffer size: 1024 */
};

int32_t UAM_Create(UAM_Handle **uam, ERRLIB_ErrorStack *stack);
int32_t UAM_Destroy(UAM_Handle *uam, ERRLIB_ErrorStack *stack);
/* Other numbers leave the outputs untouched and succeed. A value size below
 * 4 gives 1 with the length set and nothing written. */
int32_t UAM_GetAttributes(UAM_Handle *uam, int32_t number, void *value, int32_t valueSize,
                          int32_t *length, ERRLIB_ErrorStack *stack);
int32_t UAM_SetAttributes(UAM_Handle *uam, int32_t number, const void *value, int32_t valueSize,
                          ERRLIB_ErrorStack *stack);

int32_t UAM_User_Logon(UAM_Handle *uam, const char *userName, const char *password, UAM_User **user,
                       ERRLIB_ErrorStack *stack);
int32_t UAM_User_Logoff(UAM_User *user, ERRLIB_ErrorStack *stack);
int32_t UAM_User_GetName(UAM_User *user, char **name, ERRLIB_ErrorStack *stack);
int32_t UAM_User_GetUid(UAM_User *user, uint32_t *uid, ERRLIB_ErrorStack *stack);
int32_t UAM_User_Impersonate(UAM_User *user, ERRLIB_ErrorStack *stack);
int32_t UAM_User_Revert(UAM_User *user, ERRLIB_ErrorStack *stack);
int32_t UAM_Passwd_Change(UAM_Handle *uam, const char *userName, const char *oldPassword,
                          const char *newPassword, ERRLIB_ErrorStack *stack);
int32_t UAM_User_PasswdChangeAndLogon(UAM_Handle *uam, const char *userName,
                                      const char *oldPassword, const char *newPassword,
                                      UAM_User **user, ERRLIB_ErrorStack *stack);

int32_t UAM_ResumeHandle_Create(UAM_Handle *uam, UAM_ResumeHandle **cursor,
                                ERRLIB_ErrorStack *stack);
int32_t UAM_ResumeHandle_Destroy(UAM_Handle *uam, UAM_ResumeHandle *cursor,
                                 ERRLIB_ErrorStack *stack);
/* The system's groups, one walk at a time per process; found 0 at the end. */
int32_t UAM_Groups_GetFirstGroup(UAM_Handle *uam, UAM_ResumeHandle *cursor, int32_t reserved,
                                 char **name, int32_t *found, ERRLIB_ErrorStack *stack);
int32_t UAM_Groups_GetNextGroup(UAM_Handle *uam, UAM_ResumeHandle *cursor, int32_t reserved,
                                char **name, int32_t *found, ERRLIB_ErrorStack *stack);
/* A group's members, or the system's users when no group is named (next:
 * inGroup 0). */
int32_t UAM_Groups_GetFirstUser(UAM_Handle *uam, UAM_ResumeHandle *cursor, const char *groupName,
                                char **name, int32_t *found, ERRLIB_ErrorStack *stack);
int32_t UAM_Groups_GetNextUser(UAM_Handle *uam, UAM_ResumeHandle *cursor, int32_t inGroup,
                               char **name, int32_t *found, ERRLIB_ErrorStack *stack);
int32_t UAM_Groups_IsLogonUser(UAM_Handle *uam, const char *userName, ERRLIB_ErrorStack *stack);
/* Whether the user is in one of the groups named by the list's attributes
 * with key 198 or 199 (names compared without case). */
int32_t UAM_Groups_ContainUser(UAM_Handle *uam, KTRN_AttrList *groups, const char *userName,
                               int32_t *contained, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
