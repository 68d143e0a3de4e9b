/*
 * Checks localized string lookup and, in the last case, edit text passed as a CFString and modal
 * loops. The fixture writes a bundle with an English and a German table T into the temporary
 * directory and opens it; lookUp wraps one lookup in C strings and releases what it made. The
 * language is set outside the bundle, so TearDown puts English back for the next test. The window
 * case adds a nib to the same bundle and drives it with a ScriptedWindowServer.
 */
#include "platform/carbon/cfbundlestrings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/carbon/controls.h"
#include "platform/carbon/ibcarbonruntime.h"
#include "platform/carbon/tests/carbontest.h"
#include "platform/carbon/testsupport/scriptedwindowserver.h"

namespace {

class BundleStrings : public carbon_test::TempDirTest {
 protected:
  void SetUp() override {
    // The base comes first because path() and writeFile() need the directory it makes.
    carbon_test::TempDirTest::SetUp();
    std::string resources = path("B.bundle/Contents/Resources");
    ASSERT_EQ(
        ::system(("mkdir -p '" + resources + "/English.lproj' '" + resources + "/German.lproj'")
                     .c_str()),
        0);
    // The block comment holds text that looks like an entry; a parser that trips over it would
    // lose the entries behind it. "one" appears twice to show that the first value wins, and
    // "same" maps to itself so that a hit can be told from the default passed in.
    ASSERT_TRUE(writeFile("B.bundle/Contents/Resources/English.lproj/T.strings",
                          "/* comment \"x\" = \"y\"; */\n"
                          "\"one\" = \"One\";\n"
                          "// a line comment\n"
                          "\"esc\" = \"a \\\"b\\\"\\\\c\\nd \\U00e9\";\n"
                          "\"one\" = \"Later\";\n"
                          "\"same\" = \"same\";\n"));
    // German has "one" alone, which forces a lookup of "esc" to fall back to English.
    ASSERT_TRUE(
        writeFile("B.bundle/Contents/Resources/German.lproj/T.strings", "\"one\" = \"Eins\";\n"));
    std::string bundlePath = path("B.bundle");
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(bundlePath.c_str()),
        static_cast<CFIndex>(bundlePath.size()), true);
    ASSERT_NE(url, nullptr);
    bundle_ = CFBundleCreate(kCFAllocatorDefault, url);
    CFRelease(url);
    ASSERT_NE(bundle_, nullptr);
  }
  void TearDown() override {
    TarnwCarbon_SetLanguage("English");
    // TearDown also runs when an assertion stopped SetUp, and then there may be no bundle yet.
    if (bundle_ != nullptr) CFRelease(bundle_);
    carbon_test::TempDirTest::TearDown();
  }
  // The localized value (UTF-8) of key in table T; the default is value.
  std::string lookUp(const char *key, const char *value = nullptr, const char *table = "T") {
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFStringRef v = value == nullptr ? nullptr
                                     : CFStringCreateWithCString(kCFAllocatorDefault, value,
                                                                 kCFStringEncodingUTF8);
    CFStringRef t = table == nullptr ? nullptr
                                     : CFStringCreateWithCString(kCFAllocatorDefault, table,
                                                                 kCFStringEncodingUTF8);
    CFStringRef answer = CFBundleCopyLocalizedString(bundle_, k, v, t);
    std::string text = answer == nullptr ? "<null>" : carbonStringToUtf8(answer);
    // The answer is released separately even when it is the key or the default, since a Copy
    // function hands its caller a reference.
    for (CFStringRef s : {answer, k, v, t}) {
      if (s != nullptr) CFRelease(s);
    }
    return text;
  }
  CFBundleRef bundle_ = nullptr;
};

TEST_F(BundleStrings, ValuesByLanguageWithFallBacks) {
  EXPECT_EQ(lookUp("one"), "One");
  // The \U00e9 escape becomes one character, which is the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(lookUp("esc"), "a \"b\"\\c\nd \xC3\xA9");
  EXPECT_EQ(lookUp("same", "other"), "same");
  // Missing: the value given, else the key.
  EXPECT_EQ(lookUp("two", "dflt"), "dflt");
  // An empty default counts as none, so the key comes back.
  EXPECT_EQ(lookUp("two", ""), "two");
  EXPECT_EQ(lookUp("two"), "two");
  EXPECT_EQ(lookUp("one", nullptr, "Missing"), "one");
  // Seen from inside a language folder this path would reach the English table. Getting the key
  // and not "One" shows that it is not followed.
  EXPECT_EQ(lookUp("one", nullptr, "../English.lproj/T"), "one");
  EXPECT_EQ(lookUp("one", nullptr, nullptr), "one");
  TarnwCarbon_SetLanguage("German");
  EXPECT_EQ(lookUp("one"), "Eins");
  EXPECT_EQ(lookUp("esc").substr(0, 1), "a");  // from English
  // The bundle has no French folder, so English answers.
  TarnwCarbon_SetLanguage("French");
  EXPECT_EQ(lookUp("one"), "One");
  // No bundle: the default.
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, "k", kCFStringEncodingUTF8);
  CFStringRef got = CFBundleCopyLocalizedString(nullptr, key, nullptr, nullptr);
  // The same object comes back with a reference of its own, hence the two releases.
  EXPECT_EQ(got, key);
  CFRelease(got);
  CFRelease(key);
}

TEST_F(BundleStrings, MalformedEntriesEndTheTable) {
  // The bundle is already open, so the lookups have to read the table as it is now. Parsing stops
  // at the unquoted B: "a" keeps its value, while "b" and the well-formed "c" behind it come back
  // as their keys.
  ASSERT_TRUE(writeFile("B.bundle/Contents/Resources/English.lproj/T.strings",
                        "\"a\" = \"A\";\n\"b\" = B;\n\"c\" = \"C\";\n"));
  EXPECT_EQ(lookUp("a"), "A");
  EXPECT_EQ(lookUp("b"), "b");
  EXPECT_EQ(lookUp("c"), "c");
}

TEST_F(BundleStrings, EditTextAsCFStringAndModalLoops) {
  ASSERT_TRUE(writeFile("B.bundle/Contents/Resources/D.nib",
                        "window D \"Dialog\"\ntext 'XMpl' 503\nbutton 'ok  ' \"OK\"\nend\n"));
  // CreateWindowFromNib makes no window without a window server, so the server has to exist before
  // the call and outlive the window.
  ScriptedWindowServer server;
  IBNibRef nib = nullptr;
  ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle_, CFSTR("D"), &nib), noErr);
  WindowRef window = nullptr;
  ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("D"), &window), noErr);
  DisposeNibReference(nib);
  ControlID id = {macFourCharCode("XMpl"), 503};
  ControlRef control = nullptr;
  ASSERT_EQ(GetControlByID(window, &id, &control), noErr);

  // The é in the middle shows up in the length or at index 1 if the text is handled as bytes
  // instead of UTF-16 units.
  const UniChar units[] = {u'#', 0x00E9, u'#'};
  CFStringRef text = CFStringCreateWithCharacters(kCFAllocatorDefault, units, 3);
  // The data for this tag is the reference itself, not the characters, so a size other than that
  // of a CFStringRef is refused.
  EXPECT_EQ(SetControlData(control, kControlEntireControl, kControlEditTextCFStringTag, 1, &text),
            paramErr);
  ASSERT_EQ(SetControlData(control, kControlEntireControl, kControlEditTextCFStringTag, sizeof text,
                           &text),
            noErr);
  // Released before the text is read back: the control may not lean on the caller's reference.
  CFRelease(text);
  Size size = 0;
  ASSERT_EQ(GetControlDataSize(control, kControlEntireControl, kControlEditTextCFStringTag, &size),
            noErr);
  EXPECT_EQ(size, static_cast<Size>(sizeof(CFStringRef)));
  CFStringRef back = nullptr;
  ASSERT_EQ(GetControlData(control, kControlEntireControl, kControlEditTextCFStringTag, sizeof back,
                           &back, nullptr),
            noErr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CFStringGetLength(back), 3);
  EXPECT_EQ(CFStringGetCharacterAtIndex(back, 1), 0x00E9);
  // The string read back is the caller's to release.
  CFRelease(back);

  EXPECT_EQ(GetWRefCon(window), 0);
  SetWRefCon(window, 42);
  EXPECT_EQ(GetWRefCon(window), 42);
  // The modal loop ends when the script runs out, or when told to.
  ShowWindow(window);
  EXPECT_EQ(RunAppModalLoopForWindow(window), noErr);
  // The script holds no steps, so the loop ends at once by running out, and that still counts as
  // noErr.
  EXPECT_TRUE(server.ranOut());
  EXPECT_EQ(RunAppModalLoopForWindow(nullptr), paramErr);
  EXPECT_EQ(QuitAppModalLoopForWindow(nullptr), paramErr);
  DisposeWindow(window);
}

}  // namespace
