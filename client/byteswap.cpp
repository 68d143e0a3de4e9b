/*
 * Builds a pair of lookup tables from a key and runs buffer payloads through one of them, a byte
 * at a time. Creating a context fills both tables; after that, encrypting and decrypting only read
 * them and differ just in the table they pass to the shared mapping routine. A failed mapping
 * leaves two records on the error stack, one from the routine and one from its caller.
 */
#include "client/byteswap.h"

#include <string.h>

#include "runtime/mmflat.h"

namespace {

// SplitMix64: the generator that shuffles the substitution table.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the sequence relies on; a signed or narrower
    // type would yield other tables.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

void buildTables(const uint8_t *key, ByteSwap_Context *c) {
  for (int i = 0; i < BYTESWAP_TABLE_SIZE; i++) c->forward[i] = (uint8_t)i;
  SplitMix64 random(((uint64_t)key[0] << 8) | key[1]);
  // Draws run from i = 255 down, one per step, so their order fixes the table. j may equal i,
  // which leaves that entry in place.
  for (int i = BYTESWAP_TABLE_SIZE - 1; i > 0; i--) {
    int j = (int)(random.next() % (uint64_t)(i + 1));
    uint8_t t = c->forward[i];
    c->forward[i] = c->forward[j];
    c->forward[j] = t;
  }
  // Works because forward holds each value once: if forward[3] is 200, inverse[200] becomes 3.
  for (int i = 0; i < BYTESWAP_TABLE_SIZE; i++) c->inverse[c->forward[i]] = (uint8_t)i;
}

// Maps the source payload through the table into the destination payload,
// growing the destination first when the two are different places.
int32_t DoTheMapping(const uint8_t *table, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                     ERRLIB_ErrorStack *stack) {
  int32_t len = source->length;
  const uint8_t *from = source->data + source->headerOffset;
  if (dest->data + dest->headerOffset != from) {
    // Summed in 64 bits so that a large offset plus length cannot overflow before the INT32_MAX
    // test.
    int64_t need = (int64_t)dest->headerOffset + len;
    if (need > dest->size &&
        (need > INT32_MAX || BUFMGR_Buf_Resize(dest, (int32_t)need, stack) != 0))
      return ERRLIB_PUSH(stack, MOD_BYTESWAP, BYTESWAP_ERR_MEMORY, "DoTheMapping");
    dest->length = len;
  }
  // Taken after the resize, so it stays right even if the data moved.
  uint8_t *to = dest->data + dest->headerOffset;
  for (int32_t i = 0; i < len; i++) to[i] = table[from[i]];
  return 0;
}

}  // namespace

int32_t ByteSwap_CreateContext(const uint8_t *key, ByteSwap_Context **context,
                               ERRLIB_ErrorStack *stack) {
  *context = nullptr;
  ByteSwap_Context *c = (ByteSwap_Context *)MMFLAT_New((int32_t)sizeof *c, MM_AT(stack));
  if (c == nullptr)
    return ERRLIB_PUSH(stack, MOD_BYTESWAP, BYTESWAP_ERR_MEMORY, "ByteSwap_CreateContext");
  buildTables(key, c);
  *context = c;
  return 0;
}

int32_t ByteSwap_DeleteContext(ByteSwap_Context *context, ERRLIB_ErrorStack *stack) {
  if (context != nullptr) MMFLAT_Free(context, MM_AT(stack));
  return 0;
}

int32_t ByteSwap_CopyContext(ByteSwap_Context **copy, const ByteSwap_Context *source,
                             ERRLIB_ErrorStack *stack) {
  *copy = nullptr;
  ByteSwap_Context *c = (ByteSwap_Context *)MMFLAT_New((int32_t)sizeof *c, MM_AT(stack));
  if (c == nullptr)
    return ERRLIB_PUSH(stack, MOD_BYTESWAP, BYTESWAP_ERR_MEMORY, "ByteSwap_CopyContext");
  // The struct holds only its two arrays, so a flat copy is independent of the source.
  memcpy(c, source, sizeof *c);
  *copy = c;
  return 0;
}

int32_t ByteSwap_EncryptData(const ByteSwap_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                             ERRLIB_ErrorStack *stack) {
  if (DoTheMapping(context->forward, dest, source, stack) != 0)
    return ERRLIB_PUSH(stack, MOD_BYTESWAP, BYTESWAP_ERR_ENCRYPT, "ByteSwap_EncryptData");
  return 0;
}

int32_t ByteSwap_DecryptData(const ByteSwap_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                             ERRLIB_ErrorStack *stack) {
  if (DoTheMapping(context->inverse, dest, source, stack) != 0)
    return ERRLIB_PUSH(stack, MOD_BYTESWAP, BYTESWAP_ERR_DECRYPT, "ByteSwap_DecryptData");
  return 0;
}
