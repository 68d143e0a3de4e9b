/* Test-only failure switch of the memory manager; compiled in the test tree
 * only. */
#ifndef TARNW_RUNTIME_MMFLAT_TEST_H
#define TARNW_RUNTIME_MMFLAT_TEST_H

#ifdef __cplusplus
extern "C" {
#endif

/* The next `count` heap requests through MMFLAT_* fail, after `pass` more have
 * succeeded. count 0 switches failures off. */
void MMFLAT_Test_FailNext(int count, int pass);
/* Requests that were made to fail and have not happened yet. */
int MMFLAT_Test_Pending(void);

#ifdef __cplusplus
}
#endif

#endif
