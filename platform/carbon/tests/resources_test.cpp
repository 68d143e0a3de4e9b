/*
 * Writes small text resource files into a temporary folder, opens them, and checks what the
 * resource, string list and alert calls make of them. Open files form a chain whose current file
 * is the last one opened, so the order of opening and closing decides which resources a call can
 * see.
 */
#include "platform/carbon/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/carbon/alerts.h"
#include "platform/carbon/tests/carbontest.h"

namespace {

class Resources : public carbon_test::TempDirTest {
 protected:
  OSErr open(const std::string &name, ResFileRefNum *refNum) {
    FSRef ref;
    OSErr made = static_cast<OSErr>(
        FSPathMakeRef(reinterpret_cast<const UInt8 *>(path(name).c_str()), &ref, nullptr));
    // Without a reference to the file there is nothing to open, so the path error is the answer.
    if (made != noErr) return made;
    return FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, refNum);
  }
  std::string indString(short list, short index) {
    Str255 text;
    // A length of 255 is planted first: if GetIndString left the buffer alone, the result would be
    // 255 characters long instead of empty.
    text[0] = 0xFF;
    GetIndString(text, list, index);
    return std::string(reinterpret_cast<char *>(text + 1), text[0]);
  }
};

TEST_F(Resources, ReadsAlertsAndStringListsAlongTheChain) {
  ASSERT_TRUE(writeFile("a.rsrc",
                        "# first file\n"
                        "ALRT 5000 10 20 110 320 \"Unknown call ^0\"\n"
                        "STR# 6200 \"one\" \"two \\\"2\\\"\" \"\"\n"));
  ASSERT_TRUE(writeFile("b.rsrc", "\nSTR# 6201 \"other\"\n"));
  ResFileRefNum a = 0, b = 0;
  ASSERT_EQ(open("a.rsrc", &a), noErr);
  ASSERT_EQ(open("b.rsrc", &b), noErr);
  EXPECT_EQ(CurResFile(), b);
  EXPECT_EQ(indString(6201, 1), "other");
  EXPECT_EQ(indString(6200, 2), "two \"2\"");
  // Item 3 is empty in the file itself, while 4 lies past the end and 0 below the first index; all
  // three look alike to the caller.
  EXPECT_EQ(indString(6200, 3), "");
  EXPECT_EQ(indString(6200, 4), "");
  EXPECT_EQ(indString(6200, 0), "");
  // Get1Resource looks in the current file b only, and list 6200 is in a.
  EXPECT_EQ(Get1Resource(kTarnwStringListResType, 6200), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  Handle alert = GetResource(kTarnwAlertResType, 5000);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(GetResource(kTarnwAlertResType, 5000), alert);
  const AlertTemplate *t = reinterpret_cast<const AlertTemplate *>(*alert);
  EXPECT_EQ(t->boundsRect.top, 10);
  EXPECT_EQ(t->boundsRect.right, 320);

  // A moved rectangle is what the alert shows.
  reinterpret_cast<AlertTemplate *>(*alert)->boundsRect.left = 33;
  const unsigned char word[] = "\x03now";
  ParamText(word, nullptr, nullptr, nullptr);
  long before = TarnwCarbon_AlertCount();
  EXPECT_EQ(StopAlert(5000, nullptr), kAlertStdAlertOKButton);
  // No alert 5001 exists, so nothing is recorded and the count rises by one, not two.
  EXPECT_EQ(StopAlert(5001, nullptr), -1);
  ASSERT_EQ(TarnwCarbon_AlertCount(), before + 1);
  TarnwCarbonAlert shown;
  ASSERT_EQ(TarnwCarbon_AlertAt(before, &shown), 1);
  EXPECT_STREQ(shown.kind, "stop");
  EXPECT_EQ(shown.alertID, 5000);
  EXPECT_EQ(shown.bounds.left, 33);
  EXPECT_STREQ(shown.message, "Unknown call now");

  CloseResFile(b);
  EXPECT_EQ(CurResFile(), a);
  EXPECT_EQ(indString(6201, 1), "");
  CloseResFile(a);
  EXPECT_EQ(GetResource(kTarnwAlertResType, 5000), nullptr);
}

TEST_F(Resources, RefusesMissingAndMalformedFiles) {
  // In order: three numbers for a rectangle, an unclosed quote, text after the last string, an ID
  // used twice, an unknown type, an ID beyond 16 bits, and 256 characters where a length byte
  // holds at most 255.
  const std::string bad[] = {
      "ALRT 5000 1 2 3 \"short\"\n",
      "STR# 6200 \"open\n",
      "STR# 6200 \"a\" trailing\n",
      "STR# 6200 \"a\"\nSTR# 6200 \"b\"\n",
      "WHAT 1 \"x\"\n",
      "STR# 99999 \"x\"\n",
      "STR# 1 \"" + std::string(256, 'x') + "\"\n",
  };
  ResFileRefNum before = CurResFile();
  for (const std::string &text : bad) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(writeFile("bad.rsrc", text));
    ResFileRefNum ref = 0;
    EXPECT_EQ(open("bad.rsrc", &ref), mapReadErr);
    EXPECT_EQ(CurResFile(), before);
  }
  ResFileRefNum ref = 0;
  FSRef missing;
  EXPECT_EQ(
      FSPathMakeRef(reinterpret_cast<const UInt8 *>(path("none.rsrc").c_str()), &missing, nullptr),
      fnfErr);
  ASSERT_TRUE(writeFile("ok.rsrc", ("STR# 1 \"" + std::string(255, 'x') + "\"\n")));
  ASSERT_EQ(open("ok.rsrc", &ref), noErr);
  EXPECT_EQ(indString(1, 1).size(), 255u);
  CloseResFile(ref);
}

}  // namespace
