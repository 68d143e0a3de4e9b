// The installer modules driven by the stand-in installer host xcodhost,
// one forked child per call, as the installer would drive them.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tests/support/testenv.h"

namespace {

using HostRun = tarnw_test::ProgramRun;

HostRun runHost(const std::vector<std::string> &args) {
  return tarnw_test::runProgram(XCODHOST, args);
}

// Compares whole lines, so looking for "flags 0x1" is not satisfied by "flags 0x10" or by the same
// text inside a longer line.
bool hasLine(const std::string &out, const std::string &line) {
  std::istringstream in(out);
  std::string each;
  while (std::getline(in, each)) {
    if (each == line) return true;
  }
  return false;
}

// Keeps the order of the output. Callers end the prefix with a space where a longer word or number
// could follow, as in "slot 1 ".
std::vector<std::string> linesStarting(const std::string &out, const std::string &prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  std::string each;
  while (std::getline(in, each)) {
    if (each.compare(0, prefix.size(), prefix) == 0) found.push_back(each);
  }
  return found;
}

std::string bundle(const std::string &module) {
  return std::string(INSTALLER_APP) + "/Contents/PlugIns/" + module + ".bundle";
}

// Fixture for tests that need the installer's main bundle: run() names it to the host, which is
// what lets a module find its own resource file. Tests that want that file out of reach call
// runHost directly instead.
class Xcod : public tarnw_test::TempDirTest {
 protected:
  // Takes options first and calls last, and puts the bundle's path between them: {"--language",
  // "2", "1000:0"} becomes --main-bundle, the installer, --language, 2, the bundle, 1000:0.
  HostRun run(const std::string &module, std::vector<std::string> args) {
    args.insert(args.begin(), {"--main-bundle", INSTALLER_APP});
    std::vector<std::string> tail;
    size_t calls = 0;
    // Counts the calls from the end backwards: an argument is a call if it holds a ':' and does
    // not start with "--". The last option value before the calls must therefore hold no ':', or
    // it would be taken for a call and land behind the bundle.
    while (calls < args.size() && args[args.size() - 1 - calls].find(':') != std::string::npos &&
           args[args.size() - 1 - calls].compare(0, 2, "--") != 0) {
      ++calls;
    }
    args.insert(args.end() - calls, bundle(module));
    return runHost(args);
  }
};

// The 1 is the flag XCodMain passes with each line. The length byte is not part of the text, and
// the host shows the Mac Roman bullet as an escape.
const char kEasy[] = "debug 1 \" \\xA5Xcod Called for Easy Install \"";
const char kCustom[] = "debug 1 \"! \\xA5Xcod Called for Custom Install \"";
const char kUninstall[] = "debug 1 \" \\xA5Xcod Called for UnInstall \"";

TEST(XcodBundle, ExportsItsFactoryAlone) {
  for (const char *module : {"answerfile", "certscript", "Linguapick", "Osgate"}) {
    SCOPED_TRACE(module);
    std::string executable = bundle(module) + "/Contents/MacOS/" + module;
    // RTLD_LOCAL keeps each bundle's symbols out of the global scope, so that the modules, which
    // all carry the same frame, do not resolve names from one another.
    void *library = ::dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(library, "MyFactory"), nullptr);
    // Neither the frame's module record nor the table are reachable.
    EXPECT_EQ(::dlsym(library, "gXcodModule"), nullptr);
    // The mangled C++ name of XCodMain(XcodParamBlock *). If its name or parameters change, this
    // string has to follow, or the check passes without testing anything.
    EXPECT_EQ(::dlsym(library, "_Z8XCodMainP14XcodParamBlock"), nullptr);
    ::dlclose(library);
  }
}

// The factory hands out an instance with count 1. An accepted query adds one, so two releases (1,
// then 0) end it; the last identifier differs only in its final byte, is refused with a null
// pointer and leaves the count alone, so a single release ends the instance.
TEST_F(Xcod, FactoryCountsTheInstanceAndAnswersItsInterfacesOnly) {
  HostRun r = run("Linguapick", {"query:00000000-0000-0000-C000-000000000046",
                                 "query:00D5FBFE-3D3D-40E2-9DCB-92ED695834F8",
                                 "query:00D5FBFE-3D3D-40E2-9DCB-92ED695834F9"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "call query:00000000-0000-0000-C000-000000000046\n"
            "instances 1\nquery 0x00000000\nrelease 1\nrelease 0\ninstances 0\nexit 0\n"
            "call query:00D5FBFE-3D3D-40E2-9DCB-92ED695834F8\n"
            "instances 1\nquery 0x00000000\nrelease 1\nrelease 0\ninstances 0\nexit 0\n"
            "call query:00D5FBFE-3D3D-40E2-9DCB-92ED695834F9\n"
            "instances 1\nquery 0x80000004 null\nrelease 0\ninstances 0\nexit 0\n");
}

// A call reads selector:action:flags. Flag 0x10 selects the uninstall line even together with 0x2
// (0x12), 0x2 alone the custom line, and other flags such as 0x4 the easy one. Action 6 writes no
// line whatever the flags; Osgate writes none for any action here, as its module record turns the
// lines off.
TEST_F(Xcod, DebugLinesByInstallKindPrecedeTheActionCheck) {
  struct Case {
    const char *module;
    const char *call;
    const char *line;  // null: none
  } cases[] = {
      {"answerfile", "1000:0", kEasy},           {"answerfile", "1000:0:0x02", kCustom},
      {"answerfile", "1000:0:0x12", kUninstall}, {"answerfile", "1000:3:0x10", kUninstall},
      {"certscript", "1000:0", kEasy},           {"certscript", "1000:5:0x2", kCustom},
      {"Linguapick", "1000:1:0x4", kEasy},       {"Linguapick", "1000:6", nullptr},
      {"answerfile", "1000:6:0x10", nullptr},    {"Osgate", "1000:0", nullptr},
      {"Osgate", "1000:3:0x2", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.call);
    // The system version is new enough for Osgate, which would otherwise end the call with its
    // alert.
    HostRun r = run(c.module, {"--system", "10.5.0", "--tmp", dir(), c.call});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> debug = linesStarting(r.out, "debug ");
    if (c.line == nullptr) {
      EXPECT_TRUE(debug.empty()) << r.out;
    } else {
      // Exactly one line per call, even for actions the module itself does nothing for.
      ASSERT_EQ(debug.size(), 1u) << r.out;
      EXPECT_EQ(debug[0], c.line);
    }
    EXPECT_TRUE(hasLine(r.out, "beeps 0")) << r.out;
  }
  // Without a debug window each line is a beep.
  HostRun r = run("answerfile", {"--no-debug-window", "1000:0"});
  EXPECT_TRUE(hasLine(r.out, "beeps 1")) << r.out;
  r = run("Linguapick", {"--no-callbacks", "1000:0"});
  EXPECT_TRUE(hasLine(r.out, "beeps 1")) << r.out;
}

// Selectors 999 and 0 both differ from the known 1000. The alert text names the module, which
// shows that it was read from that module's own resource file.
TEST_F(Xcod, UnknownSelectorShowsTheModulesAlertOrBeeps) {
  for (const char *module : {"answerfile", "certscript", "Linguapick", "Osgate"}) {
    SCOPED_TRACE(module);
    HostRun r = run(module, {"999:0"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> alerts = linesStarting(r.out, "alert ");
    ASSERT_EQ(alerts.size(), 1u) << r.out;
    EXPECT_EQ(alerts[0], "alert stop 5000 (40,40,160,440) \"The installer called " +
                             std::string(module) + " with a request it does not know.\"");
    // XCodMain adds the error bit to the flags it was given: 0 becomes 0x1 here, and 0x4 becomes
    // 0x5 in the run below.
    EXPECT_TRUE(hasLine(r.out, "flags 0x1")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "beeps 0")) << r.out;
    EXPECT_TRUE(linesStarting(r.out, "debug ").empty());
    // With the module's resource file out of reach: a beep instead.
    r = runHost({bundle(module), "0:0:0x4"});
    EXPECT_TRUE(linesStarting(r.out, "alert ").empty()) << r.out;
    EXPECT_TRUE(hasLine(r.out, "flags 0x5")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "beeps 1")) << r.out;
  }
}

// Fixture with an installer application in a Media folder of the test's own. The answer file
// belongs beside Installer.app, so the module has to climb from the executable's folder past
// MacOS, Contents and Installer.app to reach it.
class AnswerFile : public Xcod {
 protected:
  void SetUp() override {
    Xcod::SetUp();
    std::string app = path("Media/Installer.app/Contents/MacOS");
    ASSERT_EQ(::system(("mkdir -p '" + app + "'").c_str()), 0);
    // Only the folder is created; the executable itself is just a path handed to the host.
    app_ = app + "/Installer";
  }
  // Null means no answer file. Any file of an earlier case is removed first, so that cases in a
  // loop do not see each other's content.
  HostRun answers(const std::string *content) {
    ::unlink(path("Media/Assisted Install.txt").c_str());
    if (content != nullptr) {
      EXPECT_TRUE(writeFile("Media/Assisted Install.txt", *content));
    }
    return run("answerfile", {"--app", app_, "1000:0"});
  }
  // Returns what follows the slot number: length, quoted text and the first byte behind the
  // length. The search starts at 5, the first digit after "slot ", so slot 7's line yields for
  // example 3 "one" first 0x6F. "?" stands for a missing or repeated line and equals no expected
  // value.
  std::string slot(const HostRun &r, int k) {
    std::vector<std::string> found = linesStarting(r.out, "slot " + std::to_string(k) + " ");
    return found.size() == 1 ? found[0].substr(found[0].find(' ', 5) + 1) : "?";
  }
  std::string app_;
};

// Lines end at a carriage return, and input is taken in pieces of at most 255 characters for a key
// or a value. What is left over is read as new input: after 255 'v' the rest "w=AI_SKIPDIALOG" is
// a line with the unknown key w, while after 255 'k' the rest "AI_ALIAS=rest" is a valid line and
// fills slot 7.
TEST_F(AnswerFile, SlotsFromTheFileBesideTheInstaller) {
  struct Case {
    const char *name;
    std::string content;
    std::vector<std::pair<int, std::string>> slots;  // the rest are empty
  } cases[] = {
      {"keys of any case, blanks stripped",
       "ai_alias =   My Copy  \rAI_SKIPDIALOG=1\rAI_NONEWDATABASES = yes\r"
       "AI_DISABLEUPDATENOTIFY=0\rAI_STARTUPTYPE=auto",
       {{3, "1 \"1\" first 0x31"},
        {4, "3 \"yes\" first 0x79"},
        {7, "7 \"My Copy\" first 0x4D"},
        {8, "1 \"0\" first 0x30"},
        {9, "4 \"auto\" first 0x61"}}},
      {"first line wins, lines without = skipped",
       "AI_STARTUPTYPE\rAI_ALIAS=one\rAI_ALIAS=two\rother=x\r",
       {{7, "3 \"one\" first 0x6F"}}},
      {"no matching key empties the preset slots", "NOTHING=here\r", {}},
      {"an LF-only file is one line",
       "AI_ALIAS=a\nAI_SKIPDIALOG=1\n",
       {{7, "18 \"a\\x0AAI_SKIPDIALOG=1\\x0A\" first 0x61"}}},
      {"255 characters stay whole",
       "AI_ALIAS=" + std::string(255, 'v') + "\rAI_SKIPDIALOG=2\r",
       {{3, "1 \"2\" first 0x32"}, {7, "255 \"" + std::string(255, 'v') + "\" first 0x76"}}},
      {"the 256th character starts further input",
       "AI_ALIAS=" + std::string(255, 'v') + "w=AI_SKIPDIALOG\r",
       {{7, "255 \"" + std::string(255, 'v') + "\" first 0x76"}}},
      {"a cut key's rest starts further input",
       std::string(255, 'k') + "AI_ALIAS=rest\r",
       {{7, "4 \"rest\" first 0x72"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostRun r = answers(&c.content);
    ASSERT_EQ(r.status, 0) << r.out;
    // Ten slots of 256 bytes each, a length byte and up to 255 characters.
    ASSERT_TRUE(hasLine(r.out, "answer 2560")) << r.out;
    for (int k = 0; k < 10; ++k) {
      // Slots a case does not list must be empty down to the first text byte. So once a file is
      // found, the preset characters of slots 3, 4 and 7 are gone, even if no key matched.
      std::string want = "0 \"\" first 0x00";
      for (const auto &s : c.slots) {
        if (s.first == k) want = s.second;
      }
      EXPECT_EQ(slot(r, k), want) << "slot " << k;
    }
  }
}

// The preset block has length 0 in every slot, yet a '0' (0x30) as first text byte in slots 3 and
// 4 and a '1' (0x31) in slot 7. Comparing the first byte is what tells this block from one emptied
// by a file that was found.
TEST_F(AnswerFile, MissingFileLeavesThePresetBlock) {
  HostRun r = answers(nullptr);
  ASSERT_EQ(r.status, 0) << r.out;
  for (int k = 0; k < 10; ++k) {
    std::string first = k == 3 || k == 4 ? "0x30" : k == 7 ? "0x31" : "0x00";
    EXPECT_EQ(slot(r, k), "0 \"\" first " + first) << "slot " << k;
  }
  // Another action leaves no block at all.
  r = run("answerfile", {"--app", app_, "1000:5"});
  EXPECT_TRUE(linesStarting(r.out, "answer ").empty()) << r.out;
  // An application file too near the root has no folder three levels up.
  r = run("answerfile", {"--app", "/Installer", "1000:0"});
  EXPECT_EQ(slot(r, 7), "0 \"\" first 0x31");
}

// Fixture for the script that changes to the target folder and starts a program there. The
// script's folder carries the effective user id, so each user gets a separate one below the shared
// temporary folder.
class CertScript : public Xcod {
 protected:
  // The script's folder of this user, relative to the test's folder.
  std::string folder() { return "tmp/certscript-" + std::to_string(geteuid()); }
  std::string scriptFile() { return folder() + "/server.txt"; }
  // The exact text expected, including the blank at the end and no final newline. The target goes
  // between single quotes as given, so a path with a quote must be passed already escaped.
  std::string script(const std::string &target) {
    return "#!/bin/sh\ncd '" + target + "' || exit 1\n'" + target + "/openssl-new-cert' ";
  }
};

// Two calls are made but one file is created, so action 0 writes nothing and action 5 does the
// work. The script is readable by all (0644), but its folder admits only the owner (0700).
TEST_F(CertScript, WritesTheScriptForTheTargetFolderAtStepFive) {
  ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
  ASSERT_EQ(::system(("mkdir -p '" + path("Applications/Host") + "'").c_str()), 0);
  HostRun r = run("certscript", {"--tmp", path("tmp"), "--target", path("Applications/Host"),
                                 "1000:0", "1000:5"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(linesStarting(r.out, "flags 0x1").size(), 0u) << r.out;
  EXPECT_EQ(readFile(scriptFile()), script(path("Applications/Host")));
  struct stat info;
  ASSERT_EQ(::stat(path(scriptFile()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // lstat looks at the name itself, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(path(folder()).c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Type and creator were given at creation, to the file then renamed.
  std::vector<std::string> created = linesStarting(r.out, "created ");
  ASSERT_EQ(created.size(), 1u) << r.out;
  // The 10 last characters are the type and creator with their leading blanks.
  EXPECT_EQ(created[0].substr(created[0].size() - 10), " TEXT text");
  // "created " is 8 characters long; the comparison covers it and the path up to ".server.txt.",
  // leaving the varying end of the temporary name open.
  EXPECT_EQ(created[0].compare(0, 8 + path(folder() + "/.server.txt.").size(),
                               "created " + path(folder() + "/.server.txt.")),
            0);
  // Nothing else is left in either folder.
  HostRun list = run("certscript", {"--tmp", path("tmp"), "1000:0"});
  EXPECT_TRUE(linesStarting(list.out, "created ").empty());
  EXPECT_EQ(::system(("test $(ls -A '" + path("tmp") + "' | wc -l) -eq 1").c_str()), 0);
  EXPECT_EQ(::system(("test $(ls -A '" + path(folder()) + "' | wc -l) -eq 1").c_str()), 0);
}

// The folder name holds a quote, a blank and a command substitution, so that wrong quoting would
// change the command. The link sits where the script belongs: writing through it would overwrite
// "victim".
TEST_F(CertScript, QuotesThePathAndReplacesAPlantedLink) {
  ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path(folder()).c_str(), 0700), 0);
  std::string target = path("it's $(here)");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_TRUE(writeFile("victim", "keep"));
  ASSERT_EQ(::symlink(path("victim").c_str(), path(scriptFile()).c_str()), 0);
  HostRun r = run("certscript", {"--tmp", path("tmp"), "--target", target, "1000:5"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(hasLine(r.out, "flags 0x0")) << r.out;
  EXPECT_EQ(readFile("victim"), "keep");
  // A quote inside single quotes is written as '\'': end the quoted text, add an escaped quote,
  // begin again. The $(here) needs nothing more, since the shell expands nothing between single
  // quotes.
  EXPECT_EQ(readFile(scriptFile()), script(path("it'\\''s $(here)")));
  struct stat info;
  ASSERT_EQ(::lstat(path(scriptFile()).c_str(), &info), 0);
  // A regular file at the name itself shows that the link was replaced, not followed.
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The shell reads the path back as it is, in both places.
  ASSERT_TRUE(writeFile("it's $(here)/openssl-new-cert", "#!/bin/sh\necho \"$0\"; pwd\n"));
  ASSERT_EQ(::chmod(path("it's $(here)/openssl-new-cert").c_str(), 0700), 0);
  ASSERT_EQ(::system(("sh '" + path(scriptFile()) + "' > '" + path("shown.txt") + "'").c_str()), 0);
  // The first line is $0, the path the script used to start the program; the second is pwd, the
  // folder it changed to.
  EXPECT_EQ(readFile("shown.txt"), target + "/openssl-new-cert\n" + target + "\n");
}

// The script stops where its folder is gone; it never starts a program of
// that name from the folder it was started in.
TEST_F(CertScript, AGoneTargetRunsNoProgramOfTheCurrentFolder) {
  ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("target").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
  // Both folders get a program of the same name that appends its folder's name to ran.txt, so the
  // file tells which one ran and how often.
  for (const char *where : {"target", "elsewhere"}) {
    std::string program = std::string(where) + "/openssl-new-cert";
    ASSERT_TRUE(writeFile(
        program, "#!/bin/sh\necho " + std::string(where) + " >> '" + path("ran.txt") + "'\n"));
    ASSERT_EQ(::chmod(path(program).c_str(), 0700), 0);
  }
  HostRun r = run("certscript", {"--tmp", path("tmp"), "--target", path("target"), "1000:5"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Starts the script from "elsewhere", so a program found through the current folder would show
  // up in ran.txt as "elsewhere".
  std::string runIt = "cd '" + path("elsewhere") + "' && sh '" + path(scriptFile()) + "'";
  EXPECT_EQ(::system(runIt.c_str()), 0);
  EXPECT_EQ(readFile("ran.txt"), "target\n");
  ASSERT_EQ(::system(("rm -r '" + path("target") + "'").c_str()), 0);
  // With the target gone, the script's cd fails and "exit 1" ends it with an error. ran.txt must
  // still hold the one line from the first run.
  EXPECT_NE(::system((runIt + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(readFile("ran.txt"), "target\n");
}

// A script folder another user could write to, and a script name that
// cannot be replaced, leave no script and set the error flag.
TEST_F(CertScript, AScriptThatCannotBeLeftPrivatelyIsAnError) {
  ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
  // chmod sets the exact mode after mkdir, whose mode is cut by the umask. The folders below do
  // the same: with a umask of 022, mkdir with 0770 would give 0750 and the group could not write.
  ASSERT_EQ(::chmod(path("tmp").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(path("target").c_str(), 0700), 0);
  // Used only when the test runs as root, since other users may not give a folder away; any id
  // other than root's would do.
  const uid_t other = 65534;
  const bool root = geteuid() == 0;
  struct Case {
    const char *name;
    std::function<void()> plant;
  } cases[] = {
      {"the folder is another user's",
       [&] {
         // Root makes it another user's; any other user one that is open
         // to all.
         ASSERT_EQ(::mkdir(path(folder()).c_str(), root ? 0700 : 0777), 0);
         ASSERT_EQ(::chmod(path(folder()).c_str(), root ? 0700 : 0777), 0);
         if (root) {
           ASSERT_EQ(::chown(path(folder()).c_str(), other, other), 0);
         }
       }},
      {"the folder is open to the group",
       [&] {
         ASSERT_EQ(::mkdir(path(folder()).c_str(), 0700), 0);
         ASSERT_EQ(::chmod(path(folder()).c_str(), 0770), 0);
       }},
      {"the folder's name is a link",
       [&] {
         ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(path("elsewhere").c_str(), path(folder()).c_str()), 0);
       }},
      {"the script's name cannot be replaced",
       [&] {
         ASSERT_EQ(::mkdir(path(folder()).c_str(), 0700), 0);
         // A file cannot be renamed over a folder, and the entry inside also keeps the folder from
         // being removed as an empty one.
         ASSERT_EQ(::mkdir(path(scriptFile()).c_str(), 0700), 0);
         ASSERT_TRUE(writeFile(scriptFile() + "/keep", "keep"));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted. "elsewhere" is named separately because rm removes
    // the link to it, not the folder behind it.
    ASSERT_EQ(::system(("rm -rf '" + path(folder()) + "' '" + path("elsewhere") + "'").c_str()), 0);
    // A failing ASSERT inside the lambda only leaves the lambda; this wrapper makes it end the
    // test, so the module is not run on a half-built setup.
    ASSERT_NO_FATAL_FAILURE(c.plant());
    HostRun r = run("certscript", {"--tmp", path("tmp"), "--target", path("target"), "1000:5"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(hasLine(r.out, "flags 0x1")) << r.out;
    struct stat info;
    // Holds when nothing is there and also when the planted folder still is, as in the last case.
    EXPECT_FALSE(::lstat(path(scriptFile()).c_str(), &info) == 0 && S_ISREG(info.st_mode));
    // No temporary file may be left either. -L follows the planted link, so a file written through
    // it into "elsewhere" is found too.
    EXPECT_EQ(
        ::system(("test -z \"$(find -L '" + path("tmp") + "' -name '.server.txt.*')\"").c_str()),
        0);
    // Also holds where "elsewhere" does not exist, as ls then prints nothing to standard output.
    EXPECT_EQ(::system(("test -z \"$(ls -A '" + path("elsewhere") + "' 2>/dev/null)\"").c_str()),
              0);
  }
}

// Without a target folder nothing is created, and a missing temporary folder is not made on the
// way.
TEST_F(CertScript, NoTargetOrNoFolderWritesNothing) {
  ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
  HostRun r = run("certscript", {"--tmp", path("tmp"), "1000:5"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(linesStarting(r.out, "created ").empty());
  r = run("certscript", {"--tmp", path("none"), "--target", dir(), "1000:5"});
  EXPECT_TRUE(linesStarting(r.out, "created ").empty());
  EXPECT_EQ(::access(path("none").c_str(), F_OK), -1);
}

// Each run marks entry 1 and one language entry. The numbers do not simply follow the language
// code (4 gives 11, 5 gives 10), and unlisted codes such as 7 and -1 fall back to 6. A non-empty
// "Chinese" variable wins over the language, so language 2 gives 5 instead of 8; an empty or
// unreadable one does not.
TEST_F(Xcod, LinguapickMarksTheLanguagePackAndEntryOne) {
  struct Case {
    std::vector<std::string> options;
    int entry;
  } cases[] = {
      {{"--language", "0"}, 6},
      {{"--language", "1"}, 7},
      {{"--language", "2"}, 8},
      {{"--language", "3"}, 9},
      {{"--language", "4"}, 11},
      {{"--language", "5"}, 10},
      {{"--language", "6"}, 13},
      {{"--language", "7"}, 6},
      {{"--language", "11"}, 12},
      {{"--language", "19"}, 15},
      {{"--language", "33"}, 14},
      {{"--language", "-1"}, 6},
      {{"--language", "2", "--variable", "Chinese=yes"}, 5},
      {{"--language", "2", "--variable", "Chinese="}, 8},
      {{"--language", "2", "--variable", "Other=yes"}, 8},
      {{"--language", "2", "--variable", "Chinese=yes", "--no-variables"}, 8},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("1000:0");
    SCOPED_TRACE(::testing::PrintToString(args));
    HostRun r = run("Linguapick", args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> marked = linesStarting(r.out, "package ");
    ASSERT_EQ(marked.size(), 2u) << r.out;
    EXPECT_EQ(marked[0], "package 1 1 1");
    EXPECT_EQ(marked[1], "package " + std::to_string(c.entry) + " 1 1");
  }
}

// Entries count from 0 and take 1050 bytes, so entry 8 ends at byte 9 * 1050 = 9450, and a table
// of 9449 bytes cuts it short by one. An entry that does not fit is left out with no other in its
// place, and an empty table has no room even for entry 1.
TEST_F(Xcod, LinguapickMarksOnlyEntriesInsideTheTable) {
  // Six entries: German's entry 8 lies outside; so does a part entry.
  HostRun r = run("Linguapick", {"--language", "2", "--packages", "6", "1000:0"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(linesStarting(r.out, "package "), std::vector<std::string>{"package 1 1 1"});
  r = run("Linguapick",
          {"--language", "2", "--package-bytes", std::to_string(9 * 1050 - 1), "1000:0"});
  EXPECT_EQ(linesStarting(r.out, "package "), std::vector<std::string>{"package 1 1 1"});
  r = run("Linguapick", {"--language", "2", "--package-bytes", "0", "1000:0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(linesStarting(r.out, "package ").empty());
  // Other actions mark nothing.
  r = run("Linguapick", {"--language", "2", "1000:5"});
  EXPECT_TRUE(linesStarting(r.out, "package ").empty());
}

// Versions compare as one number: 10.4.10 gives 100410 and stops, 10.4.11 gives 100411 and passes,
// 11.0.0 gives 110000 and passes. A failing Gestalt call counts as too old, even on 10.5.0.
TEST_F(Xcod, OsgateStopsOlderSystemsWithACenteredAlert) {
  struct Case {
    std::vector<std::string> options;
    bool stops;
  } cases[] = {
      {{"--system", "10.4.10"}, true},
      {{"--system", "10.4.11"}, false},
      {{"--system", "10.5.0"}, false},
      {{"--system", "9.9.99"}, true},
      {{"--system", "11.0.0"}, false},
      {{}, true},
      {{"--system", "10.5.0", "--no-gestalt", "sys3"}, true},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("1000:0");
    SCOPED_TRACE(::testing::PrintToString(args));
    HostRun r = run("Osgate", args);
    EXPECT_EQ(r.status, 0);
    if (c.stops) {
      // ExitToShell ends the forked child, so "returned" is missing, while the host's own status
      // stays 0.
      EXPECT_TRUE(hasLine(r.out, "exit 86")) << r.out;
      EXPECT_FALSE(hasLine(r.out, "returned")) << r.out;
      EXPECT_EQ(linesStarting(r.out, "alert "),
                std::vector<std::string>{"alert stop 9000 (224,302,364,722) \"This software "
                                         "needs Mac OS X 10.4.11 or later. The installation "
                                         "stops.\""});
    } else {
      EXPECT_TRUE(hasLine(r.out, "exit 0")) << r.out;
      EXPECT_TRUE(hasLine(r.out, "returned")) << r.out;
      EXPECT_TRUE(linesStarting(r.out, "alert ").empty()) << r.out;
    }
  }
  // Other actions, and a module without its resource file, never stop.
  HostRun r = run("Osgate", {"--system", "10.4.10", "1000:5"});
  EXPECT_TRUE(hasLine(r.out, "exit 0")) << r.out;
  // Without a main bundle OpenPLugInResFile fails, and Osgate returns before it looks at the
  // version.
  r = runHost({"--system", "10.4.10", bundle("Osgate"), "1000:0"});
  EXPECT_TRUE(hasLine(r.out, "exit 0")) << r.out;
  EXPECT_TRUE(linesStarting(r.out, "alert ").empty()) << r.out;
}

// Rectangles read top, left, bottom, right for an alert of 420 by 140. At 1023x768+22, left is 603
// / 2 = 301 and top is (768 - 140 - 21) / 3 + 22 = 224. On narrow screens left is rounded down:
// 401 and 400 wide give -19 / 2 and -20 / 2, both -10. At 400x100+20 the top is -61 / 3 + 20 = 0,
// since that division rounds towards zero.
TEST_F(Xcod, OsgateMessageByLanguageAndPlacementByScreen) {
  struct Case {
    std::vector<std::string> options;
    std::string alert;
  } cases[] = {
      {{"--language", "7"}, "(224,302,364,722) \"This software needs"},
      {{"--language", "2"}, "(224,302,364,722) \"Diese Software"},
      {{"--language", "33"}, "(224,302,364,722) \"Mac OS X 10.4.11 or later is required (simp"},
      {{"--language", "19"}, "(224,302,364,722) \"Mac OS X 10.4.11 or later is required (trad"},
      {{"--language", "11"}, "(224,302,364,722) \"Mac OS X 10.4.11 or later is required (Jap"},
      {{"--screen", "1023x768+22"}, "(224,301,364,721) \""},
      {{"--screen", "401x300+20"}, "(66,-10,206,410) \""},
      {{"--screen", "400x100+20"}, "(0,-10,140,410) \""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--system", "10.3.9", "1000:0"});
    SCOPED_TRACE(::testing::PrintToString(args));
    HostRun r = run("Osgate", args);
    std::vector<std::string> alerts = linesStarting(r.out, "alert stop 9000 ");
    ASSERT_EQ(alerts.size(), 1u) << r.out;
    // The 16 characters skipped are "alert stop 9000 ", so the comparison starts at the rectangle
    // and covers only as much as the case gives.
    EXPECT_EQ(alerts[0].compare(16, c.alert.size(), c.alert), 0) << alerts[0];
  }
}

}  // namespace
