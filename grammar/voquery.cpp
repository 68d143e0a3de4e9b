/*
 * Reads a query file, lets its parts be replaced in memory and writes it out again. openFile takes
 * the header line, the optional database name and the start of the SQL statement; sections are
 * listed later, when findSection scans on from scanOffset. A replaced body lives in the temporary
 * store, while an untouched one stays in the open file and is read on demand, so the reader must
 * stay open until a save has finished. The methods share one reader and one line buffer: each sets
 * the read position before it starts, and text pointing into the line lasts until the next read.
 */
#include "grammar/voquery.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "foundation/bos.h"
#include "foundation/butil.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "foundation/utscram.h"
#include "foundation/voerror.h"
#include "foundation/voscan.h"

const char *const _VOF_TAG = "V+O";
// Accepted on reading as well; writing uses the first tag.
const char *const _VOF_TAG_ALT = "V&O";
// Written to the header whatever version the file had when it was read.
const char *const _VOF_VER = "7.0";
const char *const _VOF_FOR = "for";
const char *const _VOF_USE = "use";
const char *const _VOF_CTAB = "CTVOF";
const char *const _VOF_COMMAND_CONTEXT = "PARAMETER";
const char *const _VOF_COMMAND_ITEM = "ITEM";
const char *const _VOF_COMMAND_CLEAR = "CLEAR";

// Indexed by SectionType, so the order must match that enumeration.
const char *const VoQueryFile::Sections[SectionTypeCount] = {"PAGE_LAYOUT", "PARAMETERS",
                                                             "DEFINITION", "USER COMMANDS"};

static const char kDescriptionCommand[] = "SET.QUERY.DESCRIPTION";
// PATH_BUFFER has room for the longest path and its terminating NUL.
enum { PATH_BUFFER = VOF_PATH_MAX + 1, WRITE_CHUNK = 4096 };

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An empty line counts as blank, and so does one that holds just its line break.
bool isBlank(const VoSubString &line) {
  for (uint32_t i = 0; i < line.length; i++)
    if (!isWhite(line.data[i])) return false;
  return true;
}

// "[name]" once trailing white space is removed; name gives the inside.
bool isHeader(const VoSubString &line, VoSubString *name) {
  // The bracket must be the first character; leading white space makes the line ordinary text.
  if (line.length == 0 || line.data[0] != '[') return false;
  uint32_t n = line.length;
  while (n > 0 && isWhite(line.data[n - 1])) n--;
  if (n < 2 || line.data[n - 1] != ']') return false;
  // The name points into the line and keeps any inner blanks. "[]" gives a name of length 0.
  if (name != nullptr) name->initialize(line.data + 1, n - 2);
  return true;
}

bool equalsCi(const VoToken &t, const char *word) {
  return t.length == strlen(word) && strEqualCi(t.data, t.length, word, t.length);
}

bool isChar(const VoToken &t, char c) { return t.length == 1 && t.data[0] == c; }

// A decimal token as an unsigned 32-bit number; false beyond the range.
bool tokenNumber(const VoToken &t, uint32_t *value) {
  if (t.type != VoTokNumber || t.length == 0) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < t.length; i++) {
    if (t.data[i] < '0' || t.data[i] > '9') return false;
    v = v * 10 + (uint64_t)(t.data[i] - '0');
    // Checking after each digit keeps the 64-bit sum from overflowing: 4294967295 passes,
    // 4294967296 is refused, and value is not written on failure.
    if (v > UINT32_MAX) return false;
  }
  *value = (uint32_t)v;
  return true;
}

// The first word of the line equals the word without regard to case.
bool firstWordIs(const VoSubString &line, const char *word, VoToken *next) {
  VoScanner scanner(line.data, line.length);
  VoToken t;
  scanner.getToken(t);
  if (t.type != VoTokWord || !equalsCi(t, word)) return false;
  // When the word stands alone, next comes back as the end token.
  if (next != nullptr) scanner.getToken(*next);
  return true;
}

// An absolute path of at most VOF_PATH_MAX bytes in out.
int makeAbsolute(const char *in, char *out) {
  if (in == nullptr || in[0] == '\0') return 1;
  size_t n = strlen(in);
  // Both length checks come before any copying, because out holds PATH_BUFFER bytes. "." and ".."
  // are kept as they are.
  if (n > VOF_PATH_MAX) return 1;
  if (in[0] == '/') {
    memcpy(out, in, n + 1);
    return 0;
  }
  char cwd[PATH_BUFFER];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
  size_t c = strlen(cwd);
  // The 1 is the slash between directory and name.
  if (c + 1 + n > VOF_PATH_MAX) return 1;
  memcpy(out, cwd, c);
  out[c] = '/';
  memcpy(out + c + 1, in, n + 1);
  return 0;
}

// The block has the full PATH_BUFFER size whatever the length, so the path must already be within
// the limit, as makeAbsolute ensures. The caller releases it with ramFree.
char *copyPath(const char *path) {
  char *p = (char *)ramAlloc(PATH_BUFFER);
  if (p != nullptr) memcpy(p, path, strlen(path) + 1);
  return p;
}

// Appends with the capacity doubled as needed, so that a body gathered line
// by line is not copied again for every line.
int appendBytes(VoString &s, const char *bytes, uint32_t n) {
  if (n == 0) return 0;
  uint64_t needed = (uint64_t)s.length + n + 1;
  if (needed > s.capacity && s.ownsBuffer) {
    // With capacity 100, length 90 and 20 new bytes, 111 are needed and 200 are reserved. If
    // doubling would pass 32 bits, grown becomes 0 and the exact need is used. A string that does
    // not own its buffer is left to concat.
    uint64_t grown = (uint64_t)s.capacity * 2 > UINT32_MAX ? 0 : (uint64_t)s.capacity * 2;
    if (s.reserve(grown > needed ? grown : needed) != 0) return 1;
  }
  return s.concat(bytes, n);
}

// Keeps an existing buffer for reuse. A first allocation may fail without a return code, so
// callers that care test data for null afterwards.
void makeEmpty(VoString &s) {
  if (s.data == nullptr) s.initialize((uint32_t)1);
  s.length = 0;
}

}  // namespace

// ------------------------------------------------------------ SectionInfo

int SectionInfo::compare(const VoObject *otherObject) const {
  const SectionInfo *other = (const SectionInfo *)otherObject;
  // Names decide when either side is a search key, or when both sections are of one kind and have
  // no place in the file.
  if (kind == VOF_SECTION_KEY || other->kind == VOF_SECTION_KEY ||
      (fileOffset == 0 && other->fileOffset == 0 && kind == other->kind)) {
    uint32_t n = name.length < other->name.length ? name.length : other->name.length;
    int c = n == 0 ? 0 : memcmp(name.data, other->name.data, n);
    if (c != 0) return c < 0 ? -1 : 1;
    return name.length < other->name.length ? -1 : name.length > other->name.length ? 1 : 0;
  }
  if (kind != other->kind) return kind < other->kind ? -1 : 1;
  if (fileOffset == other->fileOffset) return 0;
  // Sections with a file offset keep their file order and those without one follow: offsets 400, 0
  // and 120 sort as 120, 400, 0.
  if (fileOffset == 0) return 1;
  if (other->fileOffset == 0) return -1;
  return fileOffset < other->fileOffset ? -1 : 1;
}

// ------------------------------------------------------------ VofParam

int VofParam::initialize(const VoSubString &text) {
  VoScanner scanner(text.data, text.length);
  scanner.setDecimalPoints(0);
  VoToken t;
  // A line such as PARAMETER.ITEM ('a', 'b', 'c', 'd', 5) has its texts at tokens 5, 7, 9 and 11,
  // which go to texts 0 to 3, and its number at token 13. The tokens between them are counted but
  // not compared with anything, and a line that ends early fails.
  for (int index = 1; index <= 13; index++) {
    scanner.getToken(t);
    if (t.type == VoTokEnd) return 1;
    if (index >= 5 && index <= 11 && index % 2 == 1) {
      VoString &target = texts[(index - 5) / 2];
      makeEmpty(target);
      if (appendBytes(target, t.data, t.length) != 0) return 1;
      if (t.type == VoTokQuoted) target.removeQuotes();
    } else if (index == 13 && !tokenNumber(t, &number)) {
      return 1;
    }
  }
  return 0;
}

int VofParam::getParamLine(VoString &out) const {
  makeEmpty(out);
  if (out.concat(_VOF_COMMAND_CONTEXT) != 0 || out.concat('.') != 0 ||
      out.concat(_VOF_COMMAND_ITEM) != 0 || out.concat(" (") != 0)
    return 1;
  for (const VoString &text : texts) {
    // addQuotes changes its string in place, so it works on a copy and the parameter stays as it
    // is.
    VoString quoted;
    makeEmpty(quoted);
    if (appendBytes(quoted, text.data, text.length) != 0 || quoted.addQuotes('\'') != 0) return 1;
    if (appendBytes(out, quoted.data, quoted.length) != 0 || out.concat(", ") != 0) return 1;
  }
  return out.concat(number) != 0 || out.concat(')') != 0 ? 1 : 0;
}

// ------------------------------------------------------------ VoQueryFile

VoQueryFile::VoQueryFile()
    : store(VOF_STORE_CACHE, 0),
      path(nullptr),
      writePath(nullptr),
      majorVersion(1),
      minorVersion(0),
      releaseVersion(0),
      dbType(nullptr),
      sqlText(nullptr),
      dbName(nullptr),
      sqlOffset(0),
      firstSectionOffset(0),
      currentSection(nullptr),
      modified(0),
      scramble(0),
      modeFlag(0),
      markerFlag(0),
      scanOffset(0),
      scanDone(0),
      statementRead(0) {
  // Append order until a save sorts the list.
  sections.sortFlags |= VO_ARRAY_UNSORTED_1;
}

// An fd above 0 means that the reader has a file open; the same test is used throughout.
VoQueryFile::~VoQueryFile() {
  if (reader.fd > 0) reader.closeFile();
  forgetAll();
}

// Returns the object to its empty state, dropping replaced bodies along with the section list.
// scramble is not touched, so that setting outlasts closing and reopening a file.
void VoQueryFile::forgetAll() {
  ramFree(path);
  path = nullptr;
  ramFree(writePath);
  writePath = nullptr;
  ramFree(dbType);
  dbType = nullptr;
  ramFree(dbName);
  dbName = nullptr;
  delete sqlText;
  sqlText = nullptr;
  sqlOffset = 0;
  firstSectionOffset = 0;
  currentSection = nullptr;
  sections.deleteContents();
  store.tmpTruncate(1);
  majorVersion = 1;
  minorVersion = releaseVersion = 0;
  modified = 0;
  modeFlag = 0;
  markerFlag = 0;
  scanOffset = 0;
  scanDone = 0;
}

// Unsaved changes are dropped without a check of modified, and the state is cleared even if
// closing the file fails.
int VoQueryFile::closeFile() {
  int rc = 0;
  if (reader.fd > 0) rc = reader.closeFile();
  forgetAll();
  return rc != 0 ? 1 : 0;
}

// Accepts a line such as "V+O 7.0 for TYPE (2)". The fields are set after the whole line has been
// checked, so a bad header changes none of them.
int VoQueryFile::readHeader() {
  if (reader.getNextLine(line) != 0 || reader.endOfFile) return 1;
  VoString header;
  makeEmpty(header);
  if (appendBytes(header, line.data, line.length) != 0) return 1;
  header.rightBlankTrim();
  VoScanner scanner(header.data, header.length);
  // Without decimal points "7.0" comes as three tokens, which the version loop needs. The added
  // word characters keep "V+O" and "V&O" in one token.
  scanner.setDecimalPoints(0);
  scanner.addWordStartChars("+&");
  scanner.addWordContinueChars("+&");
  VoToken t;
  scanner.getToken(t);
  if (t.type != VoTokWord || !(equalsCi(t, _VOF_TAG) || equalsCi(t, _VOF_TAG_ALT))) return 1;
  scanner.getToken(t);
  // Stands when the header has no version number.
  uint32_t version[3] = {1, 0, 0};
  if (t.type == VoTokNumber) {
    // Takes up to three numbers joined by points. For "7.0 for" the second pass stores 0, finds no
    // point and leaves "for" as the current token for the check after the loop.
    for (int part = 0;; part++) {
      if (!tokenNumber(t, &version[part])) return 1;
      scanner.getToken(t);
      if (part == 2) {
        // A single character behind the third number is skipped.
        if (t.length == 1) scanner.getToken(t);
        break;
      }
      if (!isChar(t, '.')) break;
      scanner.getToken(t);
    }
  }
  if (t.type != VoTokWord || !equalsCi(t, _VOF_FOR)) return 1;
  // The type is the text up to an opening parenthesis or the end, so it may have several words.
  scanner.getDelimitedToken(t, '(');
  if (t.type != VoTokDelimited) return 1;
  char *type = ramAllocStr(t.data, t.length);
  if (type == nullptr) return 1;
  scanner.getToken(t);
  uint32_t mode = 0;
  bool named = false;
  if (isChar(t, '(')) {
    scanner.getToken(t);
    // scrambleMode has 16 bits, so a larger number is refused rather than cut off.
    if (!tokenNumber(t, &mode) || mode > 0xFFFF) {
      ramFree(type);
      return 1;
    }
    scanner.getToken(t);
    if (!isChar(t, ')')) {
      ramFree(type);
      return 1;
    }
    scanner.getToken(t);
    named = true;
  }
  if (t.type != VoTokEnd) {
    ramFree(type);
    return 1;
  }
  ramFree(dbType);
  dbType = type;
  majorVersion = version[0];
  minorVersion = version[1];
  releaseVersion = version[2];
  // Tells that a number stood in parentheses, even if it was 0.
  modeFlag = named ? 1 : 0;
  // Applies to the lines after the header, which itself is read before the mode is known.
  reader.scrambleMode = (uint16_t)mode;
  return 0;
}

int VoQueryFile::openFile(const char *name) {
  char absolute[PATH_BUFFER];
  // The name is copied to the stack first because closeFile frees path and writePath, and name may
  // point to either. A name that cannot be resolved leaves the open file alone.
  if (makeAbsolute(name, absolute) != 0) return 1;
  // Whatever was open or set in memory gives way to the file.
  closeFile();
  if (reader.openFile(absolute, VOF_READ_BUFFER) != 0) {
    closeFile();
    return 1;
  }
  path = copyPath(absolute);
  if (path == nullptr) {
    closeFile();
    return 1;
  }
  if (readHeader() != 0) {
    addError(VO_ERR_QUERY_FILE_HEADER) << absolute;
    closeFile();
    return 1;
  }
  if (reader.getNextNonBlankLine(line) != 0) {
    closeFile();
    return 1;
  }
  // The marker line is optional; it is remembered in markerFlag and passed over.
  if (!reader.endOfFile && firstWordIs(line, _VOF_CTAB, nullptr)) {
    markerFlag = 1;
    if (reader.getNextNonBlankLine(line) != 0) {
      closeFile();
      return 1;
    }
  }
  VoToken db;
  if (!reader.endOfFile && firstWordIs(line, _VOF_USE, &db)) {
    if (db.type != VoTokEnd) {
      // The token points into the line, so it is copied before the next line is read.
      dbName = ramAllocStr(db.data, db.length);
      if (dbName == nullptr) {
        closeFile();
        return 1;
      }
    }
    if (reader.getNextNonBlankLine(line) != 0) {
      closeFile();
      return 1;
    }
  }
  // Section scanning starts at the statement; its lines are no headers, so findSection passes over
  // them.
  scanOffset = reader.lineOffset;
  if (reader.endOfFile) {
    scanDone = 1;
    return 0;
  }
  sqlOffset = reader.lineOffset;
  // In this version the definition follows the statement without a header of its own. It is
  // entered as a section starting at the next non-blank line, and as currentSection it gets its
  // length when findSection meets a header or the end.
  if (majorVersion == VOF_DEFINITION_MAJOR) {
    VoString statement;
    if (readStatement(statement) != 0 || reader.getNextNonBlankLine(line) != 0) {
      closeFile();
      return 1;
    }
    scanOffset = reader.lineOffset;
    if (!reader.endOfFile) {
      SectionInfo *definition = nullptr;
      if (addSectionInfo(Sections[SectionDefinition], definition) != 0) {
        closeFile();
        return 1;
      }
      definition->fileOffset = reader.lineOffset;
      currentSection = definition;
    }
  }
  modified = 0;
  return 0;
}

// Without a statement in an open file the result is empty and the call succeeds. Otherwise the
// text runs to a line ending in a semicolon, to a section header or to the end of the file.
int VoQueryFile::readStatement(VoString &statement) {
  makeEmpty(statement);
  if (sqlOffset == 0 || reader.fd <= 0) return 0;
  reader.pushBack = sqlOffset;
  bool started = false, lineStart = true;
  for (;;) {
    if (reader.getNextLine(line) != 0) return 1;
    if (reader.endOfFile) break;
    // A long line arrives in pieces with lineComplete at 0. A piece that continues a line must not
    // be taken for a header, even if it begins with a bracket.
    bool start = lineStart;
    lineStart = reader.lineComplete != 0;
    if (start && isHeader(line, nullptr)) {
      // Given back so that the next read, as in openFile, sees the header again.
      reader.ungetLine();
      break;
    }
    if (!started && start && isBlank(line)) continue;
    started = true;
    if (appendBytes(statement, line.data, line.length) != 0) return 1;
    if (reader.lineComplete) {
      uint32_t n = line.length;
      while (n > 0 && isWhite(line.data[n - 1])) n--;
      if (n > 0 && line.data[n - 1] == ';') break;
    }
  }
  // Takes out the line breaks that writeTo puts in; the quote characters are passed in both
  // directions.
  if (statement.removeLineBreaks('\'', '"', 0) != 0) return 1;
  statement.rightBlankTrim();
  // One closing semicolon is dropped, and writeTo adds it again.
  if (statement.length > 0 && statement.data[statement.length - 1] == ';') statement.length--;
  statement.data[statement.length] = '\0';
  return 0;
}

int VoQueryFile::initialize(const char *type, const char *sql, uint32_t length) {
  if (setDbType(type) != 0) return 1;
  return setSqlStmt(sql, length);
}

// The copy is made before the old value is freed, so a failure keeps the old type and text may be
// the current value. Null clears the type, after which writeTo refuses to save.
int VoQueryFile::setDbType(const char *text) {
  char *copy = nullptr;
  if (text != nullptr && (copy = ramAllocStr(text)) == nullptr) return 1;
  ramFree(dbType);
  dbType = copy;
  modified = 1;
  return 0;
}

// Null clears the name, and writeTo then leaves out the line that carries it.
int VoQueryFile::setDbName(const char *text) {
  char *copy = nullptr;
  if (text != nullptr && (copy = ramAllocStr(text)) == nullptr) return 1;
  ramFree(dbName);
  dbName = copy;
  modified = 1;
  return 0;
}

// A null text sets an empty statement, which still takes the place of the one in the file because
// sqlText is no longer null. The old text goes once the new copy is complete.
int VoQueryFile::setSqlStmt(const char *text, uint32_t length) {
  VoString *copy = new VoString();
  if (copy == nullptr) return 1;
  makeEmpty(*copy);
  if (copy->data == nullptr || (text != nullptr && appendBytes(*copy, text, length) != 0)) {
    delete copy;
    return 1;
  }
  delete sqlText;
  sqlText = copy;
  modified = 1;
  return 0;
}

int VoQueryFile::setWriteFileName(const char *name) {
  if (name == nullptr) {
    ramFree(writePath);
    writePath = nullptr;
    return 0;
  }
  // Resolved now, so a later change of the working directory does not move the target.
  char absolute[PATH_BUFFER];
  if (makeAbsolute(name, absolute) != 0) return 1;
  char *copy = copyPath(absolute);
  if (copy == nullptr) return 1;
  ramFree(writePath);
  writePath = copy;
  return 0;
}

int VoQueryFile::getSqlStmt(VoString &statement) {
  if (sqlText != nullptr) {
    makeEmpty(statement);
    return appendBytes(statement, sqlText->data, sqlText->length);
  }
  return readStatement(statement);
}

// Looks at the sections listed so far without reading the file, compares names by exact case and
// also returns sections marked as removed.
SectionInfo *VoQueryFile::getSectionInfo(const char *name) {
  if (name == nullptr) return nullptr;
  uint32_t n = (uint32_t)strlen(name);
  for (uint32_t i = 0; i < sections.count; i++) {
    SectionInfo *s = (SectionInfo *)sections.at(i);
    if (s->name.length == n && (n == 0 || memcmp(s->name.data, name, n) == 0)) return s;
  }
  return nullptr;
}

int VoQueryFile::addSectionInfo(const char *name, SectionInfo *&section) {
  section = nullptr;
  SectionInfo *s = new SectionInfo();
  if (s == nullptr) return 1;
  makeEmpty(s->name);
  if (s->name.data == nullptr || s->name.concat(name) != 0) {
    delete s;
    return 1;
  }
  s->kind = VOF_SECTION_OTHER;
  // The kind ignores case, while the name is stored as given.
  for (const char *known : Sections)
    if (strEqualCi(name, known)) s->kind = VOF_SECTION_KNOWN;
  if (sections.add(s) != 0) {
    delete s;
    return 1;
  }
  section = s;
  return 0;
}

// Scans on from where the last scan stopped and lists each header it meets. With flag 0 it stops
// right behind the wanted header; otherwise it reads on to the next header or the end, so that the
// section's length is known. A null name scans to the end. A missing section gives null with
// return code 0.
int VoQueryFile::findSection(const char *name, SectionInfo *&section, int flag) {
  section = nullptr;
  if (path == nullptr || reader.fd <= 0) return 0;
  // After a complete scan the list answers without reading.
  if (scanDone) {
    section = getSectionInfo(name);
    return 0;
  }
  reader.pushBack = scanOffset;
  bool lineStart = true;
  SectionInfo *asked = nullptr;
  for (;;) {
    if (reader.getNextLine(line) != 0) return 1;
    if (reader.endOfFile) {
      if (currentSection != nullptr && !currentSection->measured && !currentSection->inMemory) {
        currentSection->length = (uint32_t)(reader.lineOffset - currentSection->fileOffset);
        currentSection->measured = 1;
      }
      scanOffset = reader.lineOffset;
      scanDone = 1;
      break;
    }
    bool start = lineStart;
    lineStart = reader.lineComplete != 0;
    int64_t next = reader.lineOffset + line.length;
    VoSubString headerName;
    if (!(start && isHeader(line, &headerName))) {
      scanOffset = next;
      continue;
    }
    // A header at 100 with its body from 104 and the next header at 150 gives length 46. A body in
    // memory keeps its stored length, which getSectionChunk needs to read it back.
    if (currentSection != nullptr && !currentSection->measured && !currentSection->inMemory) {
      currentSection->length = (uint32_t)(reader.lineOffset - currentSection->fileOffset);
      currentSection->measured = 1;
    }
    if (asked != nullptr) {
      scanOffset = reader.lineOffset;  // this header is taken by the next scan
      break;
    }
    if (firstSectionOffset == 0) firstSectionOffset = reader.lineOffset;
    // The header name points into the line and has no terminating NUL, while the calls below take
    // C strings.
    char *text = ramAllocStr(headerName.data, headerName.length);
    if (text == nullptr) return 1;
    // A repeated header reuses the existing record, whose file offset then moves to the later
    // body.
    SectionInfo *s = getSectionInfo(text);
    if (s == nullptr && addSectionInfo(text, s) != 0) {
      ramFree(text);
      return 1;
    }
    s->fileOffset = next;
    if (!s->inMemory) {
      s->measured = 0;
      s->length = 0;
    }
    currentSection = s;
    scanOffset = next;
    bool wanted = name != nullptr && strcmp(text, name) == 0;
    ramFree(text);
    if (wanted) {
      section = s;
      asked = s;
      if (flag == 0) break;
    }
  }
  return 0;
}

// Asks the list first and scans the file just for names not in it. Null with return code 0 means
// that the file has no such section.
int VoQueryFile::sectionOf(const char *name, SectionInfo *&section) {
  section = getSectionInfo(name);
  if (section != nullptr) return 0;
  return findSection(name, section, 1);
}

// A section marked as removed counts as missing; a read error is reported by the return value, not
// by exists.
int VoQueryFile::doesSectionExist(const char *name, int &exists) {
  exists = 0;
  SectionInfo *s;
  if (sectionOf(name, s) != 0) return 1;
  exists = s != nullptr && !s->removed;
  return 0;
}

int VoQueryFile::doesSectionExist(SectionType type, int &exists) {
  return doesSectionExist(Sections[type], exists);
}

// The record stays in the list with a mark that writeTo skips and setHugeSectionChunk clears.
// Removing a section that cannot be found is a failure.
int VoQueryFile::removeSection(const char *name) {
  SectionInfo *s;
  if (sectionOf(name, s) != 0 || s == nullptr) return 1;
  s->removed = 1;
  modified = 1;
  return 0;
}

int VoQueryFile::removeSection(SectionType type) { return removeSection(Sections[type]); }

// Reads up to the next header instead of relying on length, so it also works for a section not yet
// measured. Blank lines before the text are dropped.
int VoQueryFile::readFileBody(SectionInfo *section, VoString &body) {
  if (section->fileOffset == 0 || reader.fd <= 0) return 0;
  reader.pushBack = section->fileOffset;
  bool started = false, lineStart = true;
  for (;;) {
    if (reader.getNextLine(line) != 0) return 1;
    if (reader.endOfFile) break;
    bool start = lineStart;
    lineStart = reader.lineComplete != 0;
    if (start && isHeader(line, nullptr)) break;
    if (!started && start && isBlank(line)) continue;
    started = true;
    if (appendBytes(body, line.data, line.length) != 0) return 1;
  }
  return 0;
}

int VoQueryFile::getSectionChunk(SectionInfo *section, VoString &body) {
  makeEmpty(body);
  if (body.data == nullptr) return 1;
  if (section == nullptr) return 0;
  // A body in memory hides the one in the file, even when it is empty.
  if (section->inMemory) {
    if (section->length != 0 && store.read(section->storeOffset, body, section->length) != 0)
      return 1;
  } else if (readFileBody(section, body) != 0) {
    return 1;
  }
  // An empty body is left at length 0, which getHugeSectionChunk, getLines and writeTo test for.
  if (body.length != 0 && body.forceEol(2) != 0) return 1;
  return 0;
}

int VoQueryFile::getSectionChunk(const char *name, VoString &body) {
  SectionInfo *s;
  makeEmpty(body);
  if (sectionOf(name, s) != 0) return 1;
  return getSectionChunk(s, body);
}

int VoQueryFile::getSectionChunk(SectionType type, VoString &body) {
  return getSectionChunk(Sections[type], body);
}

// The caller owns the block. An empty or missing section gives null and 0 with success.
int VoQueryFile::getHugeSectionChunk(SectionInfo *section, char *&buffer, uint32_t &length) {
  buffer = nullptr;
  length = 0;
  VoString body;
  if (getSectionChunk(section, body) != 0) return 1;
  if (body.length == 0) return 0;
  // The extra bytes are neither filled nor counted in length.
  char *block = (char *)ramAlloc((size_t)body.length + VOF_HUGE_EXTRA);
  if (block == nullptr) return 1;
  memcpy(block, body.data, body.length);
  buffer = block;
  length = body.length;
  return 0;
}

int VoQueryFile::getHugeSectionChunk(const char *name, char *&buffer, uint32_t &length) {
  buffer = nullptr;
  length = 0;
  SectionInfo *s;
  if (sectionOf(name, s) != 0) return 1;
  return getHugeSectionChunk(s, buffer, length);
}

int VoQueryFile::getHugeSectionChunk(SectionType type, char *&buffer, uint32_t &length) {
  return getHugeSectionChunk(Sections[type], buffer, length);
}

// The new body is stored before the section is touched, so a failure leaves the old one in force
// and gives the new space back. Length 0 takes no space and makes the section empty.
int VoQueryFile::setHugeSectionChunk(const char *name, const char *data, uint32_t length) {
  uint32_t offset = 0;
  if (length != 0) {
    if (store.tmpFindSpace(length, &offset) != 0) return 1;
    if (store.writeHuge(offset, data, length) != 0) {
      store.tmpFreeSpace(offset, length);
      return 1;
    }
  }
  SectionInfo *s;
  // sectionOf scans the file when the name is not listed, so a section there is replaced instead
  // of entered a second time.
  if (sectionOf(name, s) != 0 || (s == nullptr && addSectionInfo(name, s) != 0)) {
    if (length != 0) store.tmpFreeSpace(offset, length);
    return 1;
  }
  if (s->inMemory && s->length != 0) store.tmpFreeSpace(s->storeOffset, s->length);
  // fileOffset is left alone, so a replaced section keeps its place in the order when saved.
  s->storeOffset = offset;
  s->length = length;
  s->inMemory = 1;
  s->removed = 0;
  modified = 1;
  return 0;
}

int VoQueryFile::setHugeSectionChunk(SectionType type, const char *data, uint32_t length) {
  return setHugeSectionChunk(Sections[type], data, length);
}

int VoQueryFile::getLines(const char *name, VoArray &lines) {
  VoString body;
  if (getSectionChunk(name, body) != 0) return 1;
  // The array is left as it was passed in, not cleared.
  if (body.length == 0) return 0;
  return body.getLines(lines);
}

int VoQueryFile::getLines(SectionType type, VoArray &lines) {
  return getLines(Sections[type], lines);
}

int VoQueryFile::getParams(VoArray &params) {
  VoArray lines;
  // The line strings are freed with this array on return.
  lines.flags |= VO_ARRAY_OWNS_OBJECTS;
  if (getLines(SectionParameters, lines) != 0) return 1;
  for (uint32_t i = 1; i < lines.count; i++) {
    VoString *text = (VoString *)lines.slots[i];
    if (isBlank(*text)) continue;
    VofParam *param = new VofParam();
    if (param == nullptr) return 1;
    // Appends behind whatever params holds; on a failure the parameters added before it stay
    // there.
    if (param->initialize(*text) != 0 || params.addAtIndex(param, params.count) != 0) {
      delete param;
      return 1;
    }
  }
  return 0;
}

// Replaces the whole section: PARAMETER.CLEAR () on the first line, then one PARAMETER.ITEM line
// for each entry. An empty array leaves the clearing line alone.
int VoQueryFile::setParams(VoArray &params) {
  VoString body, item;
  makeEmpty(body);
  if (body.concat(_VOF_COMMAND_CONTEXT) != 0 || body.concat('.') != 0 ||
      body.concat(_VOF_COMMAND_CLEAR) != 0 || body.concat(" ()\n") != 0)
    return 1;
  for (uint32_t i = 0; i < params.count; i++) {
    const VofParam *param = (const VofParam *)params.slots[i];
    if (param->getParamLine(item) != 0 || appendBytes(body, item.data, item.length) != 0 ||
        body.concat('\n') != 0)
      return 1;
  }
  return setHugeSectionChunk(SectionParameters, body.data, body.length);
}

int VoQueryFile::getDescription(VoString &description) {
  VoString body;
  makeEmpty(description);
  if (getSectionChunk(SectionDefinition, body) != 0) return 1;
  uint32_t at = body.findSubString(kDescriptionCommand, 0);
  // A position at or past the end means that the command was not found.
  if (at >= body.length) return 1;
  uint32_t end = body.findChar('\n', at);
  const char *command = body.data + at;
  uint32_t n = end - at;
  const char *first = (const char *)memchr(command, '\'', n);
  if (first == nullptr) return 1;
  const char *last = nullptr;
  // Searches backwards from the line end for the closing quote, so quotes inside the text do not
  // end it early. The search stops short of the opening quote.
  for (const char *p = command + n; p-- > first + 1;)
    if (*p == '\'') {
      last = p;
      break;
    }
  // Without a closing quote the text runs to the end of the line.
  if (last == nullptr) last = command + n;
  // Quotes doubled on writing are single again.
  for (const char *p = first + 1; p < last; p++) {
    if (description.concat(*p) != 0) return 1;
    // The second quote of a pair is stepped over, so it''s becomes it's.
    if (*p == '\'' && p + 1 < last && p[1] == '\'') p++;
  }
  return 0;
}

int VoQueryFile::setDescription(const VoSubString &text) {
  VoString quoted, command, body;
  makeEmpty(quoted);
  for (uint32_t i = 0; i < text.length; i++) {
    char c = text.data[i];
    // A line break would end the command early and start another line of
    // definition commands.
    if (c == '\n' || c == '\r') return 1;
    if (quoted.concat(c) != 0 || (c == '\'' && quoted.concat(c) != 0)) return 1;
  }
  // The limit applies to the text with its quotes doubled, so each quote counts twice.
  if (quoted.length > VOF_DESCRIPTION_MAX) return 1;
  makeEmpty(command);
  if (command.concat(kDescriptionCommand) != 0 || command.concat(" ('") != 0 ||
      appendBytes(command, quoted.data, quoted.length) != 0 || command.concat("')") != 0)
    return 1;
  if (getSectionChunk(SectionDefinition, body) != 0) {
    if (setHugeSectionChunk(SectionDefinition, "", 0) != 0) return 1;
    makeEmpty(body);
  }
  uint32_t at = body.findSubString(kDescriptionCommand, 0);
  // Without an existing command the new one becomes the first line and the old body follows.
  if (at >= body.length) {
    VoString joined;
    makeEmpty(joined);
    if (appendBytes(joined, command.data, command.length) != 0 || joined.concat('\n') != 0 ||
        appendBytes(joined, body.data, body.length) != 0)
      return 1;
    // getSectionChunk has put line ends behind the body; they are trimmed before storing and come
    // back on the next read.
    joined.rightBlankTrim();
    return setHugeSectionChunk(SectionDefinition, joined.data, joined.length);
  }
  uint32_t end = body.findChar('\n', at);
  // The old command is taken up to its line break, so the replacement covers the whole line and
  // keeps the break.
  char *old = ramAllocStr(body.data + at, end - at);
  if (old == nullptr) return 1;
  command.data[command.length] = '\0';
  int rc = body.replaceSubString(old, command.data);
  ramFree(old);
  if (rc != 0) return 1;
  body.rightBlankTrim();
  return setHugeSectionChunk(SectionDefinition, body.data, body.length);
}

// Gives the position of the header, not of the body, and 0 when the file has no header. An unknown
// offset makes findSection scan to the end.
int VoQueryFile::getFirstSectionOffset(int64_t &offset) {
  if (firstSectionOffset == 0 && !scanDone) {
    SectionInfo *s;
    if (findSection(nullptr, s, 0) != 0) return 1;
  }
  offset = firstSectionOffset;
  return 0;
}

// The buffer needs room for up to two more bytes: "a" becomes "a" with two line feeds, and text
// already ending in two is left alone.
void VoQueryFile::forceEol(char *buffer, uint32_t &length) {
  while (!(length >= 2 && buffer[length - 1] == '\n' && buffer[length - 2] == '\n'))
    buffer[length++] = '\n';
}

// Scrambling works on a copy of each piece, so the caller's bytes stay readable. at moves on after
// each piece that was written.
int VoQueryFile::writeBody(int32_t fd, int64_t &at, const char *bytes, uint32_t n) {
  char chunk[WRITE_CHUNK];
  for (uint32_t done = 0; done < n;) {
    uint32_t piece = n - done < (uint32_t)WRITE_CHUNK ? n - done : (uint32_t)WRITE_CHUNK;
    const char *out = bytes + done;
    if (scramble) {
      memcpy(chunk, out, piece);
      if (encrypt(chunk, piece, VOF_SCRAMBLE_MODE, nullptr) != 0) return 1;
      out = chunk;
    }
    if (bosFileWrite(fd, at, out, piece) != 0) return 1;
    at += piece;
    done += piece;
  }
  return 0;
}

// Writes the whole file to a new file beside the target (the target's path
// with its last character replaced by "$", created exclusively) and renames
// it onto the target once complete, so that the target, which may be the
// file whose sections are still being read, is never left half written.
int VoQueryFile::writeTo(const char *target, bool replacingOpen) {
  char absolute[PATH_BUFFER], temporary[PATH_BUFFER];
  if (makeAbsolute(target, absolute) != 0) return 1;
  // A file without a database type could not be read back.
  if (dbType == nullptr || dbType[0] == '\0') return 1;
  size_t n = strlen(absolute);
  memcpy(temporary, absolute, n + 1);
  // "/d/query" gives "/d/quer$". Staying in the same directory lets rename replace the target in
  // one step; a leftover file of that name makes the exclusive open fail.
  temporary[n - 1] = '$';
  int32_t fd = 0;
  if (bosFileOpen(temporary, BOS_OPEN_CREATE | BOS_OPEN_WRITE | BOS_OPEN_EXCLUSIVE, &fd, nullptr) !=
      0)
    return 1;
  int64_t at = 0;
  VoString text, body;
  SectionInfo *none;
  bool ok = true;
  makeEmpty(text);
  // Written directly instead of through writeBody, so the header stays readable in a scrambled
  // file. Its " (2)" is what sets the reader's mode for the lines after it.
  ok = text.concat(_VOF_TAG) == 0 && text.concat(' ') == 0 && text.concat(_VOF_VER) == 0 &&
       text.concat(' ') == 0 && text.concat(_VOF_FOR) == 0 && text.concat(' ') == 0 &&
       text.concat(dbType) == 0 && (!scramble || text.concat(" (2)") == 0) &&
       text.concat("\n\n") == 0 && bosFileWrite(fd, at, text.data, text.length) == 0;
  at += text.length;
  if (ok && dbName != nullptr) {
    makeEmpty(text);
    ok = text.concat(_VOF_USE) == 0 && text.concat(' ') == 0 && text.concat(dbName) == 0 &&
         text.concat(";\n") == 0 && writeBody(fd, at, text.data, text.length) == 0;
  }
  if (ok) {
    ok = getSqlStmt(text) == 0;
    // Reading a statement drops its semicolon, and readStatement needs one at a line end to stop.
    if (ok && (text.length == 0 || text.data[text.length - 1] != ';')) ok = text.concat(';') == 0;
    ok = ok && text.insertLineBreaks(VOF_LINE_WIDTH, '\'', '"', 0) == 0 &&
         text.concat("\n\n") == 0 && writeBody(fd, at, text.data, text.length) == 0;
  }
  // The rest of the file is scanned first, since a section not yet listed would be missing from
  // the new file. Sorting then brings the list into the order of SectionInfo::compare.
  ok = ok && findSection(nullptr, none, 0) == 0 && sections.realResort() == 0;
  for (uint32_t i = 0; ok && i < sections.count; i++) {
    SectionInfo *s = (SectionInfo *)sections.at(i);
    if (s->removed) continue;
    makeEmpty(text);
    ok = text.concat('[') == 0 && appendBytes(text, s->name.data, s->name.length) == 0 &&
         text.concat("]\n") == 0 && writeBody(fd, at, text.data, text.length) == 0 &&
         getSectionChunk(s, body) == 0;
    // Leaves a blank line under the header; readFileBody drops it, so the section is still empty
    // when read back.
    if (ok && body.length == 0) ok = body.concat('\n') == 0;
    ok = ok && writeBody(fd, at, body.data, body.length) == 0;
  }
  // A failed close counts as a failed write, because data can be lost at that point. The target is
  // then not replaced.
  if (bosFileClose(fd) != 0) ok = false;
  if (ok && rename(temporary, absolute) != 0) {
    // Kept at once, since later calls may change errno.
    int error = errno;
    if (replacingOpen)
      addError(VO_ERR_QUERY_FILE_REPLACE) << path;
    else
      bosMapError(error, absolute);
    ok = false;
  }
  if (!ok) {
    unlink(temporary);
    return 1;
  }
  modified = 0;
  return 0;
}

// The object stays on its current file, and unchanged sections are still read from there. modified
// is cleared all the same.
int VoQueryFile::saveToFile(const char *target) { return writeTo(target, false); }

int VoQueryFile::saveAs(const char *target) {
  char absolute[PATH_BUFFER];
  // Resolved before closing, because closeFile frees the path strings and target may be one of
  // them.
  if (makeAbsolute(target, absolute) != 0) return 1;
  if (saveToFile(absolute) != 0) return 1;
  // Reopening makes the offsets refer to the new file. If that fails, the target has been written
  // but the object is empty.
  closeFile();
  return openFile(absolute);
}

// A write name takes precedence over the path of the open file. If writing fails, nothing is
// closed and the changes are still there for another attempt.
int VoQueryFile::saveAndClose() {
  if (writePath != nullptr) {
    if (saveToFile(writePath) != 0) return 1;
    return closeFile();
  }
  if (path == nullptr) return 1;
  if (writeTo(path, true) != 0) return 1;
  return closeFile();
}

// Saves and stays open on the written file. The target is copied to the stack because closing
// frees both path strings.
int VoQueryFile::save() {
  char target[PATH_BUFFER];
  if (writePath != nullptr) {
    memcpy(target, writePath, strlen(writePath) + 1);
    ramFree(writePath);
    writePath = nullptr;
    if (saveToFile(target) == 0) {
      closeFile();
      if (openFile(target) == 0) return 0;
    }
    // Puts the write name back after a failed save or reopen, so that the next call aims at the
    // same file.
    setWriteFileName(target);
    return 1;
  }
  if (path == nullptr) return 1;
  memcpy(target, path, strlen(path) + 1);
  if (saveAndClose() != 0) return 1;
  // Section offsets belong to the old contents, so the file is opened afresh.
  return openFile(target);
}
