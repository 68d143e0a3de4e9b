// The stock profiles' type information (request-service number 11, from
// the script or, on SQLite profiles, the back end's type map): date and
// time types by their ODBC 3 codes, and a timestamp whose size and scale
// keep the fraction the back end stores.
#include "testserver/core/tsprofile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/testenv.h"
#include "testserver/backend/tssqlite.h"

namespace {

// Columns of the type-information rows.
enum { kTypeName = 0, kDataType = 1, kColumnSize = 2, kMaximumScale = 14, kTypeColumns = 15 };
// ODBC's date and time type codes.
enum { kOdbc2Date = 9, kOdbc2Time = 10, kOdbc2Timestamp = 11 };
enum { kDate = 91, kTimestamp = 93 };
// "yyyy-mm-dd hh:mm:ss." ahead of the fraction; the date's "yyyy-mm-dd".
enum { kTimestampWithoutFraction = 20, kDateSize = 10 };
enum { kMicroseconds = 6 };
enum : int32_t { kSession = 1, kTypeInfoRequest = 11 };

const char *const kProfilesWithTypeInfo[] = {"driver.ini", "sqlite.ini", "sqlite-param.ini",
                                             "bench.ini"};

int number(const twts::Cell &c) { return c.null ? -1 : atoi(c.text.c_str()); }

TEST(StockProfiles, TypeInformationGivesDatesAndTimestampsInOdbc3Codes) {
  for (const char *name : kProfilesWithTypeInfo) {
    SCOPED_TRACE(name);
    twts::Profile profile;
    std::string error;
    ASSERT_TRUE(loadProfile(std::string(TARNW_SOURCE_DIR "/testserver/profiles/") + name, "",
                            &profile, &error))
        << error;
    std::vector<twts::Row> rows;
    if (profile.sqliteDatabase.empty()) {
      auto found = profile.scripts.find("RSN.11");
      ASSERT_NE(found, profile.scripts.end());
      ASSERT_EQ(found->second.columns, kTypeColumns);
      rows = found->second.rows;
    } else {
      // The back end answers from its type map, for every type (0).
      twts::Provides provides[4];
      twts::SqliteBackend backend(profile, provides);
      int32_t id = backend.open(kSession);
      twts::Cell all;
      all.null = false;
      all.text = "0";
      twts::Outcome o = backend.execute(id, nullptr, kTypeInfoRequest, twts::Row{all});
      ASSERT_TRUE(o.failure.empty()) << o.failure;
      twts::Row row;
      std::string failure;
      while (backend.fetch(id, &row, &failure) == 1) rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty());
    bool date = false, timestamp = false;
    for (const twts::Row &row : rows) {
      ASSERT_EQ(row.size(), (size_t)kTypeColumns);
      const std::string &type = row[kTypeName].text;
      SCOPED_TRACE(type);
      int code = number(row[kDataType]);
      EXPECT_TRUE(code != kOdbc2Date && code != kOdbc2Time && code != kOdbc2Timestamp) << code;
      if (type == "DATE") {
        date = true;
        EXPECT_EQ(code, kDate);
        EXPECT_EQ(number(row[kColumnSize]), kDateSize);
      } else if (type == "TIMESTAMP") {
        timestamp = true;
        EXPECT_EQ(code, kTimestamp);
        // The size counts the fraction's digits behind the point, and the
        // maximum scale is that many.
        int size = number(row[kColumnSize]), scale = number(row[kMaximumScale]);
        EXPECT_GE(scale, kMicroseconds);
        EXPECT_EQ(size, kTimestampWithoutFraction + scale);
      }
    }
    EXPECT_TRUE(date);
    EXPECT_TRUE(timestamp);
  }
}

// The server's workers: the profile's [Server] Workers, by default one per
// CPU of the machine; a negative count is refused.
class ProfileWorkers : public tarnw_test::TempDirTest {};

TEST_F(ProfileWorkers, DefaultToTheMachinesCpus) {
  twts::Profile profile;
  std::string error;
  ASSERT_TRUE(loadProfile("", "", &profile, &error)) << error;
  unsigned cpus = std::thread::hardware_concurrency();
  EXPECT_EQ(twts::workerCount(profile), cpus > 0 ? (int)cpus : 4);
  for (const char *value : {"12", "-1"}) {
    ASSERT_TRUE(writeFile("p.ini", std::string("[Server]\nWorkers=") + value + "\n"));
    twts::Profile p;
    bool ok = loadProfile(path("p.ini"), "", &p, &error);
    EXPECT_EQ(ok, value[0] != '-') << value << " " << error;
    if (ok) {
      EXPECT_EQ(twts::workerCount(p), 12);
    }
  }
}

}  // namespace
