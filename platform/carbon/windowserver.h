// The window server behind the stand-in's windows: it is told when windows
// come, show, hide and go, and it hands the application event loop the
// user's events. Nothing is attached by default, so no window can be made;
// tests attach a scripted one. The attach call is the stand-in's own and
// lives in the static libraries only as far as a product is concerned: the
// driver keeps every stand-in symbol local.
#ifndef TARNW_PLATFORM_CARBON_WINDOWSERVER_H
#define TARNW_PLATFORM_CARBON_WINDOWSERVER_H

#include "platform/carbon/macwindows.h"

class CarbonWindowServer {
 public:
  CarbonWindowServer() = default;
  CarbonWindowServer(const CarbonWindowServer &) = delete;
  CarbonWindowServer &operator=(const CarbonWindowServer &) = delete;
  virtual ~CarbonWindowServer() = default;

  virtual void windowCreated(WindowRef) {}
  virtual void windowShown(WindowRef) {}
  virtual void windowHidden(WindowRef) {}
  virtual void windowDisposed(WindowRef) {}
  // One turn of the application event loop: deliver the next user event.
  // False when there is none to come; the loop then ends.
  virtual bool deliverNextEvent() = 0;
};

// Attach a window server (null detaches); answers the one attached before.
// The server must outlive its windows.
CarbonWindowServer *carbonAttachWindowServer(CarbonWindowServer *server);
CarbonWindowServer *carbonWindowServer();

#endif
