/*
 * Keeps a record of alerts instead of drawing them. ParamText stores up to four replacement texts,
 * StopAlert loads an alert's template and message, fills in those texts and appends the result to
 * a list, and the two TarnwCarbon functions read that list back. Texts and list share one
 * mutex-guarded state, so ParamText has to run before the StopAlert whose message needs it, and
 * its texts stay in force for later alerts.
 */
#include "platform/carbon/alerts.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kParamCount = 4;
constexpr DialogItemIndex kNoAlert = -1;

struct State {
  std::mutex lock;
  std::string params[kParamCount];
  std::vector<TarnwCarbonAlert> shown;
};

State &state() {
  static State s;
  return s;
}

// One pass, so a "^1" inside an inserted text is not replaced again. With params[0] "Disk", "^0
// full ^7" becomes "Disk full ^7".
std::string substituted(const std::string &message, const std::string (&params)[kParamCount]) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '^' && i + 1 < message.size() && message[i + 1] >= '0' &&
        message[i + 1] < '0' + kParamCount) {
      out += params[message[++i] - '0'];
    } else {
      out.push_back(message[i]);
    }
  }
  return out;
}

}  // namespace

void ParamText(ConstStr255Param param0, ConstStr255Param param1, ConstStr255Param param2,
               ConstStr255Param param3) {
  ConstStr255Param given[kParamCount] = {param0, param1, param2, param3};
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  for (int i = 0; i < kParamCount; ++i) {
    if (given[i] != nullptr) {
      // A Pascal string holds its length in byte 0 and its characters after it.
      s.params[i].assign(reinterpret_cast<const char *>(given[i] + 1), given[i][0]);
    }
  }
}

DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP) {
  Handle resource = GetResource(kTarnwAlertResType, alertID);
  if (resource == nullptr) return kNoAlert;
  AlertTemplate alert;
  std::memcpy(&alert, *resource, sizeof alert);
  // The message is a Pascal string directly behind the template's bytes.
  const unsigned char *text = reinterpret_cast<const unsigned char *>(*resource) + sizeof alert;
  std::string message(reinterpret_cast<const char *>(text + 1), text[0]);
  TarnwCarbonAlert record{};
  std::strcpy(record.kind, "stop");
  record.alertID = alertID;
  record.bounds = alert.boundsRect;
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  std::string shown = substituted(message, s.params);
  // Copies at most 1023 bytes; the zeroed record supplies the final NUL.
  std::strncpy(record.message, shown.c_str(), sizeof record.message - 1);
  s.shown.push_back(record);
  return kAlertStdAlertOKButton;
}

long TarnwCarbon_AlertCount(void) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<long>(s.shown.size());
}

int TarnwCarbon_AlertAt(long index, TarnwCarbonAlert *alert) {
  State &s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (alert == nullptr || index < 0 || static_cast<size_t>(index) >= s.shown.size()) return 0;
  *alert = s.shown[index];
  return 1;
}
