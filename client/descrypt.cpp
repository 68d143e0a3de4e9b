// The DES primitives of libcrypto are deprecated since OpenSSL 3.0 but kept;
// the high-level interface would need the legacy provider for single DES.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "client/descrypt.h"

#include <openssl/crypto.h>
#include <stdint.h>
#include <string.h>

#include "runtime/mmflat.h"

namespace {

// Taken afresh after fitPayload rather than kept, because growing a buffer may move its data.
uint8_t *payload(const BUFMGR_Buf *buf) { return buf->data + buf->headerOffset; }

// Grows the buffer so that header room + n payload bytes fit; 0, or 1 when
// it cannot (too large, or no memory).
int32_t fitPayload(BUFMGR_Buf *buf, int64_t n, ERRLIB_ErrorStack *stack) {
  // The sum is made in 64 bits, so a payload near the 32-bit limit is refused below instead of
  // wrapping to a small size.
  int64_t need = (int64_t)buf->headerOffset + n;
  if (need <= buf->size) return 0;
  if (need > INT32_MAX) return 1;
  return BUFMGR_Buf_Resize(buf, (int32_t)need, stack) == 0 ? 0 : 1;
}

// Gives 1 to 8 and never 0: a length of 13 needs 3, and a length of 16 needs a whole block of 8.
// There is thus always a pad byte to tell the decrypting side how much to remove.
int32_t padLength(int32_t len) { return DESC_BLOCK_SIZE - len % DESC_BLOCK_SIZE; }

// Runs the context's cipher over n bytes (a multiple of 8) with the chaining
// vector iv, which the call advances.
void cipher(DES_Context *c, const uint8_t *in, uint8_t *out, int32_t n, DES_cblock *iv,
            int direction) {
  switch (c->mode) {
    case DESC_MODE_SINGLE: DES_ncbc_encrypt(in, out, n, &c->schedule1, iv, direction); break;
    case DESC_MODE_TRIPLE:
      DES_ede3_cbc_encrypt(in, out, n, &c->schedule1, &c->schedule2, &c->schedule3, iv, direction);
      break;
    // This is the two-key mode, as DES_CreateContext admits no other value here; the first
    // schedule serves as the third key.
    default:
      DES_ede3_cbc_encrypt(in, out, n, &c->schedule1, &c->schedule2, &c->schedule1, iv, direction);
      break;
  }
}

// Appends the padding to the buffer's payload, growing the buffer first.
int32_t DES_AddPading(BUFMGR_Buf *buf, ERRLIB_ErrorStack *stack) {
  int32_t pad = padLength(buf->length);
  if (fitPayload(buf, (int64_t)buf->length + pad, stack) != 0)
    return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_MEMORY, "DES_AddPading");
  // Each pad byte holds the pad's length, so 13 bytes gain three bytes of value 3 and become 16.
  memset(payload(buf) + buf->length, pad, (size_t)pad);
  buf->length += pad;
  return 0;
}

// The padding value the payload's last block decrypts to, found without
// advancing the context's chain: the last plain block is the decrypted last
// cipher block combined with the block before it (or the chaining vector).
int32_t lastPadValue(DES_Context *c, const uint8_t *p, int32_t len) {
  // A local vector takes the advance that cipher makes, so the context's chain still stands at the
  // start of the message for the real decryption. With 24 bytes, bytes 8 to 15 become the vector
  // and bytes 16 to 23 are decrypted; with 8 bytes there is no earlier block and the context's
  // vector is used. The length must be a positive multiple of 8, which DES_DecryptData checks
  // first.
  DES_cblock iv;
  if (len > DESC_BLOCK_SIZE)
    memcpy(iv, p + len - 2 * DESC_BLOCK_SIZE, DESC_BLOCK_SIZE);
  else
    memcpy(iv, c->chainingVector, DESC_BLOCK_SIZE);
  uint8_t plain[DESC_BLOCK_SIZE];
  cipher(c, p + len - DESC_BLOCK_SIZE, plain, DESC_BLOCK_SIZE, &iv, DES_DECRYPT);
  return plain[DESC_BLOCK_SIZE - 1];
}

}  // namespace

int32_t DES_CreateContext(int32_t mode, int32_t chaining, int32_t padding, const uint8_t *key,
                          const uint8_t *iv, DES_Context **context, ERRLIB_ErrorStack *stack) {
  static const char in[] = "DES_CreateContext";
  *context = nullptr;
  // The range test relies on the modes being numbered 1 to 3 without a gap. The context pointer is
  // already null here, so every failure leaves the caller with null.
  if (mode < DESC_MODE_SINGLE || mode > DESC_MODE_TRIPLE_2KEY)
    return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_MODE, in);
  if (chaining != DESC_CHAINING_CBC) return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_CHAINING, in);
  if (padding != DESC_PADDING_BLOCK) return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_PADDING, in);
  DES_Context *c = (DES_Context *)MMFLAT_NewClear((int32_t)sizeof *c, MM_AT(stack));
  if (c == nullptr) return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_MEMORY, in);
  DES_set_key_unchecked((const_DES_cblock *)key, &c->schedule1);
  // Single mode reads key bytes 0 to 7, the two-key mode 0 to 15 and the three-key mode 0 to 23.
  // Schedules a mode does not use stay zero from the allocation, and cipher does not touch them.
  if (mode != DESC_MODE_SINGLE)
    DES_set_key_unchecked((const_DES_cblock *)(key + DESC_BLOCK_SIZE), &c->schedule2);
  if (mode == DESC_MODE_TRIPLE)
    DES_set_key_unchecked((const_DES_cblock *)(key + 2 * DESC_BLOCK_SIZE), &c->schedule3);
  c->mode = mode;
  c->chaining = DESC_CHAINING_CBC;
  c->padding = DESC_PADDING_BLOCK;
  memcpy(c->chainingVector, iv, DESC_BLOCK_SIZE);
  *context = c;
  return 0;
}

int32_t DES_DeleteContext(DES_Context *context, ERRLIB_ErrorStack *stack) {
  if (context != nullptr) {
    // The key schedules are wiped before the memory is returned; OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory about to be freed.
    OPENSSL_cleanse(context, sizeof *context);
    MMFLAT_Free(context, MM_AT(stack));
  }
  return 0;
}

int32_t DES_CopyContext(DES_Context **copy, const DES_Context *source, ERRLIB_ErrorStack *stack) {
  *copy = nullptr;
  DES_Context *c = (DES_Context *)MMFLAT_New((int32_t)sizeof *c, MM_AT(stack));
  if (c == nullptr) return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_MEMORY, "DES_CopyContext");
  // A flat copy is complete because the context holds no pointers. The copy starts at the source's
  // present chaining vector, and from then on the two advance separately.
  memcpy(c, source, sizeof *c);
  *copy = c;
  return 0;
}

int32_t DES_SetInitVector(DES_Context *context, const uint8_t *iv) {
  // Restarts the chain while keeping the keys; the other side must do the same at the same
  // message, or the first block after it decrypts wrongly.
  memcpy(context->chainingVector, iv, DESC_BLOCK_SIZE);
  return 0;
}

int32_t DES_EncryptData(DES_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                        ERRLIB_ErrorStack *stack) {
  static const char in[] = "DES_EncryptData";
  int32_t len = source->length;
  // With separate buffers the plain text is copied first and then padded and encrypted within
  // dest, so the source keeps its text and length. Equal payload addresses mean that the data is
  // already in place.
  if (payload(dest) != payload(source)) {
    // Room for the padding is included, so DES_AddPading finds the space and need not grow the
    // buffer a second time.
    if (fitPayload(dest, (int64_t)len + padLength(len), stack) != 0)
      return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_MEMORY, in);
    memmove(payload(dest), payload(source), (size_t)len);
    dest->length = len;
  }
  if (DES_AddPading(dest, stack) != 0) return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_PADDING, in);
  // Encrypts in place and leaves the last cipher block in the context as the vector for the next
  // message. Padding comes first, so a failure there leaves the chain where it was.
  cipher(context, payload(dest), payload(dest), dest->length, &context->chainingVector,
         DES_ENCRYPT);
  return 0;
}

int32_t DES_DecryptData(DES_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                        ERRLIB_ErrorStack *stack) {
  static const char in[] = "DES_DecryptData";
  int32_t len = source->length;
  if (len <= 0 || len % DESC_BLOCK_SIZE != 0)
    return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_BAD_PADDING, in);
  // The padding is examined before anything is written or the chain advances, so a refused payload
  // leaves both buffers and the context unchanged.
  int32_t pad = lastPadValue(context, payload(source), len);
  if (pad < 1 || pad > DESC_BLOCK_SIZE)
    return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_BAD_PADDING, in);
  // Room is needed for the full length, padding included, because cipher writes all of it; the pad
  // is cut off afterwards through the length alone.
  if (payload(dest) != payload(source) && fitPayload(dest, len, stack) != 0)
    return ERRLIB_PUSH(stack, MOD_DES, DESC_ERR_MEMORY, in);
  cipher(context, payload(source), payload(dest), len, &context->chainingVector, DES_DECRYPT);
  // With 24 bytes and a pad value of 3, the payload length becomes 21.
  dest->length = len - pad;
  return 0;
}

int32_t DES_QuerySize(const DES_Context *, int32_t encrypt, const BUFMGR_Buf *buffer,
                      int32_t *size) {
  int32_t len = buffer->length;
  // Matches what DES_AddPading produces: 13 gives 16, and 16 gives 24.
  if (encrypt != 0) {
    *size = len + padLength(len);
  } else {
    int32_t last = len > 0 ? payload(buffer)[len - 1] : 0;
    *size = len > last ? len - last : 0;
  }
  return 0;
}
