/*
 * Marks the entries of the host's package table that suit the installation's language. A set
 * "Chinese" variable takes precedence over the language code, and a code outside the list falls
 * back to entry 6. Entry 1 is marked in each case.
 */
#include "installer/linguapick.h"

namespace {

constexpr long kEntrySize = 1050;
constexpr long kMarkA = 345;
constexpr long kMarkB = 349;
constexpr char kMarked = 1;
constexpr long kAlwaysMarked = 1;
constexpr long kChineseEntry = 5;
constexpr long kOtherLanguageEntry = 6;
// The length byte is a separate literal because "C" would otherwise extend the hexadecimal escape.
constexpr unsigned char kChineseVariable[] =
    "\x07"
    "Chinese";
static_assert(kChineseVariable[0] == sizeof kChineseVariable - 2, "length byte");

struct LanguageEntry {
  SInt32 language;  // Mac OS language code
  long entry;
};
constexpr LanguageEntry kLanguageEntries[] = {
    {1, 7},    // French
    {2, 8},    // German
    {3, 9},    // Italian
    {4, 11},   // Dutch
    {5, 10},   // Swedish
    {6, 13},   // Spanish
    {11, 12},  // Japanese
    {19, 15},  // traditional Chinese
    {33, 14},  // simplified Chinese
};

bool chineseRequested(const XcodCallbacks *callbacks) {
  if (callbacks == nullptr || callbacks->getVariable == nullptr) return false;
  Handle value = nullptr;
  OSErr result = callbacks->getVariable(kChineseVariable, &value);
  // Only the length byte counts: a variable holding any text at all is a request.
  bool requested = result == noErr && value != nullptr && GetHandleSize(value) > 0 &&
                   static_cast<unsigned char>((*value)[0]) > 0;
  // The returned handle is this function's to dispose of, even after an error.
  if (value != nullptr) DisposeHandle(value);
  return requested;
}

// Marks entry k when the table holds all of it.
void mark(Handle table, long k) {
  // Entry 7 needs a table of at least 8 * 1050 = 8400 bytes; a smaller one stays untouched.
  if (table == nullptr || (k + 1) * kEntrySize > GetHandleSize(table)) return;
  (*table)[k * kEntrySize + kMarkA] = kMarked;
  (*table)[k * kEntrySize + kMarkB] = kMarked;
}

}  // namespace

void Linguapick(XcodParamBlock *block) {
  if (block->action != kXcodActionMain) return;
  long entry = kOtherLanguageEntry;
  if (chineseRequested(block->callbacks)) {
    entry = kChineseEntry;
  } else {
    for (const LanguageEntry &known : kLanguageEntries) {
      if (known.language == block->language) entry = known.entry;
    }
  }
  mark(block->packageTable, entry);
  mark(block->packageTable, kAlwaysMarked);
}

const XcodModule gXcodModule = {"Linguapick", true, Linguapick};
