/*
 * Turns the answers file into a fixed block that the installer host receives through the parameter
 * block. The storage action allocates the block and sets its presets, then setupList locates the
 * file from the running application's folder and uses GetNextValue to split it into a chain of key
 * and value nodes. Known keys are then copied into their slots. The chain's first node is the
 * caller's own storage and the later ones are allocated, which is why freeList starts behind the
 * first.
 */
#include "installer/answerfile.h"

#include <cstdlib>
#include <cstring>

#include "platform/carbon/process.h"

namespace {

constexpr Size kAnswerBlockSize = 2560;
constexpr long kSlotSize = 256;
constexpr long kMaxText = 255;
constexpr int kLevelsUp = 3;
constexpr char kCarriageReturn = '\r';
// The length byte stands in a literal of its own because "A" is a hexadecimal digit and would
// otherwise be read as part of the escape.
constexpr unsigned char kAnswersFile[] =
    "\x14"
    "Assisted Install.txt";
static_assert(kAnswersFile[0] == sizeof kAnswersFile - 2, "length byte");

// Characters the host reads before any answer is known: the first
// character of slots 3 and 4 is "0", of slot 7 "1" (their lengths stay 0).
struct Preset {
  long slot;
  char character;
};
constexpr Preset kPresets[] = {{3, '0'}, {4, '0'}, {7, '1'}};

// The answer keys by slot, ended by an empty entry.
struct Name {
  long slot;
  const char *key;
};
constexpr Name names[] = {{3, "AI_SKIPDIALOG"},          {4, "AI_NONEWDATABASES"}, {7, "AI_ALIAS"},
                          {8, "AI_DISABLEUPDATENOTIFY"}, {9, "AI_STARTUPTYPE"},    {0, ""}};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char folded(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

// Compares the length bytes first, then the characters with only a to z folded, so "ai_alias"
// matches "AI_ALIAS".
bool sameKey(ConstStr255Param a, ConstStr255Param b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

void setPascal(Str255 out, const char *text, size_t length) {
  out[0] = static_cast<unsigned char>(length);
  std::memcpy(out + 1, text, length);
}

void freeList(AnswerNode *first) {
  AnswerNode *node = first->next;
  while (node != nullptr) {
    AnswerNode *next = node->next;
    std::free(node);
    node = next;
  }
  first->next = nullptr;
}

}  // namespace

// The character that ends the text is consumed but not stored. With the stop '=', the line "
// AI_ALIAS = x" gives "AI_ALIAS" and true, and the next call starts at the blank before "x".
bool GetNextValue(const char **cursor, Str255 destination, char stop, const char *end) {
  const char *start = *cursor;
  const char *p = start;
  bool found = false;
  const char *after = end;
  while (p < end) {
    if (*p == stop) {
      found = true;
      after = p + 1;
      break;
    }
    if (*p == kCarriageReturn) {
      after = p + 1;
      break;
    }
    if (p - start >= kMaxText) {
      // Cut after 255 characters: the rest starts further input.
      after = p;
      break;
    }
    ++p;
  }
  const char *first = start;
  const char *last = p;
  while (first < last && isBlank(*first)) ++first;
  while (last > first && isBlank(last[-1])) --last;
  setPascal(destination, first, static_cast<size_t>(last - first));
  *cursor = after;
  return found;
}

// Called with a bundle's Contents/MacOS folder, the three steps reach Contents, the bundle and the
// folder that holds it. The outputs are set only on success.
bool WalkUpBundle(SInt16 volume, SInt32 dirID, SInt16 *outVolume, SInt32 *outDirID) {
  for (int level = 0; level < kLevelsUp; ++level) {
    FSSpec folder;
    // A null name makes the specification describe the directory itself, so parID is its parent.
    // The root directory has no usable parent and ends the walk.
    if (FSMakeFSSpec(volume, dirID, nullptr, &folder) != noErr || folder.parID == fsRtParID) {
      return false;
    }
    volume = folder.vRefNum;
    dirID = folder.parID;
  }
  *outVolume = volume;
  *outDirID = dirID;
  return true;
}

AnswerNode *SearchList(ConstStr255Param key, AnswerNode *first) {
  for (AnswerNode *node = first; node != nullptr; node = node->next) {
    if (sameKey(node->key, key)) return node;
  }
  return nullptr;
}

bool setupList(AnswerNode *first) {
  ProcessSerialNumber psn;
  FSSpec application;
  ProcessInfoRec info{};
  // The Process Manager needs the length set before the call; the zeroed record leaves the name
  // pointer null, so no name is returned.
  info.processInfoLength = sizeof info;
  info.processAppSpec = &application;
  SInt16 volume = 0;
  SInt32 folder = 0;
  if (GetCurrentProcess(&psn) != noErr || GetProcessInformation(&psn, &info) != noErr ||
      !WalkUpBundle(application.vRefNum, application.parID, &volume, &folder)) {
    return false;
  }
  FSSpec answers;
  SInt16 refNum = 0;
  if (FSMakeFSSpec(volume, folder, kAnswersFile, &answers) != noErr ||
      FSpOpenDF(&answers, fsRdPerm, &refNum) != noErr) {
    return false;
  }
  long size = 0;
  char *text = nullptr;
  OSErr result = GetEOF(refNum, &size);
  if (result == noErr) {
    // Asks for at least one byte, since malloc(0) may answer null and an empty file would then
    // look like a lack of memory.
    text = static_cast<char *>(std::malloc(size > 0 ? size : 1));
    if (text == nullptr) result = memFullErr;
  }
  if (result == noErr) {
    long count = size;
    result = FSRead(refNum, &count, text);
    // After a short read, only the bytes that really arrived are parsed.
    if (result == eofErr || count != size) size = count;
    if (result == eofErr) result = noErr;
  }
  FSClose(refNum);
  if (result != noErr) {
    std::free(text);
    return false;
  }
  const char *cursor = text;
  const char *end = text + size;
  AnswerNode *last = first;
  bool filled = false;  // whether last holds a line yet
  while (cursor < end) {
    Str255 key, value;
    // A line without "=" is skipped: the cursor already stands behind its carriage return.
    if (!GetNextValue(&cursor, key, '=', end)) continue;
    GetNextValue(&cursor, value, kCarriageReturn, end);
    if (filled) {
      AnswerNode *node = static_cast<AnswerNode *>(std::calloc(1, sizeof(AnswerNode)));
      // When memory runs out the lines parsed so far are kept, and the answer is still true.
      if (node == nullptr) break;
      last->next = node;
      last = node;
    }
    std::memcpy(last->key, key, key[0] + 1);
    std::memcpy(last->value, value, value[0] + 1);
    filled = true;
  }
  std::free(text);
  return true;
}

void storage(XcodParamBlock *block) {
  if (block->action != kXcodActionMain) return;
  Handle answers = NewHandleClear(kAnswerBlockSize);
  if (answers == nullptr) return;
  block->answerData = answers;
  // Slot 3, for example, gets its character at offset 3 * 256 + 1 = 769, just behind its length
  // byte.
  for (const Preset &preset : kPresets) (*answers)[preset.slot * kSlotSize + 1] = preset.character;

  AnswerNode first{};
  if (!setupList(&first)) {
    freeList(&first);
    return;
  }
  unsigned char parsed[kAnswerBlockSize] = {};
  for (const Name *name = names; name->key[0] != '\0'; ++name) {
    Str255 key;
    setPascal(key, name->key, std::strlen(name->key));
    for (AnswerNode *node = &first; node != nullptr; node = node->next) {
      if (node->key[0] != 0 && sameKey(node->key, key)) {
        std::memcpy(parsed + name->slot * kSlotSize, node->value, node->value[0] + 1);
        // The first line with a key wins; later duplicates are ignored.
        break;
      }
    }
  }
  // Replaces the whole block, presets included, so a known key missing from the file leaves its
  // slot empty.
  std::memcpy(*answers, parsed, sizeof parsed);
  freeList(&first);
}

const XcodModule gXcodModule = {"answerfile", true, storage};
