#include "platform/win32/win32evlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "platform/win32/win32base.h"
#include "platform/win32/win32handles.h"
#include "platform/win32/win32sim.h"

namespace win32sim {
namespace {

constexpr const char *kLogFolder = "eventlog";
constexpr const char *kLogName = "Application.log";
constexpr mode_t kFileMode = 0600;

struct SourceObject : Object {
  std::string name;
};

// Creates the folder through rootDir. When *ok comes back false, the returned path is unusable and
// the last error is already set.
std::string logPath(bool *ok) {
  std::string dir;
  *ok = rootDir(&dir, kLogFolder);
  return dir + "/" + kLogName;
}

// Empty fields are kept, so "a\t\tb" gives three entries and an empty line gives one; the count
// check in readEventLog depends on that.
std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\t', start);
    out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Fixed fields of a record line before the insertion strings.
constexpr size_t kFixedFields = 6;

}  // namespace

bool readEventLog(std::vector<EventRecord> *records, std::string *error) {
  records->clear();
  bool ok;
  std::string path = logPath(&ok);
  if (!ok) {
    *error = "TARNW_WIN32_ROOT is not set";
    return false;
  }
  FILE *in = fopen(path.c_str(), "re");
  // No log yet means no records, which counts as success.
  if (in == nullptr) return errno == ENOENT;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  bool good = true;
  while (good && (length = getline(&line, &capacity, in)) > 0) {
    std::string text(line, (size_t)length);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Splitting comes before unescape, so the layout depends on escape leaving no raw tab or
    // newline in a field.
    std::vector<std::string> f = fields(text);
    if (f.size() < kFixedFields + 1) {
      good = false;
      *error = "malformed event-log line: " + text;
      break;
    }
    EventRecord record;
    record.time = strtoll(f[0].c_str(), nullptr, 10);
    record.source = unescape(f[1]);
    record.type = (WORD)strtoul(f[2].c_str(), nullptr, 10);
    record.category = (WORD)strtoul(f[3].c_str(), nullptr, 10);
    record.id = (DWORD)strtoul(f[4].c_str(), nullptr, 16);
    size_t count = strtoul(f[5].c_str(), nullptr, 10);
    // Two insertion strings need 6 + 2 + 1 = 9 fields, the last one being the binary data.
    if (f.size() != kFixedFields + count + 1) {
      good = false;
      *error = "malformed event-log line: " + text;
      break;
    }
    for (size_t i = 0; i < count; i++) record.strings.push_back(unescape(f[kFixedFields + i]));
    const std::string &hex = f.back();
    // A lone "-" stands for no data; otherwise "3FA0" is read in pairs as the bytes 0x3F and 0xA0.
    if (hex != "-")
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        record.data.push_back((BYTE)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    records->push_back(record);
  }
  free(line);
  fclose(in);
  return good;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

HANDLE WINAPI RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  if (serverName != nullptr || sourceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string dir;
  if (!rootDir(&dir, kLogFolder)) return nullptr;
  auto object = std::make_shared<SourceObject>();
  object->name = sourceName;
  return addHandle(object);
}

BOOL WINAPI DeregisterEventSource(HANDLE eventLog) {
  // The type check comes first, so a registry key's handle passed here is refused and stays in the
  // table.
  if (!findHandle<SourceObject>(eventLog) || !removeHandle(eventLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID,
                         WORD numStrings, DWORD dataSize, LPCSTR *strings, LPVOID rawData) {
  auto source = findHandle<SourceObject>(eventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((numStrings != 0 && strings == nullptr) || (dataSize != 0 && rawData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char id[16];
  snprintf(id, sizeof id, "%08X", (unsigned)eventId);
  std::string line = std::to_string((long long)time(nullptr)) + "\t" + escape(source->name) + "\t" +
                     std::to_string(type) + "\t" + std::to_string(category) + "\t" + id + "\t" +
                     std::to_string(numStrings);
  // A null entry is written as an empty field, because the number of fields must match numStrings
  // when the line is read.
  for (WORD i = 0; i < numStrings; i++)
    line += "\t" + escape(strings[i] != nullptr ? strings[i] : "");
  line += "\t";
  if (dataSize == 0) line += "-";
  static const char kHex[] = "0123456789ABCDEF";
  for (DWORD i = 0; i < dataSize; i++) {
    BYTE b = ((const BYTE *)rawData)[i];
    line.push_back(kHex[b >> 4]);
    line.push_back(kHex[b & 0xF]);
  }
  line += "\n";
  bool ok;
  std::string path = logPath(&ok);
  if (!ok) return FALSE;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // One write per record under the lock: records of several processes never mix.
  bool written =
      flock(fd, LOCK_EX) == 0 && write(fd, line.data(), line.size()) == (ssize_t)line.size();
  // Closing the descriptor also gives up the lock.
  close(fd);
  if (!written) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
