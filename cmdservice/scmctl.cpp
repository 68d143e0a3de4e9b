// scmctl: the stand-in service control manager's command line.
//   scmctl start NAME            run the service's stored binary path
//   scmctl control NAME CODE     deliver a control code (1 stop, 4 interrogate, 5 shutdown)
//   scmctl status NAME           every status record of the service's last run
//   scmctl log                   the event log, rendered with quayrun's message table
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "cmdservice/qrmsgtable.h"
#include "platform/win32/win32base.h"
#include "platform/win32/win32evlog.h"
#include "platform/win32/win32sim.h"
#include "platform/win32/win32svc.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
// Sets a malformed command line apart from a request that was well formed but failed.
const int kExitUsage = 2;
const int kMaxInsert = 99;

int usage() {
  fprintf(stderr,
          "usage: scmctl start NAME | control NAME CODE | status NAME | log\n"
          "  (the stand-in's state lives under $%s)\n",
          win32sim::kRootVariable);
  return kExitUsage;
}

int failed(const char *what, const std::string &name, DWORD code, const std::string &detail) {
  // System texts usually end in CR LF, which would split the one-line message before the code and
  // the detail.
  std::string text = win32sim::errorText(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  fprintf(stderr, "scmctl: %s %s: %s (%lu): %s\n", what, name.c_str(), text.c_str(),
          (unsigned long)code, detail.c_str());
  return kExitFailed;
}

const char *stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    default: return "UNKNOWN";
  }
}

const char *typeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "unknown";
  }
}

// A message text with its inserts; an insert the record lacks stays as it
// stands ("%4"). Line breaks become a new line indented by two blanks.
std::string render(const char *text, const std::vector<std::string> &strings) {
  std::string out;
  for (const char *p = text; *p != '\0'; p++) {
    // A percent sign without a digit from 1 to 9 after it is copied as an ordinary character.
    // Looking at p[1] stays within the text, as at worst it is the terminating zero.
    if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
      int number = p[1] - '0';
      const char *end = p + 2;
      // At most two digits are taken: "%12" is insert 12, and "%123" is insert 12 followed by a
      // plain 3.
      if (*end >= '0' && *end <= '9' && number * 10 + (*end - '0') <= kMaxInsert)
        number = number * 10 + (*end++ - '0');
      // Inserts count from 1, so %3 reads strings[2]; with only two strings, the characters "%3"
      // are copied instead.
      if ((size_t)number <= strings.size())
        out += strings[number - 1];
      else
        out.append(p, end);
      // The loop's own increment then moves p to end, the first character after the insert.
      p = end - 1;
    } else if (p[0] == '\r' && p[1] == '\n') {
      // A break at the very end is dropped because showLog ends the line itself: "a\r\nb\r\n"
      // becomes "a\n  b".
      out += p[2] != '\0' ? "\n  " : "";
      p++;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// Prints the records in the order readEventLog delivers them, each with its local time, source,
// type, id and text.
int showLog() {
  std::vector<win32sim::EventRecord> records;
  std::string error;
  if (!win32sim::readEventLog(&records, &error)) {
    fprintf(stderr, "scmctl: log: %s\n", error.c_str());
    return kExitFailed;
  }
  for (const win32sim::EventRecord &r : records) {
    // The format yields 19 characters for a four-digit year, well within the 32 bytes.
    char when[32];
    time_t t = (time_t)r.time;
    struct tm local;
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", localtime_r(&t, &local));
    const QuayrunMessage *message = QuayrunFindMessage(r.id);
    std::string text;
    if (message != nullptr) {
      text = render(message->text, r.strings);
    } else {
      // An id outside quayrun's table still shows its strings, each in quotes, so nothing the
      // record says is lost.
      text = "(no text for this id)";
      for (const std::string &s : r.strings) text += " \"" + s + "\"";
    }
    printf("%s %s %s 0x%08lX: %s", when, r.source.c_str(), typeName(r.type), (unsigned long)r.id,
           text.c_str());
    // Bytes appear in stored order. The 4-byte code of a system error report, say 5, reads 05 00
    // 00 00 when written on a little-endian machine.
    if (!r.data.empty()) {
      printf("\n  data:");
      for (BYTE b : r.data) printf(" %02X", b);
    }
    printf("\n");
  }
  return kExitOk;
}

// Prints all records rather than just the latest, so the sequence of states and check points can
// be followed. Flag fields are in hex, the codes and hints in decimal.
int showStatus(const std::string &name) {
  std::vector<win32sim::StatusRecord> records;
  std::string error;
  if (!win32sim::readStatus(name, &records, &error)) {
    fprintf(stderr, "scmctl: status %s: %s\n", name.c_str(), error.c_str());
    return kExitFailed;
  }
  for (const win32sim::StatusRecord &r : records)
    printf("type=0x%lX state=%s controls=0x%lX exit=%lu specific=%lu checkpoint=%lu wait=%lu\n",
           (unsigned long)r.type, stateName(r.state), (unsigned long)r.controls,
           (unsigned long)r.win32ExitCode, (unsigned long)r.specificExitCode,
           (unsigned long)r.checkPoint, (unsigned long)r.waitHint);
  return kExitOk;
}

}  // namespace

// Each command requires its exact number of arguments; a surplus one, as in "log x", falls through
// to the usage text.
int main(int argc, char **argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "log" && argc == 2) return showLog();
  if (command == "status" && argc == 3) return showStatus(argv[2]);
  DWORD code = 0;
  std::string error;
  if (command == "start" && argc == 3) {
    pid_t pid = win32sim::startService(argv[2], &code, &error);
    // A process id of 0 means failure; code and error then supply the message.
    if (pid == 0) return failed("start", argv[2], code, error);
    printf("%s started (process %ld)\n", argv[2], (long)pid);
    return kExitOk;
  }
  if (command == "control" && argc == 4) {
    char *end = nullptr;
    unsigned long control = strtoul(argv[3], &end, 10);
    // An empty argument is tested for separately, since strtoul leaves end at its terminating zero
    // and the second test would pass. That second test rejects trailing text such as "4x".
    if (*argv[3] == '\0' || *end != '\0') return usage();
    if (!win32sim::controlService(argv[2], (DWORD)control, &code, &error))
      return failed("control", argv[2], code, error);
    // A delivered control prints nothing; its effect on the service shows in the status command.
    return kExitOk;
  }
  return usage();
}
