// The driver's load-time start-up, linked only into the shared object that
// a driver manager loads. Its static objects run in one fixed order, set
// by the priorities below (lower runs first and is destroyed last):
//   1. this unit's start-up object: the driver directory and the client
//      core (TwlUxInit), the trace mask (VoRunTimeDebug), the driver's
//      identity (BVOHINST);
//   2. the static locks and special error objects of the class layers;
//   3. the reader of the ODBC ini file for code-page settings.
// At unload the start-up object goes last, so the client core stops after
// every other static object of the driver has been destroyed.
#ifndef TARNW_DRIVER_TWLSTART_H
#define TARNW_DRIVER_TWLSTART_H

#include "driver/twlinit.h"

// GCC init_priority values (101 to 65535; the compiler keeps 0 to 100).
enum TwlInitPriority {
  TWL_PRIORITY_STARTUP = 110,     // the start-up object of this unit
  TWL_PRIORITY_FOUNDATION = 200,  // the foundation library's locks and errors
  TWL_PRIORITY_ODBC = 300,        // the ODBC framework's lock and errors
  TWL_PRIORITY_ODBC_INI = 400     // the ODBC ini reader (IniInitialize)
};

// The start-up object: its members are built in this order and destroyed
// in reverse, so TqExit (TwlUxInit's destructor) runs last. After TqExit
// the client core can be started again by a later load of the driver.
class TwlStartUp {
 public:
  TwlStartUp();
  TwlStartUp(const TwlStartUp &) = delete;
  TwlStartUp &operator=(const TwlStartUp &) = delete;

 private:
  TwlUxInit clientCore_;
  VoRunTimeDebug runTimeDebug_;
};

#endif
