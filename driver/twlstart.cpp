/*
 * Defines the two static objects at either end of the driver's load order and sets the instance
 * name after the client core and the trace mask have been built.
 */
#include "driver/twlstart.h"

#include "foundation/catstr.h"
#include "runtime/odbcini.h"

static_assert(TWL_PRIORITY_STARTUP > 100 && TWL_PRIORITY_STARTUP < TWL_PRIORITY_FOUNDATION &&
                  TWL_PRIORITY_FOUNDATION < TWL_PRIORITY_ODBC &&
                  TWL_PRIORITY_ODBC < TWL_PRIORITY_ODBC_INI,
              "the start-up object runs first, the ODBC ini reader last");

TwlStartUp::TwlStartUp() { BVOHINST = TWL_INSTANCE_NAME; }

static TwlStartUp gStartUp __attribute__((init_priority(TWL_PRIORITY_STARTUP)));
static IniInitialize gOdbcIni __attribute__((init_priority(TWL_PRIORITY_ODBC_INI)));
