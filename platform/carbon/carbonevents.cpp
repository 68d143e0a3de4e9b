/*
 * Delivers events to handlers and runs the application loop. An event carries its class, kind and
 * named parameters as byte copies; SendEventToEventTarget offers it to the target's handlers
 * registered for that class and kind until one takes it. RunApplicationEventLoop has the window
 * server deliver events one at a time and checks a per-thread quit flag between them.
 */
#include "platform/carbon/carbonevents.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/carbon/windowserver.h"

struct OpaqueEventHandlerRef {
  EventTargetRef target;
  EventHandlerUPP proc;
  std::vector<EventTypeSpec> types;
  void *userData;
};

struct OpaqueEventRef {
  UInt32 eventClass;
  UInt32 eventKind;
  struct Parameter {
    EventParamType type;
    std::vector<UInt8> bytes;
  };
  std::map<EventParamName, Parameter> parameters;
};

// The target owns its handlers, so references to them are dead once it is gone.
OpaqueEventTargetRef::~OpaqueEventTargetRef() {
  for (EventHandlerRef h : handlers) {
    delete h;
  }
}

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine) { return userRoutine; }

// A UPP here is the plain function pointer, so there is nothing to free.
void DisposeEventHandlerUPP(EventHandlerUPP) {}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, UInt32 numTypes,
                             const EventTypeSpec *list, void *userData, EventHandlerRef *outRef) {
  // A null list is accepted with numTypes 0; such a handler matches no event.
  if (target == nullptr || handler == nullptr || (numTypes > 0 && list == nullptr)) {
    return paramErr;
  }
  EventHandlerRef made = new OpaqueEventHandlerRef{
      target, handler, std::vector<EventTypeSpec>(list, list + numTypes), userData};
  target->handlers.push_back(made);
  if (outRef != nullptr) {
    *outRef = made;
  }
  return noErr;
}

// Frees the handler, so its reference must not be used again.
OSStatus RemoveEventHandler(EventHandlerRef handler) {
  if (handler == nullptr) {
    return paramErr;
  }
  std::vector<EventHandlerRef> &list = handler->target->handlers;
  auto found = std::find(list.begin(), list.end(), handler);
  if (found == list.end()) {
    return paramErr;
  }
  list.erase(found);
  delete handler;
  return noErr;
}

OSStatus CreateEvent(CFAllocatorRef, UInt32 eventClass, UInt32 eventKind, EventTime,
                     EventAttributes, EventRef *outEvent) {
  if (outEvent == nullptr) {
    return paramErr;
  }
  *outEvent = new OpaqueEventRef{eventClass, eventKind, {}};
  return noErr;
}

// Events have no reference count: one release destroys the event and its parameters.
void ReleaseEvent(EventRef event) { delete event; }

UInt32 GetEventClass(EventRef event) { return event == nullptr ? 0 : event->eventClass; }

UInt32 GetEventKind(EventRef event) { return event == nullptr ? 0 : event->eventKind; }

OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, UInt32 size,
                           const void *data) {
  if (event == nullptr || (size > 0 && data == nullptr)) {
    return paramErr;
  }
  const UInt8 *bytes = static_cast<const UInt8 *>(data);
  // Setting a name again replaces both its type and its bytes.
  event->parameters[name] =
      OpaqueEventRef::Parameter{type, std::vector<UInt8>(bytes, bytes + size)};
  return noErr;
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType *outActualType, UInt32 bufferSize, UInt32 *outActualSize,
                           void *outData) {
  if (event == nullptr) {
    return paramErr;
  }
  auto found = event->parameters.find(name);
  // A parameter of another type is reported just like an absent one.
  if (found == event->parameters.end() || found->second.type != desiredType) {
    return eventParameterNotFoundErr;
  }
  const std::vector<UInt8> &bytes = found->second.bytes;
  // A short buffer gets a truncated copy and still noErr: with 8 bytes stored and a bufferSize of
  // 4, 4 are copied and outActualSize says 8. A bufferSize of 0 needs no outData and so serves to
  // ask for the size.
  UInt32 n = std::min<UInt32>(bufferSize, static_cast<UInt32>(bytes.size()));
  if (n > 0) {
    if (outData == nullptr) {
      return paramErr;
    }
    std::memcpy(outData, bytes.data(), n);
  }
  if (outActualType != nullptr) {
    *outActualType = found->second.type;
  }
  if (outActualSize != nullptr) {
    *outActualSize = static_cast<UInt32>(bytes.size());
  }
  return noErr;
}

OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target) {
  if (event == nullptr || target == nullptr) {
    return paramErr;
  }
  // A handler may remove itself; dispatch over a snapshot of the list and
  // skip handlers gone by the time their turn comes.
  std::vector<EventHandlerRef> snapshot(target->handlers.rbegin(), target->handlers.rend());
  for (EventHandlerRef h : snapshot) {
    // The pointer is looked up before it is dereferenced, since a handler removed earlier in this
    // dispatch has been deleted. Handlers installed during the dispatch are not in the snapshot
    // and wait for the next event.
    if (std::find(target->handlers.begin(), target->handlers.end(), h) == target->handlers.end()) {
      continue;
    }
    bool wanted = std::any_of(h->types.begin(), h->types.end(), [event](const EventTypeSpec &t) {
      return t.eventClass == event->eventClass && t.eventKind == event->eventKind;
    });
    if (!wanted) {
      continue;
    }
    OSStatus answer = h->proc(nullptr, event, h->userData);
    if (answer != eventNotHandledErr) {
      return answer;
    }
  }
  return eventNotHandledErr;
}

namespace {

// The loops running on this thread, innermost last; each has its quit flag.
thread_local std::vector<bool> loopQuit;

}  // namespace

void RunApplicationEventLoop(void) {
  loopQuit.push_back(false);
  // Kept as an index because a handler may start a nested loop, whose push_back can reallocate the
  // vector.
  size_t mine = loopQuit.size() - 1;
  while (!loopQuit[mine]) {
    CarbonWindowServer *server = carbonWindowServer();
    if (server == nullptr || !server->deliverNextEvent()) {
      break;
    }
  }
  loopQuit.pop_back();
}

void QuitApplicationEventLoop(void) {
  if (!loopQuit.empty()) {
    // Ends the innermost loop only, once the event being delivered returns; outer loops keep their
    // own flags.
    loopQuit.back() = true;
  }
}
