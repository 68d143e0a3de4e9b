// The stand-in's handle table: every handle it gives out (kernel objects,
// registry keys, service and event-source handles) names an object here,
// so a stale or foreign handle is refused instead of followed.
#ifndef TARNW_PLATFORM_WIN32_WIN32HANDLES_H
#define TARNW_PLATFORM_WIN32_WIN32HANDLES_H

#include <memory>

#include "platform/win32/win32types.h"

namespace win32sim {

struct Object {
  virtual ~Object() = default;
  // The descriptor a wait polls, -1 for objects that cannot be waited on.
  virtual int waitFd() const { return -1; }
  // Called once a wait saw the descriptor readable; false when the object
  // turned out not to be signalled (another waiter took an auto event).
  virtual bool consumeSignal() { return true; }
};

HANDLE addHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> findObject(HANDLE handle);
// Removes the handle; false when it was not in the table.
bool removeHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> findHandle(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(findObject(handle));
}

}  // namespace win32sim

#endif
