// Message catalogue strings: texts by number from set 1 of the X/Open
// catalogues beside the driver, and the mapping of operating-system errors to
// the library's diagnostics.
#ifndef TARNW_FOUNDATION_CATSTR_H
#define TARNW_FOUNDATION_CATSTR_H

#include <nl_types.h>
#include <stddef.h>
#include <stdint.h>

// The library instance name that names the ODBC layers' catalogue ("oxtwl20"),
// set by the driver's start-up; null until then.
extern const char *BVOHINST;

// Directory under which OpenStrings looks for "locale".
extern char InstallDirLocation[1025];

// The text of message `number` of catalogue base + "i.mo" in the driver
// directory, or the number in decimal when the catalogue or the message is
// missing (or base is null). At most size - 1 characters and a NUL (size 0:
// unlimited). The length of the text, or -1 with the buffer untouched when no
// driver directory exists.
int32_t LoadString(const char *base, uint32_t number, char *buffer, uint32_t size);
// LoadString of BVOHINST's catalogue, cut at 511 characters; the length.
uint16_t winGetString(char *buffer, uint32_t number);
// The path of the catalogue LoadString reads for base (the file name alone
// when no driver directory exists), cut to size - 1 characters and a NUL.
void CataloguePath(const char *base, char *buffer, size_t size);
// Posts the diagnostic of an errno value on the current error list.
void bosMapError(int error, const char *name);

nl_catd OpenStrings(const char *base, const char *fileName);
int32_t LoadStringFromOpenFile(nl_catd catalogue, uint32_t number, char *buffer, uint32_t size);
void CloseStrings(nl_catd catalogue);
int bosSetInstallDir(const char *directory);

#endif
