/* Printable names of the protocol's verb codes and provide ids, for trace
 * lines. Both return constant text (nothing to free) and may be called from
 * any thread. */
#ifndef TARNW_CLIENT_TSPASSTR_H
#define TARNW_CLIENT_TSPASSTR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The verb's name, or defaultText for a code without one. */
const char *TSPASSTR_tspVerbAsString(int32_t verb, const char *defaultText);
/* The provide id's name, or defaultText for an id without one. */
const char *TSPASSTR_provideIdAsString(int32_t id, const char *defaultText);

#ifdef __cplusplus
}
#endif

#endif
