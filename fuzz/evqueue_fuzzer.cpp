// Event-queue records and the shared ring. The input is read two ways:
//   - as one received message or datagram: checked, and decoded when it
//     fits, into an event with and one without an attribute list;
//   - as a ring segment (header, then the data area): its size word is set
//     to the data bytes the input holds (whole words of 8, as the attach
//     sizes the segment), every other header word comes from the input;
//     records are taken until the ring is empty or found damaged (at most
//     kMaxRecords), each checked and decoded as the receiver does, then an
//     event is put into what is left.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "admin/shmqueue.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"

namespace {

constexpr int kMaxRecords = 256;
constexpr size_t kAlign = 8;
constexpr int32_t kPutId = 7;
constexpr int32_t kPutKey = 1005;

void decode(const char *record, int32_t length) {
  if (!cpy_msg_fits(record, length)) return;
  KTEV_Event withList = {0, nullptr, 0, nullptr};
  KTRN_AttrList_Create(&withList.attributes);
  cpy_msg2event(record, length, &withList, nullptr);
  MMFLAT_Free(withList.source, MM_AT(nullptr));
  KTRN_AttrList_Destroy(withList.attributes);
  KTEV_Event bare = {0, nullptr, 0, nullptr};
  cpy_msg2event(record, length, &bare, nullptr);
  MMFLAT_Free(bare.source, MM_AT(nullptr));
}

void ring(const uint8_t *data, size_t size) {
  if (size < KTEV_RING_HEADER) return;
  const size_t dataBytes = (size - KTEV_RING_HEADER) / kAlign * kAlign;
  if (dataBytes == 0 || dataBytes > (size_t)INT32_MAX) return;
  // The segment exactly as large as the header and the data area.
  std::unique_ptr<char[]> segment(new char[KTEV_RING_HEADER + dataBytes]);
  memcpy(segment.get(), data, KTEV_RING_HEADER + dataBytes);
  KTEV_RingHeader *header = reinterpret_cast<KTEV_RingHeader *>(segment.get());
  header->size = (int32_t)dataBytes;
  for (int i = 0; i < kMaxRecords; i++) {
    const char *record = nullptr;
    int32_t length = 0;
    if (shmqueue_get(header, &record, &length) != 0 || record == nullptr) break;
    decode(record, length);
  }
  KTRN_AttrList *list = nullptr;
  KTRN_AttrList_Create(&list);
  KTRN_AttrList_AddInteger(&list, kPutKey, 1);
  KTEV_Event event = {kPutId, (char *)"svc", 0, list};
  header->receiver = 1;
  shmqueue_put(header, &event);
  KTRN_AttrList_Destroy(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (size_t)INT32_MAX) return 0;
  decode(reinterpret_cast<const char *>(data), (int32_t)size);
  ring(data, size);
  return 0;
}
