// Reading error records back from an error stack in tests. Each check
// returns an AssertionResult, so a failure is reported where the caller
// wraps it: EXPECT_TRUE(tarnw_test::takeLast(s, Want().origin(MOD_X).id(3))).
#ifndef TARNW_TESTS_ERRCHECK_H
#define TARNW_TESTS_ERRCHECK_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/errlib.h"
#include "runtime/tests/support/testenv.h"

namespace tarnw_test {

// An expected text field of a record. Left unset it is not checked; set to
// null the field must be null; set to a text the field must hold that text.
class WantText {
 public:
  WantText() = default;
  WantText(std::nullptr_t) : checked_(true), null_(true) {}
  WantText(const char *text) : checked_(true), null_(text == nullptr), text_(text ? text : "") {}
  WantText(const std::string &text) : checked_(true), text_(text) {}

  bool checked() const { return checked_; }
  bool null() const { return null_; }
  const std::string &text() const { return text_; }
  // Whether the field's value meets the expectation (always, when unset).
  bool matches(const char *value) const;
  std::string show() const;

 private:
  bool checked_ = false;
  bool null_ = false;
  std::string text_;
};

// What a record is expected to hold. Severity is always checked (SEV_ERROR
// unless set); every other field is checked only when set.
class Want {
 public:
  Want &severity(int32_t v) {
    severity_ = v;
    return *this;
  }
  Want &id(int32_t v) {
    id_ = v;
    hasId_ = true;
    return *this;
  }
  Want &origin(int32_t v) {
    origin_ = v;
    hasOrigin_ = true;
    return *this;
  }
  Want &from(WantText v) {
    from_ = v;
    return *this;
  }
  Want &in(WantText v) {
    in_ = v;
    return *this;
  }
  Want &params(WantText v) {
    params_ = v;
    return *this;
  }

  // The mismatches of a record against this expectation, "" when it fits.
  std::string mismatches(const ERRLIB_Error *e) const;
  std::string show() const;

  bool hasId() const { return hasId_; }
  bool hasOrigin() const { return hasOrigin_; }
  int32_t severityValue() const { return severity_; }
  int32_t idValue() const { return id_; }
  int32_t originValue() const { return origin_; }
  const WantText &fromText() const { return from_; }
  const WantText &inText() const { return in_; }
  const WantText &paramsText() const { return params_; }

 private:
  int32_t severity_ = SEV_ERROR;
  int32_t id_ = 0;
  bool hasId_ = false;
  int32_t origin_ = 0;
  bool hasOrigin_ = false;
  WantText from_, in_, params_;
};

// The shared fixture of tests that need an error stack: `s` is a fresh
// stack in every test; the memory manager's failure switch is turned off
// and the stack freed afterwards.
class StackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void clear() { ERRLIB_ErrorStack_Clear(s); }
  ERRLIB_ErrorStack *s = nullptr;
};

// The same for tests that also need a private temporary directory
// (TempDirTest): the directory is made before the stack and removed after it.
class TempDirStackTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void clear() { ERRLIB_ErrorStack_Clear(s); }
  ERRLIB_ErrorStack *s = nullptr;
};

// The number of records on the stack (-1, and a failure, when it cannot be
// read).
int32_t errorCount(ERRLIB_ErrorStack *stack);

// One record, or all records of the stack oldest first, as text for messages.
std::string describe(const ERRLIB_Error *e);
std::string describe(ERRLIB_ErrorStack *stack);

// Takes the newest record off the stack and checks it.
[[nodiscard]] ::testing::AssertionResult takeLast(ERRLIB_ErrorStack *stack, const Want &want);

// Takes the newest record off the stack and checks it, and that it was the
// only one.
[[nodiscard]] ::testing::AssertionResult takeOnly(ERRLIB_ErrorStack *stack, const Want &want);

// Checks the newest record and leaves it on the stack.
[[nodiscard]] ::testing::AssertionResult peekLast(ERRLIB_ErrorStack *stack, const Want &want);

// Checks the ordinary record at index (0 the oldest).
[[nodiscard]] ::testing::AssertionResult recordAt(ERRLIB_ErrorStack *stack, int32_t index,
                                                  const Want &want);

// The stack's ordinary records (the memory manager's reserved record aside)
// are exactly these, oldest first.
[[nodiscard]] ::testing::AssertionResult recordsAre(ERRLIB_ErrorStack *stack,
                                                    const std::vector<Want> &wants);

// Whether the stack holds a record with the severity, id and origin, and the
// from- and in-function when they are set (as ERRLIB_ErrorStack_FindError
// compares them).
[[nodiscard]] ::testing::AssertionResult hasRecord(ERRLIB_ErrorStack *stack, const Want &want);

}  // namespace tarnw_test

#endif
