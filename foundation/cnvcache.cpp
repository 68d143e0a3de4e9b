/*
 * Converts text between encodings with ICU converters that stay open for reuse. CharacterConverter
 * looks a converter up by number or by name, first in a one-entry memo, then in the matching
 * cache, and opens and stores it only when both miss. The oxXxx methods then hand the converter to
 * the global function of the same name. A callback installed on each new converter marks
 * substituted characters in a record that the encoding methods clear before the call and inspect
 * after it. Converters, memos and record are shared without a lock, so one object must not serve
 * two threads at once, and initialize must succeed before any conversion.
 */
#include "foundation/cnvcache.h"

#include <stdio.h>
#include <string.h>

#include "foundation/ramalloc.h"
#include "foundation/voerror.h"

// ---------------------------------------------------------------- caches

// Twice the capacity (at least 1) for a full cache.
static int32_t doubled(int32_t capacity) {
  // Zero reports that doubling could overflow; callers treat it as a failure. Otherwise 0 becomes
  // 1 and 8 becomes 16.
  if (capacity >= INT32_MAX / 2) return 0;
  return capacity < 1 ? 1 : capacity * 2;
}

// The cache owns its converters, so pointers handed out by getHandleForKey end with it.
VoIntHandleCache::~VoIntHandleCache() {
  for (int32_t i = 0; i < count; i++) ucnv_close(handles[i]);
  ramFree(keys);
  ramFree(handles);
}

// Both new arrays exist before the old ones are released, so a failure leaves the cache as it was.
// The count is reset without closing converters, so this is for a cache that holds none.
int VoIntHandleCache::initialize(int32_t n) {
  if (n < 1) n = 1;
  int32_t *k = (int32_t *)ramAlloc((size_t)n * sizeof(int32_t));
  UConverter **h = k ? (UConverter **)ramAlloc((size_t)n * sizeof(UConverter *)) : nullptr;
  if (h == nullptr) {
    ramFree(k);
    return 1;
  }
  ramFree(keys);
  ramFree(handles);
  keys = k;
  handles = h;
  capacity = n;
  count = 0;
  return 0;
}

// A linear scan in order of insertion; the first match wins.
UConverter *VoIntHandleCache::getHandleForKey(int32_t key) const {
  for (int32_t i = 0; i < count; i++)
    if (keys[i] == key) return handles[i];
  return nullptr;
}

// The cache takes over the converter only when 0 is returned; after 1 the caller still has to
// close it. Duplicate keys are not checked, so callers look the key up first, as getHandle does.
int VoIntHandleCache::addAssoc(int32_t key, UConverter *handle) {
  if (count >= capacity) {
    int32_t n = doubled(capacity);
    if (n == 0) {
      VoErrorKeeper::addMemoryError();
      return 1;
    }
    // The larger arrays are filled before the old ones are given up, so existing entries survive a
    // failed allocation.
    int32_t *k = (int32_t *)ramAlloc((size_t)n * sizeof(int32_t));
    UConverter **h = k ? (UConverter **)ramAlloc((size_t)n * sizeof(UConverter *)) : nullptr;
    if (h == nullptr) {
      ramFree(k);
      return 1;
    }
    // An empty cache may have no arrays yet, and memcpy must not be given null pointers even for
    // zero bytes.
    if (count) {
      memcpy(k, keys, (size_t)count * sizeof(int32_t));
      memcpy(h, handles, (size_t)count * sizeof(UConverter *));
    }
    ramFree(keys);
    ramFree(handles);
    keys = k;
    handles = h;
    capacity = n;
  }
  keys[count] = key;
  handles[count] = handle;
  count++;
  return 0;
}

// Unlike the cache by number, this one also owns its keys, the name copies.
VoStrHandleCache::~VoStrHandleCache() {
  for (int32_t i = 0; i < count; i++) {
    ucnv_close(handles[i]);
    ramFree(names[i]);
  }
  ramFree(names);
  ramFree(lengths);
  ramFree(handles);
}

// Three arrays of n entries, all or none.
static int allocNameArrays(int32_t n, char ***names, int32_t **lengths, UConverter ***handles) {
  *names = (char **)ramAlloc((size_t)n * sizeof(char *));
  *lengths = *names ? (int32_t *)ramAlloc((size_t)n * sizeof(int32_t)) : nullptr;
  *handles = *lengths ? (UConverter **)ramAlloc((size_t)n * sizeof(UConverter *)) : nullptr;
  // Each allocation is tried only if the one before succeeded, so a non-null last array proves all
  // three. After a failure the outputs must not be used, since the pointers may refer to released
  // blocks.
  if (*handles != nullptr) return 0;
  ramFree(*names);
  ramFree(*lengths);
  return 1;
}

int VoStrHandleCache::initialize(int32_t n) {
  if (n < 1) n = 1;
  char **nm;
  int32_t *ln;
  UConverter **h;
  if (allocNameArrays(n, &nm, &ln, &h) != 0) return 1;
  ramFree(names);
  ramFree(lengths);
  ramFree(handles);
  names = nm;
  lengths = ln;
  handles = h;
  capacity = n;
  count = 0;
  return 0;
}

// The name is both input and output: on a hit it is redirected to the cache's own copy, which
// outlives the caller's string, and on a miss it stays as it was. The comparison is bytewise, so
// "UTF8" and "utf8" are separate entries.
UConverter *VoStrHandleCache::getHandleForKey(const char **name, int32_t length) const {
  for (int32_t i = 0; i < count; i++) {
    if (lengths[i] == length && memcmp(names[i], *name, (size_t)length) == 0) {
      *name = names[i];
      return handles[i];
    }
  }
  return nullptr;
}

// On success both the name copy and the converter pass to the cache; on failure both remain the
// caller's to release.
int VoStrHandleCache::addAssoc(char *nameCopy, int32_t length, UConverter *handle) {
  if (count >= capacity) {
    int32_t n = doubled(capacity);
    if (n == 0) {
      VoErrorKeeper::addMemoryError();
      return 1;
    }
    char **nm;
    int32_t *ln;
    UConverter **h;
    if (allocNameArrays(n, &nm, &ln, &h) != 0) return 1;
    if (count) {
      memcpy(nm, names, (size_t)count * sizeof(char *));
      memcpy(ln, lengths, (size_t)count * sizeof(int32_t));
      memcpy(h, handles, (size_t)count * sizeof(UConverter *));
    }
    ramFree(names);
    ramFree(lengths);
    ramFree(handles);
    names = nm;
    lengths = ln;
    handles = h;
    capacity = n;
  }
  names[count] = nameCopy;
  lengths[count] = length;
  handles[count] = handle;
  count++;
  return 0;
}

// ---------------------------------------------------------------- callback

// Notes real substitutions only: ICU also calls with the reset and close
// reasons, which are no substitution.
extern "C" void handleCharacterSubstitution(const void *context, UConverterFromUnicodeArgs *args,
                                            const UChar *units, int32_t length, UChar32 codePoint,
                                            UConverterCallbackReason reason, UErrorCode *status) {
  // The context is the record registered by installCallback; ICU passes it as const, and the cast
  // is needed to set the flag.
  VoSubstitutionRecord *record = (VoSubstitutionRecord *)context;
  if (record == nullptr) return;
  if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR)
    record->flag = 1;
  // The earlier callback does the actual substituting, so it is called for each reason, reset and
  // close included. Without this call the characters would only be noted, not replaced.
  if (record->previousCallback != nullptr)
    record->previousCallback(record->previousContext, args, units, length, codePoint, reason,
                             status);
}

// ---------------------------------------------------------------- CharacterConverter

// No IANA number: the memo matches nothing at first.
static const int32_t kNoNumber = (int32_t)0xFEDCBA89u;

// Nothing is allocated here, so construction cannot fail; the caches come from initialize.
CharacterConverter::CharacterConverter()
    : numberCache(nullptr),
      lastNumber(kNoNumber),
      lastNumberConverter(nullptr),
      nameCache(nullptr),
      lastName(nullptr),
      lastNameLength(0),
      lastNameConverter(nullptr),
      utf8Converter(nullptr),
      substitution{0, 0, nullptr, nullptr} {}

// The caches close their converters while the callback record still lives.
CharacterConverter::~CharacterConverter() {
  // The memo pointers and utf8Converter only borrow from the caches, so they are not closed
  // separately.
  delete numberCache;
  delete nameCache;
  numberCache = nullptr;
  nameCache = nullptr;
}

// Being noexcept, it may return null, in which case the new expression yields null without running
// the constructor. Callers must test the pointer.
void *CharacterConverter::operator new(size_t size) noexcept { return ramAlloc(size); }
void CharacterConverter::operator delete(void *block) noexcept { ramFree(block); }

// Can be repeated: a cache that already exists is kept with its contents. If the second cache
// fails, the first stays, and a later call builds only what is lacking.
int CharacterConverter::initialize(int32_t capacity) {
  if (numberCache == nullptr) {
    numberCache = new VoIntHandleCache();
    if (numberCache == nullptr) return 1;
    if (numberCache->initialize(capacity) != 0) {
      delete numberCache;
      numberCache = nullptr;
      return 1;
    }
  }
  if (nameCache == nullptr) {
    nameCache = new VoStrHandleCache();
    if (nameCache == nullptr) return 1;
    if (nameCache->initialize(capacity) != 0) {
      delete nameCache;
      nameCache = nullptr;
      return 1;
    }
  }
  return 0;
}

// Posts the diagnostic of a failed open; a missing converter names what was
// asked for.
static void openFailed(UErrorCode status, const char *what) {
  // A null converter with a successful status would otherwise be passed on as a success, so it is
  // turned into an internal error.
  if (U_SUCCESS(status)) status = U_INTERNAL_PROGRAM_ERROR;
  checkICUreturn(status);
  if (status != U_FILE_ACCESS_ERROR) return;
  VoError *e = VoErrorKeeper::getLastError();
  // The text is added only to the expected message; a static record or one with another number
  // stays unchanged.
  if (e == nullptr || e->isStatic() || e->number != MSG_CONV_NO_DATA) return;
  e->appendText(" ");
  e->appendText(what);
}

// To be called once for each newly opened converter. A second call would save this same callback
// as the previous one, and it would then call itself without end. One record serves all
// converters, so the callback saved last is used for every one of them, which relies on new
// converters starting with the same callback.
int CharacterConverter::installCallback(UConverter *converter) {
  UErrorCode status = U_ZERO_ERROR;
  UConverterFromUCallback previous = nullptr;
  const void *previousContext = nullptr;
  ucnv_setFromUCallBack(converter, handleCharacterSubstitution, &substitution, &previous,
                        &previousContext, &status);
  if (U_FAILURE(status)) {
    checkICUreturn(status);
    return 1;
  }
  substitution.previousCallback = previous;
  substitution.previousContext = previousContext;
  return 0;
}

int CharacterConverter::getHandle(int32_t ianaNumber, UConverter **converter) {
  *converter = nullptr;
  if (numberCache == nullptr) return checkOXreturn(VoConvertFailed);
  // The pointer is tested too, because a caller could ask for the very number that marks the empty
  // memo. For requests 4, 4, 3, 4 the second is answered here and the last by the cache scan, with
  // two converters opened in all.
  if (ianaNumber == lastNumber && lastNumberConverter != nullptr) {
    *converter = lastNumberConverter;
    return 0;
  }
  UConverter *c = numberCache->getHandleForKey(ianaNumber);
  if (c == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    c = oxOpenConverter(ianaNumber, &status);
    if (c == nullptr || U_FAILURE(status)) {
      if (c) ucnv_close(c);
      char number[16];
      snprintf(number, sizeof number, "%d", (int)ianaNumber);
      openFailed(status, number);
      return 1;
    }
    // Storing comes last, so a converter without the callback never enters the cache. On either
    // failure it is still owned here and is closed.
    if (installCallback(c) != 0 || numberCache->addAssoc(ianaNumber, c) != 0) {
      ucnv_close(c);
      return 1;
    }
  }
  // The memo changes only after success, so a failed request leaves the previous one usable.
  lastNumber = ianaNumber;
  lastNumberConverter = c;
  *converter = c;
  return 0;
}

// The length is explicit, so the name needs no NUL; the copy made below supplies the terminated
// string ucnv_open needs.
int CharacterConverter::getHandle(const char *name, int32_t length, UConverter **converter) {
  *converter = nullptr;
  if (nameCache == nullptr || name == nullptr || length < 0) return checkOXreturn(VoConvertFailed);
  if (lastName != nullptr && length == lastNameLength &&
      memcmp(lastName, name, (size_t)length) == 0) {
    *converter = lastNameConverter;
    return 0;
  }
  const char *key = name;
  UConverter *c = nameCache->getHandleForKey(&key, length);
  if (c == nullptr) {
    char *copy = ramAllocStr(name, (size_t)length);
    if (copy == nullptr) return 1;
    UErrorCode status = U_ZERO_ERROR;
    c = ucnv_open(copy, &status);
    if (c == nullptr || U_FAILURE(status)) {
      if (c) ucnv_close(c);
      openFailed(status, copy);
      ramFree(copy);
      return 1;
    }
    // addAssoc takes the copy and the converter only on success, so both are released here.
    if (installCallback(c) != 0 || nameCache->addAssoc(copy, length, c) != 0) {
      ucnv_close(c);
      ramFree(copy);
      return 1;
    }
    key = copy;
  }
  // Key now points to the cache's copy. Remembering the caller's pointer instead would leave the
  // memo dangling once that string is gone.
  lastName = key;
  lastNameLength = length;
  lastNameConverter = c;
  *converter = c;
  return 0;
}

// The UTF-8 converter comes from the cache by name and the other from the cache by number, so they
// are two separate ICU objects even if both stand for the same encoding. Each can then keep its
// own conversion state.
int CharacterConverter::getWithUTF8(int32_t ianaNumber, UConverter **converter, UConverter **utf8) {
  if (getHandle(ianaNumber, converter) != 0) return 1;
  return getUTF8(utf8);
}

int CharacterConverter::getUTF8(UConverter **converter) {
  if (utf8Converter != nullptr) {
    *converter = utf8Converter;
    return 0;
  }
  if (getHandle("UTF8", 4, converter) != 0) return 1;
  // Remembered separately so that repeated UTF-8 conversions neither search the cache nor displace
  // the memo of the last name.
  utf8Converter = *converter;
  return 0;
}

// A clean encoding that substituted characters is reported as the mode asks.
int CharacterConverter::finishEncoding(VoConvertReturn code) {
  // Only a successful result is changed; another code passes through even if characters were
  // substituted. With the flag set, mode 0 keeps the success, 1 makes it a failure and 2 an
  // illegal character.
  if (code == VoConvertOK && substitution.flag) {
    if (substitution.mode == 1) code = VoConvertFailed;
    if (substitution.mode == 2) code = VoConvertIllegalChar;
  }
  return checkOXreturn(code);
}

int CharacterConverter::oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source,
                                     int32_t length, int32_t *needed, int32_t ianaNumber,
                                     int swap) {
  UConverter *c;
  if (getHandle(ianaNumber, &c) != 0) return 1;
  // The "::" selects the global function; without it the member overloads would hide it. The flag
  // is not consulted, because the callback watches conversion out of Unicode and this one goes
  // into it.
  return checkOXreturn(::oxAnsiToUCS2(target, capacity, source, length, needed, c, swap));
}

int CharacterConverter::oxAnsiToUCS2(uint16_t *target, int32_t capacity, const char *source,
                                     int32_t length, int32_t *written, int32_t *consumed,
                                     int32_t ianaNumber, int swap) {
  UConverter *c;
  if (getHandle(ianaNumber, &c) != 0) return 1;
  return checkOXreturn(
      ::oxAnsiToUCS2(target, capacity, source, length, written, consumed, c, swap));
}

int CharacterConverter::oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source,
                                     int32_t count, int32_t *needed, int32_t ianaNumber, int swap) {
  UConverter *c;
  if (getHandle(ianaNumber, &c) != 0) return 1;
  // The callback only ever sets the flag, so a substitution from an earlier conversion would be
  // reported again without this reset.
  substitution.flag = 0;
  return finishEncoding(::oxUCS2ToAnsi(target, capacity, source, count, needed, c, swap));
}

int CharacterConverter::oxUCS2ToAnsi(char *target, int32_t capacity, uint16_t *source,
                                     int32_t count, int32_t *written, int32_t *consumed,
                                     int32_t ianaNumber, int swap) {
  UConverter *c;
  if (getHandle(ianaNumber, &c) != 0) return 1;
  substitution.flag = 0;
  return finishEncoding(
      ::oxUCS2ToAnsi(target, capacity, source, count, written, consumed, c, swap));
}

int CharacterConverter::oxUTF8ToAnsi(char *target, int32_t capacity, const char *source,
                                     int32_t length, int32_t *needed, int32_t ianaNumber) {
  UConverter *c, *u;
  // Both converters must be available before anything is written; if either fails, the target is
  // untouched.
  if (getWithUTF8(ianaNumber, &c, &u) != 0) return 1;
  substitution.flag = 0;
  return finishEncoding(::oxUTF8ToAnsi(target, capacity, source, length, needed, c, u));
}

int CharacterConverter::oxUTF8ToAnsi(char *target, int32_t capacity, const char *source,
                                     int32_t length, int32_t *written, int32_t *consumed,
                                     int32_t ianaNumber) {
  UConverter *c, *u;
  if (getWithUTF8(ianaNumber, &c, &u) != 0) return 1;
  substitution.flag = 0;
  return finishEncoding(::oxUTF8ToAnsi(target, capacity, source, length, written, consumed, c, u));
}

int CharacterConverter::oxAnsiToUTF8(char *target, int32_t capacity, const char *source,
                                     int32_t length, int32_t *needed, int32_t ianaNumber) {
  UConverter *c, *u;
  if (getWithUTF8(ianaNumber, &c, &u) != 0) return 1;
  // The result skips finishEncoding, so the substitution mode has no effect on conversion to
  // UTF-8.
  return checkOXreturn(::oxAnsiToUTF8(target, capacity, source, length, needed, c, u));
}

int CharacterConverter::oxAnsiToUTF8(char *target, int32_t capacity, const char *source,
                                     int32_t length, int32_t *written, int32_t *consumed,
                                     int32_t ianaNumber) {
  UConverter *c, *u;
  if (getWithUTF8(ianaNumber, &c, &u) != 0) return 1;
  return checkOXreturn(::oxAnsiToUTF8(target, capacity, source, length, written, consumed, c, u));
}

int CharacterConverter::oxCpgToCpg(char *target, int32_t capacity, const char *source,
                                   int32_t length, int32_t *written, int32_t *consumed,
                                   int32_t sourceIana, int32_t targetIana) {
  UConverter *from, *to;
  // The target converter is not looked up when the source one fails, so only the first failure is
  // posted.
  if (getHandle(sourceIana, &from) != 0 || getHandle(targetIana, &to) != 0) return 1;
  substitution.flag = 0;
  return finishEncoding(
      ::oxCpgToCpg(target, capacity, source, length, written, consumed, from, to));
}

int CharacterConverter::oxCpgToCpg(char *target, int32_t capacity, const char *source,
                                   int32_t length, int32_t *written, int32_t *consumed,
                                   const char *sourceName, const char *targetName) {
  // Checked here because strlen comes before getHandle's own null test.
  if (sourceName == nullptr || targetName == nullptr) return checkOXreturn(VoConvertFailed);
  UConverter *from, *to;
  if (getHandle(sourceName, (int32_t)strlen(sourceName), &from) != 0 ||
      getHandle(targetName, (int32_t)strlen(targetName), &to) != 0)
    return 1;
  substitution.flag = 0;
  return finishEncoding(
      ::oxCpgToCpg(target, capacity, source, length, written, consumed, from, to));
}

// Zero means failure here, unlike in the conversion methods, where getHandle's failure gives 1. A
// caller that sizes a buffer by multiplying with the result must test for it.
int32_t CharacterConverter::oxMaxCharSize(int32_t ianaNumber) {
  UConverter *c;
  if (getHandle(ianaNumber, &c) != 0) return 0;
  return ::oxMaxCharSize(c);
}
