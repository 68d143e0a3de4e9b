// Byte, memory and string primitives of the class layers.
#ifndef TARNW_FOUNDATION_BUTIL_H
#define TARNW_FOUNDATION_BUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/vochar.h"

extern "C" {
// Gives the layers above one set of calls for copying, comparing, searching, quoting and trimming
// raw bytes and text. The names in the extern "C" block have C linkage and so cannot be
// overloaded. Many of the C++ names after them come as pairs, one form taking a pointer with an
// explicit length and the other a pointer alone. Text without a terminating NUL has to go through
// the counted form. Searching, quoting, trimming and pattern matching also take a voCPType, which
// the comparisons do not.
void BUTMEMCP(void *target, const void *source, uint32_t count);
void BUTMMCPD(void *target, const void *source, uint32_t count);
void BUTU8FIL(void *target, uint8_t byte, uint32_t count);
int BUTMMCMP(const void *first, const void *second, uint32_t count);
void BUTMMSWP(void *first, void *second, uint32_t count);
void BUTSTCPY(char *target, const char *text);
void BUTSTCAT(char *target, const char *text);
uint32_t BUTSTLEN(const char *text);
int BUTSTCMP(const char *first, const char *second);
}

// Indexes and element size are 16 bits wide, so a larger argument is cut silently: index 65536
// arrives as 0.
void butswap(void *array, uint16_t i, uint16_t j, uint16_t size);
int memEqual(const void *first, const void *second, uint32_t count);
void memZero(void *target, uint32_t count);
// The second argument counts words, where memZero takes a byte count, so the two calls are not
// interchangeable without converting it.
void memZero4Byte(void *target, uint32_t words);
void memCopyAligned(void *target, const void *source, uint32_t count);
void fastMemCopy(void *target, const void *source, uint32_t count);
// The size_t forms are for lengths beyond 32 bits. Passed to a uint32_t count, a length of
// 4294967306 would arrive as 10.
void memCopyHuge(void *target, const void *source, size_t count);
void memFillHuge(void *target, uint8_t byte, size_t count);
int memCompareHuge(const void *first, const void *second, size_t count);
// Two 8-byte big-endian IEEE doubles: -1, 0 or 1.
int floatCompare(const void *first, const void *second);
// The value is a non-const reference, so the argument must be a variable of exactly the overload's
// type. A size_t variable or a char pointer does not bind and needs a local of the right type
// first.
uint32_t alignOnByteBoundary(uint32_t &value, uint32_t boundary);
uint16_t alignOnByteBoundary(uint16_t &value, uint32_t boundary);
void *alignOnByteBoundary(void *&value, uint32_t boundary);
int verifyByteBoundary(uint16_t boundary);

// Comparisons give -1, 0 or 1.
int strCompare(const char *a, uint32_t lenA, const char *b, uint32_t lenB);
int strCompareCi(const char *a, uint32_t lenA, const char *b, uint32_t lenB);
int strCompareCi(const char *a, const char *b);
int strEqualCi(const char *a, uint32_t lenA, const char *b, uint32_t lenB);
int strEqualCi(const char *a, const char *b);
int isCharEqual(const char *a, const char *b, int caseSensitive);
int strCompareIntl(const char *a, const char *b);
int strCompareIntl(const char *a, uint32_t lenA, const char *b, uint32_t lenB);
int strCompareCiIntl(const char *a, const char *b);
int strCompareCiIntl(const char *a, uint32_t lenA, const char *b, uint32_t lenB);
int strCompareWithMaxLength(const char *a, const char *b, uint32_t count);
int strComparePad(const char *a, const char *b);

// The two strCopy overloads differ in argument order: the number before the text is the size of
// the target, the number after it is the count of bytes to take.
void strCopy(char *target, uint32_t size, const char *text);
void strCopy(char *target, const char *bytes, uint32_t count);
// No parameter carries the room in target, so the caller must provide enough for the text and its
// added quotes.
char *strCopyQuoted(char *target, const char *text, uint32_t length, voCPType type, char quote);
char *strCopyQuoted(char *target, const char *text, voCPType type, char quote);
char *strCatQuoted(char *target, const char *text, voCPType type, char quote);
char *strCopyUnquoted(char *target, const char *quoted, uint32_t length);
char *strCopyUnquoted(char *target, const char *quoted);
uint32_t strRemoveQuotes(char *text, uint32_t length, char quote, voCPType type);
uint32_t strRemoveQuotes(char *text, char quote, voCPType type);

const char *strFind(const char *text, char byte, voCPType type);
const char *strFindAnsi(const char *text, char byte);
const char *strFind(const char *text, uint32_t length, const char *part, uint32_t partLength,
                    voCPType type);
const char *strFind(const char *text, const char *part, voCPType type);
const char *strFind(const char *text, char byte, char quote1, char quote2, char quote3,
                    voCPType type);
const char *strFindReverse(const char *text, char byte, voCPType type);
const char *strFindCi(const char *text, uint32_t length, const char *part, uint32_t partLength,
                      voCPType type);
const char *strFindCi(const char *text, uint32_t length, const char *part, voCPType type);
const char *strFindCi(const char *text, const char *part, voCPType type);

// Class flags of strContains and strDoesNotContain.
enum {
  // Each class is a separate bit, so classes combine with "|": lower-case letters and digits
  // together are 1 | 4 = 5.
  STR_CLASS_LOWER = 1,  // "a" to "z"
  STR_CLASS_UPPER = 2,  // "A" to "Z"
  STR_CLASS_DIGIT = 4   // "0" to "9"
};
int strContains(const char *text, uint32_t length, const char *allowed, uint32_t classes,
                voCPType type);
int strDoesNotContain(const char *text, uint32_t length, const char *chars, uint32_t classes,
                      voCPType type);

// The three pattern characters stand side by side with the same type, as do the two int switches,
// so the compiler accepts them in a wrong order without a word.
int strLike(const char *text, uint32_t textLength, const char *pattern, uint32_t patternLength,
            char many, char one, char escape, int caseSensitive, int noTrim, voCPType type);
int strLike(const char *text, const char *pattern, char many, char one, char escape,
            int caseSensitive, int noTrim, voCPType type);

// The counted form takes const text and returns a number, so it cannot shorten the text itself and
// the caller must use the result.
uint32_t strRightTrim(const char *text, uint32_t length, voCPType type);
char *strRightTrim(char *text, voCPType type);
uint32_t strRightTrimBlanks(const char *text, uint32_t length, voCPType type);
char *strRightTrimBlanks(char *text, voCPType type);

// Library initialisation counter (per-task slot 1): with the flag the count
// before the increment, without it the count after the decrement.
uint16_t countDBLibInits(int increment);
intptr_t atomicTaskExchange(intptr_t *word, intptr_t value);
intptr_t atomicThreadExchange(intptr_t *word, intptr_t value);

void bsttest(void *);
void winCenterBox(void *);

#endif
