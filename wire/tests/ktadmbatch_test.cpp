#include "wire/ktadmbatch.h"

#include <gtest/gtest.h>
#include <stddef.h>

#include <type_traits>

namespace {

// The records keep the field order the administration client and the
// client core agree on; sizes are whatever the platform makes of them.
TEST(BatchRecords, FieldOrder) {
  EXPECT_LT(offsetof(AdminBatchEntry, number), offsetof(AdminBatchEntry, subVerb));
  EXPECT_LT(offsetof(AdminBatchEntry, entityType), offsetof(AdminBatchEntry, keys));
  EXPECT_LT(offsetof(AdminBatchEntry, values), offsetof(AdminBatchEntry, resultColl));
  EXPECT_LT(offsetof(AdminBatchEntry, resultList), offsetof(AdminBatchEntry, result));
  EXPECT_LT(offsetof(ManagementBatchEntry, serviceQualifier),
            offsetof(ManagementBatchEntry, event));
  EXPECT_LT(offsetof(ManagementBatchEntry, result), offsetof(ManagementBatchEntry, status));
  EXPECT_LT(offsetof(MonitorBatchEntry, path), offsetof(MonitorBatchEntry, result));
  EXPECT_LT(offsetof(MonitorBatchEntry, result), offsetof(MonitorBatchEntry, tree));
  EXPECT_EQ(offsetof(EvLogBatchEntry, subVerb), 0u);
  EXPECT_LT(offsetof(EvLogBatchEntry, count), offsetof(EvLogBatchEntry, filter));
  EXPECT_LT(offsetof(EvLogBatchEntry, events), offsetof(EvLogBatchEntry, singleService));
  EXPECT_LT(offsetof(EvLogBatchEntry, singleService), offsetof(EvLogBatchEntry, serviceId));
  EXPECT_LT(offsetof(KTEV_Event, source), offsetof(KTEV_Event, time));
  EXPECT_LT(offsetof(KTEV_Event, time), offsetof(KTEV_Event, attributes));
  // The event-log entry's count is unsigned: events wanted in, delivered out.
  static_assert(std::is_same<decltype(EvLogBatchEntry::count), uint32_t *>::value, "count");
  static_assert(std::is_same<decltype(KTEV_Event::time), int32_t>::value, "time");
}

}  // namespace
