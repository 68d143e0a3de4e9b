/*
 * Scrambles or unscrambles a buffer in place without changing its length. Both public calls share
 * one routine, whose direction flag matters only in mode 3, where bytes are mixed in pairs under a
 * key. The configured key is loaded once per process, and a failed load is reported again by each
 * later call that needs it. Every such call works on its own copy, so a key text affects that call
 * alone.
 */
#include "foundation/utscram.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/catstr.h"

namespace {

// The one built-in key, the number of rounds and the round addend of mode 3.
const uint8_t kDefaultKey[UTSCRAM_KEY_SIZE] = {0x5B, 0xC1, 0x2E, 0x97, 0x64, 0xD8, 0x13, 0xAF,
                                               0x3C, 0x71, 0xE6, 0x0B, 0x9A, 0x45, 0xF2, 0x28};
const int kRounds = 12;
const uint8_t kAddend = 0x3B;

const char kKeyVariable[] = "TARNW_UTIL_SCRAMBLE_KEY";

pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;
uint8_t gKey[UTSCRAM_KEY_SIZE];
int gKeyError = 0;  // errno of the key file, 0 when the key is usable
char gKeyFile[1024];

void loadKey() {
  memcpy(gKey, kDefaultKey, sizeof gKey);
  const char *file = getenv(kKeyVariable);
  if (file == nullptr) return;
  size_t n = strlen(file);
  if (n >= sizeof gKeyFile) n = sizeof gKeyFile - 1;
  // Saved before the file is opened, so that callKey can name it in the error; open itself still
  // gets the uncut path.
  memcpy(gKeyFile, file, n);
  gKeyFile[n] = '\0';
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    gKeyError = errno;
    return;
  }
  // The spare byte exposes a file that is too long: a 17th byte makes the length differ from 16,
  // which gives EINVAL just as a short file does.
  uint8_t bytes[UTSCRAM_KEY_SIZE + 1];
  size_t got = 0;
  for (;;) {
    ssize_t r = read(fd, bytes + got, sizeof bytes - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      gKeyError = errno;
      break;
    }
    if (r == 0) break;
    got += (size_t)r;
    if (got == sizeof bytes) break;
  }
  close(fd);
  if (gKeyError != 0) return;
  if (got != UTSCRAM_KEY_SIZE) {
    gKeyError = EINVAL;
    return;
  }
  memcpy(gKey, bytes, sizeof gKey);
}

// The key of one call: the configured key, or with a key text its first 14
// characters and a NUL written over the key's start. 1 when unusable.
int callKey(const char *keyText, uint8_t *key) {
  pthread_once(&gKeyOnce, loadKey);
  if (gKeyError != 0) {
    bosMapError(gKeyError, gKeyFile);
    return 1;
  }
  memcpy(key, gKey, UTSCRAM_KEY_SIZE);
  if (keyText != nullptr) {
    size_t n = strnlen(keyText, 14);
    // Bytes behind the NUL keep their configured values: "ab" sets bytes 0 to 2 and leaves 3 to
    // 15.
    memcpy(key, keyText, n);
    key[n] = 0;
  }
  return 0;
}

inline uint8_t mix(uint8_t v, uint8_t ka, uint8_t kb, uint8_t sum) {
  return (uint8_t)((uint8_t)((v << 4) + ka) ^ (uint8_t)(v + sum) ^ (uint8_t)((v >> 5) + kb));
}

void encryptPair(uint8_t *a, uint8_t *b, const uint8_t *k) {
  uint8_t sum = 0;
  for (int r = 0; r < kRounds; r++) {
    *a = (uint8_t)(*a + mix(*b, k[0], k[1], sum));
    *b = (uint8_t)(*b + mix(*a, k[2], k[3], sum));
    sum = (uint8_t)(sum + kAddend);
  }
}

void decryptPair(uint8_t *a, uint8_t *b, const uint8_t *k) {
  // Starts at the addend of the last encryption round, 59 * 11 = 649, which is 0x89 in a byte, and
  // undoes the two halves in reverse order.
  uint8_t sum = (uint8_t)(kAddend * (kRounds - 1));
  for (int r = 0; r < kRounds; r++) {
    *b = (uint8_t)(*b - mix(*a, k[2], k[3], sum));
    *a = (uint8_t)(*a - mix(*b, k[0], k[1], sum));
    sum = (uint8_t)(sum - kAddend);
  }
}

int run(char *buffer, uint32_t length, int mode, const char *keyText, bool forward) {
  uint8_t *p = (uint8_t *)buffer;
  switch (mode) {
    case 1:
      for (uint32_t i = 0; i < length; i++) p[i] = (uint8_t)~p[i];
      return 0;
    case 2:
      for (uint32_t i = 0; i < length; i++)
        if (p[i] != 0x0A) p[i] = (uint8_t)~p[i];
      return 0;
    case 3: {
      // Leaves before the key is loaded, so empty input succeeds even with an unusable key file.
      if (length == 0) return 0;
      uint8_t key[UTSCRAM_KEY_SIZE];
      if (callKey(keyText, key) != 0) return 1;
      if (length == 1) {
        p[0] ^= key[0];
        return 0;
      }
      uint32_t pairs = length / 2;
      bool odd = (length & 1) != 0;
      if (forward) {
        for (uint32_t i = 0; i < pairs; i++) encryptPair(&p[2 * i], &p[2 * i + 1], key);
        if (odd) encryptPair(&p[length - 1], &p[0], key);
      } else {
        // The odd last byte was paired with the already encrypted first byte, so this step must be
        // undone first. With length 3, encryption mixes (0,1) then (2,0), and decryption (2,0)
        // then (0,1).
        if (odd) decryptPair(&p[length - 1], &p[0], key);
        for (uint32_t i = pairs; i-- > 0;) decryptPair(&p[2 * i], &p[2 * i + 1], key);
      }
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

int encrypt(char *buffer, uint32_t length, int mode, const char *keyText) {
  if (buffer == nullptr) return 0;
  return run(buffer, length, mode, keyText, true);
}

int decrypt(char *buffer, uint32_t length, int mode, const char *keyText) {
  if (buffer == nullptr) return 0;
  return run(buffer, length, mode, keyText, false);
}
