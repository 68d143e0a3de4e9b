// Utility scrambler: hides short texts in configuration and query files from
// casual reading. Works in place and keeps the length; decrypt undoes encrypt
// for the same mode and key. Mode 1 complements every byte, mode 2 every byte
// but a line feed, mode 3 mixes byte pairs under a 16-byte key. Other modes
// change nothing.
//
// The key of mode 3 is a setting: a built-in default, replaced by the exact 16
// bytes of the file named in "TARNW_UTIL_SCRAMBLE_KEY" (read once per
// process). A file that cannot be read or is not 16 bytes long is an error:
// mode 3 then leaves the buffer unchanged and posts the file's error.
//
// C++ linkage on purpose: the C library's crypt support has a C "encrypt".
#ifndef TARNW_FOUNDATION_UTSCRAM_H
#define TARNW_FOUNDATION_UTSCRAM_H

#include <stdint.h>

enum { UTSCRAM_KEY_SIZE = 16 };

// 0, or 1 when mode 3's key setting is unusable (nothing changed).
int encrypt(char *buffer, uint32_t length, int mode, const char *keyText);
int decrypt(char *buffer, uint32_t length, int mode, const char *keyText);

#endif
