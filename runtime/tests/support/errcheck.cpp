/*
 * Turns expectations about error records into gtest results. A Want compares itself with a record
 * and returns the mismatches as text; check turns that text into success or failure, and the
 * public functions differ in how they pick the record and whether they take it off the stack. The
 * describe overloads render records and stacks so that a failure shows what was there. The
 * fixtures create the stack in SetUp and destroy it in TearDown, so the checks belong between the
 * two.
 */
#include "runtime/tests/support/errcheck.h"

#include "runtime/mmflat_test.h"

namespace tarnw_test {

namespace {

// A fixture's fresh stack, and its end: the memory manager's failure switch
// is turned off and the stack freed.
void openStack(ERRLIB_ErrorStack **s) { ASSERT_EQ(ERRLIB_ErrorStack_Create(s), 0); }

void closeStack(ERRLIB_ErrorStack **s) {
  // The switch goes off first, so that a test that stopped early with it still on does not carry
  // it into the teardown or the next test.
  MMFLAT_Test_FailNext(0, 0);
  ERRLIB_ErrorStack_Destroy(*s);
  *s = nullptr;
}

}  // namespace

void StackTest::SetUp() { openStack(&s); }
void StackTest::TearDown() { closeStack(&s); }

void TempDirStackTest::SetUp() {
  TempDirTest::SetUp();
  openStack(&s);
}

void TempDirStackTest::TearDown() {
  closeStack(&s);
  TempDirTest::TearDown();
}

namespace {

// A null pointer prints without quotes, so a message tells it from the text "null" and from an
// empty text.
std::string quoted(const char *t) { return t ? "\"" + std::string(t) + "\"" : "null"; }

void addInt(std::string *out, const char *name, bool checked, int32_t want, int32_t got) {
  // A mismatch is appended with a leading space, so several join into one line: id 3 wanted and 4
  // found adds " id 4 (want 3)". A match adds nothing.
  if (checked && want != got)
    *out += std::string(" ") + name + " " + std::to_string(got) + " (want " + std::to_string(want) +
            ")";
}

void addText(std::string *out, const char *name, const WantText &want, const char *got) {
  if (!want.matches(got))
    *out += std::string(" ") + name + " " + quoted(got) + " (want " + want.show() + ")";
}

::testing::AssertionResult check(const ERRLIB_Error *e, const Want &want, const char *which) {
  std::string bad = want.mismatches(e);
  if (bad.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << which << " " << describe(e) << ":" << bad;
}

}  // namespace

bool WantText::matches(const char *value) const {
  if (!checked_) return true;
  if (null_) return value == nullptr;
  // The null test must come first, because comparing a std::string with a null char pointer is
  // undefined.
  return value != nullptr && text_ == value;
}

std::string WantText::show() const {
  if (!checked_) return "any";
  return null_ ? "null" : "\"" + text_ + "\"";
}

std::string Want::mismatches(const ERRLIB_Error *e) const {
  std::string out;
  addInt(&out, "severity", true, severity_, e->severity);
  addInt(&out, "id", hasId_, id_, e->id);
  addInt(&out, "origin", hasOrigin_, origin_, e->origin);
  addText(&out, "from", from_, e->fromFunction);
  addText(&out, "in", in_, e->inFunction);
  addText(&out, "params", params_, e->params);
  return out;
}

std::string Want::show() const {
  std::string out = "{";
  out += std::to_string(severity_);
  out += ", " + (hasOrigin_ ? std::to_string(origin_) : std::string("any"));
  out += ":" + (hasId_ ? std::to_string(id_) : std::string("any"));
  out += ", from " + from_.show() + ", in " + in_.show();
  if (params_.checked()) out += ", params " + params_.show();
  return out + "}";
}

int32_t errorCount(ERRLIB_ErrorStack *stack) {
  int32_t n = -1;
  if (ERRLIB_ErrorStack_GetNumberofErrors(stack, &n) != 0) {
    ADD_FAILURE() << "the error stack's count cannot be read";
    return -1;
  }
  return n;
}

std::string describe(const ERRLIB_Error *e) {
  return "{" + std::to_string(e->severity) + ", " + std::to_string(e->origin) + ":" +
         std::to_string(e->id) + ", from " + quoted(e->fromFunction) + ", in " +
         quoted(e->inFunction) + ", params " + quoted(e->params) + "}";
}

std::string describe(ERRLIB_ErrorStack *stack) {
  if (stack == nullptr) return "(no stack)";
  std::string out;
  // The reserved record lies outside records and count, so the loop below would miss it.
  if (stack->reservedInUse) out += "reserved " + describe(&stack->reserved) + " ";
  for (int32_t i = 0; i < stack->count; i++) out += describe(stack->records[i]) + " ";
  return out.empty() ? "(empty)" : out;
}

::testing::AssertionResult takeLast(ERRLIB_ErrorStack *stack, const Want &want) {
  // The text is made before the take, because by the time the check has failed the record is off
  // the stack.
  std::string before = describe(stack);
  ERRLIB_Error *e = nullptr;
  if (ERRLIB_ErrorStack_GetLastError(stack, &e) != 0 || e == nullptr)
    return ::testing::AssertionFailure() << "no newest record to take, want " << want.show();
  ::testing::AssertionResult r = check(e, want, "newest record");
  // The release waits until check has read the record. The result holds its own copy of the text,
  // so it stays valid afterwards.
  ERRLIB_Error_Release(e, stack);
  if (!r) r << "; stack was " << before;
  return r;
}

::testing::AssertionResult takeOnly(ERRLIB_ErrorStack *stack, const Want &want) {
  std::string before = describe(stack);
  ::testing::AssertionResult r = takeLast(stack, want);
  // An unreadable count comes back as -1, which is not 0 either and so fails the check.
  int32_t left = errorCount(stack);
  if (left == 0) return r;
  // A passing result must be replaced before text is added, as streaming alone would leave it a
  // success. A failure keeps its message and just gains the count.
  if (r) r = ::testing::AssertionFailure() << "stack was " << before;
  return r << "; " << left << " other records";
}

::testing::AssertionResult peekLast(ERRLIB_ErrorStack *stack, const Want &want) {
  ERRLIB_Error *e = nullptr;
  if (ERRLIB_ErrorStack_PeekLastError(stack, &e) != 0 || e == nullptr)
    return ::testing::AssertionFailure() << "no newest record, want " << want.show();
  ::testing::AssertionResult r = check(e, want, "newest record");
  if (!r) r << "; stack " << describe(stack);
  return r;
}

::testing::AssertionResult recordAt(ERRLIB_ErrorStack *stack, int32_t index, const Want &want) {
  if (stack == nullptr || index < 0 || index >= stack->count)
    return ::testing::AssertionFailure()
           << "no record " << index << ", want " << want.show() << "; stack " << describe(stack);
  ::testing::AssertionResult r =
      check(stack->records[index], want, ("record " + std::to_string(index)).c_str());
  if (!r) r << "; stack " << describe(stack);
  return r;
}

::testing::AssertionResult recordsAre(ERRLIB_ErrorStack *stack, const std::vector<Want> &wants) {
  // The counts must agree before the loop, which indexes records by the position in wants. A null
  // stack is reported as -1 records.
  if (stack == nullptr || stack->count != (int32_t)wants.size())
    return ::testing::AssertionFailure() << (stack ? stack->count : -1) << " records, want "
                                         << wants.size() << "; stack " << describe(stack);
  std::string bad;
  for (size_t i = 0; i < wants.size(); i++) {
    // The loop goes on after a mismatch, so one failure lists all records that differ.
    std::string m = wants[i].mismatches(stack->records[i]);
    if (!m.empty()) bad += " record " + std::to_string(i) + ":" + m + ";";
  }
  if (bad.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " stack " << describe(stack);
}

::testing::AssertionResult hasRecord(ERRLIB_ErrorStack *stack, const Want &want) {
  const WantText &fromText = want.fromText(), &inText = want.inText();
  // The search gets a null pointer for a text that is not to be compared, so a wanted null cannot
  // be expressed, nor can params or an open id or origin. Such a Want fails here instead of
  // running a different search.
  if (!want.hasId() || !want.hasOrigin() || want.paramsText().checked() || fromText.null() ||
      inText.null())
    return ::testing::AssertionFailure()
           << "hasRecord needs id and origin, and texts only for from and in";
  const char *from = fromText.checked() ? fromText.text().c_str() : nullptr;
  const char *in = inText.checked() ? inText.text().c_str() : nullptr;
  int32_t index = -1;
  if (ERRLIB_ErrorStack_FindError(stack, want.severityValue(), want.idValue(), want.originValue(),
                                  from, in, &index, nullptr) != 0)
    return ::testing::AssertionFailure() << "the error stack cannot be searched";
  // The search can succeed without finding anything; index then still holds -1.
  if (index == -1)
    return ::testing::AssertionFailure()
           << "no record " << want.show() << "; stack " << describe(stack);
  return ::testing::AssertionSuccess();
}

}  // namespace tarnw_test
