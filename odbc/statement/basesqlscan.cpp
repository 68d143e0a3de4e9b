// Lexical analysis of SQL text and the framework's few textual rewrites.
#include <string.h>

#include "foundation/voscan.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basesqls.h"

namespace {

// These token types equal their character codes, so they compare directly with VoToken::type.
enum : int32_t { TOK_OPEN_PAREN = '(', TOK_COMMA = ',', TOK_MARKER = '?' };

// Most ORDER BY items the rewrite handles; a longer list stays as it is.
enum { MAX_ORDER_ITEMS = 256 };

// Verbs and VerbValues run in parallel: the index found in one picks the entry of the other, so a
// new word takes the same place in both. WITH maps to VoVerbSelect, which sends common table
// expressions down the query path of scanSql.
const char *const Verbs[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE",
                             "ALTER",  "DROP",   "GRANT",  "REVOKE", "WITH"};
const VoSqlVerb VerbValues[] = {VoVerbSelect, VoVerbInsert, VoVerbUpdate, VoVerbDelete,
                                VoVerbCreate, VoVerbAlter,  VoVerbDrop,   VoVerbGrant,
                                VoVerbRevoke, VoVerbSelect};
const char *const Nouns[] = {"TABLE", "INDEX", "VIEW", "SYNONYM"};
const VoSqlNoun NounValues[] = {VoNounTable, VoNounIndex, VoNounView, VoNounSynonym};

// Keywords that end the kept prefix of a describe-only text.
const char PrefixEnds[] = "WHERE\0ORDER\0HAVING\0FOR\0UNION\0";

bool isWordToken(const VoToken &t) { return t.type == VoTokWord || t.type == VoTokIdentifier; }

// Returns count for a token that is no word; callers take only a smaller index as a match.
uint16_t indexOf(const VoToken &t, const char *const *set, uint16_t count) {
  return isWordToken(t) ? t.indexInSetCi(set, count) : count;
}

// The offset itself is stored as the slot's pointer value; readers cast it back to an integer and
// must not dereference it.
int appendOffset(VoArrayU32 &array, uint32_t offset) {
  return array.addAtIndex((void *)(uintptr_t)offset, array.count);
}

// Records every marker in a grouped common table expression at its offset in
// the whole text.
int recordGroupMarkers(VoArrayU32 &offsets, const VoToken &group, voCPType cp) {
  // The inner scanner counts from the first byte of the group, so a marker at 5 in a group that
  // starts at 20 is recorded as 25.
  VoScanner inner(group.data, group.length, cp);
  VoToken t;
  for (inner.getToken(t, SearchIdentifiers); t.type != VoTokEnd;
       inner.getToken(t, SearchIdentifiers))
    if (t.type == TOK_MARKER && appendOffset(offsets, group.startOffset + t.startOffset) != 0)
      return 1;
  return 0;
}

}  // namespace

// The first call sets verb and noun together; later calls return the stored verb without scanning.
// Leading parentheses are skipped, so "(SELECT a FROM t)" counts as a select.
VoSqlVerb BaseSqlString::getVerb() {
  if (verb != VoVerbNone) return verb;
  VoScanner scanner(data, length, cpType);
  VoToken t;
  do scanner.getToken(t, SearchIdentifiers);
  while (t.type == TOK_OPEN_PAREN);
  if (!isWordToken(t)) {
    verb = VoVerbNoWord;
  } else {
    uint16_t i = indexOf(t, Verbs, sizeof Verbs / sizeof *Verbs);
    verb = i < sizeof Verbs / sizeof *Verbs ? VerbValues[i] : VoVerbOther;
  }
  // At the end of the text t stays the end token, and noun becomes VoNounNoWord.
  if (t.type != VoTokEnd) scanner.getToken(t, SearchIdentifiers);
  if (!isWordToken(t)) {
    noun = VoNounNoWord;
  } else {
    uint16_t i = indexOf(t, Nouns, sizeof Nouns / sizeof *Nouns);
    noun = i < sizeof Nouns / sizeof *Nouns ? NounValues[i] : VoNounOther;
  }
  return verb;
}

// Makes one pass over the tokens and branches on verb, so getVerb must run first: with VoVerbNone
// neither the query nor the positioned branch is taken. The ORDER BY rewrite collects its pieces
// during the pass and changes the text after the loop, because the scanner is still reading it
// until then.
int BaseSqlString::scanSql(uint32_t flags, uint16_t *appended) {
  if (appended != nullptr) *appended = 0;
  const bool select = verb == VoVerbSelect;
  const bool positioned = verb == VoVerbUpdate || verb == VoVerbDelete;
  const bool rewrite = select && (flags & BASE_SCAN_ORDER_BY) != 0;
  // A repeated scan must start from an empty list, or the markers would be recorded twice.
  if ((flags & BASE_SCAN_MARKERS) && paramOffsets.count != 0) paramOffsets.count = 0;

  VoScanner scanner(data, length, cpType);
  scanner.setQuotingChars((uint8_t)quoteChars[0], (uint8_t)quoteChars[1], (uint8_t)quoteChars[2]);
  scanner.setComments(1);

  bool afterStart = false;  // the token after START is never a WITH clause
  bool fromOpen = false;
  bool fromSeen = false;
  bool inOrder = false;
  uint32_t fromPos = 0;
  uint32_t orderStart = 0;
  uint32_t selectCommas = 0;
  uint32_t items = 0;  // commas seen inside the ORDER BY list
  uint8_t descending[MAX_ORDER_ITEMS] = {};
  VoString moved(cpType);
  if (rewrite && moved.initialize(",", 1, cpType) != 0) return 1;

  VoToken t;
  for (scanner.getToken(t, SearchIdentifiers); t.type != VoTokEnd;
       scanner.getToken(t, SearchIdentifiers)) {
    if (t.type == VoTokComment) continue;
    if (select) {
      if (afterStart) {
        afterStart = false;
      } else if (scanner.isEqualCi(t, "WITH")) {
        VoToken part;
        scanner.getToken(part, SearchIdentifiers);  // the name
        // With groups on, a parenthesized column list or query comes back as one token, so a FROM
        // or comma inside the query does not reach the tests below. The token after the name is AS
        // or the column list; after a list, one more read gets to AS.
        scanner.setGroups(VO_SCAN_PAREN_GROUPS);
        scanner.getToken(part, SearchIdentifiers);
        if (!scanner.isEqualCi(part, "AS")) scanner.getToken(part, SearchIdentifiers);
        scanner.getToken(part, SearchIdentifiers);  // the whole query
        // The group hides its markers from the main loop. Recording them now, ahead of the later
        // ones, keeps paramOffsets ascending, as paramSubstFmtCnt needs.
        if ((flags & BASE_SCAN_MARKERS) && part.type != VoTokEnd &&
            recordGroupMarkers(paramOffsets, part, cpType) != 0)
          return 1;
        scanner.setGroups(0);
        scanner.getToken(t, SearchIdentifiers);
        if (t.type == VoTokEnd) break;
      }
      if (scanner.isEqualCi(t, "START")) afterStart = true;
      if (scanner.isEqualCi(t, "FROM")) {
        // While fromOpen is set a comma separates tables, so "FROM a, b" sets multiTable; the
        // clause words tested below end that stretch.
        fromOpen = true;
      } else if (fromOpen && t.type == TOK_COMMA) {
        multiTable = 1;
      } else if (fromOpen && (scanner.isEqualCi(t, "WHERE") || scanner.isEqualCi(t, "ORDER") ||
                              scanner.isEqualCi(t, "MINUS"))) {
        fromOpen = false;
      }
      // Matching a phrase of several words grows the token and moves the scanner past the phrase,
      // so the test works on a copy and t keeps its own extent for the tests that follow.
      VoToken forToken = t;
      if (scanner.isEqualCi(forToken, "FOR UPDATE")) {
        // Leaving the loop instead of returning lets an ORDER BY list collected so far still be
        // rewritten.
        forUpdatePos = t.startOffset;
        break;
      }
      int32_t *clause = nullptr;
      if (scanner.isEqualCi(t, "UNION"))
        clause = &hasUnion;
      else if (scanner.isEqualCi(t, "INTERSECT"))
        clause = &hasIntersect;
      else if (scanner.isEqualCi(t, "HAVING"))
        clause = &hasHaving;
      else {
        VoToken group = t;
        if (scanner.isEqualCi(group, "GROUP BY")) clause = &hasGroupBy;
      }
      if (clause != nullptr) {
        *clause = 1;
        fromOpen = false;
      }
    }
    // A recorded marker goes on to the code below, since inside an ORDER BY list it must also be
    // copied into moved.
    if ((flags & BASE_SCAN_MARKERS) && t.type == TOK_MARKER) {
      if (appendOffset(paramOffsets, t.startOffset) != 0) return 1;
    } else if (!(flags & BASE_SCAN_ORDER_BY) &&
               !((flags & BASE_SCAN_POSITIONED) && t.type == VoTokIdentifier)) {
      continue;
    }
    if (positioned) {
      VoToken where = t;
      if (!scanner.isEqualCi(where, "WHERE CURRENT OF")) continue;
      VoToken name;
      scanner.getToken(name, SearchOrdinary);
      if (name.type == VoTokEnd) {
        addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_NO_CURSOR_NAME);
        return 1;
      }
      // The 6 steps over WHERE and one blank. In "DELETE FROM t WHERE CURRENT OF c1" WHERE starts
      // at 14, so currentOfPos is 20; the name ends at 33, which makes currentOfLen 13.
      currentOfPos = t.startOffset + 6;
      cursorName.initialize(name.data, name.length, cpType);
      currentOfLen = (int32_t)(name.startOffset + name.length - currentOfPos);
      return 0;
    }
    if (!rewrite) continue;
    if (!inOrder) {
      VoToken order = t;
      if (scanner.isEqualCi(order, "ORDER BY")) {
        // order now covers both words, so the list starts at the byte after BY.
        orderStart = order.startOffset + order.length;
        inOrder = true;
      } else if (!fromSeen && scanner.isEqualCi(t, "FROM")) {
        fromPos = t.startOffset;
        fromSeen = true;
      } else if (!fromSeen && t.type == TOK_COMMA) {
        selectCommas++;
      }
      continue;
    }
    if (t.type == TOK_COMMA) {
      items++;
      if (moved.concat(",") != 0) return 1;
    } else if (scanner.isEqualCi(t, "DESC")) {
      // The direction is kept by item index and left out of moved, because a select list cannot
      // hold ASC or DESC; it returns behind the ordinal.
      if (items < MAX_ORDER_ITEMS) descending[items] = 1;
    } else if (!scanner.isEqualCi(t, "ASC")) {
      if (moved.concat(t.data, t.length) != 0) return 1;
    }
  }

  // items counts commas, so 255 stands for 256 expressions and the last slot of descending. A
  // longer list, or a query without FROM or ORDER BY, keeps its text and *appended stays 0.
  if (!inOrder || !fromSeen || items >= MAX_ORDER_ITEMS) return 0;
  VoString ordinals(cpType);
  if (ordinals.initialize(" ", 1, cpType) != 0) return 1;
  for (uint32_t i = 0; i <= items; i++) {
    if (i != 0 && ordinals.concat(",") != 0) return 1;
    // The first ordinal is the number of select columns plus one. "SELECT a, b FROM t ORDER BY c
    // DESC, d" has one select comma, giving 3 and 4: the text becomes "SELECT a, b ,c,d FROM t
    // ORDER BY 3 DESC,4 " and *appended is 2.
    if (ordinals.concat(selectCommas + 2 + i) != 0) return 1;
    if (descending[i] && ordinals.concat(" DESC") != 0) return 1;
  }
  // makeCopy has to come before list is built, since it can move the text and list points into it.
  if (ordinals.concat(" ") != 0 || moved.concat(" ") != 0 || makeCopy() != 0) return 1;
  // Stopping at FOR UPDATE keeps that clause behind the new ordinals.
  uint32_t end = forUpdatePos != 0 ? forUpdatePos : length;
  VoSubString list(data + orderStart, end - orderStart, cpType);
  if (replaceSubString(list, ordinals.data, ordinals.length) != 0) return 1;
  // The list lies behind FROM, so replacing it first leaves fromPos valid. This view is built
  // afterwards because the replacement may have moved the buffer.
  VoSubString at(data + fromPos, 0, cpType);
  if (replaceSubString(at, moved.data, moved.length) != 0) return 1;
  if (appended != nullptr) *appended = (uint16_t)(items + 1);
  return 0;
}

// Keeps the text up to the first word of PrefixEnds, adds a condition that selects no rows and
// puts the GROUP BY part back. "SELECT a FROM t WHERE b=? GROUP BY a ORDER BY a" keeps "SELECT a
// FROM t " and "GROUP BY a ", with " where 0=1 " between them.
int BaseSqlString::stripParams(VoString &out) {
  VoScanner scanner(data, length, cpType);
  bool havePrefix = false;
  bool haveGroup = false;
  uint32_t prefixEnd = length;
  uint32_t groupStart = 0;
  uint32_t groupEnd = length;
  VoToken t;
  for (scanner.getToken(t, SearchIdentifiers); t.type != VoTokEnd;
       scanner.getToken(t, SearchIdentifiers)) {
    if (t.type != VoTokIdentifier) continue;
    if (scanner.isEqualCi(t, "GROUP")) {
      if (!haveGroup) groupStart = t.startOffset;
      haveGroup = true;
    } else if (scanner.isInSetCi(t, PrefixEnds)) {
      if (!havePrefix) {
        havePrefix = true;
        prefixEnd = t.startOffset;
      } else if (haveGroup) {
        // Each later end word moves groupEnd on, so with a WHERE in front, a HAVING between GROUP
        // BY and ORDER BY is kept.
        groupEnd = t.startOffset;
      }
    }
  }
  out.unInitialize();
  if (out.initialize(data, prefixEnd, cpType) != 0) return 1;
  if (!haveGroup) return out.concat(" where 0=1");
  if (groupEnd < groupStart) groupEnd = length;
  if (out.concat(" where 0=1 ") != 0) return 1;
  return out.concat(data + groupStart, groupEnd - groupStart);
}

// Copies the gaps between markers and writes a replacement for each marker. With markers at 2 and
// 10, "a=? AND b=?" becomes "a=:1 AND b=:2" if the formatter writes a colon and the number.
int BaseSqlString::paramSubstFmtCnt(VoString &out, BaseParamFormatter formatter, uint16_t skip) {
  out.unInitialize();
  if (out.initialize((uint32_t)length, cpType) != 0) return 1;
  uint32_t from = 0;
  uint16_t number = 0;
  for (uint32_t i = skip != 0 ? 1 : 0; i < paramOffsets.count; i++) {
    uint32_t at = (uint32_t)(uintptr_t)paramOffsets.slots[i];
    // Offsets must ascend. One outside the current text, as after stripForUpdate has shortened it,
    // is passed over and uses up no number.
    if (at >= length || at < from) continue;
    uint32_t segment = at - from;
    // The first gap loses its last skip bytes. With markers at 1 and 4 and a skip of 2, "x?yy?"
    // gives "x?" followed by replacement 1.
    if (skip != 0 && number == 0) segment = segment > skip ? segment - skip : 0;
    char buffer[BASE_PARAM_FORMAT_BUFFER] = {};
    formatter(buffer, ++number);
    buffer[sizeof buffer - 1] = '\0';
    if (out.concat(data + from, segment) != 0 || out.concat(buffer) != 0) return 1;
    from = at + 1;
  }
  return out.concat(data + from, length - from);
}

int BaseSqlString::replaceSubString(const VoSubString &part, const char *text,
                                    uint32_t textLength) {
  if (part.data < data || part.data + part.length > data + length) return 1;
  // part points into the present buffer, so its offset is taken before makeCopy and changeBytes,
  // which may move the text; part.data is not used after that.
  uint32_t offset = (uint32_t)(part.data - data);
  bool hasCursor = cursorName.length != 0 && cursorName.data != nullptr;
  uint32_t cursorOffset = hasCursor ? (uint32_t)(cursorName.data - data) : 0;
  if (makeCopy() != 0) return 1;
  if (changeBytes(offset, part.length, textLength != 0 ? text : nullptr, textLength) != 0) return 1;
  // Signed, because the text may shrink: 3 bytes in place of 8 give -5, and a FOR UPDATE at 40
  // moves to 35.
  int64_t d = (int64_t)textLength - (int64_t)part.length;
  if (hasCursor) {
    // The cursor name itself is being replaced, so its view takes the new length; otherwise it
    // keeps its length and moves only if it lies behind the change.
    if (cursorOffset == offset)
      cursorName.initialize(data + offset, textLength, cpType);
    else if (cursorOffset >= offset + part.length)
      cursorName.initialize(data + cursorOffset + d, cursorName.length, cpType);
    else
      cursorName.initialize(data + cursorOffset, cursorName.length, cpType);
  }
  if (forUpdatePos > offset) forUpdatePos = (uint32_t)(forUpdatePos + d);
  if (currentOfPos > offset) currentOfPos = (uint32_t)(currentOfPos + d);
  return 0;
}

int BaseSqlString::makeCopy() {
  if (ownsBuffer && data != callerText) return 0;
  // cursorName views the old buffer, so its offset is saved here and the view is rebuilt on the
  // new one.
  bool hasCursor = cursorName.data != nullptr && data != nullptr;
  uint32_t cursorOffset = hasCursor ? (uint32_t)(cursorName.data - data) : 0;
  if (VoString::initialize(data != nullptr ? data : "", length, cpType) != 0) return 1;
  if (hasCursor) cursorName.initialize(data + cursorOffset, cursorName.length, cpType);
  return 0;
}

// The offsets count from the start of the text and so hold in the copy as they are. The text is
// set up with this object's code page, not the source's.
int BaseSqlString::copyConstruct(const BaseSqlString &source) {
  if (VoString::initialize(source.data != nullptr ? source.data : "", source.length, cpType) != 0)
    return 1;
  verb = source.verb;
  paramOffsets.count = 0;
  for (uint32_t i = 0; i < source.paramOffsets.count; i++)
    if (appendOffset(paramOffsets, (uint32_t)(uintptr_t)source.paramOffsets.slots[i]) != 0)
      return 1;
  forUpdatePos = source.forUpdatePos;
  currentOfPos = source.currentOfPos;
  currentOfLen = source.currentOfLen;
  hasGroupBy = source.hasGroupBy;
  hasUnion = source.hasUnion;
  hasIntersect = source.hasIntersect;
  hasHaving = source.hasHaving;
  multiTable = source.multiTable;
  memcpy(quoteChars, source.quoteChars, sizeof quoteChars);
  return 0;
}

int BaseSqlString::addForUpdate() {
  if (makeCopy() != 0) return 1;
  // This is the offset of the blank before FOR, so stripForUpdate later gives back exactly the
  // earlier length.
  uint32_t at = length;
  if (concat(" FOR UPDATE") != 0) return 1;
  forUpdatePos = at;
  return 0;
}

uint32_t BaseSqlString::stripForUpdate() {
  // Only length is lowered and forUpdatePos stays set, so a second call changes nothing and
  // returns the same offset. The upper bound keeps a stale offset from lengthening the text.
  if (forUpdatePos != 0 && forUpdatePos <= length) length = forUpdatePos;
  return forUpdatePos;
}
