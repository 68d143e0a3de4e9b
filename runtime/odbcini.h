/* ODBC ini text reader: the user's "odbc.ini" loaded into memory once, when
 * the driver is loaded, and profile-string and profile-integer lookups
 * answered from that text for the rest of the process. The section and entry
 * lookup takes its length limits as parameters, so that other readers of ini
 * text with other limits share it. */
#ifndef TARNW_RUNTIME_ODBCINI_H
#define TARNW_RUNTIME_ODBCINI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits of this reader: a header ("[" + section + "]") or key longer than
 * 127 characters never matches; a value is cut to 255 characters. */
enum {
  UCNV_INI_MAX_NAME = 127,
  UCNV_INI_MAX_VALUE = 255,
  UCNV_INI_PATH_SIZE = 1024,
  UCNV_INI_INT_BUFFER = 100
};

/* The loaded text followed by a NUL (null when nothing was loaded) and its
 * length + 1. Written only by IniInitialize; never exported from a shared
 * deliverable. */
extern __attribute__((visibility("hidden"))) char *Buf;
extern __attribute__((visibility("hidden"))) int32_t BufSize;

/* Lookups on the loaded text (the default when nothing was loaded). */
int32_t ucnvGetProfileString(const char *section, const char *key, const char *defaultValue,
                             char *buffer, int32_t size);
int32_t ucnvGetProfileInt(const char *section, const char *key, int32_t defaultValue);

/* Lookup in a NUL-terminated text of textSize bytes (length + 1). With a key:
 * the value, or the default for a missing section or key or an empty value;
 * returns the characters placed in the buffer. With a null key: the section's
 * key names, each followed by a NUL, the list ended by one more NUL; returns
 * the bytes written before that last NUL (a missing or empty section gives
 * the default). A null buffer or a size of 0 or less gives 0. */
int32_t ucnvNWGetProfileString(const char *text, int32_t textSize, const char *section,
                               const char *key, const char *defaultValue, char *buffer,
                               int32_t size);
/* The same with the name and value limits given. */
int32_t ucnvNWGetProfileStringLimits(const char *text, int32_t textSize, const char *section,
                                     const char *key, const char *defaultValue, char *buffer,
                                     int32_t size, int32_t maxName, int32_t maxValue);

/* The header's section: 0 with the header's "[" and the section's end (the
 * next "[" after the header's "]", or the text's end); 1 when not found. */
int32_t getSection(const char *text, int32_t textLength, const char *header,
                   const char **sectionStart, const char **sectionEnd, int32_t maxName);
/* The key's entry, line by line after the cursor's line: 0 with the value's
 * start and end (the cursor moves to the value's end); 1 when not found. */
int32_t getEntry(const char *key, const char **cursor, const char **valueStart,
                 const char **valueEnd, int32_t maxName);

#ifdef __cplusplus
}

/* Loads the text at construction ("ODBCINI", else "ODBC_INI", else "HOME" +
 * "/.odbc.ini"), frees it at destruction. One instance exists in the driver;
 * nothing is reported. */
class IniInitialize {
 public:
  IniInitialize();
  ~IniInitialize();
  IniInitialize(const IniInitialize &) = delete;
  IniInitialize &operator=(const IniInitialize &) = delete;
};
#endif

#endif
