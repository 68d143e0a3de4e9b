/*
 * Exercises reading a file line by line through a small buffer, and keeping a file's bytes as
 * chunks in a temporary store. The line tests write a text into the fixture's directory, open it
 * with a chosen buffer size and compare what comes back with what was written. Small sizes make
 * the reader refill in the middle of the text, where pieces and pushed-back lines must still come
 * out right. Calls return 0 on success and 1 on refusal, while the end of the file is a flag on
 * the reader and not an error.
 */
#include "foundation/volinerd.h"

#include <string.h>

#include <string>
#include <vector>

#include "foundation/tests/support/foundtest.h"
#include "foundation/utscram.h"

using found_test::ScopedErrorList;

namespace {

class LineReaderTest : public tarnw_test::TempDirTest {
 protected:
  // One result of getNextLine with the reader's flags as they stood right after that call; the
  // next call sets them anew.
  struct Line {
    std::string text;
    int complete;
    int eof;
  };
  // Every line up to and including the end-of-file line.
  std::vector<Line> readAll(VoFileByLine &r) {
    std::vector<Line> out;
    // The bound ends the loop even if the end-of-file flag never comes up.
    for (int guard = 0; guard < 1000; guard++) {
      VoSubString line;
      EXPECT_EQ(r.getNextLine(line), 0);
      out.push_back({std::string(line.data, line.length), r.lineComplete, r.endOfFile});
      if (r.endOfFile) break;
    }
    return out;
  }
};

TEST_F(LineReaderTest, LinesAndTheLastLineWithoutNewline) {
  ASSERT_TRUE(writeFile("a.txt", "one\n\ntwo\nlast"));
  VoFileByLine r;
  ASSERT_EQ(r.openFile(path("a.txt").c_str(), 64), 0);
  std::vector<Line> lines = readAll(r);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "one\n");
  EXPECT_EQ(lines[1].text, "\n");
  EXPECT_EQ(lines[2].text, "two\n");
  EXPECT_EQ(lines[3].text, "last");
  // A last line without a newline still counts as complete and does not raise the end flag. The
  // end is reported by one more, empty line, so four lines of text give five entries.
  EXPECT_EQ(lines[3].complete, 1);
  EXPECT_EQ(lines[3].eof, 0);
  EXPECT_EQ(lines[4].text, "");
  EXPECT_EQ(lines[4].eof, 1);
  EXPECT_EQ(r.closeFile(), 0);
}

TEST_F(LineReaderTest, LongLinesComeInPiecesAcrossRefills) {
  std::string longLine(40, 'L');
  for (int i = 0; i < 40; i++) longLine[i] = (char)('a' + i % 26);
  ASSERT_TRUE(writeFile("b.txt", longLine + "\nshort\n"));
  VoFileByLine r;
  ASSERT_EQ(r.openFile(path("b.txt").c_str(), 16), 0);
  std::vector<Line> lines = readAll(r);
  // With a 16-byte buffer the pieces are 12 bytes long: three incomplete ones cover letters 0 to
  // 35, then the last four letters come with the newline. The short line and the end entry make
  // six.
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(lines[i].text, longLine.substr(12 * i, 12));
    EXPECT_EQ(lines[i].complete, 0);
  }
  EXPECT_EQ(lines[3].text, longLine.substr(36) + "\n");
  EXPECT_EQ(lines[3].complete, 1);
  EXPECT_EQ(lines[4].text, "short\n");
  EXPECT_EQ(lines[5].eof, 1);
}

TEST_F(LineReaderTest, UngetLineAlsoAcrossRefills) {
  std::string text;
  for (int i = 0; i < 30; i++) text += "line" + std::to_string(i) + "\n";
  ASSERT_TRUE(writeFile("c.txt", text));
  VoFileByLine r;
  ASSERT_EQ(r.openFile(path("c.txt").c_str(), 20), 0);
  VoSubString line;
  for (int i = 0; i < 30; i++) {
    ASSERT_EQ(r.getNextLine(line), 0);
    std::string first(line.data, line.length);
    EXPECT_EQ(first, "line" + std::to_string(i) + "\n");
    r.ungetLine();
    // Push the buffer forward before reading the line again.
    if (i % 3 == 0) {
      VoSubString skip;
      r.getNextLine(skip);
      r.getNextLine(skip);
      r.pushBack = -1;
      r.ungetLine();
      r.pushBack = r.furthest;  // a later position: forces a refill
      r.getNextLine(skip);
      // pushBack holds an offset in the file. The newline at the end of the search text keeps
      // "line1" from matching inside "line10", so the offset found is the start of line i.
      r.pushBack = (int64_t)text.find(first);
    }
    ASSERT_EQ(r.getNextLine(line), 0);
    EXPECT_EQ(std::string(line.data, line.length), first) << i;
  }
}

TEST_F(LineReaderTest, NonBlankLinesAndRefusals) {
  ASSERT_TRUE(writeFile("d.txt", "  \n\t\nword\n \n"));
  VoFileByLine r;
  EXPECT_EQ(r.openFile(path("d.txt").c_str(), 4), 1);  // too small
  {
    ScopedErrorList errors;
    EXPECT_EQ(r.openFile(path("missing").c_str(), 64), 1);
    EXPECT_EQ(errors.lastNumber(), 1509);
  }
  ASSERT_EQ(r.openFile(path("d.txt").c_str(), 5), 0);
  VoSubString line;
  ASSERT_EQ(r.getNextNonBlankLine(line), 0);
  EXPECT_EQ(std::string(line.data, line.length), "word\n");
  // The remaining line holds just a space, so this call runs on to the end. That is still a
  // success: it returns 0 with the flag set and an empty line.
  ASSERT_EQ(r.getNextNonBlankLine(line), 0);
  EXPECT_EQ(r.endOfFile, 1);
  EXPECT_EQ(line.length, 0u);
  r.closeFile();
  EXPECT_EQ(r.getNextLine(line), 1);  // closed
}

TEST_F(LineReaderTest, ScrambledLinesAreDescrambled) {
  std::string a = "SELECT *", b = "FROM t";
  std::string sa = a, sb = b;
  // Each line is encrypted by itself and without its newline, which stays readable in the file as
  // the separator.
  encrypt(&sa[0], (uint32_t)sa.size(), 1, nullptr);
  encrypt(&sb[0], (uint32_t)sb.size(), 1, nullptr);
  ASSERT_TRUE(writeFile("e.txt", sa + "\n" + sb + "\n"));
  VoFileByLine r;
  ASSERT_EQ(r.openFile(path("e.txt").c_str(), 32), 0);
  r.scrambleMode = 1;
  VoSubString line;
  ASSERT_EQ(r.getNextLine(line), 0);
  EXPECT_EQ(std::string(line.data, line.length), a + "\n");
  ASSERT_EQ(r.getNextLine(line), 0);
  EXPECT_EQ(std::string(line.data, line.length), b + "\n");
}

TEST_F(LineReaderTest, SharedFileChunks) {
  // Declared before the shared files that point to it, so it is destroyed after them.
  VoTmpFile store(0x8000, 1);
  VoSharedFile file(&store);
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + 3);
  ASSERT_EQ(file.write(0, data.data(), (uint32_t)data.size()), 0);
  // 10000 bytes need three chunks of 4096, which together reach to offset 12287.
  EXPECT_EQ(file.chunks.count, 3u);
  std::string back(data.size(), '\0');
  ASSERT_EQ(file.read(0, &back[0], (uint32_t)back.size()), 0);
  EXPECT_EQ(back, data);
  // Past the last chunk: refused.
  char c;
  EXPECT_EQ(file.read(3 * 4096, &c, 1), 1);
  EXPECT_EQ(file.read(3 * 4096 - 1, &c, 1), 0);
  // A second file in the same store keeps its own bytes.
  VoSharedFile other(&store);
  ASSERT_EQ(other.write(5000, "xyz", 3), 0);
  // Offset 5000 lies in the second chunk (4096 to 8191), and the count covers the chunk before it
  // as well.
  EXPECT_EQ(other.chunks.count, 2u);
  ASSERT_EQ(file.read(0, &back[0], (uint32_t)back.size()), 0);
  EXPECT_EQ(back, data);
  file.truncate();
  EXPECT_EQ(file.chunks.count, 0u);
  EXPECT_EQ(file.read(0, &c, 1), 1);
}

}  // namespace
