// Converted text by IANA number or ICU converter name without reopening
// converters: every converter opened stays cached for the object's life, and
// substitutions are noted by a from-Unicode callback.
#ifndef TARNW_FOUNDATION_CNVCACHE_H
#define TARNW_FOUNDATION_CNVCACHE_H

#include <stddef.h>
#include <stdint.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "foundation/icusuppt.h"
#include "foundation/voobject.h"

// Converters by IANA number; linear, doubles when full, never evicts.
class VoIntHandleCache : public VoObject {
 public:
  VoIntHandleCache() : count(0), capacity(0), keys(nullptr), handles(nullptr) {}
  ~VoIntHandleCache() override;

  int initialize(int32_t n);
  UConverter *getHandleForKey(int32_t key) const;
  int addAssoc(int32_t key, UConverter *handle);

  int32_t count;
  int32_t capacity;
  int32_t *keys;
  UConverter **handles;
};

// Converters by name (owned NUL-terminated copies); linear, doubles when
// full, never evicts.
class VoStrHandleCache : public VoObject {
 public:
  VoStrHandleCache() : count(0), capacity(0), names(nullptr), lengths(nullptr), handles(nullptr) {}
  ~VoStrHandleCache() override;

  int initialize(int32_t n);
  // On a hit *name becomes the cache's copy.
  UConverter *getHandleForKey(const char **name, int32_t length) const;
  // Takes ownership of the copy when it succeeds.
  int addAssoc(char *nameCopy, int32_t length, UConverter *handle);

  int32_t count;
  int32_t capacity;
  char **names;
  int32_t *lengths;
  UConverter **handles;
};

// The record every cached converter hands to its from-Unicode callback.
struct VoSubstitutionRecord {
  int32_t mode;  // 0 ignore, 1 report as errors, 2 report as warnings
  int32_t flag;  // set by the callback
  UConverterFromUCallback previousCallback;
  const void *previousContext;
};

extern "C" void handleCharacterSubstitution(const void *context, UConverterFromUnicodeArgs *args,
                                            const UChar *units, int32_t length, UChar32 codePoint,
                                            UConverterCallbackReason reason, UErrorCode *status);

// Belongs to one connection or statement; not for concurrent use.
class CharacterConverter {
 public:
  CharacterConverter();
  ~CharacterConverter();
  CharacterConverter(const CharacterConverter &) = delete;
  CharacterConverter &operator=(const CharacterConverter &) = delete;

  static void *operator new(size_t size) noexcept;
  static void operator delete(void *block) noexcept;

  int initialize(int32_t capacity);
  void setSubstitutionMode(int32_t mode) { substitution.mode = mode; }

  int getHandle(int32_t ianaNumber, UConverter **converter);
  int getHandle(const char *name, int32_t length, UConverter **converter);

  int oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source, int32_t length,
                   int32_t *needed, int32_t ianaNumber, int swap);
  int oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source, int32_t length,
                   int32_t *written, int32_t *consumed, int32_t ianaNumber, int swap);
  int oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source, int32_t count, int32_t *needed,
                   int32_t ianaNumber, int swap);
  int oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source, int32_t count,
                   int32_t *written, int32_t *consumed, int32_t ianaNumber, int swap);
  int oxUTF8ToAnsi(char *target, int32_t capacity, const char *source, int32_t length,
                   int32_t *needed, int32_t ianaNumber);
  int oxUTF8ToAnsi(char *target, int32_t capacity, const char *source, int32_t length,
                   int32_t *written, int32_t *consumed, int32_t ianaNumber);
  int oxAnsiToUTF8(char *target, int32_t capacity, const char *source, int32_t length,
                   int32_t *needed, int32_t ianaNumber);
  int oxAnsiToUTF8(char *target, int32_t capacity, const char *source, int32_t length,
                   int32_t *written, int32_t *consumed, int32_t ianaNumber);
  int oxCpgToCpg(char *target, int32_t capacity, const char *source, int32_t length,
                 int32_t *written, int32_t *consumed, int32_t sourceIana, int32_t targetIana);
  int oxCpgToCpg(char *target, int32_t capacity, const char *source, int32_t length,
                 int32_t *written, int32_t *consumed, const char *sourceName,
                 const char *targetName);
  int32_t oxMaxCharSize(int32_t ianaNumber);

  VoIntHandleCache *numberCache;
  int32_t lastNumber;
  UConverter *lastNumberConverter;
  VoStrHandleCache *nameCache;
  const char *lastName;
  int32_t lastNameLength;
  UConverter *lastNameConverter;
  UConverter *utf8Converter;
  VoSubstitutionRecord substitution;

 private:
  int installCallback(UConverter *converter);
  int getUTF8(UConverter **converter);
  int getWithUTF8(int32_t ianaNumber, UConverter **converter, UConverter **utf8);
  int finishEncoding(VoConvertReturn code);
};

#endif
