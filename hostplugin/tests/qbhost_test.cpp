// The example plug-in loaded and driven by the stand-in host qbhost, with a
// private HOME for its preferences file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tests/support/testenv.h"

namespace {

using HostRun = tarnw_test::ProgramRun;

// Each element of args reaches the host as one argument, so a command such as "init 60" keeps its
// inner space without quoting. The tests judge a run by its exit status and its captured output
// alone.
HostRun runHost(const std::vector<std::string> &args) {
  return tarnw_test::runProgram(QBHOST, args);
}

// Matches come back in output order, so for repeated "list" commands entry 0 belongs to the first
// list, entry 1 to the second.
std::vector<std::string> linesStarting(const std::string &out, const std::string &prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  std::string each;
  while (std::getline(in, each)) {
    // A line shorter than the prefix is compared as it is and simply does not match; compare
    // throws only for a start position beyond the end, and the position here is 0.
    if (each.compare(0, prefix.size(), prefix) == 0) found.push_back(each);
  }
  return found;
}

// Each helper call starts a new host process, so a mask or a registration held in memory does not
// carry over from one call to the next. What does carry over within a test is the preferences file
// in its temporary directory, which several tests use on purpose.
class QBHost : public tarnw_test::TempDirTest {
 protected:
  // The plug-in initialised (host version 60), then the commands.
  HostRun run(std::vector<std::string> commands, std::vector<std::string> options = {}) {
    // Options come first, then the bundle, then the commands; "init 60" leads these because the
    // plug-in registers its functions while it handles that message.
    std::vector<std::string> args = options;
    args.push_back(QBX_BUNDLE);
    args.push_back("init 60");
    args.insert(args.end(), commands.begin(), commands.end());
    return runHost(args);
  }
  // The single line of a command's answer.
  std::string answer(const std::string &command, std::vector<std::string> options = {}) {
    // Suits commands that print exactly one line. Commands that depend on each other's state must
    // share one process, through run() or answers().
    HostRun r = run({command}, options);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string each;
    while (std::getline(in, each)) lines.push_back(each);
    if (r.status != 0 || lines.size() != 2 || lines[0] != "init 51") return "?? " + r.out;
    return lines[1];
  }
  // The answer lines of commands run in one host, one line each.
  std::vector<std::string> answers(const std::vector<std::string> &commands,
                                   std::vector<std::string> options = {}) {
    // Cheaper than answer() for long tables, as one process serves them all. The result lines up
    // with the commands by index only while each command prints a single line.
    HostRun r = run(commands, options);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string each;
    while (std::getline(in, each)) lines.push_back(each);
    // A failed run collapses into one element holding the whole output. Callers therefore assert
    // the size first and print got[0], which explains the failure before they index further.
    if (r.status != 0 || lines.empty() || lines[0] != "init 51") return {"?? " + r.out};
    // With the init line removed, entry i answers command i.
    lines.erase(lines.begin());
    return lines;
  }
  std::string prefsPath() { return path("Library/Preferences/QBPluginExample Prefs"); }
  // The image of a preferences file: 260 units of two bytes, 520 bytes in the machine's byte
  // order, with zeros after the mask. A mask of 11 units is thus followed by 249 zero units.
  std::string prefsOf(const std::u16string &mask) {
    std::u16string units = mask;
    units.resize(260, u'\0');
    return std::string(reinterpret_cast<const char *>(units.data()), 520);
  }
};

// Loads the executable inside the bundle without a host, since visibility is a property of the
// binary. The two globals are shared between the plug-in's own units and must stay hidden; losing
// the hidden setting in the build would make these lookups succeed.
TEST(QBPluginExampleBundle, ExportsItsEntryAlone) {
  std::string executable = std::string(QBX_BUNDLE) + "/Contents/MacOS/QBPluginExample";
  void *library = ::dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(library, "QBExternCallProc"), nullptr);
  EXPECT_EQ(::dlsym(library, "gQBX_ExternCallPtr"), nullptr);
  EXPECT_EQ(::dlsym(library, "gQBPluginExamplePrefs"), nullptr);
  ::dlclose(library);
}

// Both ends of the accepted range are tested with their outer neighbours: 49 and 256 are refused,
// 50 and 255 accepted. A refused start answers -1 and must leave no function registered. The
// negative version guards against an unsigned comparison.
TEST_F(QBHost, InitialisationAcceptsHostVersions50To255) {
  struct Case {
    int version;
    int answer;
    long registrations;
  } cases[] = {{49, -1, 0}, {50, 51, 8}, {255, 51, 8}, {256, -1, 0}, {-5, -1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    // Calls runHost directly because run() would send its own "init 60" first.
    HostRun r = runHost({QBX_BUNDLE, "init " + std::to_string(c.version), "list"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(linesStarting(r.out, "init ")[0], "init " + std::to_string(c.answer));
    EXPECT_EQ(linesStarting(r.out, "registrations ")[0],
              "registrations " + std::to_string(c.registrations));
  }
}

// After the name and prototype come the smallest and largest argument counts, where -1 stands for
// no upper limit, as for XMpl_Append. The ids matter beyond this list: the two mask functions
// share one entry point that tells them apart by 4 and 5.
TEST_F(QBHost, RegistersEightFunctionsNamedByTheirPrototypes) {
  HostRun r = run({"list", "shutdown", "list", "shutdown", "list"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> expected = {
      "registered XMpl 0 \"XMpl_Add\" \"XMpl_Add( number1 ; number2 )\" 2 2 0xFF01",
      "registered XMpl 1 \"XMpl_Append\" \"XMpl_Append( text1 { ; text2 ... } )\" 1 -1 0xFF01",
      "registered XMpl 2 \"XMpl_Evaluate\" \"XMpl_Evaluate( expression )\" 1 1 0xFF01",
      "registered XMpl 3 \"XMpl_StartScript\" \"XMpl_StartScript( fileName ; scriptName )\" 2 2 "
      "0xFF00",
      "registered XMpl 4 \"XMpl_UserFormatNumber\" \"XMpl_UserFormatNumber( number )\" 1 1 "
      "0x8B00",
      "registered XMpl 5 \"XMpl_FormatNumber\" \"XMpl_FormatNumber( mask ; number )\" 2 2 "
      "0x0200",
      "registered XMpl 6 \"XMpl_NumToWords\" \"XMpl_NumToWords( number )\" 1 1 0xFF01",
      "registered XMpl 7 \"XMpl_Version\" \"XMpl_Version\" 0 0 0xFF01",
  };
  // Although "list" runs three times, eight lines are expected in total, because the lists after
  // the shutdowns have nothing left to print.
  EXPECT_EQ(linesStarting(r.out, "registered "), expected);
  // Shutdown removes them all, also when none is left.
  EXPECT_EQ(linesStarting(r.out, "registrations "),
            (std::vector<std::string>{"registrations 8", "registrations 0", "registrations 0"}));
}

// The arguments are string number, language and buffer size in units. "untouched" means the
// plug-in left the host's buffer alone, which is how both an absent string and a buffer that is
// too small show up.
TEST_F(QBHost, GetStringMessage) {
  struct Case {
    const char *command;
    const char *answer;
  } cases[] = {
      {"getstring 131 0 100", "getstring \"QBPluginExample\""},
      {"getstring 1 3 100", "getstring \"QBPluginExample\""},
      {"getstring 109 0 100", "getstring \"XMpl_Version\""},
      // 12 characters need a buffer of 14 units.
      {"getstring 109 0 13", "getstring untouched"},
      {"getstring 109 0 14", "getstring \"XMpl_Version\""},
      {"getstring 106 0 1", "getstring untouched"},
      {"getstring 200 0 100", "getstring untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(answer(c.command), c.answer);
  }
  EXPECT_EQ(answer("getstring 7 0 15"), "getstring untouched");
  // Sent without an init, so the message has to work before initialisation. The prototype has 29
  // characters and, like the 12 character name that needs 14 units, requires two units more than
  // its length: 30 is refused, 31 is enough.
  HostRun r = runHost({QBX_BUNDLE, "getstring 102 0 30", "getstring 102 0 31"});
  EXPECT_EQ(r.out, "getstring untouched\ngetstring \"XMpl_Add( number1 ; number2 )\"\n");
}

// In the command notation n: passes a number and t: a text, a digit before the colon sets the
// argument's locale, and \s stands for a space. The rows cover conversion of text to numbers, the
// result taking the first argument's locale, and the evaluator's own error 1202 passing through
// unchanged.
TEST_F(QBHost, SimpleFunctions) {
  struct Case {
    const char *command;
    const char *answer;
  } cases[] = {
      {"call 7", "call 7 -> 0 number 90"},
      {"call 0 n:1.5 n:2.25", "call 0 -> 0 number 3.75"},
      {"call 0 t:2 n:-7", "call 0 -> 0 number -5"},
      {"call 1 t3:ab t5:c\\sd t:e", "call 1 -> 0 text \"abc de\" locale 3"},
      {"call 1 n4:12 t:x", "call 1 -> 0 text \"12x\" locale 4"},
      {"call 1", "call 1 -> -1 empty"},
      {"call 2 t:(1+2)*3", "call 2 -> 0 number 9"},
      {"call 2 t:1/0", "call 2 -> 1202 empty"},
      {"call 2 t:\"a\"+\"b\"", "call 2 -> 0 text \"ab\" locale 0"},
      {"call 3 t:file", "call 3 -> -1 empty"},
  };
  std::vector<std::string> commands;
  for (const Case &c : cases) commands.push_back(c.command);
  std::vector<std::string> got = answers(commands);
  ASSERT_EQ(got.size(), commands.size()) << got[0];
  for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(got[i], cases[i].answer);
  // Run apart from the table because a started script prints a line of its own, which would shift
  // the answers. The 17 set as script result must come back as the function's code, with the
  // result value left empty.
  HostRun r = run({"call 3 t:My\\sFile t:Script\\s1"}, {"--script-result", "17"});
  EXPECT_EQ(r.out,
            "init 51\nstartscript \"My File\" \"Script 1\" control 3 parameter none\n"
            "call 3 -> 17 empty\n");
}

// Digits fill the mask from the right and spare positions become 0. The call fails when no digit
// remains after leading zeros are dropped, or when digits outnumber the # positions: "##x##" has
// five characters but four positions, too few for 12345. A failure still delivers the text "-01"
// besides the code -1.
TEST_F(QBHost, FormatNumberWithMask) {
  // 259 is the longest number and the longest mask accepted, so the strings sit on the limit and
  // one past it; a 260 character mask is made below by putting another # before m259.
  std::string n259(259, '7'), n260(260, '7'), m259(259, '#');
  struct Case {
    std::string command;
    std::string answer;
  } cases[] = {
      {"call 5 t:###-### t:1234", "0 text \"001-234\""},
      {"call 5 t:## t:1234", "-1 text \"-01\""},
      {"call 5 t:##x## t:12345", "-1 text \"-01\""},
      {"call 5 t:#### t:0", "-1 text \"-01\""},
      {"call 5 t:#### t:000", "-1 text \"-01\""},
      {"call 5 t:### t:a12b3", "0 text \"123\""},
      {"call 5 t:#-# t:0012", "0 text \"1-2\""},
      {"call 5 t:(#) t:12", "-1 text \"-01\""},
      {"call 5 t:### t:", "-1 text \"-01\""},
      {"call 5 t: t:1", "-1 text \"-01\""},
      {"call 5 t:abc t:", "-1 text \"-01\""},
      {"call 5 n:1 t:1", "-1 text \"-01\""},
      {"call 5 t:#.## n:12", "0 text \"0.12\""},
      {"call 5 t:" + m259 + " t:" + n259, "0 text \"" + n259 + "\""},
      {"call 5 t:" + m259 + " t:" + n260, "-1 text \"-01\""},
      {"call 5 t:#" + m259 + " t:1", "-1 text \"-01\""},
      {"call 4 t:5551234567", "0 text \"(555) 123-4567\""},
      {"call 4 t:12", "0 text \"(000) 000-0012\""},
      {"call 4 t:123456789012", "-1 text \"-01\""},
  };
  std::vector<std::string> commands;
  for (const Case &c : cases) commands.push_back(c.command);
  std::vector<std::string> got = answers(commands);
  ASSERT_EQ(got.size(), commands.size()) << got[0];
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(cases[i].command.substr(0, 40));
    // Character 5 of "call 5 ..." is the function id, which the host repeats in its answer.
    std::string id = cases[i].command.substr(5, 1);
    EXPECT_EQ(got[i], "call " + id + " -> " + cases[i].answer + " locale 0");
  }
  // Argument counts: id 4 takes one, id 5 two; the result stays untouched.
  EXPECT_EQ(answer("call 4 t:# t:1"), "call 4 -> -1 empty");
  // A wrong argument count is rejected before any formatting, so unlike a mask that does not fit
  // it gives no "-01" text.
  EXPECT_EQ(answer("call 5 t:#"), "call 5 -> -1 empty");
  // The mask is the first argument, so its locale 6 goes to the result rather than the number's.
  EXPECT_EQ(answer("call 5 t6:## t:12"), "call 5 -> 0 text \"12\" locale 6");
}

// Covers singular and plural, teens, hyphenated tens, empty thousand and million groups, and
// amounts without whole dollars. Fractions are cut, not rounded: 1.999 gives ninety-nine cents.
// After the first decimal point later ones are dropped, so 1.2.3 reads as 1.23. Thirteen whole
// digits are one too many.
TEST_F(QBHost, NumberToWords) {
  struct Case {
    const char *number;
    const char *words;  // null: -1
  } cases[] = {
      {"1", "one dollar and no cents"},
      {"21", "twenty-one dollars and no cents"},
      {"20", "twenty dollars and no cents"},
      {"11", "eleven dollars and no cents"},
      {"10000", "ten thousand dollars and no cents"},
      {"1,234.56", "one thousand two hundred thirty-four dollars and fifty-six cents"},
      {"1000000", "one million dollars and no cents"},
      {"1000001", "one million one dollars and no cents"},
      {"100000000000", "one hundred billion dollars and no cents"},
      {"999999999999.99",
       "nine hundred ninety-nine billion nine hundred ninety-nine million nine "
       "hundred ninety-nine thousand nine hundred ninety-nine dollars and "
       "ninety-nine cents"},
      {"1.5", "one dollar and fifty cents"},
      {"2.05", "two dollars and five cents"},
      {"3.01", "three dollars and one cent"},
      {"4.10", "four dollars and ten cents"},
      {"4.11", "four dollars and eleven cents"},
      {"4.20", "four dollars and twenty cents"},
      {"1.999", "one dollar and ninety-nine cents"},
      {"12.", "twelve dollars and no cents"},
      {"0.25", "twenty-five cents"},
      {"$0.01", "one cent"},
      {"1.2.3", "one dollar and twenty-three cents"},
      {"0", nullptr},
      {"abc", nullptr},
      {"1234567890123", nullptr},
  };
  std::vector<std::string> commands;
  // The locale 2 given here must reappear in each successful answer.
  for (const Case &c : cases) commands.push_back(std::string("call 6 t2:") + c.number);
  std::vector<std::string> got = answers(commands);
  ASSERT_EQ(got.size(), commands.size()) << got[0];
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(cases[i].number);
    if (cases[i].words == nullptr) {
      EXPECT_EQ(got[i], "call 6 -> -1 empty");
    } else {
      EXPECT_EQ(got[i], std::string("call 6 -> 0 text \"") + cases[i].words + "\" locale 2");
    }
  }
  // The first character of the option becomes the decimal separator, so the comma now splits 1,5
  // into one and fifty instead of being skipped as grouping.
  EXPECT_EQ(answer("call 6 t:1,5", {"--separators", ",."}),
            "call 6 -> 0 text \"one dollar and fifty cents\" locale 0");
  EXPECT_EQ(answer("call 6 t:1 t:2"), "call 6 -> -1 empty");
}

// The second number of "fail" picks the kind of exception: 1 shows as out-of-memory, 2 as general.
// The plug-in must let both pass to the host, and the last call shows that a failure is used up
// once and leaves the plug-in working.
TEST_F(QBHost, FrameworkFailuresReachTheHostAsExceptions) {
  HostRun r = run({"fail 1 1", "call 7", "fail 1 2", "call 6 t:12", "call 7"});
  EXPECT_EQ(r.out,
            "init 51\ncall 7 exception out-of-memory\ncall 6 exception general\n"
            "call 7 -> 0 number 90\n");
}

// Initialisation itself creates the file, before any dialog is opened or mask function called.
TEST_F(QBHost, FirstStartWritesTheDefaultMaskFile) {
  HostRun r = run({"files"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "init 51\ncreated " + prefsPath() + " TEXT Xmpl\n");
  EXPECT_EQ(readFile("Library/Preferences/QBPluginExample Prefs"), prefsOf(u"(###) ###-####"));
  // A second start reads what the file holds.
  std::u16string mask = u"#-#";
  // The next answer() is a new process, so the changed mask can only come from the file.
  ASSERT_TRUE(writeFile("Library/Preferences/QBPluginExample Prefs", prefsOf(mask)));
  EXPECT_EQ(answer("call 4 t:12"), "call 4 -> 0 text \"1-2\" locale 0");
}

// Files of unusual length must still give a defined mask. The short one holds six # units, a 0 and
// one more #: the 0 ends the mask, so 98765 becomes "098765". In the odd one the lone last byte
// counts as a unit of its own and appears as "!".
TEST_F(QBHost, PreferencesFileContents) {
  ASSERT_EQ(::system(("mkdir -p '" + path("Library/Preferences") + "'").c_str()), 0);
  struct Case {
    const char *name;
    std::string content;
    std::string answer;  // of call 4 t:98765
  } cases[] = {
      {"259 units without a 0", std::string(259 * 2, '\0'), ""},
      {"an empty file", "", "-1 text \"-01\""},
      {"a short mask", std::string("#\0#\0#\0#\0#\0#\0\0\0#\0", 16), "0 text \"098765\""},
      {"an odd byte", std::string("#\0#\0#\0#\0#\0!", 11), "0 text \"98765!\""},
  };
  std::u16string full(259, u'#');
  // 259 units fill 518 bytes and leave no 0 to end the mask. The five digits then take the last
  // places and 254 zeros the others, 259 characters in total.
  cases[0].content.assign(reinterpret_cast<const char *>(full.data()), 518);
  cases[0].answer = "0 text \"" + std::string(254, '0') + "98765\"";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile("Library/Preferences/QBPluginExample Prefs", c.content));
    EXPECT_EQ(answer("call 4 t:98765"), "call 4 -> " + c.answer + " locale 0");
  }
}

// A plain file named Library makes the preferences folder impossible to create. Initialisation
// then answers -2, apart from the -1 for a refused host version, and registers nothing.
TEST_F(QBHost, NoPreferencesFolderRefusesInitialisation) {
  ASSERT_TRUE(writeFile("Library", "a file where the folder belongs"));
  HostRun r = run({"list"});
  EXPECT_EQ(r.out, "init -2\nregistrations 0\n");
  // With the obstacle gone the same start succeeds, although neither Library nor Preferences
  // exists beforehand.
  ASSERT_EQ(::unlink(path("Library").c_str()), 0);
  HostRun none = runHost({"--language", "English", QBX_BUNDLE, "init 60"});
  EXPECT_EQ(none.out, "init 51\n");
}

// In contrast to a missing folder, a file that cannot be created does not stop initialisation.
TEST_F(QBHost, UncreatablePreferencesFileKeepsTheDefaultMask) {
  // A dangling link under the file's name: creation refuses it (the link is
  // not followed), reading finds nothing to open.
  ASSERT_EQ(::system(("mkdir -p '" + path("Library/Preferences") + "'").c_str()), 0);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), prefsPath().c_str()), 0);
  EXPECT_EQ(answer("call 4 t:5551234567"), "call 4 -> 0 text \"(555) 123-4567\" locale 0");
  // The link's target must not have come into being, which proves that creation did not write
  // through the link.
  EXPECT_EQ(::access(path("elsewhere").c_str(), F_OK), -1);
}

}  // namespace

namespace {

// "type" and "press" are queued until "prefs" opens the dialog and plays them, which is why their
// output follows the "show" line although the commands come earlier.
class PrefsDialog : public QBHost {};

// The same process formats with the new mask, so confirming must update the mask in memory as well
// as the file. 1234 fills "##-##" to 12-34 with no restart between.
TEST_F(PrefsDialog, ConfirmedMaskIsUsedAtOnceAndWritten) {
  HostRun r = run({"type XMpl 503 ##-##", "press ok\\s\\s", "prefs", "call 4 t:1234", "beeps"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "init 51\n"
            "show QBPluginExample XMpl/503=\"(###) ###-####\"\n"
            "type XMpl/503 \"##-##\" -> 0\n"
            "press 'ok  ' -> 0 XMpl/503=\"##-##\"\n"
            "hide QBPluginExample\n"
            "dispose QBPluginExample\n"
            "call 4 -> 0 text \"12-34\" locale 0\n"
            "beeps 0\n");
  EXPECT_EQ(readFile("Library/Preferences/QBPluginExample Prefs"), prefsOf(u"##-##"));
}

// Three OKs are refused: a mask without #, an empty one and one of 259 characters. Each beeps and
// puts the current mask back into the field. The unknown command 'what' is turned down without a
// beep, hence three beeps, and 'not!' closes the dialog.
TEST_F(PrefsDialog, InvalidMasksAreRefusedWithABeepAndTheDialogStays) {
  std::string longest(258, '#'), tooLong(259, '#');
  HostRun r = run({"type XMpl 503 000", "press ok\\s\\s", "type XMpl 503", "press ok\\s\\s",
                   "type XMpl 503 " + tooLong, "press ok\\s\\s", "press what", "press not!",
                   "prefs", "beeps", "call 4 t:5551234567"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string current = "XMpl/503=\"(###) ###-####\"";
  EXPECT_EQ(r.out,
            "init 51\n"
            "show QBPluginExample " +
                current +
                "\n"
                "type XMpl/503 \"000\" -> 0\n"
                "press 'ok  ' -> -9874 " +
                current +
                "\n"
                "type XMpl/503 \"\" -> 0\n"
                "press 'ok  ' -> -9874 " +
                current +
                "\n"
                "type XMpl/503 \"" +
                tooLong +
                "\" -> 0\n"
                "press 'ok  ' -> -9874 " +
                current +
                "\n"
                "press 'what' -> -9874 " +
                current +
                "\n"
                "press 'not!' -> 0 " +
                current +
                "\n"
                "hide QBPluginExample\n"
                "dispose QBPluginExample\n"
                "beeps 3\n"
                "call 4 -> 0 text \"(555) 123-4567\" locale 0\n");
  EXPECT_EQ(readFile("Library/Preferences/QBPluginExample Prefs"), prefsOf(u"(###) ###-####"));
  // The longest mask the dialog takes: 258 characters.
  std::vector<std::string> got =
      answers({"type XMpl 503 " + longest, "press ok\\s\\s", "prefs", "beeps"});
  // Six lines: show, type, press, hide, dispose and beeps, so got[2] is the press. Its first 16
  // characters are fixed text and the code follows, which spares the test from spelling out the
  // long field content.
  ASSERT_EQ(got.size(), 6u) << got[0];
  EXPECT_EQ(got[2].substr(0, 16), "press 'ok  ' -> ");
  EXPECT_EQ(got[2].substr(16, 2), "0 ");
  EXPECT_EQ(got[5], "beeps 0");
  std::u16string mask(258, u'#');
  EXPECT_EQ(readFile("Library/Preferences/QBPluginExample Prefs"), prefsOf(mask));
}

// The typed # is not confirmed, so formatting 7 still uses the default mask with its ten
// positions.
TEST_F(PrefsDialog, CancelOrARunOutScriptChangesNothing) {
  HostRun r = run({"type XMpl 503 #", "prefs", "call 4 t:7"});
  EXPECT_EQ(r.out,
            "init 51\n"
            "show QBPluginExample XMpl/503=\"(###) ###-####\"\n"
            "type XMpl/503 \"#\" -> 0\n"
            "script ran out\n"
            "hide QBPluginExample\n"
            "dispose QBPluginExample\n"
            "call 4 -> 0 text \"(000) 000-0007\" locale 0\n");
}

}  // namespace
