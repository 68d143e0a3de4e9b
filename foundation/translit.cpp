/*
 * Converts text between a local and a remote code page through handles that begin with a table of
 * function pointers. There are four kinds: pass-through, copy, byte tables, and a pair of ICU
 * converters with UTF-16 in between; the ICU allocators pick the cheapest kind that fits. Do calls
 * convert a whole text. Chunk calls convert a stream piece by piece and keep state in the handle;
 * they are followed by Flush for held-back output and by Reset before an unrelated stream. Because
 * converters, pivot and rings are shared state, two threads must not use one ICU handle at the
 * same time.
 */
#include "foundation/translit.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/mmflat.h"

namespace {

// Each row holds the UTF-16 unit to look for and the unit that replaces it. A row handles a single
// unit, so characters that need a surrogate pair cannot be listed.
const uint16_t kEucJpToMs932[7][2] = {
    {0x00AC, 0xFFE2}, {0x2016, 0x2225}, {0x301C, 0xFF5E}, {0x2212, 0xFF0D},
    {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x2014, 0x2015},
};
// Reverses only four of the seven rows above: 0xFFE2, 0xFFE0 and 0xFFE1 have no row leading back.
const uint16_t kMs932ToEucJp[4][2] = {
    {0x2225, 0x2016}, {0xFF5E, 0x301C}, {0xFF0D, 0x2212}, {0x2015, 0x2014}};

}  // namespace

// The count is written by hand and has to equal the number of rows, since substitute trusts it as
// its loop limit.
const FixupList eucJP_MS932_Fixup = {7, kEucJpToMs932};
const FixupList MS932_eucJP_Fixup = {4, kMs932ToEucJp};

namespace {

// A target length of -1 means no limit, and the caller then guarantees enough room. Other negative
// values pass through and are treated by the callers as no room.
int32_t limitOf(int32_t targetLength) { return targetLength == -1 ? INT32_MAX : targetLength; }

// ---------------------------------------------------------------------------
// Byte kinds: pass-through, copy and table.

struct CopyHandle {
  TransliterationHandle ops;
  int32_t min;
  int32_t max;
};

// Owns both 256-byte tables, each indexed by the source byte.
struct TableHandle {
  TransliterationHandle ops;
  unsigned char *l2r;
  unsigned char *r2l;
};

int32_t one(TransliterationHandle *) { return 1; }
int32_t copyMin(TransliterationHandle *h) { return ((CopyHandle *)h)->min; }
int32_t copyMax(TransliterationHandle *h) { return ((CopyHandle *)h)->max; }

void onesInfo(TransliterationHandle *, TransliterationInfo *info) {
  if (info != nullptr) *info = TransliterationInfo{1, 1, 1, 1};
}

void copyInfo(TransliterationHandle *h, TransliterationInfo *info) {
  const CopyHandle *c = (const CopyHandle *)h;
  if (info != nullptr) *info = TransliterationInfo{c->min, c->max, c->min, c->max};
}

// Enough for the pass-through and copy kinds, which consist of a single block.
void freePlain(TransliterationHandle *h, ERRLIB_ErrorStack *stack) { MMFLAT_Free(h, MM_AT(stack)); }

// Also runs on a half-built handle, where r2l or both tables are still null.
void freeTable(TransliterationHandle *h, ERRLIB_ErrorStack *stack) {
  TableHandle *t = (TableHandle *)h;
  MMFLAT_Free(t->l2r, MM_AT(stack));
  MMFLAT_Free(t->r2l, MM_AT(stack));
  MMFLAT_Free(t, MM_AT(stack));
}

// Copies or maps min(source, target) bytes.
int32_t moveBytes(const unsigned char *table, const char *source, int32_t sourceLength,
                  char *target, int32_t targetLength) {
  int32_t limit = limitOf(targetLength);
  // Empty or missing input and a target without room all give 0, so 0 does not tell these cases
  // apart.
  if (sourceLength <= 0 || limit <= 0 || source == nullptr || target == nullptr) return 0;
  int32_t n = sourceLength < limit ? sourceLength : limit;
  if (table == nullptr) {
    // memmove lets source and target overlap, for instance when a text is converted in place.
    memmove(target, source, (size_t)n);
  } else {
    // The cast matters where char is signed: byte 0xE9 would otherwise become index -23 instead of
    // 233.
    for (int32_t i = 0; i < n; i++) target[i] = (char)table[(unsigned char)source[i]];
  }
  // The number of bytes moved, never the number needed: 10 source bytes into room for 4 give 4. A
  // caller detects the cut by comparing it with the source length.
  return n;
}

int32_t chunkBytes(const unsigned char *table, const char **source, const char *sourceEnd,
                   char **target, char *targetEnd) {
  if (source == nullptr || *source == nullptr || target == nullptr || *target == nullptr) return 0;
  const int64_t remaining = sourceEnd - *source;
  const int64_t room = targetEnd - *target;
  if (remaining <= 0) return 0;
  // A full target with source left gives 1, which asks the caller to come back with more room.
  if (room <= 0) return 1;
  const int32_t n = (int32_t)(remaining < room ? remaining : room);
  moveBytes(table, *source, n, *target, n);
  *source += n;
  *target += n;
  // Both pointers have moved on by n. With 10 bytes left and room for 4, 4 are moved and the
  // result is 1; with equal sizes everything fits and it is 0.
  return room < remaining ? 1 : 0;
}

int32_t doCopy(TransliterationHandle *, const char *s, int32_t sl, char *t, int32_t tl,
               ERRLIB_ErrorStack *) {
  return moveBytes(nullptr, s, sl, t, tl);
}

int32_t chunkCopy(TransliterationHandle *, const char **s, const char *se, char **t, char *te,
                  ERRLIB_ErrorStack *) {
  return chunkBytes(nullptr, s, se, t, te);
}

int32_t doTableL2R(TransliterationHandle *h, const char *s, int32_t sl, char *t, int32_t tl,
                   ERRLIB_ErrorStack *) {
  return moveBytes(((TableHandle *)h)->l2r, s, sl, t, tl);
}

int32_t doTableR2L(TransliterationHandle *h, const char *s, int32_t sl, char *t, int32_t tl,
                   ERRLIB_ErrorStack *) {
  return moveBytes(((TableHandle *)h)->r2l, s, sl, t, tl);
}

int32_t chunkTableL2R(TransliterationHandle *h, const char **s, const char *se, char **t, char *te,
                      ERRLIB_ErrorStack *) {
  return chunkBytes(((TableHandle *)h)->l2r, s, se, t, te);
}

int32_t chunkTableR2L(TransliterationHandle *h, const char **s, const char *se, char **t, char *te,
                      ERRLIB_ErrorStack *) {
  return chunkBytes(((TableHandle *)h)->r2l, s, se, t, te);
}

// Byte kinds convert each byte completely within one call, so there is nothing to flush or reset.
int32_t flushNone(TransliterationHandle *, char **, char *, ERRLIB_ErrorStack *) { return 0; }
void resetNone(TransliterationHandle *) {}

// The operations shared by the byte kinds; the caller sets the rest.
void fillByteOps(TransliterationHandle *h) {
  // Fills in defaults for one-byte copying. Allocators have to call it before they set their own
  // functions, because it would overwrite them.
  h->Free = freePlain;
  h->GetInfo = onesInfo;
  h->DoL2R = doCopy;
  h->DoR2L = doCopy;
  h->GetMinBytesPerCharLocal = one;
  h->GetMaxBytesPerCharLocal = one;
  h->GetMinBytesPerCharRemote = one;
  h->GetMaxBytesPerCharRemote = one;
  h->one = 1;
  h->ChunkL2R = chunkCopy;
  h->ChunkR2L = chunkCopy;
  h->FlushL2R = flushNone;
  h->FlushR2L = flushNone;
  h->ResetL2R = resetNone;
  h->ResetR2L = resetNone;
}

// ---------------------------------------------------------------------------
// ICU converter pair.

struct ChunkState {
  int32_t count;
  int32_t read;
  int32_t write;
  int32_t end;
  UChar ring[TRANSLIT_RING_UNITS];
};

// Both directions share the two converters: local decodes for L2R and encodes for R2L, and remote
// does the opposite. That works because ICU keeps separate decoding and encoding states in a
// converter. The handle owns everything it points to.
struct IcuHandle {
  TransliterationHandle ops;
  UConverter *local;
  UConverter *remote;
  UChar *pivot;
  int32_t pivotCapacity;
  int32_t localMin;
  int32_t localMax;
  int32_t remoteMin;
  int32_t remoteMax;
  // Null until the first chunk call in that direction, so handles used only for whole texts never
  // pay for the rings.
  ChunkState *chunkL2R;
  ChunkState *chunkR2L;
  FixupList *fixL2R;
  FixupList *fixR2L;
};

// One direction of an ICU handle.
struct Direction {
  UConverter *from;
  UConverter *to;
  int32_t fromMin;
  const FixupList *fix;
  ChunkState **chunk;
};

Direction l2r(IcuHandle *h) {
  return Direction{h->local, h->remote, h->localMin, h->fixL2R, &h->chunkL2R};
}
// The mirror of l2r: the converters change roles, and the list and the ring are those of this
// direction.
Direction r2l(IcuHandle *h) {
  return Direction{h->remote, h->local, h->remoteMin, h->fixR2L, &h->chunkR2L};
}

void substitute(const FixupList *fix, UChar *units, int32_t n) {
  if (fix == nullptr) return;
  for (int32_t i = 0; i < n; i++) {
    for (int32_t k = 0; k < fix->count; k++) {
      if (units[i] == fix->pairs[k][0]) {
        units[i] = fix->pairs[k][1];
        // Stops at the first match, so a replacement is not looked up again in later rows. The
        // number of units never changes, which lets the callers keep their counts.
        break;
      }
    }
  }
}

int32_t icuDo(IcuHandle *h, const Direction &d, const char *source, int32_t sourceLength,
              char *target, int32_t targetLength, ERRLIB_ErrorStack *stack) {
  // ICU takes a length of -1 as "up to the NUL", so negative lengths are turned into empty input.
  if (sourceLength < 0) sourceLength = 0;
  // At least one unit per source byte, multiplied by the smallest character size: 3000 bytes with
  // a minimum of 2 ask for 6000 units. The product is formed in 64 bits so it cannot overflow.
  const int64_t need = (int64_t)sourceLength * (d.fromMin > 0 ? d.fromMin : 1);
  if (need > h->pivotCapacity) {
    if (need > INT32_MAX / (int64_t)sizeof(UChar)) return 0;
    UChar *p = (UChar *)MMFLAT_New((int32_t)(need * (int64_t)sizeof(UChar)), MM_AT(stack));
    if (p == nullptr) return 0;
    // The old pivot goes only after the new one exists, so a failed allocation leaves the handle
    // usable. Its contents need no copying, because each call fills the pivot from the start.
    MMFLAT_Free(h->pivot, MM_AT(stack));
    h->pivot = p;
    h->pivotCapacity = (int32_t)need;
  }
  UErrorCode st = U_ZERO_ERROR;
  // This call and ucnv_fromUChars below reset the converter side they use. A Do call in the middle
  // of a chunked stream of the same direction therefore loses a partial character held for that
  // stream.
  int32_t units = ucnv_toUChars(d.from, h->pivot, h->pivotCapacity, source, sourceLength, &st);
  // On overflow ICU reports the full length; only the pivot's units exist.
  if (st == U_BUFFER_OVERFLOW_ERROR) {
    units = h->pivotCapacity;
  } else if (U_FAILURE(st)) {
    return 0;
  }
  // A pivot filled to its last unit yields only a warning about the missing NUL, which does not
  // count as a failure.
  if (units > h->pivotCapacity) units = h->pivotCapacity;
  substitute(d.fix, h->pivot, units);
  const int32_t limit = limitOf(targetLength);
  if (limit < 0) return 0;
  st = U_ZERO_ERROR;
  int32_t written =
      ucnv_fromUChars(d.to, limit > 0 ? target : nullptr, limit, h->pivot, units, &st);
  if (U_FAILURE(st) && st != U_BUFFER_OVERFLOW_ERROR) return 0;
  // The length ICU needs, not what was stored: an output of 12 bytes for a target of 8 returns 12.
  // A result above targetLength thus means the text was cut, and 0 means failure or no output.
  return written;
}

int32_t icuDoL2R(TransliterationHandle *h, const char *s, int32_t sl, char *t, int32_t tl,
                 ERRLIB_ErrorStack *stack) {
  IcuHandle *ih = (IcuHandle *)h;
  return icuDo(ih, l2r(ih), s, sl, t, tl, stack);
}

int32_t icuDoR2L(TransliterationHandle *h, const char *s, int32_t sl, char *t, int32_t tl,
                 ERRLIB_ErrorStack *stack) {
  IcuHandle *ih = (IcuHandle *)h;
  return icuDo(ih, r2l(ih), s, sl, t, tl, stack);
}

// Moving both positions back to the start gives the next decoding the whole ring in one piece. The
// old units need no clearing, since count hides them.
void emptyRing(ChunkState *cs) {
  cs->count = 0;
  cs->read = 0;
  cs->write = 0;
  cs->end = TRANSLIT_RING_UNITS;
}

// Encodes waiting units into the target. 1 while units still wait or the
// last encoding overflowed.
int32_t drain(ChunkState *cs, UConverter *to, char **target, char *targetEnd) {
  bool overflow = false;
  // With units waiting but no room, the answer is known without calling the converter.
  if (*target >= targetEnd && cs != nullptr && cs->count > 0) return 1;
  if (cs == nullptr || cs->count == 0) {
    // Output the converter kept back from an earlier call (with no room,
    // only whether there is some).
    static const UChar none[1] = {0};
    const UChar *s = none;
    UErrorCode st = U_ZERO_ERROR;
    // The source is empty and flush is false, so ICU only delivers bytes it already holds and the
    // stream stays open.
    ucnv_fromUnicode(to, target, targetEnd, &s, none, nullptr, false, &st);
    return st == U_BUFFER_OVERFLOW_ERROR ? 1 : 0;
  }
  // Waiting units can wrap around the ring's end, so they are taken in at most two pieces. In a
  // ring of 8 with read 6 and 5 waiting, the first piece is 6 and 7, the second 0 to 2.
  for (int stretch = 0; stretch < 2 && cs->count > 0 && *target < targetEnd && !overflow;
       stretch++) {
    // Equal positions mean a full ring here, because count is above 0, so the piece then runs to
    // the end.
    const int32_t stop = cs->write > cs->read ? cs->write : cs->end;
    const UChar *s = cs->ring + cs->read;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_fromUnicode(to, target, targetEnd, &s, cs->ring + stop, nullptr, false, &st);
    // Counts what ICU consumed, even on overflow. Bytes of a consumed unit may still sit in the
    // converter, which is why overflow alone makes the result 1 when count has reached 0.
    const int32_t used = (int32_t)(s - (cs->ring + cs->read));
    cs->count -= used;
    cs->read += used;
    if (cs->read >= cs->end) cs->read = 0;
    if (st == U_BUFFER_OVERFLOW_ERROR)
      overflow = true;
    else if (U_FAILURE(st))
      break;
  }
  return cs->count > 0 || overflow ? 1 : 0;
}

int32_t icuChunk(IcuHandle *, const Direction &d, const char **source, const char *sourceEnd,
                 char **target, char *targetEnd, ERRLIB_ErrorStack *stack) {
  if (source == nullptr || *source == nullptr || target == nullptr || *target == nullptr) return 0;
  // The ring is created on first use and stays with the handle until it is freed. A failed
  // allocation returns 0 with both pointers unmoved.
  if (*d.chunk == nullptr) {
    ChunkState *cs = (ChunkState *)MMFLAT_New((int32_t)sizeof(ChunkState), MM_AT(stack));
    if (cs == nullptr) return 0;
    emptyRing(cs);
    *d.chunk = cs;
  }
  ChunkState *cs = *d.chunk;
  if (*source >= sourceEnd) return 0;
  if (*target >= targetEnd) return 0;
  int32_t last = 0;
  // Decoding and encoding take turns, so a source much longer than the ring still goes through in
  // one call as long as the target has room.
  while (*source < sourceEnd && *target < targetEnd) {
    const char *sourceBefore = *source;
    const char *targetBefore = *target;
    // Decode into the free part of the ring: up to its end, then on from its
    // start up to the read position.
    for (int stretch = 0; stretch < 2 && cs->count < cs->end && *source < sourceEnd; stretch++) {
      // Restarting an empty ring must come before stop is computed, because it changes both
      // positions and gives the longest free piece.
      if (cs->count == 0) emptyRing(cs);
      // Equal positions can only mean empty here, as the loop condition rules out a full ring.
      const int32_t stop = cs->write >= cs->read ? cs->end : cs->read;
      UChar *t = cs->ring + cs->write;
      UErrorCode st = U_ZERO_ERROR;
      // Flush is false, so a character cut at sourceEnd stays in the decoder. If a piece ends with
      // the first byte of a two-byte character, the next call supplies the second.
      ucnv_toUnicode(d.from, &t, cs->ring + stop, source, sourceEnd, nullptr, false, &st);
      const int32_t got = (int32_t)(t - (cs->ring + cs->write));
      // Only the new units are mapped; those already waiting have been through the list.
      substitute(d.fix, cs->ring + cs->write, got);
      cs->count += got;
      cs->write += got;
      if (cs->write >= cs->end) cs->write = 0;
      // Overflow just means this piece of the ring is full, so the loop may try the second piece.
      // Other failures end the decoding for this round.
      if (U_FAILURE(st) && st != U_BUFFER_OVERFLOW_ERROR) break;
    }
    last = drain(cs, d.to, target, targetEnd);
    // Without this exit the loop would spin forever when neither converter can move on.
    if (*source == sourceBefore && *target == targetBefore) break;  // no progress possible
  }
  // Reports waiting output, not unread source: 1 needs a full target and something still held in
  // the ring or the encoder. Callers find the source position in *source.
  return *target < targetEnd ? 0 : last;
}

int32_t icuChunkL2R(TransliterationHandle *h, const char **s, const char *se, char **t, char *te,
                    ERRLIB_ErrorStack *stack) {
  IcuHandle *ih = (IcuHandle *)h;
  return icuChunk(ih, l2r(ih), s, se, t, te, stack);
}

int32_t icuChunkR2L(TransliterationHandle *h, const char **s, const char *se, char **t, char *te,
                    ERRLIB_ErrorStack *stack) {
  IcuHandle *ih = (IcuHandle *)h;
  return icuChunk(ih, r2l(ih), s, se, t, te, stack);
}

// Moves units the decoder still holds into the free part of the ring: the
// second unit of a character that did not fit before the ring's end, kept
// back when the source ran out. true while the decoder still holds some.
bool pullHeld(ChunkState *cs, const Direction &d) {
  bool held = false;
  for (int stretch = 0; stretch < 2; stretch++) {
    if (cs->count == 0) emptyRing(cs);
    const int32_t stop = cs->write >= cs->read ? cs->end : cs->read;
    // A full ring leaves no place to ask the decoder with, so it is reported as still holding
    // units, and the caller comes back after draining.
    if (cs->count >= cs->end || cs->write >= stop) return true;
    static const char none[1] = {0};
    const char *s = none;
    UChar *t = cs->ring + cs->write;
    UErrorCode st = U_ZERO_ERROR;
    // An empty source makes ICU hand over only the units it has already decoded.
    ucnv_toUnicode(d.from, &t, cs->ring + stop, &s, none, nullptr, false, &st);
    const int32_t got = (int32_t)(t - (cs->ring + cs->write));
    substitute(d.fix, cs->ring + cs->write, got);
    cs->count += got;
    cs->write += got;
    if (cs->write >= cs->end) cs->write = 0;
    held = st == U_BUFFER_OVERFLOW_ERROR;
    // A second round is needed only when the first piece filled up, for example when a surrogate
    // pair straddles the ring's end.
    if (!held) break;
  }
  return held;
}

int32_t icuFlush(const Direction &d, char **t, char *te) {
  if (t == nullptr || *t == nullptr) return 0;
  ChunkState *cs = *d.chunk;
  // Pulling comes before draining, so that held units line up behind those already waiting and the
  // order of the text is kept. Without an earlier chunk call there is no ring, and drain accepts
  // null.
  bool held = cs != nullptr && pullHeld(cs, d);
  int32_t rc = drain(cs, d.to, t, te);
  // 1 asks for another call with more room, even if the target was served completely this time. An
  // incomplete source character is not written out; it stays in the decoder until Reset.
  return held ? 1 : rc;
}

int32_t icuFlushL2R(TransliterationHandle *h, char **t, char *te, ERRLIB_ErrorStack *) {
  IcuHandle *ih = (IcuHandle *)h;
  return icuFlush(l2r(ih), t, te);
}

int32_t icuFlushR2L(TransliterationHandle *h, char **t, char *te, ERRLIB_ErrorStack *) {
  IcuHandle *ih = (IcuHandle *)h;
  return icuFlush(r2l(ih), t, te);
}

void icuResetL2R(TransliterationHandle *h) {
  IcuHandle *ih = (IcuHandle *)h;
  // Without a ring no chunk call has run in this direction, so there is no stream state to clear.
  if (ih->chunkL2R == nullptr) return;
  emptyRing(ih->chunkL2R);
  // Only the decoding side of one converter and the encoding side of the other are reset. A stream
  // running in the opposite direction keeps its state.
  ucnv_resetToUnicode(ih->local);
  ucnv_resetFromUnicode(ih->remote);
}

void icuResetR2L(TransliterationHandle *h) {
  IcuHandle *ih = (IcuHandle *)h;
  if (ih->chunkR2L == nullptr) return;
  emptyRing(ih->chunkR2L);
  ucnv_resetToUnicode(ih->remote);
  ucnv_resetFromUnicode(ih->local);
}

void icuInfo(TransliterationHandle *h, TransliterationInfo *info) {
  const IcuHandle *ih = (const IcuHandle *)h;
  if (info != nullptr)
    *info = TransliterationInfo{ih->localMin, ih->localMax, ih->remoteMin, ih->remoteMax};
}

int32_t icuLocalMin(TransliterationHandle *h) { return ((IcuHandle *)h)->localMin; }
int32_t icuLocalMax(TransliterationHandle *h) { return ((IcuHandle *)h)->localMax; }
int32_t icuRemoteMin(TransliterationHandle *h) { return ((IcuHandle *)h)->remoteMin; }
int32_t icuRemoteMax(TransliterationHandle *h) { return ((IcuHandle *)h)->remoteMax; }

// Also used for handles whose allocation failed halfway, hence the null checks. The handle itself
// goes last, since the other pointers are read from it.
void icuFree(TransliterationHandle *h, ERRLIB_ErrorStack *stack) {
  IcuHandle *ih = (IcuHandle *)h;
  if (ih->local != nullptr) ucnv_close(ih->local);
  if (ih->remote != nullptr) ucnv_close(ih->remote);
  MMFLAT_Free(ih->pivot, MM_AT(stack));
  MMFLAT_Free(ih->chunkL2R, MM_AT(stack));
  MMFLAT_Free(ih->chunkR2L, MM_AT(stack));
  MMFLAT_Free(ih->fixL2R, MM_AT(stack));
  MMFLAT_Free(ih->fixR2L, MM_AT(stack));
  MMFLAT_Free(ih, MM_AT(stack));
}

// Builds the two byte tables of two single-byte converters; false when an
// ICU conversion fails.
bool buildTables(UConverter *local, UConverter *remote, unsigned char *l2rTable,
                 unsigned char *r2lTable) {
  static const UChar question[1] = {0x003F};
  char subLocal[8], subRemote[8];
  UErrorCode st = U_ZERO_ERROR;
  // The substitute is the byte that "?" has in each code page, such as 0x3F in ASCII and 0x6F in
  // EBCDIC. A code page that needs more than one byte for it cannot use tables.
  if (ucnv_fromUChars(local, subLocal, sizeof subLocal, question, 1, &st) != 1 || U_FAILURE(st))
    return false;
  st = U_ZERO_ERROR;
  if (ucnv_fromUChars(remote, subRemote, sizeof subRemote, question, 1, &st) != 1 || U_FAILURE(st))
    return false;
  char bytes[256];
  for (int i = 0; i < 256; i++) bytes[i] = (char)i;
  UChar localRow[256], remoteRow[256];
  st = U_ZERO_ERROR;
  // Exactly 256 units are required, because position i in the row has to stand for byte i.
  if (ucnv_toUChars(local, localRow, 256, bytes, 256, &st) != 256 || U_FAILURE(st)) return false;
  st = U_ZERO_ERROR;
  if (ucnv_toUChars(remote, remoteRow, 256, bytes, 256, &st) != 256 || U_FAILURE(st)) return false;
  auto fill = [](const UChar *from, const UChar *to, unsigned char sub, unsigned char *table) {
    // Looks for the byte of the target page with the same character: 0xC1 is "A" in EBCDIC and
    // becomes 0x41 in ASCII. The lowest matching byte wins, and a character without a match keeps
    // the substitute.
    for (int i = 0; i < 256; i++) {
      table[i] = sub;
      if (from[i] == 0x003F) continue;
      for (int j = 0; j < 256; j++) {
        if (to[j] == from[i]) {
          table[i] = (unsigned char)j;
          break;
        }
      }
    }
  };
  // The substitute always comes from the page being written, so the local-to-remote table uses the
  // remote one.
  fill(localRow, remoteRow, (unsigned char)subRemote[0], l2rTable);
  fill(remoteRow, localRow, (unsigned char)subLocal[0], r2lTable);
  return true;
}

}  // namespace

// The code page names are not looked at: bytes go through unchanged in both directions.
TransliterationHandle *AllocTransliterationHandlePassthrough(const TranslitCodePages *,
                                                             ERRLIB_ErrorStack *stack) {
  TransliterationHandle *h = (TransliterationHandle *)MMFLAT_NewClear(
      (int32_t)sizeof(TransliterationHandle), MM_AT(stack));
  if (h == nullptr) return nullptr;
  fillByteOps(h);
  return h;
}

TransliterationHandle *AllocTransliterationHandleCopy(const TranslitCharSizes *sizes,
                                                      ERRLIB_ErrorStack *stack) {
  if (sizes == nullptr) return nullptr;
  CopyHandle *c = (CopyHandle *)MMFLAT_NewClear((int32_t)sizeof(CopyHandle), MM_AT(stack));
  if (c == nullptr) return nullptr;
  fillByteOps(&c->ops);
  c->ops.GetInfo = copyInfo;
  c->ops.GetMinBytesPerCharLocal = copyMin;
  c->ops.GetMaxBytesPerCharLocal = copyMax;
  c->ops.GetMinBytesPerCharRemote = copyMin;
  c->ops.GetMaxBytesPerCharRemote = copyMax;
  // The sizes describe both sides, since both use the same code page. They are copied, so the
  // caller's structure may be temporary.
  c->min = sizes->min;
  c->max = sizes->max;
  return &c->ops;
}

TransliterationHandle *AllocTransliterationHandleXlat(const TranslitTables *tables,
                                                      ERRLIB_ErrorStack *stack) {
  if (tables == nullptr || tables->l2r == nullptr || tables->r2l == nullptr) return nullptr;
  TableHandle *t = (TableHandle *)MMFLAT_NewClear((int32_t)sizeof(TableHandle), MM_AT(stack));
  if (t == nullptr) return nullptr;
  t->l2r = (unsigned char *)MMFLAT_New(256, MM_AT(stack));
  // The second table is tried only if the first was allocated, so testing r2l alone covers both.
  t->r2l = t->l2r == nullptr ? nullptr : (unsigned char *)MMFLAT_New(256, MM_AT(stack));
  if (t->r2l == nullptr) {
    // Called directly, because ops.Free is not filled in yet at this point.
    freeTable(&t->ops, stack);
    return nullptr;
  }
  // The handle keeps copies, so the caller may release its tables right after this call.
  memcpy(t->l2r, tables->l2r, 256);
  memcpy(t->r2l, tables->r2l, 256);
  fillByteOps(&t->ops);
  t->ops.Free = freeTable;
  t->ops.DoL2R = doTableL2R;
  t->ops.DoR2L = doTableR2L;
  t->ops.ChunkL2R = chunkTableL2R;
  t->ops.ChunkR2L = chunkTableR2L;
  return &t->ops;
}

// Opens a converter that the caller has to close with ucnv_close, or returns null. A name that
// fails but starts with a number is tried again with a prefix: "1252" becomes "Cp1252". status may
// be null and reports the last attempt.
UConverter *ICU_Open(const char *name, UErrorCode *status) {
  UErrorCode local = U_ZERO_ERROR;
  if (status == nullptr) status = &local;
  *status = U_ZERO_ERROR;
  if (name == nullptr) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  UConverter *c = ucnv_open(name, status);
  // atoi gives 0 for a name that does not start with a number, and such a name gets no second try.
  if (!U_FAILURE(*status) || atoi(name) == 0) return U_FAILURE(*status) ? nullptr : c;
  const size_t n = strlen(name);
  if (n > (size_t)INT32_MAX - 3) return nullptr;
  // The 3 extra bytes are for "Cp" and the NUL, which the n + 1 bytes copied below bring along.
  char *cp = (char *)MMFLAT_New((int32_t)n + 3, MM_AT(nullptr));
  if (cp == nullptr) return nullptr;
  memcpy(cp, "Cp", 2);
  memcpy(cp + 2, name, n + 1);
  *status = U_ZERO_ERROR;
  c = ucnv_open(cp, status);
  MMFLAT_Free(cp, MM_AT(nullptr));
  return U_FAILURE(*status) ? nullptr : c;
}

// Puts the header and the pairs into one block, so a single free releases both. Null comes back
// for a null list as well as for a failure, so callers test the list first.
FixupList *CopyFixup(const FixupList *list, ERRLIB_ErrorStack *stack) {
  if (list == nullptr) return nullptr;
  const int32_t count = list->count > 0 ? list->count : 0;
  // Each pair takes 4 bytes, so a list of 7 adds 28 to the header.
  const int64_t bytes = (int64_t)sizeof(FixupList) + (int64_t)count * (int64_t)sizeof(uint16_t[2]);
  if (bytes > INT32_MAX) return nullptr;
  FixupList *copy = (FixupList *)MMFLAT_New((int32_t)bytes, MM_AT(stack));
  if (copy == nullptr) return nullptr;
  uint16_t(*pairs)[2] = (uint16_t(*)[2])(copy + 1);
  if (count > 0) memcpy(pairs, list->pairs, (size_t)count * sizeof(uint16_t[2]));
  copy->count = count;
  // Has to point into the new block: keeping the old pointer would tie the copy to the lifetime of
  // the caller's array.
  copy->pairs = pairs;
  return copy;
}

TransliterationHandle *AllocTransliterationHandleIcuInternal(const TranslitIcuRequest *request,
                                                             ERRLIB_ErrorStack *stack) {
  if (request == nullptr || request->local == nullptr || request->remote == nullptr) return nullptr;
  // Replacement lists work on UTF-16 units, so a request with any list must take the converter
  // pair and skip both shortcuts below.
  const bool noLists = request->l2r == nullptr && request->r2l == nullptr;
  UErrorCode st = U_ZERO_ERROR;
  UConverter *local = ICU_Open(request->local, &st);
  if (local == nullptr) return nullptr;
  // Equal names need no conversion, and the converter serves only to find the character sizes. The
  // names are compared as text, so two aliases of one code page go on to the cases below.
  if (noLists && strcmp(request->local, request->remote) == 0) {
    TranslitCharSizes sizes{ucnv_getMinCharSize(local), ucnv_getMaxCharSize(local)};
    ucnv_close(local);
    return AllocTransliterationHandleCopy(&sizes, stack);
  }
  UConverter *remote = ICU_Open(request->remote, &st);
  if (remote == nullptr) {
    ucnv_close(local);
    return nullptr;
  }
  if (noLists && ucnv_getMaxCharSize(local) == 1 && ucnv_getMaxCharSize(remote) == 1) {
    TransliterationHandle *h = nullptr;
    unsigned char *tables = (unsigned char *)MMFLAT_New(512, MM_AT(stack));
    // One block holds both tables of 256 bytes. If building them fails the result is null; there
    // is no second attempt with the converter pair.
    if (tables != nullptr && buildTables(local, remote, tables, tables + 256)) {
      TranslitTables pair{tables, tables + 256};
      h = AllocTransliterationHandleXlat(&pair, stack);
    }
    MMFLAT_Free(tables, MM_AT(stack));
    ucnv_close(local);
    ucnv_close(remote);
    return h;
  }

  IcuHandle *ih = (IcuHandle *)MMFLAT_NewClear((int32_t)sizeof(IcuHandle), MM_AT(stack));
  if (ih == nullptr) {
    ucnv_close(local);
    ucnv_close(remote);
    return nullptr;
  }
  // From here the handle owns both converters, so a later failure needs only icuFree. The cleared
  // memory makes the remaining pointers null until they are set.
  ih->local = local;
  ih->remote = remote;
  TransliterationHandle &ops = ih->ops;
  ops.Free = icuFree;
  ops.GetInfo = icuInfo;
  ops.DoL2R = icuDoL2R;
  ops.DoR2L = icuDoR2L;
  ops.GetMinBytesPerCharLocal = icuLocalMin;
  ops.GetMaxBytesPerCharLocal = icuLocalMax;
  ops.GetMinBytesPerCharRemote = icuRemoteMin;
  ops.GetMaxBytesPerCharRemote = icuRemoteMax;
  ops.one = 1;
  ops.ChunkL2R = icuChunkL2R;
  ops.ChunkR2L = icuChunkR2L;
  ops.FlushL2R = icuFlushL2R;
  ops.FlushR2L = icuFlushR2L;
  ops.ResetL2R = icuResetL2R;
  ops.ResetR2L = icuResetR2L;
  ih->pivot = (UChar *)MMFLAT_New((int32_t)(TRANSLIT_PIVOT_UNITS * sizeof(UChar)), MM_AT(stack));
  bool ok = ih->pivot != nullptr;
  if (ok) ih->pivotCapacity = TRANSLIT_PIVOT_UNITS;
  // A list that was asked for but could not be copied fails the whole allocation, because
  // conversion without it would give different characters.
  if (ok && request->l2r != nullptr) ok = (ih->fixL2R = CopyFixup(request->l2r, stack)) != nullptr;
  if (ok && request->r2l != nullptr) ok = (ih->fixR2L = CopyFixup(request->r2l, stack)) != nullptr;
  if (!ok) {
    icuFree(&ih->ops, stack);
    return nullptr;
  }
  // Asked once and stored, since icuDo needs the minimum on each call and the info functions
  // report all four.
  ih->localMin = ucnv_getMinCharSize(local);
  ih->localMax = ucnv_getMaxCharSize(local);
  ih->remoteMin = ucnv_getMinCharSize(remote);
  ih->remoteMax = ucnv_getMaxCharSize(remote);
  return &ih->ops;
}

TransliterationHandle *AllocTransliterationHandleIcu(const TranslitCodePages *names,
                                                     ERRLIB_ErrorStack *stack) {
  if (names == nullptr) return nullptr;
  // Without lists the result may be any of the three cheaper or full kinds: copy, tables or
  // converter pair.
  TranslitIcuRequest request{names->local, names->remote, nullptr, nullptr};
  return AllocTransliterationHandleIcuInternal(&request, stack);
}

TransliterationHandle *AllocTransliterationHandleIcuExtended(const TranslitCodePages *names,
                                                             int32_t localVariant,
                                                             int32_t remoteVariant,
                                                             ERRLIB_ErrorStack *stack) {
  if (names == nullptr) return nullptr;
  TranslitIcuRequest request{names->local, names->remote, nullptr, nullptr};
  // Each direction gets the list named after its own source and target, so swapping the variants
  // swaps the lists. Other combinations leave both null and behave like
  // AllocTransliterationHandleIcu.
  if (localVariant == TRANSLIT_VARIANT_MS932 && remoteVariant == TRANSLIT_VARIANT_EUCJP) {
    request.l2r = &MS932_eucJP_Fixup;
    request.r2l = &eucJP_MS932_Fixup;
  } else if (localVariant == TRANSLIT_VARIANT_EUCJP && remoteVariant == TRANSLIT_VARIANT_MS932) {
    request.l2r = &eucJP_MS932_Fixup;
    request.r2l = &MS932_eucJP_Fixup;
  }
  return AllocTransliterationHandleIcuInternal(&request, stack);
}
