/* Test-only seam of the user-access unit; compiled in the test tree only. */
#ifndef TARNW_RUNTIME_UNIXUAM_TEST_H
#define TARNW_RUNTIME_UNIXUAM_TEST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logons read the PAM configuration from this directory (pam_start_confdir)
 * instead of the system's; null goes back to the system's. */
void UNIXUAM_Test_SetPamConfDir(const char *dir);

#ifdef __cplusplus
}
#endif

#endif
