/*
 * Holds the one window server of the process; attaching swaps the pointer atomically and hands
 * back the old one.
 */
#include "platform/carbon/windowserver.h"

#include <atomic>

namespace {

std::atomic<CarbonWindowServer *> attached{nullptr};

}  // namespace

CarbonWindowServer *carbonAttachWindowServer(CarbonWindowServer *server) {
  return attached.exchange(server);
}

CarbonWindowServer *carbonWindowServer() { return attached.load(); }
