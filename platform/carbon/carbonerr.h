// Result codes the stand-in's managers share that belong to no manager of
// their own. (The event manager's header also names paramErr; these units
// do not include it.)
#ifndef TARNW_PLATFORM_CARBON_CARBONERR_H
#define TARNW_PLATFORM_CARBON_CARBONERR_H

#include "platform/carbon/mactypes.h"

namespace tarnw_carbon {
// A parameter the call cannot take: paramErr.
constexpr OSErr kParamErr = -50;
}  // namespace tarnw_carbon

#endif
