// The formatting units called directly, with texts of the host framework.
#include "hostplugin/xmplfunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "hostplugin/xmplprefs.h"

namespace {

// Widens byte by byte, which is correct for ASCII only.
std::u16string u16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void assign(qbx::Text &text, const std::u16string &units) {
  text.AssignUnicodeWithLength(reinterpret_cast<const qbx::unichar *>(units.data()),
                               static_cast<uint32_t>(units.size()));
}

// Room is the capacity passed in through count, answer the number of units kept. With the
// separator wanted, "0.05" keeps ".05", because the point ends the dropping of zeros; without it
// the same text shrinks to "5".
TEST(SubGetFilteredChars, KeepsDigitsAndTheFirstSeparator) {
  struct Case {
    const char *text;
    bool separator;
    long room;
    const char *kept;
    long answer;
  } cases[] = {
      {"a12b3", false, 10, "123", 3},
      {"00120", false, 10, "120", 3},
      {"0", false, 10, "", 0},
      {"0.05", true, 10, ".05", 3},
      {"0.05", false, 10, "5", 1},
      {"1.2.3", true, 10, "1.23", 4},
      {"-1,234.50", true, 10, "1234.50", 7},
      {"123456", false, 4, "1234", 4},
      {"12", false, 0, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    qbx::TextAutoPtr text;
    assign(*text, u16(c.text));
    qbx::unichar out[16];
    // The filler reveals a write beyond the kept units; the check after them also shows that no
    // closing 0 is added.
    for (qbx::unichar &u : out) u = 0xFFFF;
    long count = c.room;
    EXPECT_EQ(Sub_GetFilteredChars(*text, out, &count, c.separator), c.answer);
    EXPECT_EQ(count, c.room == 0 ? 0 : c.answer);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(out), c.answer), u16(c.kept));
    EXPECT_EQ(out[c.answer], 0xFFFF);
  }
  // Empty text or no buffer: the text's length.
  qbx::TextAutoPtr empty, some;
  assign(*some, u"abc");
  long count = 5;
  qbx::unichar out[4];
  EXPECT_EQ(Sub_GetFilteredChars(*empty, out, &count, false), 0);
  EXPECT_EQ(Sub_GetFilteredChars(*some, nullptr, &count, false), 3);
  // Both early answers must leave the caller's count as it was.
  EXPECT_EQ(count, 5);
}

}  // namespace
