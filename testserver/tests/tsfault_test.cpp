// The faulty-server mode: reading the [Fault] keys, which entries a fault
// hits, and the shape of a broken entry.
#include "testserver/core/tsfault.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace twts {
namespace {

// Runs readFault on a map in place of a profile. The Fault comes back even when the keys are
// refused, so callers must look at ok before using its fields.
Fault read(const std::map<std::string, std::string> &keys, bool *ok, std::string *error) {
  Fault f;
  *ok = readFault(
      [&](const char *key) {
        auto it = keys.find(key);
        // An absent key reads as an empty string, just like one present with no value.
        return it == keys.end() ? std::string() : it->second;
      },
      &f, error);
  return f;
}

// With no keys at all the result is a valid fault of kind kNone, with Extra defaulting to 1. An
// unknown kind is refused, and so is a known kind without a verb.
TEST(FaultKeys, KindsVerbsAndRefusals) {
  struct Case {
    std::map<std::string, std::string> keys;
    bool ok;
    FaultKind kind;
    int32_t verb, skip, extra;
  } cases[] = {
      {{}, true, FaultKind::kNone, 0, 0, 1},
      {{{"Kind", "truncate"}, {"Verb", "8"}}, true, FaultKind::kTruncate, 8, 0, 1},
      {{{"Kind", "count"}, {"Verb", "8"}, {"Extra", "5"}, {"Skip", "2"}},
       true,
       FaultKind::kCount,
       8,
       2,
       5},
      {{{"Kind", "endmark"}, {"Verb", "14"}}, true, FaultKind::kEndMark, 14, 0, 1},
      {{{"Kind", "negative"}, {"Verb", "10"}}, true, FaultKind::kNegative, 10, 0, 1},
      {{{"Kind", "error"}, {"Verb", "3"}}, true, FaultKind::kError, 3, 0, 1},
      {{{"Kind", "split"}, {"Verb", "34"}}, true, FaultKind::kSplit, 34, 0, 1},
      {{{"Kind", "silence"}, {"Verb", "8"}}, true, FaultKind::kSilence, 8, 0, 1},
      {{{"Kind", "sometimes"}, {"Verb", "8"}}, false, FaultKind::kNone, 0, 0, 1},
      {{{"Kind", "truncate"}}, false, FaultKind::kTruncate, 0, 0, 1},
  };
  for (const Case &c : cases) {
    bool ok = false;
    std::string error;
    Fault f = read(c.keys, &ok, &error);
    SCOPED_TRACE(c.keys.count("Kind") ? c.keys.at("Kind") : "none");
    EXPECT_EQ(ok, c.ok) << error;
    // The error text must be filled exactly when the keys are refused.
    EXPECT_EQ(error.empty(), c.ok);
    // After a refusal the fields are not compared, so the kind and numbers in those rows have no
    // effect.
    if (!ok) continue;
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.verb, c.verb);
    EXPECT_EQ(f.skip, c.skip);
    EXPECT_EQ(f.extra, c.extra);
  }
  bool ok = false;
  std::string error;
  // The diagnostic must come through unchanged, with its bracketed state.
  Fault f = read({{"Kind", "error"}, {"Verb", "3"}, {"Diagnostic", "[HY000]no"}}, &ok, &error);
  EXPECT_EQ(f.diagnostic, "[HY000]no");
}

// With skip 1, the entry of verb 14 does not use up the skip: the first entry of verb 8 passes,
// and the second and third are hit.
TEST(FaultKeys, OnlyTheVerbsEntriesAfterTheSkippedOnesAreHit) {
  Fault f;
  f.kind = FaultKind::kEndMark;
  f.verb = 8;
  f.skip = 1;
  // The progress through the skipped entries is kept here and not in the Fault, so the same f
  // answers differently from call to call.
  FaultCounter counter;
  EXPECT_FALSE(counter.hits(f, 14));
  EXPECT_FALSE(counter.hits(f, 8));
  EXPECT_TRUE(counter.hits(f, 8));
  EXPECT_TRUE(counter.hits(f, 8));
  FaultCounter none;
  EXPECT_FALSE(none.hits(Fault(), 8));
}

TEST(FaultShapes, EachKindBreaksTheEntryItsWay) {
  const int16_t kMark = -52;
  // The length 12 is spelled out because the text holds zero bytes, at which a plain C string
  // would end. It starts with the big-endian numbers 2 and 1, followed by "rows".
  const std::string body("\x00\x00\x00\x02\x00\x00\x00\x01rows", 12);
  struct Case {
    FaultKind kind;
    // For kCount this is added to the body's first number: 2 + 1 gives 3, and 2 + 0x01000000 gives
    // the bytes 01 00 00 02.
    int32_t extra;
    std::string body;
    int32_t length;
    int16_t mark;
    bool cut;
  } cases[] = {
      {FaultKind::kTruncate, 1, body.substr(0, 6), 12, kMark, true},
      {FaultKind::kCount, 1, std::string("\x00\x00\x00\x03", 4) + body.substr(4), 12, kMark, false},
      {FaultKind::kCount, 0x01000000, std::string("\x01\x00\x00\x02", 4) + body.substr(4), 12,
       kMark, false},
      {FaultKind::kEndMark, 1, body, 12, 0x33, false},
      {FaultKind::kNegative, 1, body, -1, kMark, false},
      {FaultKind::kError, 1, body, 12, kMark, false},
  };
  for (const Case &c : cases) {
    Fault f;
    f.kind = c.kind;
    f.verb = 8;
    f.extra = c.extra;
    SCOPED_TRACE((int)c.kind);
    // The second argument tells whether the fault hits this entry. A hit of kind kError still
    // leaves the shape as it was.
    EntryShape e = shapeEntry(f, true, body, kMark);
    EXPECT_EQ(e.body, c.body);
    // A truncated entry still claims its whole length.
    EXPECT_EQ(e.length, c.cut ? (int32_t)body.size() : c.length);
    EXPECT_EQ(e.mark, c.mark);
    EXPECT_EQ(e.cut, c.cut);
    // The same fault without a hit must leave body, length and mark alone, whatever its kind.
    EntryShape whole = shapeEntry(f, false, body, kMark);
    EXPECT_EQ(whole.body, body);
    EXPECT_EQ(whole.length, (int32_t)body.size());
    EXPECT_EQ(whole.mark, kMark);
    EXPECT_FALSE(whole.cut);
  }
}

}  // namespace
}  // namespace twts
