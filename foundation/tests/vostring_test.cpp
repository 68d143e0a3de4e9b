/*
 * Checks string views, strings that own or borrow a buffer, a cursor that rewrites a string while
 * reading it, and a comparer that makes an upper-case copy when it needs one. Most tests run a
 * call and then compare both the text and the bookkeeping, such as length and capacity, since the
 * growth rules are part of what is promised. Calls that can fail return 0 or 1, and a refused call
 * must leave the old text in place. The cursor works inside its target's buffer, so the target is
 * inspected for its final text only after the cursor's scope has closed.
 */
#include "foundation/vostring.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

// Goes by length and not by a NUL, so it also suits views into the middle of a buffer. Null data
// is replaced by an empty literal because std::string must not be built from a null pointer.
static std::string text(const VoSubString &s) {
  return std::string(s.data ? s.data : "", s.length);
}

TEST(VoSubString, CompareAndHashIgnoreCase) {
  VoSubString a("select"), b("SELECT"), c("selecz");
  EXPECT_EQ(a.compare(&b), 0);
  EXPECT_EQ(a.compare(&c), -1);
  EXPECT_EQ(c.compare(&a), 1);
  EXPECT_EQ(a.hash(), b.hash());
  // The hash adds up the upper-case forms of the first five bytes only: 83 + 69 + 76 + 69 + 67 =
  // 364. Texts that agree in those bytes collide, as "SELEC and more" does below, so equal hashes
  // still need a compare.
  EXPECT_EQ(a.hash(), (uint32_t)('S' + 'E' + 'L' + 'E' + 'C'));
  VoSubString d("SELEC and more");
  EXPECT_EQ(a.hash(), d.hash());
  EXPECT_EQ(VoSubString().hash(), 0u);
  EXPECT_EQ(VoSubString("ab").hash(), (uint32_t)('A' + 'B'));
  VoSubString shorter("selec");
  // A text that is a prefix of another sorts before it.
  EXPECT_EQ(shorter.compare(&a), -1);
  EXPECT_EQ(a.initialLength, 6u);
}

TEST(VoSubString, SearchesAndSets) {
  VoSubString s("a,b,,c");
  EXPECT_EQ(s.findChar(',', 0), 1u);
  EXPECT_EQ(s.findChar(',', 2), 3u);
  // A miss is reported as the length, here 6, and a start behind the end counts as a miss too.
  // Callers must test against the length, not for a negative number.
  EXPECT_EQ(s.findChar('x', 0), 6u);
  EXPECT_EQ(s.findChar(',', 9), 6u);
  EXPECT_EQ(s.countChar(','), 3);
  EXPECT_EQ(s.findSubString(",,", 0), 3u);
  // The only ",c" begins at 4, before the start offset 5.
  EXPECT_EQ(s.findSubString(",c", 5), 6u);
  EXPECT_EQ(s.findSubString("toolongtext", 0), 6u);
  const char *set[] = {"alpha", "BETA", "gamma"};
  VoSubString beta("beta");
  // A miss in a set returns the number of entries, 3. This lookup respects case, and the Ci form
  // finds the same word at index 1.
  EXPECT_EQ(beta.indexInSet(set, 3), 3);
  EXPECT_EQ(beta.indexInSetCi(set, 3), 1);
  VoSubString gamma("gamma");
  EXPECT_EQ(gamma.indexInSet(set, 3), 2);
  VoSubString trailing("ab \t\n");
  trailing.rightBlankTrim();
  EXPECT_EQ(text(trailing), "ab");
  VoSubString utf("\xC3\xA9,", 3, voCPUTF8);
  EXPECT_EQ(utf.findChar(0xA9, 0), 3u);  // inside a character: not a start
}

TEST(VoSubString, QuotedCopies) {
  char buf[32];
  VoSubString q("'it''s'");
  // The outer quotes go and each doubled quote becomes one.
  EXPECT_STREQ(q.getCopyUnquoted(buf), "it's");
  VoSubString plain("it's");
  EXPECT_STREQ(plain.getCopyQuoted(buf), "'it''s'");
  VoString target;
  ASSERT_EQ(target.initialize("x=", voCPLocale), 0);
  // The unquoted text is appended, so the "x=" already in the target stays.
  ASSERT_EQ(q.copyQuotedStr(target), 0);
  EXPECT_EQ(text(target), "x=it's");
  VoString target2;
  VoSubString part("'ab'cd'");  // the first single quote ends the copy
  part.copyQuotedStr(target2);
  EXPECT_EQ(text(target2), "ab");
}

TEST(VoSubString, GetLines) {
  char buf[] = "a\n\nb\nlast";
  VoSubString s(buf, 9);
  VoArray lines;
  // getLines fills the array with VoString objects that the test never deletes itself; the flag
  // leaves them to the array.
  lines.flags |= VO_ARRAY_OWNS_OBJECTS;
  ASSERT_EQ(s.getLines(lines), 0);
  // The empty line between the two newlines is dropped, and the last line counts although no
  // newline ends it.
  ASSERT_EQ(lines.count, 3u);
  EXPECT_EQ(text(*(VoString *)lines.slots[0]), "a");
  EXPECT_EQ(text(*(VoString *)lines.slots[1]), "b");
  EXPECT_EQ(text(*(VoString *)lines.slots[2]), "last");
  char buf2[] = "a\n\nb\n";
  VoSubString s2(buf2, 5);
  VoArray lines2;
  lines2.flags |= VO_ARRAY_OWNS_OBJECTS;
  ASSERT_EQ(s2.getLines(lines2), 0);
  EXPECT_EQ(lines2.count, 2u);
}

TEST(VoString, ExactGrowthAndAppends) {
  VoString s;
  EXPECT_EQ(s.ownsBuffer, 1u);
  ASSERT_EQ(s.concat("abc"), 0);
  // Growth is exact: three characters and the NUL.
  EXPECT_EQ(s.capacity, 4u);
  ASSERT_EQ(s.concat('d'), 0);
  EXPECT_EQ(s.capacity, 5u);
  ASSERT_EQ(s.concat((uint32_t)42), 0);
  // A number append reserves 16 bytes on top of the old length of 4, however few digits it writes.
  EXPECT_EQ(s.capacity, 4u + 16u);
  ASSERT_EQ(s.concat((int32_t)-7), 0);
  EXPECT_EQ(text(s), "abcd42-7");
  EXPECT_EQ(s.capacity, 22u);         // the signed append reserved 6 + 16
  ASSERT_EQ(s.concat(s.data, 2), 0);  // own bytes survive the growth
  EXPECT_EQ(text(s), "abcd42-7ab");
  ASSERT_EQ(s.forceEol(2), 0);
  // The text already ends in two newlines, so asking for one adds nothing.
  ASSERT_EQ(s.forceEol(1), 0);
  EXPECT_EQ(text(s), "abcd42-7ab\n\n");
  ASSERT_EQ(s.resize(40), 0);
  EXPECT_EQ(s.capacity, 40u);
  EXPECT_EQ(s.length, 12u);
  s.unInitialize();
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.capacity, 0u);
  // The number is a length in characters; one more byte is reserved for the NUL.
  ASSERT_EQ(s.initialize(10, voCPUTF8), 0);
  EXPECT_EQ(s.capacity, 11u);
  EXPECT_EQ(s.cpType, voCPUTF8);
}

TEST(VoString, CallerBufferNeverGrows) {
  ScopedErrorList errors;
  char buf[8];
  VoString s;
  s.initializeWithBuffer(buf, sizeof buf, 0);
  ASSERT_EQ(s.concat("abcdefg"), 0);  // 7 + 1 fits
  EXPECT_EQ(s.data, buf);
  // 8 characters and the NUL need 9 bytes, and a borrowed buffer of 8 is never replaced by a
  // larger one.
  EXPECT_EQ(s.concat("h"), 1);
  EXPECT_EQ(errors.lastNumber(), 2716);
  EXPECT_EQ(text(s), "abcdefg");
  // Even a smaller size is refused, because the buffer belongs to the caller.
  EXPECT_EQ(s.resize(4), 1);
  EXPECT_EQ(s.changeBytes(0, 0, "x", 1), 1);
  EXPECT_EQ(text(s), "abcdefg");
  EXPECT_EQ(errors.list.count, 3u);
}

TEST(VoString, FailedGrowthLeavesTheString) {
  ScopedErrorList errors;
  VoString s;
  s.initialize("abc");
  {
    FailNext f(1, 0);
    // The growth fails inside this block, and the old buffer must still be in use afterwards.
    EXPECT_EQ(s.concat("defgh"), 1);
  }
  EXPECT_EQ(text(s), "abc");
  EXPECT_TRUE(errors.memoryPending());
  VoString t;
  {
    FailNext f(1, 0);
    EXPECT_EQ(t.initialize("abc"), 1);
  }
  EXPECT_EQ(t.data, nullptr);
}

TEST(VoString, ChangeBytesAndReplace) {
  VoString s;
  s.initialize("hello world");
  ASSERT_EQ(s.changeBytes(5, 0, ",", 0), 0);  // inserts; 0 means NUL-terminated length
  EXPECT_STREQ(s.data, "hello, world");
  ASSERT_EQ(s.changeBytes(0, 5, "HELLO", 5), 0);
  EXPECT_STREQ(s.data, "HELLO, world");
  ASSERT_EQ(s.changeBytes(5, 7, nullptr, 0), 0);  // deletes
  EXPECT_STREQ(s.data, "HELLO");
  // "EL" is replaced by the "LO" at offset 3, giving "H" + "LO" + "LO". The source lies in the
  // bytes being edited, so it must be read correctly despite the change.
  ASSERT_EQ(s.changeBytes(1, 2, s.data + 3, 2), 0);  // replacement from the buffer itself
  EXPECT_STREQ(s.data, "HLOLO");
  VoSubString view(s.data + 1, 2);
  // The view points into the string and so names a place, not a pattern: the second "LO" is left
  // alone.
  ASSERT_EQ(s.replaceSubString(view, "xyz", 3), 0);
  EXPECT_STREQ(s.data, "HxyzLO");

  VoString a;
  a.initialize("aaa");
  // Inserted text is not searched again; otherwise each new "a" would match and the replacement
  // would never end.
  ASSERT_EQ(a.replaceSubString("a", "aa"), 0);
  EXPECT_STREQ(a.data, "aaaaaa");
  ASSERT_EQ(a.replaceSubString("aa", nullptr), 0);
  EXPECT_EQ(a.length, 0u);
  VoString b;
  b.initialize("x%s1y%s1");
  ASSERT_EQ(b.replaceSubString("%s1", 3, "<%s1>", 5), 0);
  EXPECT_STREQ(b.data, "x<%s1>y<%s1>");
  ASSERT_EQ(b.replaceSubString("<", 0, "[", 1), 0);  // inserts in front of each
  EXPECT_STREQ(b.data, "x[<%s1>y[<%s1>");
}

TEST(VoString, Quotes) {
  VoString s;
  s.initialize("it's");
  ASSERT_EQ(s.addQuotes('\''), 0);
  EXPECT_EQ(text(s), "'it''s'");
  EXPECT_GE(s.capacity, s.length + 1);
  s.removeQuotes();
  EXPECT_EQ(text(s), "it's");
  VoSubString v("a\"b");
  ASSERT_EQ(s.addQuotedBytes(v, '"'), 0);
  EXPECT_EQ(text(s), "it's\"a\"\"b\"");
}

TEST(VoString, LineOperations) {
  struct Case {
    const char *in;
    int op;  // 0 breaks, 1 feeds, 2 tabs
    // Text between two of these characters is left untouched; 0 means that no quoting is
    // recognized. The second and third cases differ in this: the newline inside the quotes
    // survives in one and becomes a space in the other.
    char q;
    const char *out;
  } cases[] = {
      {"a\n\nb\n", 0, 0, "a b"},          {"x='a\nb' c\n", 0, '\'', "x='a\nb' c"},
      {"x='a\nb'\nc", 0, 0, "x='a b' c"}, {"a\r\nb", 1, 0, "a b"},
      {"a\tb\t\t", 2, 0, "a b"},          {"abc", 0, 0, "abc"},
  };
  for (const Case &c : cases) {
    VoString s;
    s.initialize(c.in);
    int rc = c.op == 0   ? s.removeLineBreaks(c.q, 0, 0)
             : c.op == 1 ? s.removeLineFeeds(c.q, 0, 0)
                         : s.removeTabs(c.q, 0, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text(s), c.out) << c.in;
  }
  VoString w;
  w.initialize("abc def ghi");
  // "abc def" would take 7 columns, more than 5, so the space before each word becomes the
  // newline.
  ASSERT_EQ(w.insertLineBreaks(5, 0, 0, 0), 0);
  EXPECT_EQ(text(w), "abc\ndef\nghi");
  VoString q;
  q.initialize("'a b c d' e");
  // Spaces inside quotes are no break points, so the first line runs past the width of 3 up to the
  // closing quote.
  ASSERT_EQ(q.insertLineBreaks(3, '\'', 0, 0), 0);
  EXPECT_EQ(text(q), "'a b c d'\ne");
  VoString shortText;
  shortText.initialize("ab cd");
  shortText.insertLineBreaks(5, 0, 0, 0);
  EXPECT_EQ(text(shortText), "ab cd");
}

TEST(VoReplaceString, RewritesInPlaceAndMovesTheRestWhenNeeded) {
  VoString target;
  target.initialize("abcdef");
  {
    VoReplaceString cursor(target);
    // Consume "ab" and write "X" in its place.
    cursor.data += 2;
    // data, readOffset and length describe the same unread rest and must move together; here
    // readOffset goes from 0 to 2.
    cursor.readOffset += 2;
    cursor.length -= 2;
    ASSERT_EQ(cursor.concat("X", 1), 0);
    EXPECT_EQ(cursor.readOffset, 2u);
    // The gap is 1: 600 bytes make the rest move up by 600 + 512.
    std::string big(600, 'y');
    uint32_t lengthBefore = target.length;
    ASSERT_EQ(cursor.concat(big.data(), 600), 0);
    // The rest moves up by 1112 bytes, and one more byte is needed for the NUL.
    EXPECT_EQ(target.capacity, lengthBefore + 600 + 513);
    EXPECT_EQ(cursor.readOffset - cursor.writeOffset, 512u + 1u);
    EXPECT_EQ(text(cursor), "cdef");
    // Bytes of the unread rest are found again after a move.
    ASSERT_EQ(cursor.concat(cursor.data, 2), 0);
    ASSERT_EQ(cursor.addQuotedBytes("o'k", 3, '\''), 0);
  }
  std::string expect = "X" + std::string(600, 'y') + "cd'o''k'cdef";
  EXPECT_EQ(text(target), expect);
  // When the cursor is destroyed it closes the gap and trims the buffer: 1 + 600 + 2 + 6 + 4 = 613
  // characters and the NUL.
  EXPECT_EQ(target.capacity, target.length + 1);
}

TEST(VoReplaceString, CallerBufferTargetCannotGrow) {
  ScopedErrorList errors;
  char buf[8] = "abc";
  VoString target;
  target.initializeWithBuffer(buf, sizeof buf, 3);
  {
    VoReplaceString cursor(target);
    // Nothing has been consumed, so there is no gap and even one byte would need the rest moved,
    // which a borrowed buffer refuses.
    EXPECT_EQ(cursor.concat("Z", 1), 1);
    EXPECT_EQ(errors.lastNumber(), 2716);
  }
  EXPECT_EQ(text(target), "abc");
}

TEST(VoSubStringUpper, MakesTheCopyOnce) {
  VoSubString view("select");
  VoSubStringUpper u{&view, {}, view.length, 0};
  EXPECT_EQ(u.isEqualUpper("SELECT", 6), 1);
  // The mixed-case comparison left a copy behind, which later calls can use.
  EXPECT_EQ(u.copyMade, 1);
  EXPECT_EQ(u.isEqualUpper("INSERT", 6), 0);
  EXPECT_EQ(u.isEqualUpper("SELEC", 5), 0);
  VoSubString exact("FROM");
  VoSubStringUpper e{&exact, {}, exact.length, 0};
  EXPECT_EQ(e.isEqualUpper("FROM", 4), 1);
  // Text that is already upper case matches without a copy.
  EXPECT_EQ(e.copyMade, 0);
  VoSubString longView("a_very_long_identifier");
  VoSubStringUpper l{&longView, {}, longView.length, 0};
  EXPECT_EQ(l.isEqualUpper("A_VERY_LONG_IDENTIFIER", 22), 1);
  // The 22-character text matches too, yet no copy is recorded for it.
  EXPECT_EQ(l.copyMade, 0);
}
