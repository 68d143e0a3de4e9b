// The Carbon Event Manager: events with typed parameters, handlers
// installed on event targets, and the application event loop, which takes
// its events from the attached window server (platform/carbon/windowserver.h).
#ifndef TARNW_PLATFORM_CARBON_CARBONEVENTS_H
#define TARNW_PLATFORM_CARBON_CARBONEVENTS_H

#include "platform/carbon/cfbase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueEventRef *EventRef;
typedef struct OpaqueEventTargetRef *EventTargetRef;
typedef struct OpaqueEventHandlerRef *EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef *EventHandlerCallRef;
typedef struct OpaqueMenuRef *MenuRef;
typedef UInt16 MenuItemIndex;
typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef UInt32 EventAttributes;
typedef double EventTime;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void *inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

typedef struct {
  UInt32 eventClass;
  UInt32 eventKind;
} EventTypeSpec;

// The direct object of a command event.
typedef struct {
  UInt32 attributes;
  UInt32 commandID;
  struct {
    MenuRef menuRef;
    MenuItemIndex menuItemIndex;
  } menu;
} HICommand;

enum {
  kEventCommandProcess = 1,
  kEventAttributeNone = 0,
  paramErr = -50,
  eventInternalErr = -9868,
  eventParameterNotFoundErr = -9870,
  eventNotHandledErr = -9874
};

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
void DisposeEventHandlerUPP(EventHandlerUPP upp);

// Handlers run newest first; the first answer other than
// eventNotHandledErr ends the dispatch. An event no handler takes gets the
// default handling, which here does nothing.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, UInt32 numTypes,
                             const EventTypeSpec *list, void *userData, EventHandlerRef *outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);

OSStatus CreateEvent(CFAllocatorRef allocator, UInt32 eventClass, UInt32 eventKind, EventTime when,
                     EventAttributes flags, EventRef *outEvent);
void ReleaseEvent(EventRef event);
UInt32 GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);
OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, UInt32 size,
                           const void *data);
// Copies at most bufferSize bytes of the parameter; the type must be the one
// it was set with.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType *outActualType, UInt32 bufferSize, UInt32 *outActualSize,
                           void *outData);
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);

// Runs until QuitApplicationEventLoop is called on this thread, or until
// the window server has no more events (or none is attached).
void RunApplicationEventLoop(void);
void QuitApplicationEventLoop(void);

#define InstallWindowEventHandler(window, handler, numTypes, list, userData, outRef)           \
  InstallEventHandler(GetWindowEventTarget(window), (handler), (numTypes), (list), (userData), \
                      (outRef))

#ifdef __cplusplus
}

#include <vector>

constexpr UInt32 kEventClassCommand = macFourCharCode("cmds");
constexpr EventParamName kEventParamDirectObject = macFourCharCode("----");
constexpr EventParamType typeHICommand = macFourCharCode("hcmd");
constexpr UInt32 kHICommandOK = macFourCharCode("ok  ");
constexpr UInt32 kHICommandCancel = macFourCharCode("not!");

// A target's handlers, in the order they were installed.
struct OpaqueEventTargetRef {
  OpaqueEventTargetRef() = default;
  OpaqueEventTargetRef(const OpaqueEventTargetRef &) = delete;
  OpaqueEventTargetRef &operator=(const OpaqueEventTargetRef &) = delete;
  ~OpaqueEventTargetRef();
  std::vector<EventHandlerRef> handlers;
};
#endif

#endif
