/*
 * Checks the two lookups that turn a verb code or a provide id into its name. Known names are
 * compared as text, the default by its address, so the caller must get back the very pointer it
 * passed, even a null one. A macro run over the TSP_PROVIDE_IDS list covers the ids in bulk, and
 * the last test calls both lookups from eight threads at once.
 */
#include "client/tspasstr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/tq.h"

namespace {

TEST(TspAsStr, VerbNames) {
  struct Case {
    int32_t code;
    const char *name;
  } cases[] = {{1, "Associate"},   {2, "Chain"},       {9, "FreeVariabels"},  {14, "Exec"},
               {30, "nImmediate"}, {33, "Monitor"},    {36, "QueryEventLog"}, {49, "LobTruncate"},
               {500, "PutVarDef"}, {501, "GetVarDef"}, {504, "AllocConnect"}, {511, "LogMessage"}};
  for (const Case &c : cases) EXPECT_STREQ(TSPASSTR_tspVerbAsString(c.code, "?"), c.name) << c.code;
}

TEST(TspAsStr, UnknownVerbsGiveTheDefault) {
  const char *dflt = "?";
  for (int32_t code : {0, -1, 50, 502, 503, 506, 512, 100000})
    EXPECT_EQ(TSPASSTR_tspVerbAsString(code, dflt), dflt) << code;
  EXPECT_EQ(TSPASSTR_tspVerbAsString(77, nullptr), nullptr);
}

TEST(TspAsStr, ProvideIdNames) {
  EXPECT_STREQ(TSPASSTR_provideIdAsString(2001, "?"), "kTSP_PID_SERVERVERSION");
  EXPECT_STREQ(TSPASSTR_provideIdAsString(2041, "?"), "kTSP_PID_SERVERDMVERSION ");
  EXPECT_STREQ(TSPASSTR_provideIdAsString(kRSRVC_PID_NOSCAN, "?"), "kRSRVC_PID_NOSCAN");
  EXPECT_STREQ(TSPASSTR_provideIdAsString(11310, "?"), "kRSRVC_PID_OLEDB2_INVALIDSTARTINGCHARS");
  EXPECT_STREQ(TSPASSTR_provideIdAsString(11406, "?"), "kRSRVC_PID_LOBLOCATORSIZE");
}

TEST(TspAsStr, UnknownProvideIdsGiveTheDefault) {
  const char *dflt = "none";
  for (int32_t id : {0, 2000, 2005, 2038, 2042, 4000, 10002, 11202, 11407})
    EXPECT_EQ(TSPASSTR_provideIdAsString(id, dflt), dflt) << id;
}

TEST(TspAsStr, EveryNamedIdAnswersItsOwnName) {
  int n = 0;
// The skipped id answers with a trailing blank, as an earlier test expects, which #name cannot
// produce. It is still counted, so the 190 below changes whenever the list grows or shrinks.
#define CHECK_PID(name, id)                                   \
  n++;                                                        \
  if ((id) != kTSP_PID_SERVERDMVERSION) {                     \
    EXPECT_STREQ(TSPASSTR_provideIdAsString(id, "?"), #name); \
  }
  TSP_PROVIDE_IDS(CHECK_PID)
#undef CHECK_PID
  EXPECT_EQ(n, 190);
}

TEST(TspAsStr, AnswersFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed; a vector<bool> would not allow that.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; i++)
        if (std::string(TSPASSTR_tspVerbAsString(12, "?")) != "Logon" ||
            std::string(TSPASSTR_provideIdAsString(2016, "?")) != "kTSP_PID_DATASOURCENAME")
          bad[t]++;
    });
  for (auto &th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
