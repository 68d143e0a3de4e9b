// Option scanning of quayrun's command line, one table of argument vectors.
#include "cmdservice/qrgetopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kOptions[] = "s:t:l:v:p:rmcd";

struct Case {
  std::vector<std::string> args;  // after the program name
  std::string expect;             // "<letter>" or "<letter>=<value>" or "?", then "END"
};

const Case kCases[] = {
    {{}, "END"},
    {{"-s", "Proxy1", "-c"}, "s=Proxy1 c END"},
    {{"/s", "Proxy1", "/d"}, "s=Proxy1 d END"},
    {{"-sProxy1"}, "s=Proxy1 END"},
    // Options share an argument when each has its lead and blanks separate
    // them; the value runs to the argument's end, scanning resumes behind its
    // first word.
    {{"-s Proxy1 -c"}, "s=Proxy1 -c c END"},
    {{"-r -m /c"}, "r m c END"},
    // Letters behind one lead are not options: "-rm" is -r.
    {{"-rm"}, "r END"},
    {{"-rm", "-m"}, "r m END"},
    {{"-r", "-m"}, "r m END"},
    {{"  -c"}, "c END"},
    // The value is the first non-blank text of the next arguments, whatever it is.
    {{"-s", "  Proxy1 more"}, "s=Proxy1 more END"},
    {{"-s", "", "  ", "Proxy1"}, "s=Proxy1 END"},
    {{"-s", "-c"}, "s=-c END"},
    {{"-v", "C:\\jdk\\bin\\java.exe", "-p", "a.jar;b.jar", "-m"},
     "v=C:\\jdk\\bin\\java.exe p=a.jar;b.jar m END"},
    {{"-t", "12", "-l", "7"}, "t=12 l=7 END"},
    // Errors: unknown letters, ':' itself, a missing value, a lead alone.
    {{"-x", "-c"}, "? c END"},
    {{"-:"}, "? END"},
    {{"-s"}, "? END"},
    {{"-c", "-s", " ", ""}, "c ? END"},
    {{"-s x -"}, "s=x - ? END"},
    // The end of the options: "-" or "--", or an argument without a lead.
    {{"--", "-c"}, "END"},
    {{"-", "-c"}, "END"},
    {{"-c", "Proxy1", "-d"}, "c END"},
    {{"Proxy1", "-c"}, "END"},
};

std::string scan(const std::vector<std::string> &args) {
  std::vector<std::string> storage = {"quayrun.exe"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  GLIB_GetOptReset();
  std::string out;
  char poison[] = "poison";
  for (int guard = 0; guard < 32; guard++) {
    GLIB_OptArg = poison;
    int c = GLIB_GetOpt((int)storage.size(), argv.data(), kOptions);
    if (c == -1) return out + "END";
    out += (char)c;
    if (GLIB_OptArg == poison) return out + " (value left unwritten)";
    if (GLIB_OptArg != nullptr) out += std::string("=") + GLIB_OptArg;
    out += " ";
  }
  return out + " (no end)";
}

TEST(GetOpt, TableOfCommandLines) {
  for (const Case &c : kCases) {
    std::string shown;
    for (const std::string &a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(scan(c.args), c.expect) << shown;
  }
}

TEST(GetOpt, EndStaysAtTheEnd) {
  char program[] = "quayrun.exe", option[] = "-c";
  char *argv[] = {program, option, nullptr};
  GLIB_GetOptReset();
  EXPECT_EQ(GLIB_GetOpt(2, argv, kOptions), 'c');
  EXPECT_EQ(GLIB_GetOpt(2, argv, kOptions), -1);
  EXPECT_EQ(GLIB_GetOpt(2, argv, kOptions), -1);
}

}  // namespace
