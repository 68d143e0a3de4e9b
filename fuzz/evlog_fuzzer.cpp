// The event-log file: the input as the whole file, opened; its counts and
// service names read; every event fetched forward from the oldest and
// backward from the newest in batches, each batch exported as XML and as
// text; the newest events fetched through a filter.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "admin/ktevlog.h"
#include "fuzz/support/scratch.h"
#include "runtime/errlib.h"
#include "runtime/mmflat.h"

namespace {

// The input becomes a scratch file that is opened as a log. One cursor runs through it forward and
// then backward, and each fetched batch goes to a pair of exports, XML and text, before it is
// freed. The newest events, fetched through a fixed filter, go to the same exports. Exports,
// service names and log are then released in that order.
constexpr int32_t kBatch = 16;
// With batches of 16 this caps each direction at 64 * 16 = 1024 events.
constexpr int kMaxBatches = 64;
constexpr int32_t kLastCount = 32;
const char kFilter[] = "(${EventId} > 3 or ${1005} contains a)";
const char kSink[] = "/dev/null";

// Even numbers get a name with characters that XML must escape, odd ones get none, so the XML
// export meets both cases.
const char *eventName(int32_t number, void *) { return number % 2 == 0 ? "Even & <odd>" : nullptr; }

// The results of the opens are not checked: an export that did not open stays null, and the null
// tests in the destructor and in write skip it.
struct Exports {
  KTEVLOG_Export *xml = nullptr;
  KTEVLOG_Export *text = nullptr;
  Exports(const KTEVLOG_ServiceId *id, int32_t multi, ERRLIB_ErrorStack *stack) {
    const KTEVLOG_Lookup names = {nullptr, eventName};
    const KTEVLOG_Lookup none = {nullptr, nullptr};
    KTEVLOG_Export_Open(&xml, kSink, KTEVLOG_EXPORT_XML_DOCTYPE, &names, &names, id, nullptr, multi,
                        0, stack);
    KTEVLOG_Export_Open(&text, kSink, KTEVLOG_EXPORT_TEXT, &none, &none, id, nullptr, multi, 0,
                        stack);
  }
  ~Exports() {
    if (xml != nullptr) KTEVLOG_Export_Close(xml, nullptr);
    if (text != nullptr) KTEVLOG_Export_Close(text, nullptr);
  }
  // The XML export gets the first event and a last argument of 0, the text export the last event
  // and 1. For n = 16 that is events + 15, where a backward pass over the batch begins. An n of 0
  // must return early, as events - 1 lies outside the array.
  void write(const KTEV_Event *events, int32_t n) {
    if (n <= 0) return;
    if (xml != nullptr) KTEVLOG_Export_Write(xml, events, n, 0);
    if (text != nullptr) KTEVLOG_Export_Write(text, events + n - 1, n, 1);
  }
};

void fetchAll(KTEVLOG_Cursor *cursor, bool forward, Exports &out, ERRLIB_ErrorStack *stack) {
  for (int i = 0; i < kMaxBatches; i++) {
    KTEV_Event *events = nullptr;
    // Goes in as the size wanted and comes back as the number fetched, so it is set again for each
    // batch.
    int32_t n = kBatch;
    const int32_t rc = forward ? KTEVLOG_Cursor_FetchNext(cursor, &events, &n, nullptr, stack)
                               : KTEVLOG_Cursor_FetchPrevious(cursor, &events, &n, nullptr, stack);
    if (rc == 0) out.write(events, n);
    // Comes before the break so that an array returned with an error or with no events is freed
    // too.
    if (events != nullptr) KTEVLOG_FreeEvents(nullptr, events, n);
    if (rc != 0 || n == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string file = fuzz_scratch::path("events.log");
  if (!fuzz_scratch::writeFile(file, data, size)) abort();
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) abort();
  KTEVLOG *log = nullptr;
  if (KTEVLOG_Create(&log, file.c_str(), nullptr, 0, 0, 0, 1, stack) == 0) {
    int32_t count = 0, multi = 0;
    uint32_t room = 0;
    KTEVLOG_GetNrEvents(log, &count, stack);
    KTEVLOG_GetFreeSpace(log, &room, stack);
    KTEVLOG_GetMultiServiceSetting(log, &multi, stack);
    // Starts as nulls so that the frees below do not see indeterminate pointers if the names
    // cannot be read.
    KTEVLOG_ServiceId id = {nullptr, nullptr};
    KTEVLOG_GetServiceId(log, &id, stack);
    {
      Exports out(&id, multi, stack);
      KTEVLOG_Cursor *cursor = nullptr;
      if (KTEVLOG_Cursor_Open(log, &cursor, stack) == 0) {
        fetchAll(cursor, true, out, stack);
        // The forward pass may have stopped at the batch limit, so the cursor is moved to the end
        // first.
        if (KTEVLOG_Cursor_ToEnd(cursor, stack) == 0) fetchAll(cursor, false, out, stack);
        KTEVLOG_Cursor_Close(cursor, stack);
      }
      KTEV_Event *last = nullptr;
      int32_t n = kLastCount;
      if (KTEVLOG_GetLast(log, &last, &n, kFilter, stack) == 0) out.write(last, n);
      if (last != nullptr) KTEVLOG_FreeEvents(nullptr, last, n);
    }
    // The names were handed to the exports, so they are freed only after the block above has
    // closed those.
    MMFLAT_Free(id.userName, MM_AT(nullptr));
    MMFLAT_Free(id.hostName, MM_AT(nullptr));
    KTEVLOG_Destroy(log, 1, stack);
  }
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
