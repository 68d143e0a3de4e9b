/*
 * Wraps the C heap so that a failed request leaves a record with the caller's file and line. The
 * allocating calls pass through heapCall, where the test switch can also make them fail, and
 * report a null result themselves. Passing a null stack makes a failed allocation silent, as
 * callers without an error stack do.
 */
#include "runtime/mmflat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef TARNW_TEST_HOOKS
#include <atomic>

#include "runtime/mmflat_test.h"

namespace {
std::atomic<int> gFailPass{0};
std::atomic<int> gFailCount{0};
}  // namespace

// With count 2 and pass 3, the next three requests go through, the two after them fail, and later
// ones work again.
extern "C" void MMFLAT_Test_FailNext(int count, int pass) {
  gFailPass = count > 0 ? pass : 0;
  gFailCount = count > 0 ? count : 0;
}

extern "C" int MMFLAT_Test_Pending(void) { return gFailCount; }

static bool testShouldFail() {
  if (gFailCount.load() <= 0) return false;
  if (gFailPass.load() > 0) {
    gFailPass--;
    return false;
  }
  gFailCount--;
  return true;
}
#else
static inline bool testShouldFail() { return false; }
#endif

static void reportFailure(ERRLIB_ErrorStack *stack, const char *call, long long size,
                          const char *file, int32_t line) {
  if (stack == nullptr) return;
  char params[32];
  snprintf(params, sizeof params, "%lld", size);
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, 1, MOD_MMGR, nullptr, call, file, line, params);
}

// The first letter of the call's name selects the heap function, and the callers put that same
// name in the failure record. A negative size fails before the test switch is asked, so it uses up
// none of the planned failures.
static void *heapCall(const char *call, void *block, long long size) {
  if (size < 0 || testShouldFail()) return nullptr;
  size_t n = (size_t)size;
  // Size 0 is raised to 1 byte, so null always means failure and realloc never acts as a free.
  if (call[0] == 'c') return calloc(1, n ? n : 1);
  if (call[0] == 'r') return realloc(block, n ? n : 1);
  return malloc(n ? n : 1);
}

void *MMFLAT_New(int32_t size, ERRLIB_ErrorStack *stack, const char *file, int32_t line) {
  void *p = heapCall("malloc", nullptr, size);
  if (p == nullptr) reportFailure(stack, "malloc", size, file, line);
  return p;
}

void *MMFLAT_NewClear(int32_t size, ERRLIB_ErrorStack *stack, const char *file, int32_t line) {
  void *p = heapCall("calloc", nullptr, size);
  if (p == nullptr) reportFailure(stack, "calloc", size, file, line);
  return p;
}

// On failure the old block stays valid and still belongs to the caller, so the result should not
// overwrite the only pointer to it before it is checked.
void *MMFLAT_Resize(void *block, int32_t size, ERRLIB_ErrorStack *stack, const char *file,
                    int32_t line) {
  void *p = heapCall("realloc", block, size);
  if (p == nullptr) reportFailure(stack, "realloc", size, file, line);
  return p;
}

// Null is accepted, as free allows it. The null result lets a caller free and clear a pointer in
// one assignment.
void *MMFLAT_Free(void *block, ERRLIB_ErrorStack *, const char *, int32_t) {
  free(block);
  return nullptr;
}

static void reportNullText(ERRLIB_ErrorStack *stack, const char *who, const char *file,
                           int32_t line) {
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, 2, MOD_MMGR, who, nullptr, file, line, nullptr);
}

char *MMFLAT_StrDup(const char *text, ERRLIB_ErrorStack *stack, const char *file, int32_t line) {
  if (text == nullptr) {
    reportNullText(stack, "MMFLAT_StrDup", file, line);
    return nullptr;
  }
  // The length is kept in 64 bits and goes straight to heapCall, so a copy is not bound by
  // MMFLAT_New's 32-bit size.
  long long n = (long long)strlen(text) + 1;
  char *p = (char *)heapCall("malloc", nullptr, n);
  if (p == nullptr) {
    reportFailure(stack, "malloc", n, file, line);
    return nullptr;
  }
  memcpy(p, text, (size_t)n);
  return p;
}

uint16_t *MMFLAT_WcsDup(const uint16_t *text, ERRLIB_ErrorStack *stack, const char *file,
                        int32_t line) {
  if (text == nullptr) {
    reportNullText(stack, "MMFLAT_WcsDup", file, line);
    return nullptr;
  }
  size_t units = 0;
  while (text[units] != 0) units++;
  // Counts 16-bit units up to the zero unit, then converts to bytes with the terminator: two units
  // need 6 bytes.
  long long n = (long long)(units + 1) * 2;
  uint16_t *p = (uint16_t *)heapCall("malloc", nullptr, n);
  if (p == nullptr) {
    reportFailure(stack, "malloc", n, file, line);
    return nullptr;
  }
  memcpy(p, text, (size_t)n);
  return p;
}

int32_t MMFLAT_ValidSize(int32_t, ERRLIB_ErrorStack *, const char *, int32_t) { return 1; }
