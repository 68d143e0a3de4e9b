/*
 * Checks the property list reader on whole documents and the UUID parser on single strings, with
 * accepted and refused input for both. A refused document must also leave a reason.
 */
#include "platform/installerhost/plist.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/installerhost/plugloader.h"

namespace {

using installerhost::PlistValue;

TEST(Plist, ReadsDictionariesArraysAndStrings) {
  const char *text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "  <key>CFBundleExecutable</key><string>a &amp; b</string>\n"
      "  <key>Flag</key><true/>\n"
      "  <key>Count</key><integer>3</integer>\n"
      "  <key>Types</key><dict><key>T</key><array><string>F1</string><string/></array></dict>\n"
      "</dict></plist>\n";
  PlistValue root;
  std::string reason;
  ASSERT_TRUE(installerhost::parsePlist(text, &root, &reason)) << reason;
  ASSERT_NE(root.at("CFBundleExecutable"), nullptr);
  EXPECT_EQ(root.at("CFBundleExecutable")->text, "a & b");
  // The number itself is not kept; the entry only shows that the key was there.
  EXPECT_EQ(root.at("Count")->kind, PlistValue::kOther);
  const PlistValue *types = root.at("Types");
  ASSERT_NE(types, nullptr);
  ASSERT_NE(types->at("T"), nullptr);
  ASSERT_EQ(types->at("T")->items.size(), 2u);
  EXPECT_EQ(types->at("T")->items[0].text, "F1");
  // A self-closed string still takes a place in the array, which makes the count 2.
  EXPECT_EQ(types->at("T")->items[1].text, "");
  EXPECT_EQ(root.at("Missing"), nullptr);
}

TEST(Plist, RefusesWhatIsNoPropertyList) {
  // In order: no tags, no plist, a string never closed, a dictionary entry without a key, a
  // dictionary never closed, an unknown element. The first two record no reason of their own and
  // get the general one.
  const char *bad[] = {
      "",
      "<html></html>",
      "<plist><dict><key>A</key><string>x</dict></plist>",
      "<plist><dict><string>x</string></dict></plist>",
      "<plist><dict><key>A</key><string>x</string>",
      "<plist><weird/></plist>",
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    PlistValue root;
    std::string reason;
    EXPECT_FALSE(installerhost::parsePlist(text, &root, &reason));
    EXPECT_FALSE(reason.empty());
  }
}

TEST(PlugLoader, ParsesIdentifiers) {
  CFUUIDBytes bytes;
  ASSERT_TRUE(installerhost::parseUUID("5CD9484B-4a86-4CA2-A79A-1525A3B5F6E8", &bytes));
  EXPECT_EQ(bytes.byte0, 0x5C);
  // Bytes follow the order of the text: 4a86 fills bytes 4 and 5.
  EXPECT_EQ(bytes.byte5, 0x86);
  EXPECT_EQ(bytes.byte15, 0xE8);
  // No dashes (32 characters), one digit short (35), a last digit that isn't hex, and an
  // underscore at index 23 where the last dash belongs.
  for (const char *text :
       {"5CD9484B4A864CA2A79A1525A3B5F6E8", "5CD9484B-4A86-4CA2-A79A-1525A3B5F6E",
        "5CD9484B-4A86-4CA2-A79A-1525A3B5F6EX", "5CD9484B-4A86-4CA2-A79A_1525A3B5F6E8"}) {
    EXPECT_FALSE(installerhost::parseUUID(text, &bytes)) << text;
  }
}

}  // namespace
