// A service program for the tests of starting services: run as
//   tarnw_fakesvc -n NAME -d MODEL
// it opens the data model, waits until the file "NAME.go" exists beside the
// model (the test opens that gate when it wants pings answered), attaches
// as the receiver of the service's event queue, writes "NAME.ready" beside
// the model (its pid, name and model path, a line each) and reads events,
// acknowledging pings, until the stop event. Exit status: the number of
// other events read; 100 and above a failure.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "admin/ktevque.h"
#include "runtime/mmflat.h"
#include "runtime/tmlib.h"

namespace {

const int kGatePollMs = 10;
const int kGateBoundMs = 60000;

enum Failure { kUsage = 100, kStack, kModel, kGate, kAttach, kReady, kGet, kDetach };

std::string besideModel(const std::string &model, const std::string &file) {
  size_t slash = model.rfind('/');
  return (slash == std::string::npos ? std::string(".") : model.substr(0, slash)) + "/" + file;
}

bool writeReady(const std::string &path, const std::string &name, const std::string &model) {
  std::string tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fprintf(f, "%d\n%s\n%s\n", (int)getpid(), name.c_str(), model.c_str()) > 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string name, model;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "-n") == 0) name = argv[i + 1];
    if (strcmp(argv[i], "-d") == 0) model = argv[i + 1];
  }
  if (argc != 5 || name.empty() || model.empty()) return kUsage;
  ERRLIB_ErrorStack *s = nullptr;
  if (ERRLIB_ErrorStack_Create(&s) != 0) return kStack;
  KTRNDM *dm = nullptr;
  if (KTRNDM_INI_Open(&dm, model.c_str(), s) != 0) return kModel;
  std::string gate = besideModel(model, name + ".go");
  for (int waited = 0; access(gate.c_str(), F_OK) != 0; waited += kGatePollMs) {
    if (waited >= kGateBoundMs) return kGate;
    TM_MilliSleep(kGatePollMs);
  }
  EventQueue *q = nullptr;
  int32_t receiver = 1;
  if (EventQueue_AttachService(&q, name.c_str(), dm, &receiver, s) != 0) return kAttach;
  if (!writeReady(besideModel(model, name + ".ready"), name, model)) return kReady;
  int count = 0;
  for (bool ended = false; !ended;) {
    KTEV_Event ev[4];
    memset(ev, 0, sizeof ev);
    int32_t n = 0;
    if (EventQueue_GetEvents(q, ev, 4, &n, KTEV_WAIT_FOREVER, s) != 0) return kGet;
    for (int32_t i = 0; i < n; ++i) {
      if (ev[i].source != nullptr) MMFLAT_Free(ev[i].source, MM_AT(nullptr));
      if (ev[i].id == KTEV_EVENT_END)
        ended = true;
      else if (ev[i].id != KTEV_EVENT_PING)
        ++count;
    }
  }
  if (EventQueue_Detach(q, 1, s) != 0) return kDetach;
  KTRNDM_Destroy(dm, nullptr);
  ERRLIB_ErrorStack_Destroy(s);
  return count;
}
