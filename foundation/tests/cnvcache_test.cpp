/*
 * Runs the converter cache against the real ICU library. The tests ask a CharacterConverter for
 * converters by code-page number or by name, then look at the returned handle, at the table that
 * now holds it and at the diagnostics gathered in a ScopedErrorList. The conversion members are
 * called with the same numbers and names, so they depend on those lookups succeeding first. Forced
 * allocation failures show that a failed step can be repeated on the same object.
 */
#include "foundation/cnvcache.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/ramalloc.h"
#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

namespace {

// Owns one initialized cache for the length of a test. The starting capacity of 31 matters to
// CachesDoubleWhenFull, which fills the table exactly. Setup is checked with EXPECT because
// gtest's ASSERT macros return from the function and cannot be used in a constructor.
struct Converter {
  CharacterConverter *cc;
  Converter() : cc(new CharacterConverter()) {
    EXPECT_NE(cc, nullptr);
    EXPECT_EQ(cc->initialize(31), 0);
  }
  ~Converter() { delete cc; }
  CharacterConverter *operator->() { return cc; }
};

TEST(CharacterConverter, CachesByNumberAndName) {
  ScopedErrorList errors;
  Converter c;
  EXPECT_EQ(c->lastNumber, (int32_t)0xFEDCBA89u);
  UConverter *first, *again, *other;
  ASSERT_EQ(c->getHandle(106, &first), 0);
  ASSERT_EQ(c->getHandle(106, &again), 0);
  EXPECT_EQ(first, again);
  EXPECT_EQ(c->numberCache->count, 1);
  // The request for 4 comes between two requests for 106, so the next one does not simply repeat
  // the previous number. The count stays at 2 afterwards, which shows that the hit added no entry.
  ASSERT_EQ(c->getHandle(4, &other), 0);
  ASSERT_EQ(c->getHandle(106, &again), 0);  // from the cache, no new open
  EXPECT_EQ(first, again);
  EXPECT_EQ(c->numberCache->count, 2);
  EXPECT_EQ(c->lastNumber, 106);

  // A number without a record is ICU's default converter, cached under it.
  UConverter *def;
  ASSERT_EQ(c->getHandle(99999, &def), 0);
  UErrorCode st = U_ZERO_ERROR;
  EXPECT_TRUE(ucnv_compareNames(ucnv_getName(def, &st), ucnv_getDefaultName()) == 0);
  EXPECT_EQ(c->numberCache->getHandleForKey(99999), def);

  // Only 12 of the 14 characters are passed, so the trailing xx must stay out of the key. The
  // second request uses another buffer with the same 12 characters: equal handles mean that names
  // are compared by content, not by address.
  const char name[] = "windows-1252xx";
  UConverter *byName, *byName2;
  ASSERT_EQ(c->getHandle(name, 12, &byName), 0);  // opens with an ambiguous-alias warning
  ASSERT_EQ(c->getHandle("windows-1252", 12, &byName2), 0);
  EXPECT_EQ(byName, byName2);
  EXPECT_EQ(c->nameCache->count, 1);
  EXPECT_STREQ(c->nameCache->names[0], "windows-1252");
  // Neither the fallback to the default converter nor the alias warning may leave a diagnostic.
  EXPECT_EQ(errors.list.count, 0u);
}

TEST(CharacterConverter, DefaultConverterMatchesIcu) {
  ScopedErrorList errors;
  Converter c;
  UConverter *def;
  ASSERT_EQ(c->getHandle(0, &def), 0);
  UErrorCode st = U_ZERO_ERROR;
  // A null name makes ICU open its default converter. This handle belongs to the test and is
  // closed below, while def is left to the cache.
  UConverter *icuDefault = ucnv_open(nullptr, &st);
  ASSERT_TRUE(U_SUCCESS(st));
  EXPECT_STREQ(ucnv_getName(def, &st), ucnv_getName(icuDefault, &st));
  EXPECT_STREQ(ucnv_getDefaultName(), ucnv_getName(icuDefault, &st));
  ucnv_close(icuDefault);
}

TEST(CharacterConverter, MissingConvertersNameWhatWasAsked) {
  ScopedErrorList errors;
  Converter c;
  // Starts non-null so that the check below proves a failed lookup writes null into the handle.
  UConverter *h = (UConverter *)1;
  EXPECT_EQ(c->getHandle("no-such-charset", 15, &h), 1);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(errors.list.count, 1u);
  VoError *e = errors.list.errorAt(0);
  EXPECT_EQ(e->number, 2739);
  EXPECT_STREQ(e->sqlState, "HY000");
  EXPECT_EQ(e->classNumber, 60);
  std::string text = e->getErrorText();
  // 15 is the length of the name asked for, so the message must end with exactly that name.
  EXPECT_EQ(text.substr(text.size() - 15), "no-such-charset");
  EXPECT_EQ(c->nameCache->count, 0);

  EXPECT_EQ(c->getHandle(20, &h), 1);  // a record whose converter ICU lacks
  text = errors.list.errorAt(1)->getErrorText();
  // The leading space keeps a longer number that merely ends in 20 from passing.
  EXPECT_EQ(text.substr(text.size() - 3), " 20");
  EXPECT_EQ(c->oxMaxCharSize(20), 0);
  EXPECT_EQ(c->oxMaxCharSize(4), 1);
}

TEST(CharacterConverter, SubstitutionModes) {
  // The euro sign has no place in the single-byte target, while the letter before it converts
  // normally. The closing 0 is not part of the text, since the calls pass a length of 2.
  uint16_t euro[] = {'a', 0x20AC, 0};
  uint16_t clean[] = {'A', 'B', 0};
  struct {
    int32_t mode;
    int result;
    uint16_t number;  // 0: no diagnostic
    const char *state;
  } rows[] = {{0, 0, 0, ""}, {1, 1, 2737, "HY000"}, {2, 0, 2736, "01000"}};
  // Each row gets a new list and a new cache, so neither the mode nor the diagnostics carry over.
  for (auto &r : rows) {
    ScopedErrorList errors;
    Converter c;
    c->setSubstitutionMode(r.mode);
    char out[8];
    int32_t written, consumed, needed;
    // A clean text reports nothing in any mode.
    EXPECT_EQ(c->oxUCS2ToAnsi(out, 8, clean, 2, &written, &consumed, 4, 0), 0);
    EXPECT_EQ(c->oxUCS2ToAnsi(out, 8, clean, 2, &needed, 4, 0), 0);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(errors.list.count, 0u) << r.mode;

    EXPECT_EQ(c->oxUCS2ToAnsi(out, 8, euro, 2, &written, &consumed, 4, 0), r.result) << r.mode;
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 0x1A);  // ICU's substitution character is still written
    EXPECT_EQ(c->oxUCS2ToAnsi(out, 8, euro, 2, &needed, 4, 0), r.result) << r.mode;
    EXPECT_EQ(c->oxUTF8ToAnsi(out, 8, "\xE2\x82\xAC", 3, &needed, 4), r.result) << r.mode;
    EXPECT_EQ(c->oxCpgToCpg(out, 8, "\xE2\x82\xAC", 3, &written, &consumed, "UTF-8", "ISO-8859-1"),
              r.result);
    if (r.number == 0) {
      EXPECT_EQ(errors.list.count, 0u);
    } else {
      // One diagnostic for each of the four euro conversions above: two from UCS-2, one from UTF-8
      // and one between named code pages.
      ASSERT_EQ(errors.list.count, 4u);
      for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(errors.list.errorAt(i)->number, r.number);
        EXPECT_STREQ(errors.list.errorAt(i)->sqlState, r.state);
      }
    }
  }
}

TEST(CharacterConverter, ConversionMembers) {
  ScopedErrorList errors;
  Converter c;
  char utf8[16];
  int32_t needed, written, consumed;
  // Each 0xE9 becomes the two bytes C3 A9, so three source bytes give five bytes and a terminator.
  EXPECT_EQ(c->oxAnsiToUTF8(utf8, 16, "\xE9t\xE9", 3, &needed, 4), 0);
  EXPECT_STREQ(utf8, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(c->utf8Converter, c->nameCache->handles[0]);  // owned by the name cache
  EXPECT_STREQ(c->nameCache->names[0], "UTF8");
  EXPECT_EQ(c->oxAnsiToUTF8(utf8, 16, "abc", 3, &written, &consumed, 4), 0);
  uint16_t wide[8];
  EXPECT_EQ(c->oxAnsiToUCS2(wide, 8, "\xE9", 1, &needed, 4, 0), 0);
  EXPECT_EQ(wide[0], 0xE9);
  EXPECT_EQ(c->oxAnsiToUCS2(wide, 8, "ab", 2, &written, &consumed, 4, 0), 0);
  char out[8];
  EXPECT_EQ(c->oxCpgToCpg(out, 8, "\xE9", 1, &written, &consumed, 4, 106), 0);
  EXPECT_STREQ(out, "\xC3\xA9");
  EXPECT_EQ(errors.list.count, 0u);

  // Truncation is a warning with "01004".
  EXPECT_EQ(c->oxAnsiToUTF8(out, 3, "\xE9\xE9", 2, &needed, 4), 0);
  ASSERT_EQ(errors.list.count, 1u);
  EXPECT_EQ(errors.lastNumber(), 2735);
  EXPECT_STREQ(errors.list.errorAt(0)->sqlState, "01004");
  // The length is that of the full result, two characters of two bytes each, although only 3 bytes
  // were offered.
  EXPECT_EQ(needed, 4);
  // A converter that cannot be had stops the member at once.
  EXPECT_EQ(c->oxAnsiToUTF8(out, 8, "a", 1, &needed, 20), 1);
}

TEST(CharacterConverter, CachesDoubleWhenFull) {
  ScopedErrorList errors;
  Converter c;
  UConverter *h;
  // 31 distinct numbers fill the table to its last place without growing it.
  for (int32_t n = 0; n < 31; n++) ASSERT_EQ(c->getHandle(100000 + n, &h), 0);
  EXPECT_EQ(c->numberCache->capacity, 31);
  {
    FailNext fail(1, 0);
    EXPECT_EQ(c->getHandle(100031, &h), 1);  // growth fails: unchanged, nothing leaks
  }
  EXPECT_TRUE(errors.memoryPending());
  EXPECT_EQ(c->numberCache->count, 31);
  EXPECT_EQ(c->numberCache->capacity, 31);
  // Repeating the request that failed now succeeds, because the failed growth left the table as it
  // was. Capacity goes from 31 to 62 and the count from 31 to 32.
  ASSERT_EQ(c->getHandle(100031, &h), 0);  // the 32nd distinct code page
  EXPECT_EQ(c->numberCache->capacity, 62);
  EXPECT_EQ(c->numberCache->count, 32);
  EXPECT_EQ(c->numberCache->getHandleForKey(100000) != nullptr, true);

  VoStrHandleCache names;
  // With room for one entry, the second addAssoc has to grow the table from 1 to 2.
  ASSERT_EQ(names.initialize(1), 0);
  UErrorCode st = U_ZERO_ERROR;
  // The allocated key and the open converter are handed over to the table; the test releases
  // neither itself.
  ASSERT_EQ(names.addAssoc(ramAllocStr("UTF-8"), 5, ucnv_open("UTF-8", &st)), 0);
  ASSERT_EQ(names.addAssoc(ramAllocStr("ISO-8859-1"), 10, ucnv_open("ISO-8859-1", &st)), 0);
  EXPECT_EQ(names.capacity, 2);
  const char *key = "ISO-8859-1";
  EXPECT_NE(names.getHandleForKey(&key, 10), nullptr);
  EXPECT_EQ(key, names.names[1]);  // the caller's pointer now names the cache's copy
}

TEST(CharacterConverter, InitializeFailureIsReported) {
  ScopedErrorList errors;
  CharacterConverter *c = new CharacterConverter();
  ASSERT_NE(c, nullptr);
  {
    FailNext fail(1, 1);
    EXPECT_EQ(c->initialize(31), 1);
  }
  EXPECT_TRUE(errors.memoryPending());
  // A failed initialize must leave the object in a state from which initialize can be called again
  // and the object deleted.
  EXPECT_EQ(c->initialize(31), 0);
  delete c;
}

}  // namespace
