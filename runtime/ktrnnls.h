/* The client's operating-system code page: taken from the environment
 * variable "LC_TYPE" (default "ISO-8859-1") and turned into the canonical
 * IANA name the client announces to the server. */
#ifndef TARNW_RUNTIME_KTRNNLS_H
#define TARNW_RUNTIME_KTRNNLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of "LC_TYPE", or "ISO-8859-1", bounded by size; 0 (1 for a null
 * buffer or a size of 0 or less). */
int32_t KTRNNLS_GetOsCodePageName(char *buffer, int32_t size);
/* The canonical IANA name of that code page. 0 with the canonical name, or
 * with the name kept when it is not a known alias or its MIBenum has no
 * canonical name; 1 with the name kept when the canonical name does not fit
 * (or for a null buffer or a size of 0 or less). */
int32_t KTRNNLS_GetOsCodePageIanaName(char *buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
