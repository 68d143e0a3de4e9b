// Small services of the class layers: true-value texts, keyboard
// accelerators of dialog labels, a stand-alone SQL tokenizer over a caller's
// buffer with its buffer-growing helper, a mapper of a shared library's entry
// points, the Windows calls portable code still makes (emulated) and a
// millisecond sleep.
#ifndef TARNW_FOUNDATION_VOUTIL_H
#define TARNW_FOUNDATION_VOUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/vochar.h"
#include "foundation/voobject.h"

// 1 for a text beginning with "1", "T"/"t" or "ON" in any case.
int isTrueStr(const char *text);

// Accelerators. The markers are the text of message 21800; the first one is
// inserted by makeDialogText. A used-key set is 32 bytes: character c
// (lower-cased) is bit c % 8 of byte c / 8.
enum { VOUTIL_KEYSET_SIZE = 32, VOUTIL_MARKER_MESSAGE = 21800 };
char *findMenuAccelerator(char *label);
// buffer: at least 512 bytes.
void getMenuAccelerator(char *buffer);
uint8_t setAcceleratorKey(uint8_t *usedKeys, const char *label);
// text: the format on entry ("%s" takes the argument, "%%" is "%"), the label
// on return; size: the text buffer's size. Returns the key set's new byte.
uint8_t makeDialogText(uint8_t *usedKeys, char *text, const char *argument, size_t size);

// buttoken flags and token classes.
enum {
  BUT_CUT_LONG = 0x8000,   // cut a too-long token silently
  BUT_HEAP_LONG = 0x4000,  // move a too-long token into a heap copy
  BUT_KEEP_CASE = 0x2000,
  BUT_MODE_MASK = 0x0FFF
};
enum {
  BUT_EMPTY = 0,
  BUT_LIST_ITEM = 1,
  BUT_WORD = 5,  // a word outside modes 1 to 4 and 6
  BUT_NUMBER = 7,
  BUT_DECIMAL = 8,
  BUT_OPERATOR2 = 9,
  BUT_OUTER_JOIN = 10,
  BUT_QUOTED = 11,
  BUT_ESCAPE = 12,
  BUT_PARAMETER = 13,
  BUT_CHAR = 14  // any other single character
};
// Reads one token at *cursor into buffer (size bytes) and leaves the cursor
// behind it; the token's class goes to tokenClass when given. 0, or 1 after
// posting 2700 (too long) or 2703 (unterminated quote or escape clause). With
// BUT_HEAP_LONG a too-long token is returned as its first character, a NUL
// and the address of a heap copy (ramAlloc; the caller frees it): the buffer
// needs 10 bytes.
int buttoken(char *buffer, char **cursor, uint16_t flags, uint16_t size, voCPType type,
             uint16_t *tokenClass = nullptr);
// Grows *buffer so that needed bytes fit behind *cursor. 0, or 1.
int butxpand(char **buffer, char **cursor, uint16_t *capacity, uint32_t needed);

// A shared library and a table of its entry points.
class UtlLibCallMapper : public VoObject {
 public:
  explicit UtlLibCallMapper(uint32_t highestIndex);
  ~UtlLibCallMapper() override;

  int setDLLName(const char *name);
  int initialize();
  int setDLLEntryPoint(const char *symbol, uint32_t index);

  void **entries;
  uint32_t highestIndex;
  void *library;
  char name[1025];
  int loaded;
};

// Windows calls emulated: messages go to standard output.
int MessageBox(void *window, const char *text, const char *caption, uint32_t style);
int guiMessageBox(void *window, const char *text, const char *caption, uint16_t style);
void GetWindowRect(void *window, void *rect);
int SetWindowPos(void *window, void *after, int x, int y, int cx, int cy, uint32_t flags);
int32_t GetPrivateProfileString(const char *section, const char *key, const char *defaultValue,
                                char *buffer, int32_t size, const char *fileName);
uint32_t GetPrivateProfileInt(const char *section, const char *key, uint32_t defaultValue,
                              const char *fileName);
int WritePrivateProfileString(const char *section, const char *key, const char *value,
                              const char *fileName);

void bossleep(uint16_t milliseconds);

#endif
