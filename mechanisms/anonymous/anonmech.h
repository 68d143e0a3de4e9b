/* The anonymous security mechanism: every exchange completes at once without
 * a token and the authenticated user is "anonymous". No state: no private
 * word, no credential and no context object. */
#ifndef TARNW_MECHANISMS_ANONMECH_H
#define TARNW_MECHANISMS_ANONMECH_H

#include "client/vgssmech.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in's one exported name: fills the first 13 slots, clears the other
 * 6, leaves the private word alone and returns 0. */
VGSS_PLUGIN_ENTRY uint32_t CVGSS_Anonymous_Init(VGSS_Mechanism *mech, int32_t *minor);

#ifdef __cplusplus
}
#endif

#endif
