/*
 * Tests diagnostics, the lists that collect them and VoErrorKeeper, which posts to the list
 * currently installed for the calling thread. Installed lists nest: a new one hides the previous
 * one until it is given up. Posting without a list, or failing to build a diagnostic, yields a
 * dummy record that swallows whatever is chained onto it. Out of memory is kept as a pending flag
 * answered by a ready-made record, so reporting it needs no new diagnostic. Several tests run in a
 * thread of their own to start with no list and no thread record.
 */
#include "foundation/voerror.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bosbase.h"
#include "foundation/tests/support/foundtest.h"
#include "foundation/vostatic.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// A framework-style list: its own special records and its own factory.
class OwnError : public VoError {
 public:
  using VoError::VoError;
  int32_t row = -1;
};

// Supplies its own memory and dummy records and counts the diagnostics it makes, so a test can
// tell whether VoErrorKeeper asks the current list or falls back to the static records.
class OwnList : public VoErrorList {
 public:
  OwnList() : VoErrorList(nullptr, 1), memory(ErrOutOfMemory), dummyRecord(ErrDummy) {}
  // The record is a member, so a pointer to it is valid no longer than the list.
  VoError *getMemoryError() override { return &memory; }
  VoError *getDummyError() override { return &dummyRecord; }
  VoError *allocError(uint16_t number, const char *text, voCPType type, int errorType,
                      uint16_t classNumber, int32_t nativeCode) override {
    made++;
    return new OwnError(number, text, type, errorType, classNumber, nativeCode);
  }
  VoError memory, dummyRecord;
  int made = 0;
};

}  // namespace

TEST(VoError, StaticRecordsBuiltAtLoad) {
  VoError &m = voStaticMemoryError();
  EXPECT_EQ(m.number, 30190);
  EXPECT_TRUE(m.isStatic());
  EXPECT_STREQ(m.getErrorText(), "Out Of Memory");
  VoError &d = voStaticDummyError();
  EXPECT_TRUE(d.isDummy());
  EXPECT_TRUE(d.isStatic());
  // Parameters vanish on the dummy, and nothing at all changes the statics.
  EXPECT_EQ(&(d << "x" << (uint32_t)1 << (int32_t)-1 << VoSubString("y")), &d);
  EXPECT_STREQ(d.getErrorText(), "");
  // The memory record is shared, so text added for one caller would otherwise show up for the
  // others.
  m << "x";
  m.appendText("more");
  EXPECT_STREQ(m.getErrorText(), "Out Of Memory");
}

TEST(VoErrorList, KeepsEveryDiagnosticInArrivalOrder) {
  ScopedErrorList e;
  EXPECT_EQ(e.list.getErrorsMix(), VO_MIX_NONE);
  addWarning(1);
  EXPECT_EQ(e.list.getErrorsMix(), VO_MIX_WARNINGS);
  addError(3);
  addError(2, "two");
  EXPECT_EQ(e.list.getErrorsMix(), VO_MIX_BOTH);
  ASSERT_EQ(e.list.count, 3u);
  // getFirstNode restarts the walk, and getNextNode moves on until it returns null after the last
  // entry.
  EXPECT_EQ(e.list.getFirstNode()->number, 1);
  EXPECT_EQ(e.list.getNextNode()->number, 3);
  EXPECT_EQ(e.list.getNextNode()->number, 2);
  EXPECT_EQ(e.list.getNextNode(), nullptr);
  EXPECT_STREQ(e.list.getNodeAtPos(2)->getErrorText(), "two");
  EXPECT_EQ(e.list.getNodeAtPos(3), nullptr);
  EXPECT_EQ(e.list.capacity, 16u);
  EXPECT_TRUE(e.list.sortFlags & VO_ARRAY_UNSORTED_1);
  // This list is nested inside the first, so error 5 lands here and the earlier list keeps its
  // three entries.
  ScopedErrorList onlyErrors;
  addError(5);
  EXPECT_EQ(onlyErrors.list.getErrorsMix(), VO_MIX_ERRORS);
  // The cursor is at 1, one past the index of the single entry.
  EXPECT_EQ(onlyErrors.list.cursor, 1u);
}

TEST(VoErrorList, OneDiagnosticModeKeepsTheFirstError) {
  ScopedErrorList e(0);
  // Warnings pile up freely in this mode until an error arrives. From then on both errors and
  // warnings are refused with the dummy.
  addWarning(1);
  addWarning(2);
  EXPECT_EQ(e.list.count, 2u);
  VoError &first = addError(3);
  EXPECT_EQ(first.number, 3);
  VoError &refused = addError(4);
  EXPECT_TRUE(refused.isDummy());
  EXPECT_TRUE(addWarning(5).isDummy());
  EXPECT_EQ(e.list.count, 3u);

  // Out of memory takes the error's place.
  VoErrorKeeper::addMemoryError();
  // Error 3 was removed to make way for the memory error, which is not counted, so the two
  // warnings remain.
  EXPECT_EQ(e.list.count, 2u);
  EXPECT_EQ(VoErrorKeeper::getLastErrorNumber(), 30190);
  EXPECT_STREQ(VoErrorKeeper::getLastError()->getErrorText(), "Out Of Memory");
  // Clearing drops the pending flag and leaves the list alone, so warning 2 becomes the last
  // diagnostic.
  VoErrorKeeper::clearLastError();
  EXPECT_FALSE(e.memoryPending());
  EXPECT_EQ(e.list.count, 2u);
  EXPECT_EQ(VoErrorKeeper::getLastErrorNumber(), 2);
}

TEST(VoErrorList, PendingMemoryErrorAndRemoval) {
  ScopedErrorList e;
  addError(7);
  VoErrorKeeper::addMemoryError();
  EXPECT_TRUE(e.memoryPending());
  EXPECT_EQ(e.list.count, 1u);
  EXPECT_EQ(e.list.getErrorsMix(), VO_MIX_ERRORS);  // the pending flag is not counted
  // A pending memory error takes precedence over error 7, which is still in the list.
  EXPECT_EQ(VoErrorKeeper::getLastError(), &voStaticMemoryError());
  EXPECT_EQ(VoErrorKeeper::appendTextToLastError("x"), &voStaticMemoryError());
  VoErrorKeeper::clearLastError();  // clears the flag, deletes nothing
  EXPECT_FALSE(e.memoryPending());
  EXPECT_EQ(e.list.count, 1u);
  VoError *removed = e.list.removeLastError();  // removed, not deleted
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->number, 7);
  EXPECT_EQ(e.list.count, 0u);
  delete removed;
  EXPECT_EQ(e.list.removeLastError(), nullptr);
  EXPECT_EQ(e.list.removeFirstError(), nullptr);
  EXPECT_EQ(VoErrorKeeper::getLastErrorNumber(), 0);
}

TEST(VoErrorList, PositionsWarningsAndTexts) {
  ScopedErrorList e;
  addError(1, "one");
  addError(2, "two");
  addError(3, "three");
  // Position 0 itself is left as an error; the entries behind it become warnings.
  e.list.setWarningAfterPos(0);
  EXPECT_FALSE(e.list.errorAt(0)->isWarning());
  EXPECT_TRUE(e.list.errorAt(1)->isWarning());
  EXPECT_TRUE(e.list.errorAt(2)->isWarning());
  // The last entry moves to the front and the others shift back: 1, 2, 3 becomes 3, 1, 2.
  e.list.moveLastErrorToPos(0);
  EXPECT_EQ(e.list.errorAt(0)->number, 3);
  e.list.moveLastErrorToPos(5);  // past the end: nothing
  EXPECT_EQ(e.list.errorAt(2)->number, 2);
  e.list.appendTextStartingAtPos("!", 1);
  VoString all;
  ASSERT_EQ(e.list.concatErrors(all, ';'), 0);
  // The separator goes between texts and not after the last one.
  EXPECT_EQ(std::string(all.data, all.length), "three;one!;two!");
  VoError *first = e.list.removeFirstError();
  EXPECT_EQ(first->number, 3);
  delete first;
  // Error 2 is the last entry and was turned into a warning above, so both directions of the
  // change are seen.
  EXPECT_EQ(VoErrorKeeper::setLastErrorType(ErrTypeError)->isWarning(), false);
  EXPECT_EQ(VoErrorKeeper::setLastErrorType(ErrTypeWarning)->isWarning(), true);
}

TEST(VoErrorList, RealResortUsesTheDiagnosticsCompare) {
  struct Ranked : VoError {
    Ranked(uint16_t n) : VoError(n, "", voCPLocale, ErrTypeError, 0, 0) {}
    int compare(const VoObject *o) const override {
      // Both numbers are promoted to int before the subtraction, so 10 against 30 gives -20 and
      // does not wrap.
      return number - static_cast<const VoError *>(o)->number;
    }
  };
  ScopedErrorList e;
  for (uint16_t n : {30, 10, 20}) VoErrorKeeper::addError(new Ranked(n));
  ASSERT_EQ(e.list.realResort(), 0);
  EXPECT_EQ(e.list.errorAt(0)->number, 10);
  EXPECT_EQ(e.list.errorAt(2)->number, 30);
}

TEST(VoErrorKeeper, NestedListsAndThreadReferences) {
  // A fresh thread has no record yet, so the reference counts below start from nothing.
  std::thread([] {
    VoErrorList a(&a), b(&b);
    VoErrorKeeper::setErrorList(&a);
    VoErrorKeeper::setErrorList(&b);
    EXPECT_EQ(VoErrorKeeper::getOwnerOfList(), &b);
    EXPECT_EQ(b.previous, &a);
    VoThreadInfo *record = getThreadInfo(bosGetThreadID());
    ASSERT_NE(record, nullptr);
    // Each setErrorList without a record argument takes one reference, and the matching
    // giveUpErrorList returns it. The record disappears with the last one.
    EXPECT_EQ(record->count, 2u);
    // The list remembers which slot of the thread record it was installed in.
    EXPECT_EQ(b.installSlot, (void **)&record->slots[PTHD_ERROR_LIST]);
    EXPECT_EQ(VoErrorKeeper::giveUpErrorList(), &b);
    EXPECT_EQ(VoErrorKeeper::getCurrentList(), &a);
    EXPECT_EQ(record->count, 1u);
    EXPECT_EQ(VoErrorKeeper::giveUpErrorList(), &a);
    EXPECT_EQ(getThreadInfo(bosGetThreadID()), nullptr);
    // Nothing installed: the reference is released anyway, nothing breaks.
    EXPECT_EQ(VoErrorKeeper::giveUpErrorList(), nullptr);
  }).join();
}

TEST(VoErrorKeeper, ListsOnAHeldRecord) {
  std::thread([] {
    // This takes the one reference that keeps the record alive until mdsPerThreadTerm.
    mdsPerThreadInit();
    VoThreadInfo *record = getThreadInfo(bosGetThreadID());
    VoErrorList list;
    VoErrorKeeper::setErrorList(&list, record);
    EXPECT_EQ(record->count, 1u);  // no new reference
    addError(9);
    EXPECT_EQ(list.count, 1u);
    // The list was installed through the record, so it is given up the same way. The form without
    // an argument would also release a reference, which this list did not take.
    EXPECT_EQ(VoErrorKeeper::giveUpErrorList(record), &list);
    EXPECT_EQ(record->count, 1u);
    EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
    mdsPerThreadTerm();
  }).join();
}

// Lists go in and out of held records without the per-thread lock while
// other threads register, give up and reuse records all the time: every
// thread keeps seeing its own lists, nested ones too, and every diagnostic
// lands in the list it was posted to.
TEST(VoErrorKeeper, HeldRecordsStayTheirThreadsWhileOthersComeAndGo) {
  const int kWorkers = 4, kRounds = 2000, kChurners = 2;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> churners;
  for (int c = 0; c < kChurners; c++)
    churners.emplace_back([&] {
      // Each pass starts a new thread that registers, posts once and gives up its record again, so
      // records keep being made and released beside the workers.
      while (!stop.load())
        std::thread([] {
          VoErrorList scratch;
          VoErrorKeeper::setErrorList(&scratch);
          addError(1);
          VoErrorKeeper::giveUpErrorList();
        }).join();
    });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; w++)
    workers.emplace_back([&, w] {
      // The worker holds its own reference for the whole run, so its record cannot pass to another
      // thread between rounds.
      mdsPerThreadInit();
      VoThreadInfo *record = getThreadInfo(bosGetThreadID());
      // Both lists live across all rounds and are not emptied, so each should hold 2000
      // diagnostics at the end.
      VoErrorList outer, inner;
      // A missing record skips the rounds and is counted as a failure after the loop.
      for (int round = 0; round < kRounds && record != nullptr; round++) {
        VoErrorKeeper::setErrorList(&outer, record);
        addError((uint16_t)(w + 1));
        VoErrorKeeper::setErrorList(&inner);  // the locked form, nested
        addError((uint16_t)(w + 100));
        if (VoErrorKeeper::getCurrentList() != &inner || inner.previous != &outer) failures++;
        if (VoErrorKeeper::giveUpErrorList() != &inner) failures++;
        if (VoErrorKeeper::getCurrentList() != &outer) failures++;
        // The inner list has to go first; outer becomes current again just before it is given up
        // here.
        if (VoErrorKeeper::giveUpErrorList(record) != &outer) failures++;
        if (VoErrorKeeper::getCurrentList() != nullptr) failures++;
      }
      // The null test comes first because the last condition reads the record. A count of 1 means
      // each nested reference was returned.
      if (record == nullptr || outer.count != (uint32_t)kRounds ||
          inner.count != (uint32_t)kRounds || record->count != 1u)
        failures++;
      for (uint32_t i = 0; i < outer.count; i++)
        if (outer.errorAt(i)->number != w + 1 || inner.errorAt(i)->number != w + 100) {
          failures++;
          break;
        }
      mdsPerThreadTerm();
    });
  // The workers are joined before the stop flag is set, so the churn goes on for as long as they
  // run.
  for (auto &t : workers) t.join();
  stop = true;
  for (auto &t : churners) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(VoErrorKeeper, WithoutAListNothingIsPosted) {
  std::thread([] {
    VoError &e = addError(1);
    EXPECT_TRUE(e.isDummy());
    e << "text" << (uint32_t)5;  // a chain on the dummy is harmless
    EXPECT_TRUE(addWarning(2).isDummy());
    VoError *d = new VoError(3, "x", voCPLocale, ErrTypeError, 0, 0);
    EXPECT_EQ(VoErrorKeeper::addError(d), nullptr);  // deleted (the leak check would see it)
    // With no list there is nowhere to keep the pending flag, so the error is dropped and
    // getLastError stays null.
    VoErrorKeeper::addMemoryError();
    EXPECT_EQ(VoErrorKeeper::getLastError(), nullptr);
    EXPECT_EQ(VoErrorKeeper::getLastNativeError(), 0);
    EXPECT_EQ(appendTextToLastError((uint16_t)5), nullptr);
  }).join();
}

TEST(VoErrorKeeper, FactoryAndSpecialRecordsGoThroughTheCurrentList) {
  OwnList own;
  VoErrorKeeper::setErrorList(&own);
  VoError &e = addDatabaseError(100, -5, "db text", ErrTypeWarning, voCPUTF8);
  // The diagnostic was built by the list's own allocError, which is also why it has the derived
  // type.
  EXPECT_EQ(own.made, 1);
  EXPECT_NE(dynamic_cast<OwnError *>(&e), nullptr);
  EXPECT_EQ(e.nativeCode, -5);
  EXPECT_TRUE(e.isWarning());
  EXPECT_EQ(e.cpType, voCPUTF8);
  VoErrorKeeper::addMemoryError();
  // The answer is the list's own memory record, not the static one.
  EXPECT_EQ(VoErrorKeeper::getLastError(), &own.memory);
  VoErrorKeeper::clearLastError();
  EXPECT_EQ(&VoErrorKeeper::dummy(), &own.dummyRecord);
  EXPECT_EQ(VoErrorKeeper::addError(nullptr), &own.dummyRecord);
  // The list is a local variable, so it must be uninstalled before it is destroyed.
  EXPECT_EQ(VoErrorKeeper::giveUpErrorList(), &own);
}

TEST(VoErrorKeeper, FailedAllocationGivesTheDummy) {
  ScopedErrorList e;
  {
    // The first allocation of the post fails. The caller still gets a usable reference, and the
    // list records the memory error instead of the diagnostic.
    FailNext f(1, 0);
    EXPECT_TRUE(addError(1, "text").isDummy());
  }
  EXPECT_TRUE(e.memoryPending());
  EXPECT_EQ(e.list.count, 0u);
}

TEST(VoError, FailedFillStopsTheChain) {
  ScopedErrorList e;
  VoError &err = addError(1, "%s1 and %s2");
  ASSERT_FALSE(err.isDummy());
  VoError *next;
  {
    FailNext f(1, 0);
    // The chain continues on what the operator returns, so returning the dummy keeps later
    // parameters from filling the wrong placeholder.
    next = &(err << "a long enough value");
  }
  EXPECT_TRUE(next->isDummy());
  *next << "b";
  EXPECT_STREQ(err.getErrorText(), "%s1 and %s2");
  // The failed value used up number 1 although nothing was inserted, so this one fills %s2.
  err << "c";  // the message keeps numbering: parameter 2
  EXPECT_STREQ(err.getErrorText(), "%s1 and c");
}

TEST(VoError, AppendedTextRestartsNumbering) {
  ScopedErrorList e;
  // Parameter 1 is filled before the second text is appended. The appended text has its own %s1,
  // which the next parameter must reach.
  addError(1, "first %s1.") << "A";
  VoErrorKeeper::appendTextToLastError(" then %s1.");
  *VoErrorKeeper::getLastError() << "B";
  EXPECT_STREQ(VoErrorKeeper::getLastError()->getErrorText(), "first A. then B.");
}

class CatalogueErrors : public found_test::CatalogueTest {};

TEST_F(CatalogueErrors, MessageTextsComeFromTheCatalogue) {
  ScopedErrorList e;
  addError(2701) << "99";
  EXPECT_STREQ(e.lastText(), "The value 99 is out of range.");
  addError(30041);
  // The text is looked up by number and added to the entry at position 0, not to the last one. Its
  // %s1 stays visible because no parameter follows.
  appendTextToErrorAtPos(1508, 0);
  EXPECT_STREQ(e.list.errorAt(0)->getErrorText(),
               "The value 99 is out of range.Access to %s1 was denied.");
  appendTextToLastError((uint16_t)1509);
  // The numbering restarts: parameter 1 fills both texts' placeholders.
  *VoErrorKeeper::getLastError() << "b.txt";
  EXPECT_STREQ(e.lastText(), "An input or output error occurred.The file b.txt was not found.");
  EXPECT_EQ(e.list.getErrorsMix(), VO_MIX_ERRORS);
  addWarning(2716);
  EXPECT_TRUE(VoErrorKeeper::getLastError()->isWarning());
  addError(4242);  // not in the catalogue: the number
  EXPECT_STREQ(e.lastText(), "4242");
}
