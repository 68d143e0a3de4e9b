/*
 * Checks that a catalog result holder serves its rows in insertion order through a one-based
 * cursor, and that destroying it or resetting its statement frees what hangs on it. Rows and
 * holders update counters that live in the test body, so deletions made deep inside the holder or
 * the statement can be seen afterwards. One test drives a bare holder; the other hangs two linked
 * holders on a statement and resets it.
 */
#include "odbc/statement/basecatinfo.h"

#include <gtest/gtest.h>

#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;

namespace {

// A row of a test result: its number, and a count of live rows.
struct Row : VoObject {
  explicit Row(int n, int *live) : number(n), live(live) { ++*live; }
  ~Row() override { --*live; }
  // Rows compare in reverse, so a sorted insert would show.
  int compare(const VoObject *other) const override {
    // For rows 1 and 2 this gives 2 - 1 = 1, so a sort would put 1 after 2.
    return static_cast<const Row *>(other)->number - number;
  }
  int number;
  int *live;
};

class Holder : public BaseCatalogInfo {
 public:
  Holder(BaseStatement *s, int *deleted) : BaseCatalogInfo(s, DD_COLUMNS), deleted_(deleted) {}
  ~Holder() override { ++*deleted_; }
  int getData(uint16_t, int16_t, BaseOutString *) override { return 0; }

 private:
  int *deleted_;
};

class CatalogInfoTest : public StmtTest {};

TEST_F(CatalogInfoTest, RowsKeepTheirOrderAndServeFetches) {
  int live = 0, deleted = 0;
  Holder *h = new Holder(stmt, &deleted);
  EXPECT_EQ(h->resultSet, DD_COLUMNS);
  EXPECT_EQ(h->rows.growBy, BASE_CAT_ROW_GROWTH);
  for (int n : {1, 2, 3}) ASSERT_EQ(h->rows.add(new Row(n, &live)), 0);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(static_cast<Row *>(h->rows.at(i))->number, (int)i + 1);
  uint16_t status = 0xFFFF;
  for (uint32_t i = 1; i <= 3; i++) {
    EXPECT_EQ(h->fetch(&status), 0);
    EXPECT_EQ(status, BASE_CAT_ROW);
    EXPECT_EQ(h->currentRow, i);
  }
  // Fetching past the end is repeatable: the position stays at 3 instead of climbing to 4 and 5.
  for (int again = 0; again < 2; again++) {
    EXPECT_EQ(h->fetch(&status), 0);
    EXPECT_EQ(status, BASE_CAT_NO_MORE_ROWS);
    EXPECT_EQ(h->currentRow, 3u);
  }
  EXPECT_EQ(h->fetchRandom(4, &status), 0);
  EXPECT_EQ(status, BASE_CAT_BEYOND_END);
  EXPECT_EQ(h->currentRow, 3u);
  EXPECT_EQ(h->fetchRandom(0, &status), 0);
  EXPECT_EQ(status, BASE_CAT_ROW);
  EXPECT_EQ(h->currentRow, 0u);
  EXPECT_EQ(h->fetchRandom(3, &status), 0);
  EXPECT_EQ(h->currentRow, 3u);
  delete h;
  EXPECT_EQ(live, 0);
  EXPECT_EQ(deleted, 1);
}

TEST_F(CatalogInfoTest, DeletingAHolderRestoresTheSavedIrdAndTheChain) {
  int live = 0, deleted = 0;
  BaseDescriptor *own = BaseTestAccess::ird(stmt);
  Holder *outer = new Holder(stmt, &deleted);
  Holder *inner = new Holder(stmt, &deleted);
  inner->rows.add(new Row(1, &live));
  // Only inner is attached to the statement, so the reset can reach outer, and bring deleted to 2,
  // only through this link.
  inner->nextHolder = outer;
  inner->savedIrd = own;
  BaseIRD *fresh = nullptr;
  ASSERT_EQ(stmt->allocIRD(&fresh), 0);
  // Displaces own in the statement, so finding own there after the reset shows it came back from
  // inner->savedIrd.
  BaseTestAccess::ird(stmt) = fresh;
  BaseTestAccess::catalogInfo(stmt) = inner;
  BaseTestAccess::kind(stmt) = BASE_KIND_CATALOG;
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  ASSERT_EQ(stmt->resetToAllocated(0, 0), 0);
  EXPECT_EQ(BaseTestAccess::ird(stmt), own);
  EXPECT_EQ(BaseTestAccess::catalogInfo(stmt), nullptr);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_NONE);
}

}  // namespace
