// The test server's administration answers (test code, never installed):
// verb 31's sub-verbs, sub-verb 106 from the profile's data-source table,
// the version query and check, scripted answers of the others.
#ifndef TARNW_TESTSERVER_ADMIN_TSADMIN_H
#define TARNW_TESTSERVER_ADMIN_TSADMIN_H

#include <stdint.h>

#include <mutex>
#include <string>

#include "runtime/strmlib.h"
#include "testserver/admin/tslive.h"
#include "testserver/core/tsprofile.h"
#include "wire/ktdm.h"

namespace twts {

// Sub-verbs answered here by rule; every other one is scripted.
enum : int32_t {
  kSubVerbVersionQuery = 2,
  kSubVerbVersionCheck = 9,
  kSubVerbServices = 100,
  kSubVerbServicesWhole = 101,
  kSubVerbServiceValues = 103,
  kSubVerbDataSource = 106,
  kSubVerbAuthorizations = 107,
  kAttrDataModelVersion = 10000
};

// What the answers need of the connection they serve.
struct AdminContext {
  const Profile *profile = nullptr;
  // The connection's first 106 went out (from the default data source).
  bool served106 = false;
  // The data source named by provide 2016, empty while none reached us.
  std::string namedDataSource;
  // The server's data model (the profile's [DataModel] file), shared by its
  // connections under the lock; null without one.
  KTRNDM *model = nullptr;
  std::mutex *modelLock = nullptr;
  // The server's own state (with a model: verbs 32, 33 and 36 answer from
  // it) and the connection's cursor on its event log (under its lock).
  LiveState *live = nullptr;
  KTEVLOG_Cursor *cursor = nullptr;
};

// Verb 31: reads the request body from in, writes the reply body to out and
// the decoded request to *line. False with a "[SSSSS]text" failure.
bool answerAdmin(AdminContext &context, STRM_Handle *in, STRM_Handle *out, std::string *line,
                 std::string *failure);

// Verbs 32 (Management), 33 (Monitor) and 36 (QueryEventLog): every entry
// decoded and noted. Without a data model, or when [Management], [Monitor]
// or [EventLog] scripts a non-zero Result (a fault), the scripted bodies
// answer per entry; with one they answer from the server's state: 32 per
// entry from the profile's services, 33 trees of the live state, 36 the
// event-log sub-verbs on the server's event log.
bool answerManagement(AdminContext &context, STRM_Handle *in, STRM_Handle *out, std::string *line,
                      std::string *failure);
bool answerMonitor(AdminContext &context, STRM_Handle *in, STRM_Handle *out, std::string *line,
                   std::string *failure);
bool answerQueryEventLog(AdminContext &context, STRM_Handle *in, STRM_Handle *out,
                         std::string *line, std::string *failure);

}  // namespace twts

#endif
