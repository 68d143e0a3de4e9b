/*
 * Checks the scrambling of short texts into fixed-size blocks, the printable text form, the string
 * hash and the choice of scrambling table. Most tests encode a text, decode it again and compare,
 * then read the fixture's error stack for the expected record. The table is process-wide state, so
 * tests that need another table start a process of their own with the variable set first. There a
 * second implementation of the key schedule unscrambles the block, which shows that the file's
 * bytes were really used and not just that encoding and decoding agree.
 */
#include "runtime/scryp.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/tests/support/errcheck.h"
#include "runtime/tests/support/testenv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The table is read once per process: the tests in this process use the
// default, the table-file cases run in processes of their own.
class DefaultTableEnvironment : public ::testing::Environment {
 public:
  // Runs before the first test, so a table path inherited from the shell cannot reach the cases
  // that expect the default.
  void SetUp() override { unsetenv(SCRYP_TABLE_VARIABLE); }
};
// Registered during static initialisation, ahead of the test run; googletest owns the object and
// deletes it.
const ::testing::Environment *const kEnv =
    ::testing::AddGlobalTestEnvironment(new DefaultTableEnvironment);

class ScrypTest : public tarnw_test::TempDirStackTest {
 protected:
  int32_t errors() { return tarnw_test::errorCount(s); }
  // The newest record (left on the stack) is (50, id, origin 15, function).
  [[nodiscard]] ::testing::AssertionResult lastErrorIs(int32_t id, const char *function) {
    // Peeks without removing, so a test that goes on to count records must clear the stack first.
    return tarnw_test::peekLast(s, tarnw_test::Want().id(id).origin(MOD_ENCR).from(function));
  }

  // Encrypts into an n-byte block with spare bytes behind it. The return code goes out through
  // result, so error cases can use the helper too; the block's content then means nothing.
  Bytes encrypt(const std::string &text, int32_t n, int32_t *result = nullptr) {
    // The 0xEE filler behind the block is a guard: the byte at index n must still hold it after
    // the call.
    Bytes block((size_t)n + 4, 0xEE);
    int32_t r = SCRYP_sCode_Encrypt((const unsigned char *)text.data(), (int32_t)text.size(),
                                    block.data(), n, s);
    if (result) *result = r;
    EXPECT_EQ(block[(size_t)n], 0xEE) << "wrote past the block";
    // Drops the guard bytes so that callers see and compare exactly n bytes.
    block.resize((size_t)n);
    return block;
  }
};

// Independent statement of the key schedule, for checking a table file's
// effect from the outside.
Bytes referenceScramble(const Bytes &table, const Bytes &block) {
  // Byte 0 is copied unchanged because it selects the key, and the receiver needs it in the clear
  // to start the same schedule.
  Bytes out = block;
  unsigned char k[8];
  // The upper five bits pick one of 32 rows of 8 bytes, the lower three the starting position. A
  // first byte of 43 gives row 5 (table bytes 40 to 47) and position 3.
  memcpy(k, table.data() + (block[0] >> 3) * 8, 8);
  int a = block[0] & 7;
  for (size_t i = 1; i < block.size(); i++) {
    // A plain XOR with a key stream that never depends on the data, so the same function scrambles
    // and unscrambles.
    out[i] = (unsigned char)(block[i] ^ k[a] ^ ((k[0] * a) & 0xFF));
    // The key byte just used is replaced by its sum with the next one, wrapping from position 7 to
    // 0. A sum of 256 becomes 0 and is stored as 1. This must follow the XOR, which uses the old
    // value.
    int sum = (k[a] + k[(a + 1) % 8]) % 256;
    k[a] = (unsigned char)(sum == 0 ? 1 : sum);
    a = (a + 1) % 8;
  }
  return out;
}

TEST_F(ScrypTest, RoundTripsAndSizes) {
  // 98 is the most a 100-byte block can carry, since two bytes go to the key selector and the
  // length.
  for (size_t len : {0, 1, 5, 98}) {
    std::string text;
    // The pattern covers values above 127 and, at index 83 (83 * 37 + 1 = 3072), a zero byte, so
    // the longest text proves that the length byte and not a terminator decides where it ends.
    for (size_t i = 0; i < len; i++) text.push_back((char)(i * 37 + 1));
    int32_t r = -1;
    Bytes block = encrypt(text, 100, &r);
    ASSERT_EQ(r, 0) << len;
    // The 0xAA filler makes a write behind the text visible.
    Bytes plain(120, 0xAA);
    int32_t outLen = -1;
    ASSERT_EQ(SCRYP_sCode_Decrypt(block.data(), 100, plain.data(), 120, &outLen, s), 0);
    EXPECT_EQ(outLen, (int32_t)len);
    EXPECT_EQ(std::string((char *)plain.data(), len), text);
    EXPECT_EQ(plain[len], 0xAA) << "no terminator is written";
  }
  // The smallest block for a text, and 255 bytes in a bigger block.
  std::string big(255, 'z');
  int32_t r = -1;
  // 257 is 255 plus the two leading bytes, and 255 is the largest length that one byte can hold.
  // The destination below has no spare room either.
  Bytes block = encrypt(big, 257, &r);
  ASSERT_EQ(r, 0);
  Bytes plain(255);
  int32_t outLen = 0;
  ASSERT_EQ(SCRYP_sCode_Decrypt(block.data(), 257, plain.data(), 255, &outLen, s), 0);
  EXPECT_EQ(outLen, 255);
  EXPECT_EQ(std::string((char *)plain.data(), 255), big);
  EXPECT_EQ(errors(), 0);
}

TEST_F(ScrypTest, EmptyTextLeavesTheDestinationAlone) {
  Bytes block = encrypt("", 100);
  unsigned char dest[4] = {1, 2, 3, 4};
  int32_t outLen = -1;
  ASSERT_EQ(SCRYP_sCode_Decrypt(block.data(), 100, dest, 4, &outLen, s), 0);
  EXPECT_EQ(outLen, 0);
  // The destination keeps its old content, so callers must go by the returned length of 0.
  EXPECT_EQ(dest[0], 1);
  // Capacity 0 is enough for it.
  ASSERT_EQ(SCRYP_sCode_Decrypt(block.data(), 2, nullptr, 0, &outLen, s), 0);
}

TEST_F(ScrypTest, SameTextTwiceGivesDifferentBlocks) {
  Bytes a = encrypt("secret", 100), b = encrypt("secret", 100);
  // Two calls with the same text and size must not repeat a block, yet each block has to decode
  // without anything but its own bytes.
  EXPECT_NE(a, b);
  for (const Bytes &blk : {a, b}) {
    unsigned char dest[16];
    int32_t outLen = 0;
    ASSERT_EQ(SCRYP_sCode_Decrypt(blk.data(), 100, dest, 16, &outLen, s), 0);
    EXPECT_EQ(std::string((char *)dest, (size_t)outLen), "secret");
  }
  // The text does not show through.
  std::string asText((const char *)a.data(), a.size());
  EXPECT_EQ(asText.find("secret"), std::string::npos);
}

TEST_F(ScrypTest, EncryptErrors) {
  // Text length, block size and expected record id, where 0 stands for success. Id 4 means the
  // block is smaller than text plus two bytes; id 2 means the length is outside 0 to 255. A
  // 256-byte text gives 2 although 300 bytes would have room for it.
  struct Case {
    size_t len;
    int32_t n;
    int32_t error;
  } cases[] = {{98, 100, 0}, {99, 100, 4}, {0, 1, 4}, {0, 2, 0}, {256, 300, 2}, {300, 400, 2}};
  for (const auto &c : cases) {
    // Records pile up on the stack, so each case starts empty to make the count of 1 belong to
    // this call.
    ERRLIB_ErrorStack_Clear(s);
    int32_t r = -1;
    encrypt(std::string(c.len, 'q'), c.n, &r);
    // The return value is only 0 or 1; the reason is found in the record.
    EXPECT_EQ(r, c.error ? 1 : 0) << c.len << "/" << c.n;
    if (c.error) {
      ASSERT_EQ(errors(), 1);
      EXPECT_TRUE(lastErrorIs(c.error, "SCRYPT_sCode_Encrypt"));
    }
  }
  unsigned char dest[8];
  ERRLIB_ErrorStack_Clear(s);
  EXPECT_EQ(SCRYP_sCode_Encrypt((const unsigned char *)"x", -1, dest, 8, s), 1);
  EXPECT_TRUE(lastErrorIs(2, "SCRYPT_sCode_Encrypt"));
  // A null stack records nothing and still fails.
  EXPECT_EQ(SCRYP_sCode_Encrypt((const unsigned char *)"abc", 3, dest, 4, nullptr), 1);
}

TEST_F(ScrypTest, DecryptErrors) {
  Bytes block = encrypt(std::string(98, 'w'), 100);
  unsigned char dest[128];
  int32_t outLen = -1;

  // Destination smaller than the text: the length is still told.
  EXPECT_EQ(SCRYP_sCode_Decrypt(block.data(), 100, dest, 97, &outLen, s), 1);
  // The caller can use this length to allocate enough and try again.
  EXPECT_EQ(outLen, 98);
  EXPECT_TRUE(lastErrorIs(3, "SCRYPT_sCode_Decrypt"));

  // A length that reaches past the block is refused before reading it.
  ERRLIB_ErrorStack_Clear(s);
  // The length byte still says 98, which needs 100 bytes, while only 50 are handed over.
  Bytes cut(block.begin(), block.begin() + 50);
  EXPECT_EQ(SCRYP_sCode_Decrypt(cut.data(), 50, dest, 128, &outLen, s), 1);
  // Unlike the case of a small destination, no length is reported, because the block itself is not
  // believed.
  EXPECT_EQ(outLen, 0);
  EXPECT_TRUE(lastErrorIs(5, "SCRYPT_sCode_Decrypt"));

  // A block needs at least its two leading bytes; 0, 1 and negative sizes end in the same record.
  for (int32_t n : {0, 1, -5}) {
    ERRLIB_ErrorStack_Clear(s);
    EXPECT_EQ(SCRYP_sCode_Decrypt(block.data(), n, dest, 128, &outLen, s), 1) << n;
    EXPECT_TRUE(lastErrorIs(5, "SCRYPT_sCode_Decrypt"));
  }
}

TEST_F(ScrypTest, TextFormCoder) {
  // One size serves for both directions: the form of the longest text, 127 characters, fits with
  // its terminator.
  char form[SCRYP_CODER_FORM_SIZE];
  char back[SCRYP_CODER_FORM_SIZE];
  std::string longest(127, 'x');
  for (const std::string &text :
       {std::string("a"), std::string("Pass word 1!"), longest, std::string("\xE9t\xE9")}) {
    ASSERT_EQ(SCRYPT_coder(text.c_str(), form, s), 0);
    EXPECT_EQ(strncmp(form, "@01#$", 5), 0);
    EXPECT_LT(strlen(form), (size_t)SCRYP_CODER_FORM_SIZE);
    // A text of up to three characters might turn up in the form by chance, so for those the
    // search is for a control character, which a printable form must not contain.
    EXPECT_EQ(std::string(form).find(text.size() > 3 ? text : "\x01"), std::string::npos);
    ASSERT_EQ(SCRYPT_decoder(form, back, s), 0);
    EXPECT_EQ(std::string(back), text);
  }
  // The empty text has a form too.
  ASSERT_EQ(SCRYPT_coder("", form, s), 0);
  ASSERT_EQ(SCRYPT_decoder(form, back, s), 0);
  EXPECT_STREQ(back, "");

  // One character over the limit of 127.
  EXPECT_EQ(SCRYPT_coder(std::string(128, 'x').c_str(), form, s), 1);
  EXPECT_TRUE(lastErrorIs(1, "SCRYPT_coder"));

  // Texts that are no text form are copied.
  for (const char *plain : {"abc", "@01#", "", "@01#x", "plain text"}) {
    // The mark is the full five characters "@01#$". "@01#" and "@01#x" stop short of it or differ
    // in the fifth, so they count as ordinary text and come back unchanged.
    ASSERT_EQ(SCRYPT_decoder(plain, back, s), 0) << plain;
    EXPECT_STREQ(back, plain);
  }
}

TEST_F(ScrypTest, MalformedTextFormsAreRefused) {
  char form[SCRYP_CODER_FORM_SIZE];
  char back[SCRYP_CODER_FORM_SIZE];
  ASSERT_EQ(SCRYPT_coder("hello", form, s), 0);
  // Forms with the mark but with too little behind it. Having the mark, they must fail and not be
  // copied as plain text.
  std::vector<std::string> bad = {"@01#$", "@01#$A", "@01#$FK", "@01#$FKQ"};
  // Every single changed character is caught (digits, counts or checks).
  std::string good = form;
  // Starts behind the five-character mark: a change inside the mark would turn the form into plain
  // text, which the decoder accepts.
  for (size_t i = 5; i < good.size(); i++) {
    std::string changed = good;
    // Puts in 'Z', or 'Y' where a 'Z' already stands, so that the character really changes.
    changed[i] = changed[i] == 'Z' ? 'Y' : 'Z';
    bad.push_back(changed);
  }
  bad.push_back(good.substr(0, good.size() - 1));
  for (const std::string &form : bad) {
    ERRLIB_ErrorStack_Clear(s);
    EXPECT_EQ(SCRYPT_decoder(form.c_str(), back, s), 1) << form;
    EXPECT_EQ(errors(), 1) << form;
    // The newest record is only looked at when there is one.
    if (errors() == 1) {
      EXPECT_TRUE(lastErrorIs(1, "SCRYPT_decoder"));
    }
  }
}

TEST(ScrypHash, Values) {
  EXPECT_EQ(SHash(nullptr), 0);
  EXPECT_EQ(SHash(""), 0);
  // The character handled first is shifted by 4: 65 * 16 = 1040.
  EXPECT_EQ(SHash("A"), 65 << 4);
  // Two characters, taken from the last: 'b' with shift 242 % 17 = 4, then
  // 'a' with shift 98 % 17 = 13.
  EXPECT_EQ(SHash("ab"), (98 << 4) + (97 << 13));
  // Anything else weighs 165.
  EXPECT_EQ(SHash("-"), 165 << 4);
  // A byte above 127 gets the same weight as punctuation, whether char is signed or not.
  EXPECT_EQ(SHash("\xE9"), 165 << 4);
  // Long texts keep halving with the sign kept; no overflow traps.
  std::string longText(200, 'z');
  int32_t h1 = SHash(longText.c_str());
  EXPECT_EQ(h1, SHash(longText.c_str()));
  // One more character at the end must still matter after 200 others.
  EXPECT_NE(h1, SHash((longText + "y").c_str()));
}

// ---------------------------------------------------------------------------
// Table settings, each case in a process of its own.

class ScrypTableTest : public ScrypTest {
 protected:
  void SetUp() override {
    // This style starts the test program again and runs the test from its beginning, so the child
    // has no table loaded by an earlier test. The child also gets its own temporary directory and
    // files, which the macro removes because _exit skips TearDown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScrypTest::SetUp();
  }
};

// Runs body in a fresh process with the variable set to value; body returns
// an empty text on success or what went wrong.
#define EXPECT_IN_OWN_PROCESS(value, body)                              \
  EXPECT_EXIT(                                                          \
      {                                                                 \
        setenv(SCRYP_TABLE_VARIABLE, (value).c_str(), 1);               \
        std::string why = (body)();                                     \
        if (!why.empty()) fprintf(stderr, "FAILED: %s\n", why.c_str()); \
        fflush(stderr);                                                 \
        tarnw_test::removeTree(dir());                                  \
        _exit(why.empty() ? 0 : 1);                                     \
      },                                                                \
      ::testing::ExitedWithCode(0), "")

TEST_F(ScrypTableTest, TableFileReplacesTheDefault) {
  Bytes table(256);
  // Multiplying by an odd number gives 256 different byte values, so a wrong row or position would
  // show.
  for (int i = 0; i < 256; i++) table[(size_t)i] = (unsigned char)(i * 7 + 3);
  ASSERT_TRUE(writeFile("table.bin", std::string(table.begin(), table.end())));
  EXPECT_IN_OWN_PROCESS(path("table.bin"), [&]() -> std::string {
    std::string text = "table text";
    Bytes block(100);
    if (SCRYP_sCode_Encrypt((const unsigned char *)text.data(), (int32_t)text.size(), block.data(),
                            100, s) != 0)
      return "encrypt failed";
    // Unscrambled with the file's table, the block shows length and text.
    Bytes plain = referenceScramble(table, block);
    // Byte 1 holds the text length, 10 here, and the text follows from byte 2.
    if (plain[1] != text.size()) return "length byte not made with the file's table";
    if (std::string((char *)plain.data() + 2, text.size()) != text)
      return "text not made with the file's table";
    unsigned char dest[32];
    int32_t len = 0;
    if (SCRYP_sCode_Decrypt(block.data(), 100, dest, 32, &len, s) != 0) return "decrypt failed";
    if (std::string((char *)dest, (size_t)len) != text) return "round trip";
    return "";
  });
}

TEST_F(ScrypTableTest, EmptyVariableMeansTheDefault) {
  // A variable set to nothing differs from an unset one, and both must select the default.
  EXPECT_IN_OWN_PROCESS(std::string(), [&]() -> std::string {
    Bytes block(100);
    if (SCRYP_sCode_Encrypt((const unsigned char *)"x", 1, block.data(), 100, s) != 0)
      return "encrypt failed";
    return "";
  });
}

// Encrypts, then decrypts, with an unusable table and returns what differed, or an empty text. The
// second round shows that the failure is reported again, and by the function then called. With
// osRecord the operating system's record must lie beneath the module's own.
std::string expectTableError(ERRLIB_ErrorStack *s, bool osRecord) {
  unsigned char block[100];
  unsigned char dest[8];
  // Starts at a value other than 0 so that clearing can be seen.
  int32_t len = 7;
  for (int round = 0; round < 2; round++) {
    ERRLIB_ErrorStack_Clear(s);
    bool enc = round == 0;
    int32_t r = enc ? SCRYP_sCode_Encrypt((const unsigned char *)"x", 1, block, 100, s)
                    : SCRYP_sCode_Decrypt(block, 100, dest, 8, &len, s);
    if (r != 1) return "call did not fail";
    if (!enc && len != 0) return "length not cleared";
    int32_t n = 0;
    ERRLIB_ErrorStack_GetNumberofErrors(s, &n);
    if (n != (osRecord ? 2 : 1)) return "wrong record count " + std::to_string(n);
    ERRLIB_Error *e = nullptr;
    // A peeked record stays on the stack, so it is not released here, unlike the one taken off
    // below.
    ERRLIB_ErrorStack_PeekLastError(s, &e);
    if (e->id != 6 || e->origin != 15) return "not error 6 of module 15";
    if (strcmp(e->fromFunction, enc ? "SCRYPT_sCode_Encrypt" : "SCRYPT_sCode_Decrypt") != 0)
      return "from-function";
    if (e->params == nullptr || strstr(e->params, "TARNW_SCRAMBLE_TABLE") == nullptr)
      return "the variable is not named";
    if (e->description == nullptr || e->description[0] == '\0') return "no description";
    if (osRecord) {
      ERRLIB_Error *first = nullptr;
      ERRLIB_ErrorStack_GetFirstError(s, &first);
      // The older record carries the errno value as its id and names the system call that failed.
      if (first->origin != 1 || first->id != ENOENT || strcmp(first->fromFunction, "open") != 0)
        return "operating-system record";
      ERRLIB_Error_Release(first, s);
    }
  }
  return "";
}

TEST_F(ScrypTableTest, ShortFileIsAnError) {
  // With 255 here and 257 in the next test, the file size is checked one byte to either side of
  // the 256 required.
  ASSERT_TRUE(writeFile("short.bin", std::string(255, 'a')));
  EXPECT_IN_OWN_PROCESS(path("short.bin"), [&] { return expectTableError(s, false); });
}

TEST_F(ScrypTableTest, LongFileIsAnError) {
  ASSERT_TRUE(writeFile("long.bin", std::string(257, 'a')));
  EXPECT_IN_OWN_PROCESS(path("long.bin"), [&] { return expectTableError(s, false); });
}

TEST_F(ScrypTableTest, MissingFileIsAnError) {
  // The file is never written, so opening it fails with ENOENT and leaves the additional record.
  EXPECT_IN_OWN_PROCESS(path("missing.bin"), [&] { return expectTableError(s, true); });
}

}  // namespace
