// Event-queue records and the shared ring. The input is read three ways:
//   - as one received message or datagram: checked, and decoded when it
//     fits, into an event with and one without an attribute list;
//   - as a datagram sent to a receiver's socket queue and read by its get;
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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "admin/ktevque.h"
#include "admin/shmqueue.h"
#include "fuzz/support/scratch.h"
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
    if (shmqueue_get(header, (int32_t)dataBytes, &record, &length) != 0 || record == nullptr) break;
    decode(record, length);
  }
  KTRN_AttrList *list = nullptr;
  KTRN_AttrList_Create(&list);
  KTRN_AttrList_AddInteger(&list, kPutKey, 1);
  KTEV_Event event = {kPutId, (char *)"svc", 0, list};
  header->receiver = 1;
  shmqueue_put(header, (int32_t)dataBytes, &event);
  KTRN_AttrList_Destroy(list);
}

// A receiver's socket queue in the scratch directory and a sender's socket
// connected to it.
struct SocketQueue {
  EventQueue *queue = nullptr;
  int sender = -1;
  SocketQueue() {
    constexpr int32_t kBufferSize = 4096;
    const KTEV_QueueSettings settings = {kBufferSize, 0, 0};
    const std::string path = fuzz_scratch::path("queue");
    int32_t receiver = 1;
    struct sockaddr_un peer = {};
    peer.sun_family = AF_UNIX;
    if (path.size() >= sizeof peer.sun_path) abort();
    memcpy(peer.sun_path, path.c_str(), path.size() + 1);
    sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (EventQueue_Attach_UxSkt(&queue, path.c_str(), &receiver, &settings, nullptr) != 0 ||
        sender < 0 || connect(sender, (struct sockaddr *)&peer, sizeof peer) != 0)
      abort();
  }
};

void datagram(const uint8_t *data, size_t size) {
  static SocketQueue *s = new SocketQueue;
  if (send(s->sender, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)size) return;
  KTEV_Event event = {0, nullptr, 0, nullptr};
  KTRN_AttrList_Create(&event.attributes);
  int32_t read = 0;
  EventQueue_GetEvents_UxSkt(s->queue, &event, 1, &read, 0, nullptr);
  MMFLAT_Free(event.source, MM_AT(nullptr));
  KTRN_AttrList_Destroy(event.attributes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (size_t)INT32_MAX) return 0;
  decode(reinterpret_cast<const char *>(data), (int32_t)size);
  datagram(data, size);
  ring(data, size);
  return 0;
}
