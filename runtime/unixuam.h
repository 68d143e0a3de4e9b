/* User access, Unix implementation beneath the UAM facade: password checks
 * through PAM (service "tarnfield"), the password and group databases.
 * Errors belong to module 74 (User Access). */
#ifndef TARNW_RUNTIME_UNIXUAM_H
#define TARNW_RUNTIME_UNIXUAM_H

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's error ids, UAM_ERR_*, are named in messages/oxtwl20i/74-uam.msg
 * (generated header messages/oxtwl20i_ids.h). */

enum {
  UNIXUAM_PWBUFFER_SIZE = 1024, /* password-entry buffer of a logon */
  UNIXUAM_GROUPBUFFER_SIZE = 2048,
  UNIXUAM_LOOKUP_SIZE = 1024 /* string area of a lookup */
};

/* The user-access object of this implementation. */
typedef struct UNIXUAM_Handle {
  int32_t bufferSize;
  CS_CriticalSection cs; /* serialises PAM authentication */
} UNIXUAM_Handle;

/* A logged-on user. */
typedef struct UNIXUAM_User {
  struct passwd *entry; /* at the start of buffer, or null */
  char *buffer;         /* the entry, then its strings */
  int32_t bufferSize;   /* 0 when released */
  pam_handle_t *pam;    /* the PAM transaction, kept until logoff */
} UNIXUAM_User;

/* Enumeration cursor. */
typedef struct UAMIMPL_ResumeHandle {
  char work[UNIXUAM_LOOKUP_SIZE];
  char *groupBuffer; /* the group being walked, made by the first member request */
  struct group group;
  char **member; /* next member of that group */
} UAMIMPL_ResumeHandle;

int32_t UNIXUAM_Create(UNIXUAM_Handle **uam, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_Destroy(UNIXUAM_Handle *uam, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_GetAttributes(UNIXUAM_Handle *uam, int32_t number, void *value, int32_t valueSize,
                              int32_t *length, ERRLIB_ErrorStack *stack);
/* Fills an empty user record: password entry, then PAM authentication and
 * account check. On failure the record holds nothing. A password PAM cannot
 * take whole (PAM_MAX_RESP_SIZE characters or more) fails the logon. */
int32_t UNIXUAM_User_Logon(UNIXUAM_Handle *uam, const char *userName, const char *password,
                           UNIXUAM_User *user, ERRLIB_ErrorStack *stack);
/* Ends the PAM transaction and releases the buffer; the record itself stays
 * the caller's. */
int32_t UNIXUAM_User_Logoff(UNIXUAM_User *user, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_User_GetName(UNIXUAM_User *user, char **name, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_User_GetUid(UNIXUAM_User *user, uint32_t *uid, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_User_Impersonate(UNIXUAM_User *user, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_Passwd_Change(UNIXUAM_Handle *uam, const char *userName, const char *oldPassword,
                              const char *newPassword, ERRLIB_ErrorStack *stack);
int32_t UNIXUAM_User_Logon_Change(UNIXUAM_Handle *uam, const char *userName,
                                  const char *oldPassword, const char *newPassword,
                                  UNIXUAM_User *user, ERRLIB_ErrorStack *stack);
/* The PAM conversation: exactly one message (any style) is answered with a
 * new reply holding a new copy of the whole password (`data`); PAM frees
 * both with free. Any other message count is PAM_CONV_ERR. */
int UNIXUAM_Pam_Conv(int count, const struct pam_message **messages, struct pam_response **replies,
                     void *data);

int32_t UAMIMPL_ResumeHandle_Create(UNIXUAM_Handle *uam, UAMIMPL_ResumeHandle **cursor,
                                    ERRLIB_ErrorStack *stack);
int32_t UAMIMPL_ResumeHandle_Destroy(UNIXUAM_Handle *uam, UAMIMPL_ResumeHandle *cursor,
                                     ERRLIB_ErrorStack *stack);
int32_t UAMIMPL_Group_GetFirstGroup(UNIXUAM_Handle *uam, UAMIMPL_ResumeHandle *cursor, char **name,
                                    int32_t *found, ERRLIB_ErrorStack *stack);
int32_t UAMIMPL_Group_GetNextGroup(UNIXUAM_Handle *uam, UAMIMPL_ResumeHandle *cursor, char **name,
                                   int32_t *found, ERRLIB_ErrorStack *stack);
/* Without a group: the system's users. */
int32_t UAMIMPL_Group_GetFirstUser(UNIXUAM_Handle *uam, UAMIMPL_ResumeHandle *cursor,
                                   const char *groupName, char **name, int32_t *found,
                                   ERRLIB_ErrorStack *stack);
int32_t UAMIMPL_Group_GetNextUser(UNIXUAM_Handle *uam, UAMIMPL_ResumeHandle *cursor,
                                  int32_t inGroup, char **name, int32_t *found,
                                  ERRLIB_ErrorStack *stack);
int32_t UAMIMPL_User_GetPrimaryGroup(UNIXUAM_Handle *uam, const char *userName, char **groupName,
                                     ERRLIB_ErrorStack *stack);
int32_t UAMIMPL_Groups_ContainUser(UNIXUAM_Handle *uam, KTRN_AttrList *groups, const char *userName,
                                   int32_t *contained, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
