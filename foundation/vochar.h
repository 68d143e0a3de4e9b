// Character model of byte strings by code-page type: character lengths,
// stepping, counting and character classes.
#ifndef TARNW_FOUNDATION_VOCHAR_H
#define TARNW_FOUNDATION_VOCHAR_H

#include <stdint.h>
#include <wctype.h>

// Code-page type of a byte string.
enum voCPType : uint32_t {
  voCPLocale = 1,  // the C library's locale multibyte encoding
  voCPUCS2 = 2,    // UCS-2
  voCPUTF8 = 3     // UTF-8
};

int voCharSize(const char *position, voCPType type);
const char *voCharNext(const char *position, voCPType type);
uint32_t voCharNext(const char *text, uint32_t offset, voCPType type);
const char *voCharPrev(const char *start, const char *position, voCPType type);
uint32_t voCharPrev(const char *start, uint32_t offset, voCPType type);
uint32_t voCharLen(const char *text, voCPType type);
uint32_t voCharLen(const char *text, uint32_t length, voCPType type);
const char *voCharLast(const char *text, voCPType type);
uint32_t voCharLast(const char *text, uint32_t length, voCPType type);
int voCharEqual(const char *first, const char *second, voCPType type);
int voCharEqual(const char *text1, uint32_t offset1, const char *text2, uint32_t offset2,
                voCPType type);
const char *voSkipBlanks(const char *text, voCPType type);
uint32_t voUTF8CharLen(const char *text, uint32_t length);
int voIsLeadByte(const char *position);
int voIsLeadByte(const char *text, uint32_t offset);
int voIs2ndByte(const char *start, const char *position);
int voStrSBCSChar(const char *start, const char *position, char byte);
int voIsAlphaNumeric(const char *position, voCPType type);
int voIsAlphaNumeric(const char *text, uint32_t offset, voCPType type);
int voIsAlpha(const char *position, voCPType type);
int voIsAlpha(const char *text, uint32_t offset, voCPType type);
int voIsWhiteSpace(const char *position);
int voIsWhiteSpace(const char *text, uint32_t offset);

// 16-bit character classes and case mapping through ICU, beside the C
// library's wint_t functions: call them with uint16_t.
int iswspace(uint16_t c);
int iswalpha(uint16_t c);
int iswalnum(uint16_t c);
uint16_t towupper(uint16_t c);
uint16_t towlower(uint16_t c);

// Case mapping in place; only "a"-"z" and "A"-"Z" change.
void strUpper(char *text);
void strUpper(char *text, uint32_t length);
void strLower(char *text);
void strLower(char *text, uint32_t length);

// Number of 16-bit units up to a zero unit.
uint32_t voUCS2Length(const uint16_t *text);

#endif
