/*
 * Writes and reads typed values in a big-endian wire format over one buffer held by the stream
 * handle. A put reserves room through makeRoom, stores at the position and moves it on; a get
 * checks the received payload through haveBytes before it copies. Strings pass through the
 * transliterator, the callback or the byte tables, whichever is set, and otherwise travel as they
 * are. The first error stays in the handle and stops later puts until a rollback or a new buffer
 * clears it. STRM_SetPutMode or STRM_SetGetMode must supply a buffer first, and STRM_GetBuffer
 * closes the work and hands it over.
 */
#include "runtime/strmlib.h"

#include <string.h>

#include <type_traits>

#include "runtime/bigend.h"
#include "runtime/mmflat.h"

namespace {

const char kMagic[] = "Tarnfield";
// Counts the letters without the closing NUL, which does not go on the wire.
const int32_t kMagicLength = 9;

// Keeps the first code and drops later ones, so a caller that checks once after a run of calls
// sees the original cause and not a follow-on. takeBuffer and STRM_Rollback reset it.
void setError(STRM_Handle *s, int16_t code) {
  if (s->error == 0) s->error = code;
}

// The payload starts after the buffer's header area. Offsets handed in or out are counted from
// here, while makeRoom works from the start of the block. Needs a buffer.
uint8_t *payload(const STRM_Handle *s) { return s->buf->data + s->buf->headerOffset; }

// End of the readable bytes: the received payload, never past the block.
const uint8_t *readEnd(const STRM_Handle *s) {
  if (s->buf == nullptr) return nullptr;
  // A negative length counts as 0. With headerOffset 16, dataLength 100 and a block of 64 bytes
  // the sum is 116, cut to 64 below.
  int64_t end = (int64_t)s->buf->headerOffset + (s->dataLength > 0 ? s->dataLength : 0);
  if (end > s->buf->size) end = s->buf->size;
  return s->buf->data + end;
}

// Bytes left to read at the position (0 without a buffer).
int64_t remaining(const STRM_Handle *s) {
  if (s->buf == nullptr || s->position == nullptr) return 0;
  int64_t left = readEnd(s) - s->position;
  // The position can lie beyond the readable end, for example after writing more than the buffer's
  // length said at the start; that counts as nothing left.
  return left > 0 ? left : 0;
}

// Reserves k bytes for a read; sets 13 when they are not there.
bool haveBytes(STRM_Handle *s, int64_t k) {
  // A negative k is refused too, so a read or skip cannot move the position backwards. An error
  // set earlier is not looked at here: reads carry on after one.
  if (k >= 0 && remaining(s) >= k) return true;
  setError(s, STRM_ERR_UNDERFLOW);
  return false;
}

// Makes room for a write of k bytes at the position, growing the buffer by
// the grow size as often as needed.
bool makeRoom(STRM_Handle *s, int64_t k) {
  // This check is what makes puts do nothing once an error stands.
  if (s->error != 0) return false;
  if (s->buf == nullptr || s->position == nullptr || k < 0) {
    setError(s, STRM_ERR_OVERFLOW);
    return false;
  }
  BUFMGR_Buf *b = s->buf;
  const int64_t used = s->position - b->data;
  const int64_t need = used + k;
  if (need <= b->size) return true;
  // Without a grow size the block stays as large as it was allocated, and a put that does not fit
  // is an overflow.
  if (s->growSize <= 0) {
    setError(s, STRM_ERR_OVERFLOW);
    return false;
  }
  // Rounds the shortfall up to whole grow steps. Block 100, used 98, k 10, grow size 16: need is
  // 108, steps are (8 + 15) / 16 = 1, and the new size is 116.
  const int64_t steps = (need - b->size + s->growSize - 1) / s->growSize;
  const int64_t newSize = (int64_t)b->size + steps * s->growSize;
  if (newSize > INT32_MAX) {
    setError(s, STRM_ERR_MEMORY);
    return false;
  }
  // Position and commit are carried over the resize as offsets, because the data may move;
  // pointers kept across it would refer to the old block.
  const int64_t commitOffset = s->commit - b->data;
  if (BUFMGR_Buf_Resize(b, (int32_t)newSize, nullptr) != 0) {
    setError(s, STRM_ERR_MEMORY);
    return false;
  }
  s->position = b->data + used;
  s->commit = b->data + commitOffset;
  return true;
}

// The position moves only after room was made, so a failed put leaves both the position and the
// bytes before it as they were.
void putBytes(STRM_Handle *s, const void *bytes, int64_t n) {
  if (!makeRoom(s, n)) return;
  if (n > 0) memcpy(s->position, bytes, (size_t)n);
  s->position += n;
}

// Size of a compact unsigned value.
int32_t compactSize(uint32_t v) { return v < 255 ? 1 : 5; }

// Writes a compact unsigned value into room already made.
void writeCompact(STRM_Handle *s, uint32_t v) {
  // 255 needs the long form although it fits a byte, since 0xFF is the marker. 254 goes out as FE,
  // 255 as FF 00 00 00 FF.
  if (v < 255) {
    *s->position++ = (uint8_t)v;
  } else {
    *s->position++ = 0xFF;
    BIGEND_Put32(s->position, v);
    s->position += 4;
  }
}

// Reads a compact value: one byte, or the marker (0xFF unsigned, 0x80
// signed) and four bytes; false and 13 when short, the position unchanged.
template <typename T>
bool readCompact(STRM_Handle *s, T *v) {
  const bool isSigned = std::is_signed<T>::value;
  // The signed marker 0x80 would be -128 as a single byte, a value putCompactSigned therefore
  // sends in the long form.
  const uint8_t marker = isSigned ? 0x80 : 0xFF;
  if (!haveBytes(s, 1)) return false;
  if (s->position[0] != marker) {
    *v = isSigned ? (T)(int8_t)s->position[0] : (T)s->position[0];
    s->position += 1;
    return true;
  }
  // Asks for marker and value together, so a marker with fewer than four bytes behind it leaves
  // the position on the marker.
  if (!haveBytes(s, 5)) return false;
  *v = (T)BIGEND_Get32(s->position + 1);
  s->position += 5;
  return true;
}

// A compact value into a field of type T: 0 when short; a narrower field
// keeps the low bits.
template <typename T>
void getCompact(STRM_Handle *s, T *value) {
  if (s == nullptr || value == nullptr) return;
  // Reads at 32 bits whatever the width of T, but keeps its signedness, because that decides which
  // marker readCompact looks for. v stays 0 when the read fails.
  typename std::conditional<std::is_signed<T>::value, int32_t, uint32_t>::type v = 0;
  readCompact(s, &v);
  *value = (T)v;
}

// Reads a string's compact length and makes sure that many bytes follow;
// false with 13 set and the position unchanged when they do not.
bool readStringLength(STRM_Handle *s, uint32_t *L) {
  uint8_t *start = s->position;
  if (!readCompact(s, L)) return false;
  // Compared in 64 bits, so a length such as 0xFFFFFFFF is not taken for a negative one. Once this
  // holds, L is bounded by the payload and callers can cast it to int32_t.
  if ((int64_t)*L > remaining(s)) {
    // Steps back over the length already read, so the whole string is either available or
    // untouched.
    s->position = start;
    setError(s, STRM_ERR_UNDERFLOW);
    return false;
  }
  return true;
}

void putCompactSigned(STRM_Handle *s, int32_t v) {
  // -128 is left out because its byte is the marker; it becomes 80 FF FF FF 80. The value 200
  // takes five bytes here but one byte, C8, in the unsigned form, so reader and writer must agree
  // on signedness.
  if (v >= -127 && v <= 127) {
    uint8_t b = (uint8_t)(int8_t)v;
    putBytes(s, &b, 1);
    return;
  }
  uint8_t b[5];
  b[0] = 0x80;
  BIGEND_Put32(b + 1, (uint32_t)v);
  putBytes(s, b, 5);
}

void putCompactUnsigned(STRM_Handle *s, uint32_t v) {
  // Room for the full form is made first, so a marker is not left without its value.
  if (!makeRoom(s, compactSize(v))) return;
  writeCompact(s, v);
}

// The scratch block of at least need bytes; null and error 1 when it cannot
// be had.
char *scratch(STRM_Handle *s, int64_t need) {
  // Guards the cast to int32_t below.
  if (need > INT32_MAX) {
    setError(s, STRM_ERR_MEMORY);
    return nullptr;
  }
  // The block is kept in the handle and only grows, so later strings reuse it and overwrite what
  // it held. After a failed resize the handle keeps its old pointer and size.
  if (s->scratch == nullptr || s->scratchSize < need) {
    char *p = (char *)MMFLAT_Resize(s->scratch, (int32_t)need, MM_AT(nullptr));
    if (p == nullptr) {
      setError(s, STRM_ERR_MEMORY);
      return nullptr;
    }
    s->scratch = p;
    s->scratchSize = (int32_t)need;
  }
  return s->scratch;
}

// Brings a count reported by a transliterator, callback or descrambler into 0..capacity, so that
// copies and position moves based on it stay inside the block that was offered.
int32_t clampProduced(int32_t produced, int32_t capacity) {
  if (produced < 0) return 0;
  return produced > capacity ? capacity : produced;
}

// Writes n wire bytes from out as a string: compact length, then the bytes.
void putWire(STRM_Handle *s, const char *out, int32_t n) {
  // Length and bytes are reserved in one go; otherwise a failure between them would leave a length
  // with no string behind it.
  if (!makeRoom(s, compactSize((uint32_t)n) + (int64_t)n)) return;
  writeCompact(s, (uint32_t)n);
  memcpy(s->position, out, (size_t)n);
  s->position += n;
}

// Writes n local bytes as a string: compact wire length, then the wire bytes.
void putTranslated(STRM_Handle *s, const char *text, int32_t n) {
  // Checked before converting, so that no transliterator or callback runs for a stream that
  // already failed.
  if (s->error != 0) return;
  // A null text is accepted with n 0 and gives an empty string.
  if (n < 0 || (n > 0 && text == nullptr)) {
    setError(s, STRM_ERR_LENGTH);
    return;
  }
  if (s->translit != nullptr) {
    TransliterationHandle *t = s->translit;
    // One byte per character on both sides is assumed for whatever GetInfo does not fill in.
    TransliterationInfo info{1, 1, 1, 1};
    t->GetInfo(t, &info);
    const int32_t localMin = info.localMin > 0 ? info.localMin : 1;
    // With fixed widths the wire length is known before converting, so the prefix can be written
    // first and the scratch block is not needed. Local width 1, remote width 2 and n 5 give wire
    // 10, and 11 bytes with the prefix.
    if (info.localMin == info.localMax && info.remoteMin == info.remoteMax) {
      // Fixed widths: convert straight into the buffer.
      const int64_t wire = (int64_t)info.remoteMin * (n / localMin);
      // The 5 is the longest compact prefix, which keeps prefix plus text within int32_t.
      if (wire > INT32_MAX - 5) {
        setError(s, STRM_ERR_OVERFLOW);
        return;
      }
      if (!makeRoom(s, compactSize((uint32_t)wire) + wire)) return;
      writeCompact(s, (uint32_t)wire);
      int32_t produced =
          wire > 0 ? t->DoL2R(t, text, n, (char *)s->position, (int32_t)wire, nullptr) : 0;
      produced = clampProduced(produced, (int32_t)wire);
      // A trailing partial character gives fewer bytes: never send stale ones.
      if (produced < wire) memset(s->position + produced, 0, (size_t)(wire - produced));
      // Moves by the announced length, not by what was produced: the prefix is already written,
      // and the reader will step over that many bytes.
      s->position += wire;
      return;
    }
    const int64_t chars = (int64_t)n / localMin;
    // Worst case: every character has the smallest local width and turns into the largest remote
    // one. For n 300, localMin 1 and remoteMax 4 that is 1200 bytes. At least 256 characters are
    // allowed for, so short strings share one scratch size.
    const int64_t need = (chars > 256 ? chars : 256) * (info.remoteMax > 0 ? info.remoteMax : 1);
    char *out = scratch(s, need);
    if (out == nullptr) return;
    // The wire length is known only after the conversion, which is why the text goes through the
    // scratch block before its prefix is written.
    putWire(s, out,
            clampProduced(t->DoL2R(t, text, n, out, (int32_t)need, nullptr), (int32_t)need));
    return;
  }
  if (s->callback != nullptr) {
    const int64_t need = 2 * (int64_t)(n > 256 ? n : 256);
    // Offers the callback two wire bytes per local byte and at least 512 in all; n 300 gives 600.
    char *out = scratch(s, need);
    if (out == nullptr) return;
    // Works both ways: the callback is given the room in it and leaves the number of bytes
    // written.
    int32_t produced = (int32_t)need;
    s->callback(STRM_DIR_TO_WIRE, s->context, text, n, out, &produced);
    putWire(s, out, clampProduced(produced, (int32_t)need));
    return;
  }
  if (!makeRoom(s, compactSize((uint32_t)n) + (int64_t)n)) return;
  writeCompact(s, (uint32_t)n);
  if (s->xlate) {
    // The table maps byte to byte, so the length n written above stays right. The cast keeps bytes
    // from 0x80 up from becoming negative indexes where char is signed.
    for (int32_t i = 0; i < n; i++) s->position[i] = s->putTable[(uint8_t)text[i]];
  } else if (n > 0) {
    memcpy(s->position, text, (size_t)n);
  }
  s->position += n;
}

// Turns L wire bytes into local bytes at the destination through the
// transliterator t, else the stream's callback or table; gives the bytes delivered, never more than
// the capacity (-1 unlimited).
int32_t translateThrough(STRM_Handle *s, TransliterationHandle *t, const uint8_t *wire, int32_t L,
                         char *dest, int32_t capacity) {
  // -1 becomes the largest limit and other negative capacities become 0, so the clamps below work
  // on a plain range.
  const int32_t limit = capacity == -1 ? INT32_MAX : (capacity < 0 ? 0 : capacity);
  // Without a destination nothing is delivered, yet getTranslated still moves past the string.
  if (dest == nullptr) return 0;
  if (t != nullptr) {
    // The transliterator is given -1 itself for unlimited; the limit then bounds only the count it
    // reports.
    return clampProduced(
        t->DoR2L(t, (const char *)wire, L, dest, capacity == -1 ? -1 : limit, nullptr), limit);
  }
  if (s->callback != nullptr) {
    int32_t produced = capacity == -1 ? -1 : limit;
    s->callback(STRM_DIR_FROM_WIRE, s->context, (const char *)wire, L, dest, &produced);
    return clampProduced(produced, limit);
  }
  // Text that does not fit is cut at the capacity, without an error.
  const int32_t n = L < limit ? L : limit;
  if (s->xlate) {
    for (int32_t i = 0; i < n; i++) dest[i] = (char)s->getTable[wire[i]];
  } else if (n > 0) {
    memcpy(dest, wire, (size_t)n);
  }
  return n;
}

// The same through the stream's translation.
int32_t translateIn(STRM_Handle *s, const uint8_t *wire, int32_t L, char *dest, int32_t capacity) {
  return translateThrough(s, s->translit, wire, L, dest, capacity);
}

// Reads a string's wire bytes into the destination; -1 when nothing could be
// read (error set), else the bytes delivered. The position advances over all
// wire bytes.
int32_t getTranslated(STRM_Handle *s, char *dest, int32_t capacity) {
  uint32_t L = 0;
  if (!readStringLength(s, &L)) return -1;
  const int32_t delivered = translateIn(s, s->position, (int32_t)L, dest, capacity);
  // Moves over all L wire bytes even if the destination took fewer, so the next get starts at the
  // next value.
  s->position += L;
  return delivered;
}

// Callers pass the widest local character size, so that a text in wide characters ends in a
// full-width zero.
void terminate(char *at, int32_t zeros) {
  for (int32_t i = 0; i < zeros; i++) at[i] = 0;
}

void takeBuffer(STRM_Handle *s, BUFMGR_Buf *buf, int16_t mode) {
  // The stream owns its buffer and frees the one it replaces; setting the same buffer again must
  // not free it. The translation, string mode and grow size carry over to the new buffer.
  if (s->buf != nullptr && s->buf != buf) BUFMGR_Buf_Free(s->buf, nullptr);
  s->buf = buf;
  s->mode = mode;
  s->error = 0;
  if (buf != nullptr) {
    s->dataLength = buf->length;
    // The commit point starts at the payload's beginning, so a rollback before the first commit
    // discards everything.
    s->position = s->commit = buf->data + buf->headerOffset;
  } else {
    s->dataLength = 0;
    s->position = s->commit = nullptr;
  }
}

// Copies n bytes from the position; 13 and nothing copied when short.
bool readBytes(STRM_Handle *s, uint8_t *bytes, int32_t n) {
  if (!haveBytes(s, n)) return false;
  memcpy(bytes, s->position, (size_t)n);
  s->position += n;
  return true;
}

// A big-endian field of n bytes (2, 4 or 8) holding bits.
void putFixed(STRM_Handle *s, uint64_t bits, int32_t n) {
  uint8_t b[8];
  if (n == 2)
    BIGEND_Put16(b, (uint16_t)bits);
  else if (n == 4)
    BIGEND_Put32(b, (uint32_t)bits);
  else
    BIGEND_Put64(b, bits);
  putBytes(s, b, n);
}

// The bits of a big-endian field of n bytes (2, 4 or 8); 0 when short.
uint64_t getFixed(STRM_Handle *s, int32_t n) {
  // Cleared first, because readBytes leaves the array alone when the field is short, and the
  // result must then be 0.
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  readBytes(s, b, n);
  return n == 2 ? BIGEND_Get16(b) : n == 4 ? BIGEND_Get32(b) : BIGEND_Get64(b);
}

// A 4-byte length word followed by that many bytes: the length, or -1 with
// 13 set and the position unchanged when they are not all there.
int64_t peekBlock(STRM_Handle *s) {
  if (!haveBytes(s, 4)) return -1;
  const int64_t n = BIGEND_Get32(s->position);
  // The length word itself takes 4 of the remaining bytes: a word of 10 with 12 bytes left has
  // only 8 behind it and fails.
  if (remaining(s) - 4 < n) {
    setError(s, STRM_ERR_UNDERFLOW);
    return -1;
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Management

int32_t STRM_New(STRM_Handle **stream) {
  if (stream == nullptr) return 1;
  // Cleared memory means no buffer, no error, no translation, no scratch block and a grow size of
  // 0, so a new stream does not enlarge its buffer until STRM_SetGrowSize is called.
  STRM_Handle *s = (STRM_Handle *)MMFLAT_NewClear((int32_t)sizeof(STRM_Handle), MM_AT(nullptr));
  *stream = s;
  if (s == nullptr) return 1;
  s->mode = STRM_MODE_IDLE;
  s->stringMode = STRM_STRING_8BIT;
  return 0;
}

// Frees the buffer too if the stream still holds it; one taken out through STRM_GetBuffer belongs
// to the caller. The transliterator, context and tables are borrowed and not freed.
void STRM_Free(STRM_Handle *stream) {
  if (stream == nullptr) return;
  if (stream->buf != nullptr) BUFMGR_Buf_Free(stream->buf, nullptr);
  MMFLAT_Free(stream->scratch, MM_AT(nullptr));
  MMFLAT_Free(stream, MM_AT(nullptr));
}

void STRM_SetPutMode(STRM_Handle *stream, BUFMGR_Buf *buf) {
  if (stream != nullptr) takeBuffer(stream, buf, STRM_MODE_PUT);
}

void STRM_SetGetMode(STRM_Handle *stream, BUFMGR_Buf *buf) {
  if (stream != nullptr) takeBuffer(stream, buf, STRM_MODE_GET);
}

int32_t STRM_GetBuffer(STRM_Handle *stream, BUFMGR_Buf **buf) {
  if (buf != nullptr) *buf = nullptr;
  if (stream == nullptr) return 0;
  int32_t written = 0;
  BUFMGR_Buf *b = stream->buf;
  if (b != nullptr) {
    // The count is the distance from the payload's start to the position, and it becomes the
    // buffer's length. This holds for a get stream as well, where it is the number of bytes
    // consumed.
    written = (int32_t)(stream->position - payload(stream));
    b->length = written;
  }
  // Ownership passes to the caller only when there is a place to put the pointer; with a null buf
  // the stream keeps the buffer. The error is left standing, so it can still be checked
  // afterwards.
  if (buf != nullptr) {
    *buf = b;
    stream->buf = nullptr;
  }
  stream->mode = STRM_MODE_IDLE;
  stream->position = stream->commit = nullptr;
  stream->dataLength = 0;
  return written;
}

// Gives a pointer into the stream's own buffer, usable only as long as that buffer is; null unless
// the stream is in get mode.
void STRM_GetDirectAccess(STRM_Handle *stream, uint8_t **position) {
  if (position == nullptr) return;
  *position = stream != nullptr && stream->mode == STRM_MODE_GET ? stream->position : nullptr;
}

// Gives 2, and a null manager, when the stream has no buffer.
int32_t STRM_GetBufMgrRef(STRM_Handle *stream, BUFMGR_Handle **manager) {
  if (stream == nullptr || stream->buf == nullptr) {
    if (manager != nullptr) *manager = nullptr;
    return 2;
  }
  if (manager != nullptr) *manager = stream->buf->manager;
  return 0;
}

void STRM_Commit(STRM_Handle *stream) {
  // With an error set the old commit point stays, so a later rollback returns to the last state
  // that was complete.
  if (stream != nullptr && stream->error == 0) stream->commit = stream->position;
}

// Clears the error and returns to the commit point; puts that follow overwrite the discarded
// bytes. Error and position are reset together, as a failed sequence may have moved the position
// part of the way.
void STRM_Rollback(STRM_Handle *stream) {
  if (stream == nullptr) return;
  stream->error = 0;
  stream->position = stream->commit;
}

void STRM_SetGrowSize(STRM_Handle *stream, int32_t bytes) {
  if (stream != nullptr) stream->growSize = bytes > 0 ? bytes : 0;
}

// Transliterator, callback and tables exclude one another: setting one switches the others off. A
// null handle leaves the stream copying bytes unchanged.
void STRM_SetTransliterator(STRM_Handle *stream, TransliterationHandle *handle) {
  if (stream == nullptr) return;
  stream->translit = handle;
  stream->callback = nullptr;
  stream->context = nullptr;
  stream->xlate = 0;
}

void STRM_SetTranslit(STRM_Handle *stream, STRM_TranslitCallback callback, void *context) {
  if (stream == nullptr) return;
  stream->callback = callback;
  stream->context = callback != nullptr ? context : nullptr;
  stream->translit = nullptr;
  stream->xlate = 0;
}

void STRM_SetXlate(STRM_Handle *stream, const uint8_t *putTable, const uint8_t *getTable) {
  if (stream == nullptr) return;
  stream->callback = nullptr;
  stream->context = nullptr;
  stream->translit = nullptr;
  // Tables come in pairs, one for each direction; two nulls switch table translation off. The
  // callback and the transliterator have been dropped by this point even if the pair is refused.
  if ((putTable == nullptr) != (getTable == nullptr)) {
    setError(stream, STRM_ERR_ONETABLE);
    return;
  }
  // The pointers are kept, not the contents, so the tables must outlive their use. They are
  // indexed by any byte value and need 256 entries each.
  stream->putTable = putTable;
  stream->getTable = getTable;
  stream->xlate = putTable != nullptr ? 1 : 0;
}

// Copies references only: both streams then use the same transliterator, context and tables.
void STRM_CopyXlateSettings(STRM_Handle *destination, const STRM_Handle *source) {
  if (destination == nullptr || source == nullptr) return;
  destination->callback = source->callback;
  destination->context = source->context;
  destination->translit = source->translit;
  destination->xlate = source->xlate;
  destination->putTable = source->putTable;
  destination->getTable = source->getTable;
}

// Duplicates the buffer's contents but shares the translation. The copy starts without a scratch
// block, which must not be shared since each stream frees its own.
int32_t STRM_Copy(const STRM_Handle *source, STRM_Handle **copy) {
  if (copy == nullptr) return 1;
  *copy = nullptr;
  if (source == nullptr) return 1;
  STRM_Handle *c = nullptr;
  if (STRM_New(&c) != 0) return 1;
  const BUFMGR_Buf *from = source->buf;
  if (from != nullptr) {
    BUFMGR_Buf *b = nullptr;
    if (BUFMGR_Buf_Alloc(from->manager, &b, from->size, nullptr) != 0) {
      STRM_Free(c);
      return 1;
    }
    // Copies the whole block and not just length bytes, because a put stream's length is not
    // brought up to date until STRM_GetBuffer.
    memcpy(b->data, from->data, (size_t)from->size);
    b->headerOffset = from->headerOffset;
    b->length = from->length;
    c->buf = b;
    // Position and commit are moved over as offsets, so they refer to the copy's own data.
    c->position = source->position != nullptr ? b->data + (source->position - from->data) : nullptr;
    c->commit = source->commit != nullptr ? b->data + (source->commit - from->data) : nullptr;
  }
  c->mode = source->mode;
  STRM_CopyXlateSettings(c, source);
  c->dataLength = source->dataLength;
  c->error = source->error;
  c->stringMode = source->stringMode;
  c->growSize = source->growSize;
  *copy = c;
  return 0;
}

// Falls back to 1 for a callback or tables, so the strings read through them end in a single zero
// byte.
int32_t STRM_GetMaxCharSize(STRM_Handle *stream) {
  if (stream == nullptr || stream->translit == nullptr) return 1;
  return stream->translit->GetMaxBytesPerCharLocal(stream->translit);
}

int32_t STRM_GetStringLength(STRM_Handle *stream) {
  if (stream == nullptr) return 0;
  uint8_t *start = stream->position;
  uint32_t L = 0;
  // Callers size their destination from this: a length past the payload is
  // refused here, before anything is allocated for it.
  if (!readStringLength(stream, &L)) return 0;
  // Only looks ahead: the position goes back to the length, so the string can be read next.
  stream->position = start;
  int64_t length = L;
  if (stream->translit != nullptr) {
    TransliterationInfo info{1, 1, 1, 1};
    stream->translit->GetInfo(stream->translit, &info);
    // The largest local size the text can take: as many characters as the wire bytes allow, each
    // at the widest local form. L 10, remoteMin 2 and localMax 3 give 15. The terminator is not
    // included.
    length = length / (info.remoteMin > 0 ? info.remoteMin : 1) * info.localMax;
  }
  return length > INT32_MAX ? INT32_MAX : (int32_t)length;
}

// Looks at the length word without moving; 0 stands for an empty block as well as for a short one,
// which also sets the error.
int32_t STRM_GetBinaryLength(STRM_Handle *stream) {
  if (stream == nullptr) return 0;
  const int64_t n = peekBlock(stream);
  return n < 0 ? 0 : (int32_t)n;
}

void STRM_SkipBytes(STRM_Handle *stream, int32_t n) {
  if (stream == nullptr) return;
  if (haveBytes(stream, n)) stream->position += n;
}

void STRM_SkipString(STRM_Handle *stream) {
  if (stream == nullptr) return;
  uint32_t L = 0;
  if (readStringLength(stream, &L)) stream->position += L;
}

// Lets a caller decode straight from the buffer and report back through STRM_SetReadPosition.
// Without a buffer both ends are null; otherwise end is not before at, even when the position lies
// past the payload. Both out pointers are required.
void STRM_GetReadSpan(const STRM_Handle *stream, const uint8_t **at, const uint8_t **end) {
  *at = *end = nullptr;
  if (stream == nullptr || stream->buf == nullptr || stream->position == nullptr) return;
  const uint8_t *last = readEnd(stream);
  *at = stream->position;
  *end = stream->position < last ? last : stream->position;
}

// The pointer must lie in the stream's current buffer, such as within the span from
// STRM_GetReadSpan; it is stored without a range check.
void STRM_SetReadPosition(STRM_Handle *stream, const uint8_t *at) {
  if (stream != nullptr && at != nullptr) stream->position = (uint8_t *)at;
}

int32_t STRM_DecodePString(STRM_Handle *stream, TransliterationHandle *translit, const uint8_t *at,
                           const uint8_t *end, char *destination, int32_t capacity,
                           int32_t *delivered) {
  // A transliterator given for this one string cannot stand in for a callback or tables set on the
  // stream, so that combination is declined.
  if (translit != nullptr && translit != stream->translit &&
      (stream->callback != nullptr || stream->xlate != 0))
    return 0;
  // Here and below 0 means not decoded, with no error set and the stream's position unmoved. It
  // cannot be confused with success, which consumes at least the length byte.
  if (at >= end) return 0;
  const uint8_t *p = at;
  uint32_t L = p[0];
  if (L != STRM_COMPACT_UNSIGNED_MARKER) {
    p += 1;
  } else {
    if (end - p < STRM_COMPACT_LONG_BYTES) return 0;
    L = BIGEND_Get32(p + 1);
    p += STRM_COMPACT_LONG_BYTES;
  }
  // Compared unsigned in 64 bits before L is cast to int32_t.
  if ((uint64_t)L > (uint64_t)(end - p)) return 0;
  *delivered = translateThrough(stream, translit != nullptr ? translit : stream->translit, p,
                                (int32_t)L, destination, capacity);
  // Counts the prefix as well: a length byte of 5 followed by its text gives 6, which the caller
  // adds to at.
  return (int32_t)(p + L - at);
}

// Fills in a four-byte field at an offset from the payload's start, such as a length known only
// after the data behind it was written. The position does not move and the buffer does not grow;
// the field must lie inside the block.
void STRM_PutAtInt32(STRM_Handle *stream, int32_t value, int32_t offset) {
  if (stream == nullptr || stream->error != 0) return;
  if (stream->buf == nullptr || offset < 0 ||
      (int64_t)stream->buf->headerOffset + offset + 4 > stream->buf->size) {
    setError(stream, STRM_ERR_OVERFLOW);
    return;
  }
  BIGEND_Put32(payload(stream) + offset, (uint32_t)value);
}

// ---------------------------------------------------------------------------
// Numbers

void STRM_PutInt8(STRM_Handle *stream, int8_t value) {
  if (stream != nullptr) putBytes(stream, &value, 1);
}

void STRM_GetInt8(STRM_Handle *stream, int8_t *value) {
  if (stream == nullptr || value == nullptr) return;
  // A short read leaves this 0, so the caller's value is set in either case.
  uint8_t b[1] = {0};
  readBytes(stream, b, 1);
  *value = (int8_t)b[0];
}

void STRM_PutInt16(STRM_Handle *stream, int16_t value) {
  if (stream != nullptr) putFixed(stream, (uint16_t)value, 2);
}

void STRM_GetInt16(STRM_Handle *stream, int16_t *value) {
  if (stream != nullptr && value != nullptr) *value = (int16_t)getFixed(stream, 2);
}

// 0xFF 0x00 0x00 high low is the compact unsigned form of a 16-bit value.
void STRM_PutPaddedUInt16(STRM_Handle *stream, uint16_t value) {
  // The form depends on the value: 100 is the single byte 64, while 300 becomes FF 00 00 01 2C.
  if (stream != nullptr) putCompactUnsigned(stream, value);
}

void STRM_GetPaddedUInt16(STRM_Handle *stream, uint16_t *value) { getCompact(stream, value); }

void STRM_PutPaddedInt16(STRM_Handle *stream, int16_t value) {
  if (stream != nullptr) putCompactSigned(stream, value);
}

void STRM_GetPaddedInt16(STRM_Handle *stream, int16_t *value) { getCompact(stream, value); }

void STRM_PutUInt32(STRM_Handle *stream, uint32_t value) {
  if (stream != nullptr) putCompactUnsigned(stream, value);
}

void STRM_GetUInt32(STRM_Handle *stream, uint32_t *value) { getCompact(stream, value); }

void STRM_PutInt32(STRM_Handle *stream, int32_t value) {
  if (stream != nullptr) putCompactSigned(stream, value);
}

void STRM_GetInt32(STRM_Handle *stream, int32_t *value) { getCompact(stream, value); }

// Takes four bytes whatever the value, so it can reserve a field that STRM_PutAtInt32 fills in
// later.
void STRM_PutFullInt32(STRM_Handle *stream, int32_t value) {
  if (stream != nullptr) putFixed(stream, (uint32_t)value, 4);
}

void STRM_GetFullInt32(STRM_Handle *stream, int32_t *value) {
  if (stream != nullptr && value != nullptr) *value = (int32_t)(uint32_t)getFixed(stream, 4);
}

void STRM_GetFullInt32WithUFCheck(STRM_Handle *stream, int32_t *value) {
  if (stream == nullptr || value == nullptr) return;
  uint8_t b[4];
  // Unlike STRM_GetFullInt32, a short read leaves the caller's value as it was instead of setting
  // it to 0.
  if (readBytes(stream, b, 4)) *value = (int32_t)BIGEND_Get32(b);
}

void STRM_PutReal(STRM_Handle *stream, float value) {
  if (stream == nullptr) return;
  uint32_t bits;
  // Copies the bit pattern without converting the number; going through a pointer cast would break
  // the aliasing rules.
  memcpy(&bits, &value, 4);
  putFixed(stream, bits, 4);
}

void STRM_GetReal(STRM_Handle *stream, float *value) {
  if (stream == nullptr || value == nullptr) return;
  const uint32_t bits = (uint32_t)getFixed(stream, 4);
  memcpy(value, &bits, 4);
}

void STRM_PutDouble(STRM_Handle *stream, double value) {
  if (stream == nullptr) return;
  uint64_t bits;
  memcpy(&bits, &value, 8);
  putFixed(stream, bits, 8);
}

void STRM_GetDouble(STRM_Handle *stream, double *value) {
  if (stream == nullptr || value == nullptr) return;
  const uint64_t bits = getFixed(stream, 8);
  memcpy(value, &bits, 8);
}

// ---------------------------------------------------------------------------
// Strings

void STRM_PutPString(STRM_Handle *stream, const char *text, int32_t n) {
  // n counts bytes, not characters, and the text needs no terminator.
  if (stream != nullptr) putTranslated(stream, text, n);
}

// On entry capacity holds the room, -1 for unlimited; on return it holds the bytes delivered, 0
// when the string was short. No terminator is added.
void STRM_GetPString(STRM_Handle *stream, char *destination, int32_t *capacity) {
  if (stream == nullptr || capacity == nullptr) return;
  int32_t delivered = getTranslated(stream, destination, *capacity);
  *capacity = delivered < 0 ? 0 : delivered;
}

void STRM_PutString(STRM_Handle *stream, const char *text) {
  if (stream == nullptr) return;
  // A null text is sent the same way as an empty one.
  const size_t n = text != nullptr ? strlen(text) : 0;
  if (n > INT32_MAX) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  putTranslated(stream, text != nullptr ? text : "", (int32_t)n);
}

int32_t STRM_GetString(STRM_Handle *stream, char *destination, int32_t capacity) {
  if (stream == nullptr || destination == nullptr) return 0;
  int32_t delivered = getTranslated(stream, destination, capacity);
  if (delivered < 0) delivered = 0;
  // The terminator comes after the delivered bytes and is not part of the capacity, so the
  // destination needs capacity plus STRM_GetMaxCharSize bytes. A failed read leaves an empty,
  // terminated string.
  terminate(destination + delivered, STRM_GetMaxCharSize(stream));
  return delivered;
}

void STRM_PutU2String(STRM_Handle *stream, const uint16_t *text, int32_t byteLength) {
  if (stream == nullptr || stream->error != 0) return;
  int64_t n = byteLength;
  if (byteLength == -1) {
    n = 0;
    // n counts bytes, so n / 2 is the unit looked at; two units before the zero give n 4.
    if (text != nullptr)
      while (text[n / 2] != 0) n += 2;
    if (n > INT32_MAX) {
      setError(stream, STRM_ERR_LENGTH);
      return;
    }
  }
  // Half a unit cannot be sent. Even negative lengths other than -1 pass here and are refused by
  // putTranslated.
  if (n % 2 != 0) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  putTranslated(stream, (const char *)text, (int32_t)n);
}

// The capacity is in bytes, without the two for the terminator, but the result is in 16-bit units:
// 6 bytes delivered give 3.
int32_t STRM_GetU2String(STRM_Handle *stream, uint16_t *destination, int32_t capacity) {
  if (stream == nullptr || destination == nullptr) return 0;
  int32_t delivered = getTranslated(stream, (char *)destination, capacity);
  if (delivered < 0) return 0;
  // An odd count means the last unit is incomplete. Both failure returns leave the destination
  // without a terminator, so the error has to be checked before the text is used.
  if (delivered % 2 != 0) {
    setError(stream, STRM_ERR_LENGTH);
    return 0;
  }
  terminate((char *)destination + delivered, 2);
  return delivered / 2;
}

// The string mode decides how text is read. The length is in bytes in both modes, and -1 means up
// to the terminator.
void STRM_PutTString(STRM_Handle *stream, const void *text, int32_t length) {
  if (stream == nullptr || stream->error != 0) return;
  if (stream->stringMode == STRM_STRING_8BIT) {
    if (length == -1) {
      STRM_PutString(stream, (const char *)text);
    } else {
      putTranslated(stream, (const char *)text, length);
    }
  } else if (stream->stringMode == STRM_STRING_16BIT) {
    STRM_PutU2String(stream, (const uint16_t *)text, length);
  } else {
    setError(stream, STRM_ERR_VALUE);
  }
}

// The capacity is in bytes in both modes, but the result is bytes in 8-bit mode and 16-bit units
// in the other.
int32_t STRM_GetTString(STRM_Handle *stream, void *destination, int32_t capacity) {
  if (stream == nullptr) return 0;
  if (stream->stringMode == STRM_STRING_8BIT)
    return STRM_GetString(stream, (char *)destination, capacity);
  if (stream->stringMode == STRM_STRING_16BIT)
    return STRM_GetU2String(stream, (uint16_t *)destination, capacity);
  setError(stream, STRM_ERR_VALUE);
  return 0;
}

void STRM_PutEmptyString(STRM_Handle *stream) {
  if (stream == nullptr) return;
  // A compact length of 0 is a complete string, so no translation is involved.
  const uint8_t zero = 0;
  putBytes(stream, &zero, 1);
}

// ---------------------------------------------------------------------------
// Byte blocks

void STRM_PutBinary(STRM_Handle *stream, const void *bytes, int32_t n) {
  if (stream == nullptr || stream->error != 0) return;
  if (n < 0 || (n > 0 && bytes == nullptr)) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  // Reserves the length word and the data together, so a failure leaves neither behind.
  if (!makeRoom(stream, 4 + (int64_t)n)) return;
  BIGEND_Put32(stream->position, (uint32_t)n);
  if (n > 0) memcpy(stream->position + 4, bytes, (size_t)n);
  stream->position += 4 + (int64_t)n;
}

void STRM_GetBinary(STRM_Handle *stream, void *destination, int32_t *capacity) {
  if (stream == nullptr || capacity == nullptr) return;
  const int64_t n = peekBlock(stream);
  if (n < 0) {
    *capacity = 0;
    return;
  }
  // The copy is cut to the room given, but capacity is lowered only when the block is smaller.
  // Block 3 with capacity 10 gives 3; block 10 with capacity 4 copies 4 and leaves 4.
  // STRM_GetBinaryLength, called before, tells the full size.
  int32_t copy = *capacity < 0 ? 0 : *capacity;
  if (n < copy) copy = (int32_t)n;
  if (copy > 0 && destination != nullptr) memcpy(destination, stream->position + 4, (size_t)copy);
  if (n < *capacity) *capacity = (int32_t)n;
  // Passes the whole block, including what did not fit.
  stream->position += 4 + n;
}

void STRM_GetBinaryWithUFCheck(STRM_Handle *stream, void *destination, int32_t *capacity) {
  STRM_GetBinary(stream, destination, capacity);
}

void STRM_PutASCIIString(STRM_Handle *stream, const char *text) {
  if (stream == nullptr) return;
  const size_t n = text != nullptr ? strlen(text) : 0;
  if (n > INT32_MAX - 4) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  // Sent as a byte block: untranslated, with a four-byte length and no NUL. A null text has n 0,
  // which STRM_PutBinary accepts.
  STRM_PutBinary(stream, text, (int32_t)n);
}

void STRM_GetASCIIStringWithUFCheck(STRM_Handle *stream, char *destination, int32_t capacity) {
  if (stream == nullptr || destination == nullptr) return;
  const int64_t n = peekBlock(stream);
  // On a short block the destination stays as it was, not even terminated.
  if (n < 0) return;
  const int64_t copy = n < capacity ? n : (capacity > 0 ? capacity : 0);
  if (copy > 0) memcpy(destination, stream->position + 4, (size_t)copy);
  // The NUL comes on top of the capacity, so the destination needs capacity + 1 bytes. Block 10
  // with capacity 4 puts it at index 4.
  destination[copy] = 0;
  stream->position += 4 + n;
}

// ---------------------------------------------------------------------------
// Typed values

void STRM_PutTime(STRM_Handle *stream, const STRM_Time *value) {
  if (stream == nullptr || value == nullptr) return;
  // Each part is cut to one byte; no range check is made.
  const uint8_t b[3] = {(uint8_t)value->hour, (uint8_t)value->minute, (uint8_t)value->second};
  putBytes(stream, b, 3);
}

void STRM_GetTime(STRM_Handle *stream, STRM_Time *value) {
  if (stream == nullptr || value == nullptr) return;
  // Zero bytes are decoded when the field is short, so the value does not keep old contents. Dates
  // and timestamps do the same.
  uint8_t b[STRM_TIME_BYTES] = {0, 0, 0};
  readBytes(stream, b, STRM_TIME_BYTES);
  STRM_DecodeTime(b, value);
}

void STRM_PutDate(STRM_Handle *stream, const STRM_Date *value) {
  if (stream == nullptr || value == nullptr) return;
  uint8_t b[4];
  // Four bytes in all: two for the year, then one each for month and day.
  BIGEND_Put16(b, (uint16_t)value->year);
  b[2] = (uint8_t)value->month;
  b[3] = (uint8_t)value->day;
  putBytes(stream, b, 4);
}

void STRM_GetDate(STRM_Handle *stream, STRM_Date *value) {
  if (stream == nullptr || value == nullptr) return;
  uint8_t b[STRM_DATE_BYTES] = {0, 0, 0, 0};
  readBytes(stream, b, STRM_DATE_BYTES);
  STRM_DecodeDate(b, value);
}

void STRM_PutTimestamp(STRM_Handle *stream, const STRM_Timestamp *value) {
  if (stream == nullptr || value == nullptr) return;
  uint8_t b[11];
  BIGEND_Put16(b, (uint16_t)value->year);
  b[2] = (uint8_t)value->month;
  b[3] = (uint8_t)value->day;
  b[4] = (uint8_t)value->hour;
  b[5] = (uint8_t)value->minute;
  b[6] = (uint8_t)value->second;
  // The fraction follows two year bytes and five single ones, hence offset 7 and 11 bytes in
  // total. It sits unaligned, which is why it is stored bytewise into the array.
  BIGEND_Put32(b + 7, value->fraction);
  putBytes(stream, b, 11);
}

void STRM_GetTimestamp(STRM_Handle *stream, STRM_Timestamp *value) {
  if (stream == nullptr || value == nullptr) return;
  uint8_t b[STRM_TIMESTAMP_BYTES];
  memset(b, 0, sizeof b);
  readBytes(stream, b, STRM_TIMESTAMP_BYTES);
  STRM_DecodeTimestamp(b, value);
}

void STRM_PutBCD(STRM_Handle *stream, const uint8_t *value) {
  if (stream == nullptr || value == nullptr) return;
  // The first byte determines the size: 5 gives 5 / 2 + 3 = 5 bytes, 31 gives 18. The value must
  // have that many bytes.
  putBytes(stream, value, value[0] / 2 + 3);
}

void STRM_GetBCD(STRM_Handle *stream, uint8_t *destination, int32_t *room) {
  if (stream == nullptr || room == nullptr) return;
  if (!haveBytes(stream, 1)) {
    *room = 0;
    return;
  }
  // Same rule as in STRM_PutBCD, looked up before the position moves, so each failure below leaves
  // the value unread.
  const int32_t size = stream->position[0] / 2 + 3;
  // A value is not cut to fit: unless room is -1, it must hold the full size.
  if (*room < -1 || (*room != -1 && *room < size) || destination == nullptr) {
    setError(stream, STRM_ERR_LENGTH);
    *room = 0;
    return;
  }
  if (!haveBytes(stream, size)) {
    *room = 0;
    return;
  }
  memcpy(destination, stream->position, (size_t)size);
  stream->position += size;
  *room = size;
}

namespace {

// Two lengths that pass add up to at most 128 bytes of data.
bool xidLengthOk(int32_t n) { return n >= 1 && n <= 64; }

}  // namespace

void STRM_PutXID(STRM_Handle *stream, const STRM_XID *value) {
  if (stream == nullptr || value == nullptr || stream->error != 0) return;
  if (!xidLengthOk(value->gtridLength) || !xidLengthOk(value->bqualLength)) {
    setError(stream, STRM_ERR_VALUE);
    return;
  }
  const int32_t data = value->gtridLength + value->bqualLength;
  // Lengths of 1 to 64 take one compact byte each, so this is the exact size. Reserving it at once
  // keeps the four puts below from stopping halfway.
  if (!makeRoom(stream, 4 + 1 + 1 + data)) return;
  STRM_PutFullInt32(stream, value->formatID);
  putCompactSigned(stream, value->gtridLength);
  putCompactSigned(stream, value->bqualLength);
  putBytes(stream, value->data, data);
}

void STRM_GetXID(STRM_Handle *stream, STRM_XID *value) {
  if (stream == nullptr || value == nullptr) return;
  STRM_GetFullInt32(stream, &value->formatID);
  int32_t g = 0, b = 0;
  if (!readCompact(stream, &g)) return;
  // The length is stored before it is checked, so a refused value can still be seen by the caller.
  value->gtridLength = g;
  if (!xidLengthOk(g)) {
    setError(stream, STRM_ERR_VALUE);
    return;
  }
  if (!readCompact(stream, &b)) return;
  value->bqualLength = b;
  if (!xidLengthOk(b)) {
    setError(stream, STRM_ERR_VALUE);
    return;
  }
  // Both lengths have passed their check by now, which bounds the copy into data. The two parts
  // lie there back to back.
  if (!haveBytes(stream, g + b)) return;
  memcpy(value->data, stream->position, (size_t)(g + b));
  stream->position += g + b;
}

void STRM_PutASCIITarnfield(STRM_Handle *stream) {
  if (stream != nullptr) putBytes(stream, kMagic, kMagicLength);
}

void STRM_GetASCIITarnfield(STRM_Handle *stream) {
  if (stream == nullptr || !haveBytes(stream, kMagicLength)) return;
  // On a mismatch the position stays in front of the letters.
  if (memcmp(stream->position, kMagic, kMagicLength) != 0) {
    setError(stream, STRM_ERR_VALUE);
    return;
  }
  stream->position += kMagicLength;
}

// ---------------------------------------------------------------------------
// Scrambled strings

void STRM_PutCipherString(STRM_Handle *stream, const char *text, STRM_Scrambler scrambler,
                          int32_t blockSize) {
  if (stream == nullptr || stream->error != 0) return;
  if (stream->buf == nullptr) {
    setError(stream, STRM_ERR_OVERFLOW);
    return;
  }
  // Excluding INT32_MAX keeps blockSize + 1, the length sent, within int32_t.
  if (scrambler == nullptr || blockSize < 0 || blockSize == INT32_MAX) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  if (text == nullptr) text = "";
  // The temporary stream keeps a grow size of 0, so this is all the room the translated text gets;
  // a longer one ends in the overflow below.
  const int64_t tempSize = 2 * (int64_t)strlen(text) + 4;
  if (tempSize > INT32_MAX) {
    setError(stream, STRM_ERR_OVERFLOW);
    return;
  }
  // Translate the text to wire characters through a temporary stream.
  BUFMGR_Buf *temp = nullptr;
  if (BUFMGR_Buf_Alloc(stream->buf->manager, &temp, (int32_t)tempSize, nullptr) != 0) {
    setError(stream, STRM_ERR_MEMORY);
    return;
  }
  STRM_Handle *ts = nullptr;
  if (STRM_New(&ts) != 0) {
    // Until STRM_SetPutMode hands temp to the temporary stream it must be freed on its own; after
    // that STRM_Free(ts) releases both.
    BUFMGR_Buf_Free(temp, nullptr);
    setError(stream, STRM_ERR_MEMORY);
    return;
  }
  STRM_CopyXlateSettings(ts, stream);
  STRM_SetPutMode(ts, temp);
  STRM_PutString(ts, text);
  if (ts->error != 0) {
    setError(stream, ts->error == STRM_ERR_MEMORY ? STRM_ERR_MEMORY : STRM_ERR_OVERFLOW);
    STRM_Free(ts);
    return;
  }
  const uint8_t *wire = temp->data + temp->headerOffset;
  // Takes the compact length off again, because the scrambler is given just the translated
  // characters.
  uint32_t m = wire[0];
  if (m == 0xFF) {
    m = BIGEND_Get32(wire + 1);
    wire += 5;
  } else {
    wire += 1;
  }

  // Wire form: the compact length blockSize + 1, a zero byte, then the scrambled block. Block size
  // 16 gives the length 17. The zero byte lets STRM_GetCipherString tell it from a plain string.
  putCompactUnsigned(stream, (uint32_t)blockSize + 1);
  if (stream->error == 0) {
    // The block must fit without growing the buffer.
    const int64_t room = (stream->buf->data + stream->buf->size) - stream->position;
    if (room < 1 + (int64_t)blockSize) {
      setError(stream, STRM_ERR_OVERFLOW);
    } else {
      stream->position[0] = 0x00;
      // Scrambles straight into the buffer, and the position passes the block only on success. The
      // length written before has already moved it, so after a failure STRM_Rollback is needed to
      // drop that too.
      if (scrambler(wire, (int32_t)m, stream->position + 1, blockSize, nullptr) != 0) {
        setError(stream, STRM_ERR_LENGTH);
      } else {
        stream->position += 1 + (int64_t)blockSize;
      }
    }
  }
  STRM_Free(ts);
}

void STRM_GetCipherString(STRM_Handle *stream, char *destination, int32_t capacity,
                          STRM_Descrambler descrambler, int32_t blockSize) {
  if (stream == nullptr || destination == nullptr) return;
  uint8_t *start = stream->position;
  uint32_t L = 0;
  if (!readStringLength(stream, &L)) return;
  // An empty string or one that does not begin with a zero byte was sent unscrambled; it is read
  // again from its length as an ordinary string.
  if (L == 0 || stream->position[0] != 0x00) {
    stream->position = start;
    STRM_GetString(stream, destination, capacity);
    return;
  }
  if ((blockSize != -1 && (int64_t)L != (int64_t)blockSize + 1) || descrambler == nullptr) {
    // Moves past the string despite the error, so the position stands at the next value.
    stream->position += L;
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  const uint8_t *block = stream->position + 1;
  const int32_t blockLength = (int32_t)L - 1;
  // The position is moved before the work starts, so the outcomes below all leave it behind the
  // string; block still points at the data.
  stream->position += L;
  // For an unlimited capacity the scrambled block's own length is offered as room for the plain
  // text.
  const int64_t tempCapacity = capacity == -1 ? blockLength : (capacity < 0 ? 0 : capacity);
  BUFMGR_Buf *temp = nullptr;
  if (tempCapacity + 4 > INT32_MAX || stream->buf == nullptr ||
      BUFMGR_Buf_Alloc(stream->buf->manager, &temp, (int32_t)(tempCapacity + 4), nullptr) != 0) {
    setError(stream, STRM_ERR_MEMORY);
    return;
  }
  int32_t plain = 0;
  if (descrambler(block, blockLength, temp->data, (int32_t)tempCapacity, &plain, nullptr) != 0) {
    setError(stream, STRM_ERR_LENGTH);
  } else {
    plain = clampProduced(plain, (int32_t)tempCapacity);
    // The descrambled bytes are still wire characters, as STRM_PutCipherString translates before
    // it scrambles, so they are translated second here.
    const int32_t delivered = translateIn(stream, temp->data, plain, destination, capacity);
    terminate(destination + delivered, STRM_GetMaxCharSize(stream));
  }
  BUFMGR_Buf_Free(temp, nullptr);
}
