/*
 * Scrambles byte strings into blocks and back, turns text into a marked hexadecimal form and back,
 * and hashes strings. The block calls first go through table(), which settles one process-wide
 * table that is then read without a lock. A block's first byte picks the table row and start
 * position for a KeySchedule, which runs over the bytes after it. The text form uses the same
 * schedule with a fixed key word instead of the table. Both directions must pass bytes through
 * step() in the same order, since the key moves on with every byte.
 */
#include "runtime/scryp.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "runtime/modids.h"

namespace {

// The default table: our own 256 bytes, replaceable through
// TARNW_SCRAMBLE_TABLE. This is the only copy.
const unsigned char kDefaultTable[SCRYP_TABLE_SIZE] = {
    0x19, 0x0E, 0x52, 0xBA, 0x12, 0xB9, 0xD2, 0x71, 0x53, 0x04, 0x5B, 0x05, 0x48, 0x2C, 0xFB, 0x6A,
    0x62, 0x91, 0x3E, 0xF9, 0x9D, 0x9E, 0xF4, 0xB0, 0x56, 0x93, 0xB2, 0xCD, 0xCD, 0xAE, 0xA6, 0x8A,
    0x33, 0x82, 0x20, 0x91, 0x15, 0xD1, 0x98, 0xF9, 0xF5, 0x35, 0x0A, 0xB2, 0x91, 0xC1, 0xCA, 0x20,
    0xDC, 0xF2, 0x03, 0x37, 0xF8, 0xF9, 0xE0, 0x51, 0x9E, 0x04, 0xF0, 0x82, 0xBD, 0x69, 0x4E, 0x32,
    0x9D, 0x2F, 0x0D, 0x77, 0x53, 0xB7, 0x41, 0xD6, 0xC3, 0x36, 0xF5, 0x80, 0xEA, 0x53, 0xD4, 0x61,
    0x48, 0x29, 0x69, 0x44, 0x57, 0xCC, 0xBD, 0x5E, 0xE9, 0xBB, 0x80, 0x92, 0xBE, 0xB4, 0xAC, 0xFE,
    0x45, 0xA3, 0x26, 0x44, 0x3D, 0x72, 0x51, 0x51, 0x2B, 0x35, 0x77, 0xCC, 0xBD, 0xB4, 0x37, 0xD2,
    0x96, 0x86, 0xE3, 0xED, 0xF9, 0xE3, 0x0A, 0x3B, 0x2B, 0xEA, 0x9E, 0x04, 0x06, 0xBD, 0xF0, 0x30,
    0x5A, 0xF4, 0x99, 0x27, 0xC7, 0x0C, 0xA8, 0x8F, 0x5C, 0x03, 0xDA, 0x75, 0x7F, 0x31, 0xFC, 0xAC,
    0x3B, 0x97, 0x3B, 0xAC, 0x49, 0x8B, 0x33, 0x61, 0x19, 0x75, 0x93, 0xFC, 0xE1, 0xC4, 0x60, 0x8C,
    0x2D, 0x4F, 0x3B, 0x16, 0x57, 0x21, 0xAC, 0x44, 0x74, 0x39, 0x50, 0x7E, 0x0E, 0xCE, 0x69, 0xD8,
    0xB4, 0x9E, 0x43, 0xF6, 0x13, 0xC7, 0x04, 0xC2, 0x5C, 0x0B, 0x43, 0x6B, 0x1F, 0x5D, 0x8C, 0xE9,
    0xF9, 0x06, 0xB6, 0x16, 0x7D, 0x30, 0xA6, 0xD4, 0x1E, 0xB1, 0x57, 0x64, 0x3F, 0xDD, 0x9D, 0x3B,
    0x29, 0xD5, 0x94, 0x73, 0x80, 0xA5, 0xF2, 0x39, 0xA9, 0xD1, 0x1D, 0x14, 0x7D, 0x35, 0x29, 0x83,
    0x59, 0xBC, 0xCE, 0x7B, 0xD0, 0xA7, 0xBE, 0x86, 0x26, 0xC9, 0x70, 0x8A, 0x8D, 0xC1, 0x0E, 0xF6,
    0x68, 0x47, 0x17, 0x38, 0x25, 0x58, 0xCC, 0x20, 0xFE, 0x4A, 0xFA, 0xE3, 0xE6, 0x50, 0x1A, 0x01,
};

// Key word and character table of the text-form coder (our own; no peer
// reads the text form).
const char kCoderKeyWord[] = "LANTERN";
const char kCoderCheckChars[] = "KQWZXJVBPMGYHDFT";
// The coder and decoder count this marker as a literal 5, so a new length has to be changed there
// as well.
const char kCoderMarker[] = "@01#$";
const char kHexDigits[] = "0123456789ABCDEF";

const char *const kEncrypt = "SCRYPT_sCode_Encrypt";
const char *const kDecrypt = "SCRYPT_sCode_Decrypt";
const char *const kCoder = "SCRYPT_coder";
const char *const kDecoder = "SCRYPT_decoder";

// The table in use, settled once per process.
struct TableState {
  unsigned char bytes[SCRYP_TABLE_SIZE];
  bool usable;
  int osError;         // errno of the failed call, or 0
  const char *osCall;  // name of the failed call
  const char *reason;
  // For error records: a longer name is cut to 159 characters here, while open gets it whole.
  char path[160];
};

pthread_once_t gTableOnce = PTHREAD_ONCE_INIT;
TableState gTable;

// Runs once, through pthread_once, so its outcome sticks: after a failure the block calls keep
// failing until the process restarts, even if the file is mended meanwhile.
void loadTable() {
  gTable.usable = false;
  gTable.osError = 0;
  gTable.osCall = nullptr;
  gTable.reason = nullptr;
  gTable.path[0] = '\0';
  const char *name = getenv(SCRYP_TABLE_VARIABLE);
  if (name == nullptr || *name == '\0') {
    memcpy(gTable.bytes, kDefaultTable, sizeof gTable.bytes);
    gTable.usable = true;
    return;
  }
  snprintf(gTable.path, sizeof gTable.path, "%s", name);
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    gTable.osError = errno;
    gTable.osCall = "open";
    gTable.reason = "The scrambler table file cannot be opened.";
    return;
  }
  // One byte more than the table, to tell a longer file.
  unsigned char buf[SCRYP_TABLE_SIZE + 1];
  size_t total = 0;
  // read may deliver less than asked, so the loop runs to end of file or a full buffer. A 300-byte
  // file stops at 257, a 100-byte one at 100; both fail the length test.
  while (total < sizeof buf) {
    ssize_t r = read(fd, buf + total, sizeof buf - total);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      gTable.osError = errno;
      gTable.osCall = "read";
      gTable.reason = "The scrambler table file cannot be read.";
      close(fd);
      return;
    }
    if (r == 0) break;
    total += (size_t)r;
  }
  close(fd);
  if (total != SCRYP_TABLE_SIZE) {
    gTable.reason = "The scrambler table file is not exactly 256 bytes long.";
    return;
  }
  memcpy(gTable.bytes, buf, sizeof gTable.bytes);
  memset(buf, 0, sizeof buf);
  gTable.usable = true;
}

void reportError(ERRLIB_ErrorStack *stack, int32_t id, const char *function, int32_t line,
                 const char *description = nullptr, const char *params = nullptr) {
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, id, MOD_ENCR, description, function, nullptr, line,
                             params);
}

// The table, or null after reporting why it cannot be used.
const unsigned char *table(ERRLIB_ErrorStack *stack, const char *function) {
  pthread_once(&gTableOnce, loadTable);
  if (gTable.usable) return gTable.bytes;
  if (gTable.osError != 0)
    ERRLIB_Push(stack, SEV_ERROR, MOD_OS, gTable.osError, gTable.osCall, nullptr, __LINE__,
                gTable.path);
  char params[200];
  snprintf(params, sizeof params, "%s=%s", SCRYP_TABLE_VARIABLE, gTable.path);
  reportError(stack, SCRYP_ERR_TABLE, function, __LINE__, gTable.reason, params);
  return nullptr;
}

// Fills with bytes of the system's random source (never the host's rand).
bool randomBytes(unsigned char *p, size_t n, ERRLIB_ErrorStack *stack) {
  while (n > 0) {
    // getrandom can fill part of a request, so the rest is asked for again. A return of 0 counts
    // as an I/O error, which keeps the loop from spinning.
    ssize_t r = getrandom(p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ERRLIB_PUSH_OS(stack, MOD_OS, r < 0 ? errno : EIO, "getrandom", nullptr);
      return false;
    }
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// Key schedule shared by both directions: each byte at position a is XORed
// with K[a] and the low byte of K[0] * a; then K[a] += K[a + 1] (0 becomes 1)
// and a moves on, wrapping at the key's length.
template <int N>
struct KeySchedule {
  unsigned char k[N];
  int a;

  // The key changes do not depend on b, so the same calls in the same order undo the scrambling.
  // With LANTERN from position 0, 'A' gives 0x41 ^ 0x4C ^ 0 = 0x0D and K[0] becomes 0x4C + 0x41 =
  // 0x8D. The next mask is 0x41 ^ 0x8D = 0xCC, so 'B' gives 0x8E.
  unsigned char step(unsigned char b) {
    unsigned char out = (unsigned char)(b ^ k[a] ^ ((k[0] * a) & 0xFF));
    unsigned char sum = (unsigned char)(k[a] + k[(a + 1) % N]);
    k[a] = sum == 0 ? 1 : sum;
    a = (a + 1) % N;
    return out;
  }
};

// The seed's upper five bits select a row and its lower three the start position: seed 43 takes
// bytes 40 to 47 and starts at 3. Seed 255 ends at byte 255, inside the table. The row is copied
// because step() changes it.
KeySchedule<8> blockSchedule(const unsigned char *tbl, unsigned char seed) {
  KeySchedule<8> ks;
  memcpy(ks.k, tbl + (seed >> 3) * 8, 8);
  ks.a = seed & 7;
  return ks;
}

KeySchedule<7> coderSchedule() {
  KeySchedule<7> ks;
  memcpy(ks.k, kCoderKeyWord, 7);
  ks.a = 0;
  return ks;
}

// Takes upper-case digits and gives -1 for the rest. Zero is tested first because strchr would
// find the string's terminator and yield 16.
int hexValue(char c) {
  const char *p = c ? strchr(kHexDigits, c) : nullptr;
  return p ? (int)(p - kHexDigits) : -1;
}

// Swaps every other character of the front half with its mirror in the back
// half; applying it twice restores the text.
void swapHalves(char *s, size_t m) {
  // In "abcdef", positions 0 and 5, then 2 and 3, trade places, giving "fbdcea". No position is
  // swapped twice, and an odd middle character stays put.
  for (size_t i = 0; i < m / 2; i += 2) {
    char t = s[i];
    s[i] = s[m - 1 - i];
    s[m - 1 - i] = t;
  }
}

// Check characters over the digits of a text form's body.
void checkChars(const char *digits, size_t n, char out[2]) {
  unsigned sum = 0;
  // The digits must be valid, as -1 would upset the sum. Digits 3, A and 5 add up to 0x12, which
  // picks entries 2 and 1: W and Q.
  for (size_t i = 0; i < n; i++) sum += (unsigned)hexValue(digits[i]);
  out[0] = kCoderCheckChars[sum & 0xF];
  out[1] = kCoderCheckChars[(sum >> 4) & 0xF];
}

}  // namespace

int32_t SCRYP_sCode_Encrypt(const unsigned char *text, int32_t length, unsigned char *dest,
                            int32_t blockSize, ERRLIB_ErrorStack *stack) {
  const unsigned char *tbl = table(stack, kEncrypt);
  if (tbl == nullptr) return 1;
  if (length < 0 || length > SCRYP_MAX_TEXT || (text == nullptr && length > 0)) {
    reportError(stack, SCRYP_ERR_TEXT_TOO_LONG, kEncrypt, __LINE__);
    return 1;
  }
  // The seed and the length take two bytes, so even an empty text needs a block of 2.
  if (dest == nullptr || blockSize < length + 2) {
    reportError(stack, SCRYP_ERR_BLOCK_TOO_SMALL, kEncrypt, __LINE__);
    return 1;
  }
  // Seed byte and filler first, then length and text over them.
  if (!randomBytes(dest, (size_t)blockSize, stack)) return 1;
  dest[1] = (unsigned char)length;
  // dest has already been overwritten with random bytes, so text must not lie inside it.
  if (length > 0) memcpy(dest + 2, text, (size_t)length);
  KeySchedule<8> ks = blockSchedule(tbl, dest[0]);
  // Byte 0 stays plain because the reader needs it to choose the row. The filler comes last in the
  // schedule, so decryption can stop after the text.
  for (int32_t i = 1; i < blockSize; i++) dest[i] = ks.step(dest[i]);
  return 0;
}

int32_t SCRYP_sCode_Decrypt(const unsigned char *block, int32_t blockLength, unsigned char *dest,
                            int32_t capacity, int32_t *length, ERRLIB_ErrorStack *stack) {
  if (length) *length = 0;
  const unsigned char *tbl = table(stack, kDecrypt);
  if (tbl == nullptr) return 1;
  if (block == nullptr || blockLength < 2) {
    reportError(stack, SCRYP_ERR_BAD_BLOCK, kDecrypt, __LINE__);
    return 1;
  }
  KeySchedule<8> ks = blockSchedule(tbl, block[0]);
  int32_t textLength = ks.step(block[1]);
  if (length) *length = textLength;
  // Tested before the block's own size, so a length too big for both is reported as a small
  // destination and left in *length for the caller.
  if (textLength > capacity || (dest == nullptr && textLength > 0)) {
    reportError(stack, SCRYP_ERR_DEST_TOO_SMALL, kDecrypt, __LINE__);
    return 1;
  }
  if (textLength > blockLength - 2) {
    if (length) *length = 0;
    reportError(stack, SCRYP_ERR_BAD_BLOCK, kDecrypt, __LINE__);
    return 1;
  }
  // Writes stay two bytes behind reads, so dest may be the block itself.
  for (int32_t i = 0; i < textLength; i++) dest[i] = ks.step(block[2 + i]);
  return 0;
}

int32_t SCRYPT_coder(const char *text, char *dest, ERRLIB_ErrorStack *stack) {
  if (text == nullptr || dest == nullptr || strlen(text) > SCRYP_CODER_MAX_TEXT) {
    reportError(stack, SCRYP_ERR_CODER, kCoder, __LINE__);
    return 1;
  }
  size_t len = strlen(text);
  unsigned char noise[16];
  if (!randomBytes(noise, sizeof noise, stack)) return 1;
  size_t filler = noise[0] & 0xF;

  // Body: filler count, two digits per scrambled character, filler digits,
  // two check characters.
  char body[SCRYP_CODER_FORM_SIZE];
  // The body takes at most 1 + 254 + 15 + 2 = 272 characters; marker and terminator bring the form
  // to 278 of the 280 bytes.
  size_t m = 0;
  body[m++] = kHexDigits[filler];
  KeySchedule<7> ks = coderSchedule();
  for (size_t i = 0; i < len; i++) {
    unsigned char s = ks.step((unsigned char)text[i]);
    body[m++] = kHexDigits[s >> 4];
    body[m++] = kHexDigits[s & 0xF];
  }
  for (size_t i = 0; i < filler; i++) body[m++] = kHexDigits[noise[1 + i % 15] & 0xF];
  // Computed before the swap and over the filler count too, so the decoder must swap back before
  // it checks.
  checkChars(body, m, body + m);
  m += 2;
  swapHalves(body, m);

  memcpy(dest, kCoderMarker, 5);
  memcpy(dest + 5, body, m);
  dest[5 + m] = '\0';
  return 0;
}

int32_t SCRYPT_decoder(const char *text, char *dest, ERRLIB_ErrorStack *stack) {
  if (text == nullptr || dest == nullptr) {
    reportError(stack, SCRYP_ERR_CODER, kDecoder, __LINE__);
    return 1;
  }
  size_t n = strlen(text);
  if (n <= 4 || strncmp(text, kCoderMarker, 5) != 0) {
    memmove(dest, text, n + 1);
    return 0;
  }
  size_t m = n - 5;
  // The shortest body is a filler count of 0 and two check characters, which stands for an empty
  // text.
  if (m < 3 || m >= SCRYP_CODER_FORM_SIZE) {
    reportError(stack, SCRYP_ERR_CODER, kDecoder, __LINE__);
    return 1;
  }
  char body[SCRYP_CODER_FORM_SIZE];
  memcpy(body, text + 5, m);
  swapHalves(body, m);
  int filler = hexValue(body[0]);
  // The digits between the filler count and the check characters.
  size_t digits = m - 3;
  // What remains after the filler must form pairs: 9 digits with 3 of filler leave 6, or 3
  // characters.
  bool ok = filler >= 0 && (size_t)filler <= digits && (digits - (size_t)filler) % 2 == 0;
  for (size_t i = 1; ok && i <= digits; i++) ok = hexValue(body[i]) >= 0;
  if (ok) {
    char check[2];
    checkChars(body, m - 2, check);
    ok = check[0] == body[m - 2] && check[1] == body[m - 1];
  }
  if (!ok) {
    reportError(stack, SCRYP_ERR_CODER, kDecoder, __LINE__);
    return 1;
  }
  // dest is first written below this point, so a malformed form leaves it untouched.
  size_t chars = (digits - (size_t)filler) / 2;
  KeySchedule<7> ks = coderSchedule();
  for (size_t i = 0; i < chars; i++) {
    unsigned char s = (unsigned char)(hexValue(body[1 + 2 * i]) << 4 | hexValue(body[2 + 2 * i]));
    dest[i] = (char)ks.step(s);
  }
  dest[chars] = '\0';
  return 0;
}

// Works from the last character to the first, shifting each weight by the previous one modulo 17,
// so that order counts. The starting 242 gives a shift of 4: "A" hashes to 65 << 4 = 1040. In
// "AB", B adds 1056 and A is shifted by 66 % 17 = 15, making 2130976.
int32_t SHash(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  uint32_t h = 0;
  uint32_t previous = 242;
  for (size_t i = strlen(text); i-- > 0;) {
    unsigned char c = (unsigned char)text[i];
    // Characters outside these ranges share one weight, so "a-b" and "a_b" hash alike.
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    uint32_t weight = plain ? c : 165;
    // Halve, keeping the sign bit, once either top bit is set.
    if (h & 0xC0000000u) h = (h >> 1) | (h & 0x80000000u);
    h += weight << (previous % 17);
    previous = weight;
  }
  return (int32_t)h;
}
