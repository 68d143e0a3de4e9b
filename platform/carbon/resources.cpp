/*
 * Reads resource files written as text and serves their contents as handles. Opening parses the
 * whole file into a map from type and id to handle, then appends it to a chain and makes it
 * current. Lookups walk that chain from the current file back to older ones. The chain, the
 * current file and the next number share one lock, while the last error is kept per thread. The
 * handles belong to their file: closing it disposes of them.
 */
#include "platform/carbon/resources.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/carbon/carbonerr.h"

using tarnw_carbon::kParamErr;

namespace {

constexpr ResFileRefNum kFirstResFile = 100;
constexpr ResFileRefNum kNoResFile = -1;
constexpr size_t kMaxText = 255;

using Key = std::pair<ResType, short>;

// Has no destructor that frees the handles, so disposeAll must run before a file is dropped.
struct ResFile {
  ResFileRefNum number;
  std::map<Key, Handle> resources;
};

// The mutex is recursive because GetIndString holds it while GetResource locks it again. The value
// of current is the number of a file in the chain, or kNoResFile when the chain is empty.
struct State {
  std::recursive_mutex lock;
  std::vector<ResFile> chain;  // in order of opening
  ResFileRefNum current = kNoResFile;
  ResFileRefNum next = kFirstResFile;
};

State &state() {
  static State s;
  return s;
}

// One thread's lookup cannot overwrite the result another thread is about to ask ResError for.
thread_local OSErr tLastError = noErr;

// Reads one quoted text at pos; false when there is none or it is bad.
bool readQuoted(const std::string &line, size_t *pos, std::string *text) {
  while (*pos < line.size() && (line[*pos] == ' ' || line[*pos] == '\t')) ++*pos;
  if (*pos >= line.size() || line[*pos] != '"') return false;
  text->clear();
  for (size_t i = *pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      // Appended as a Pascal string later, the text has a single length byte, hence the limit of
      // 255. Escapes count as the one character they stand for.
      return text->size() <= kMaxText;
    }
    // A backslash takes the next character as it is: \" puts a quote mark into the text, and \n
    // gives the letter n.
    if (c == '\\') {
      if (++i >= line.size()) return false;
      c = line[i];
    }
    text->push_back(c);
  }
  return false;
}

bool onlyBlanks(const std::string &line, size_t pos) {
  return line.find_first_not_of(" \t\r", pos) == std::string::npos;
}

// The bytes are copied, so the string may go away afterwards. Null means that no memory was
// available.
Handle handleOf(const std::string &bytes) {
  Handle handle = NewHandleClear(static_cast<Size>(bytes.size()));
  if (handle != nullptr) std::memcpy(*handle, bytes.data(), bytes.size());
  return handle;
}

// The text must have at most 255 bytes, which readQuoted has checked, or the length byte would
// wrap.
void appendPascal(std::string *bytes, const std::string &text) {
  bytes->push_back(static_cast<char>(text.size()));
  bytes->append(text);
}

void disposeAll(ResFile *file) {
  for (auto &entry : file->resources) DisposeHandle(entry.second);
  file->resources.clear();
}

// One line of the file into a resource; false for a malformed line.
bool parseLine(const std::string &line, ResFile *file) {
  std::istringstream in(line);
  std::string type;
  long id = 0;
  // The id range is that of a short, so the casts of id below lose nothing. The type is a
  // blank-delimited word of exactly four bytes, without quotes.
  if (!(in >> type >> id) || type.size() != 4 || id < -32768 || id > 32767) return false;
  ResType resType = (static_cast<ResType>(static_cast<unsigned char>(type[0])) << 24) |
                    (static_cast<ResType>(static_cast<unsigned char>(type[1])) << 16) |
                    (static_cast<ResType>(static_cast<unsigned char>(type[2])) << 8) |
                    static_cast<ResType>(static_cast<unsigned char>(type[3]));
  std::string bytes;
  if (resType == kTarnwAlertResType) {
    long top, left, bottom, right;
    if (!(in >> top >> left >> bottom >> right)) return false;
    AlertTemplate alert{};
    alert.boundsRect = Rect{static_cast<SInt16>(top), static_cast<SInt16>(left),
                            static_cast<SInt16>(bottom), static_cast<SInt16>(right)};
    alert.itemsID = static_cast<SInt16>(id);
    // tellg gives -1 once the stream has hit the end, so that case is mapped to the end of the
    // line; readQuoted then finds no text and the line is refused.
    size_t pos = in.eof() ? line.size() : static_cast<size_t>(in.tellg());
    std::string message;
    if (!readQuoted(line, &pos, &message) || !onlyBlanks(line, pos)) return false;
    // The resource is the AlertTemplate as it lies in memory, followed by the message as a Pascal
    // string.
    bytes.assign(reinterpret_cast<const char *>(&alert), sizeof alert);
    appendPascal(&bytes, message);
  } else if (resType == kTarnwStringListResType) {
    size_t pos = in.eof() ? line.size() : static_cast<size_t>(in.tellg());
    std::vector<std::string> strings;
    std::string text;
    // A list without strings is accepted and gets count 0.
    while (!onlyBlanks(line, pos)) {
      if (!readQuoted(line, &pos, &text)) return false;
      strings.push_back(text);
    }
    UInt16 count = static_cast<UInt16>(strings.size());
    // The count is stored in the machine's own byte order, and GetIndString reads it back the same
    // way.
    bytes.assign(reinterpret_cast<const char *>(&count), sizeof count);
    for (const std::string &s : strings) appendPascal(&bytes, s);
  } else {
    return false;
  }
  Key key(resType, static_cast<short>(id));
  // A second resource of the same type and id makes the file malformed. The test comes before the
  // allocation, so there is no handle to free.
  if (file->resources.count(key) != 0) return false;
  Handle handle = handleOf(bytes);
  if (handle == nullptr) return false;
  file->resources[key] = handle;
  return true;
}

// Walks from the newest file to the oldest but starts looking at the current one. With files 100,
// 101 and 102 open and 101 current, it tries 101, then 100, and skips 102; with currentOnly it
// stops after 101. With no file open it gives resNotFound.
Handle find(ResType theType, short theID, bool currentOnly) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  bool searching = false;
  for (auto file = s.chain.rbegin(); file != s.chain.rend(); ++file) {
    if (file->number == s.current) searching = true;
    if (!searching) continue;
    auto found = file->resources.find(Key(theType, theID));
    if (found != file->resources.end()) {
      tLastError = noErr;
      return found->second;
    }
    if (currentOnly) break;
  }
  tLastError = resNotFound;
  return nullptr;
}

}  // namespace

OSErr FSOpenResourceFile(const FSRef *ref, UniCharCount forkNameLength, const UniChar *, SInt8,
                         ResFileRefNum *refNum) {
  // Only the unnamed fork can be opened, so a fork name of any length is an error.
  if (ref == nullptr || refNum == nullptr || forkNameLength != 0) {
    return tLastError = kParamErr;
  }
  // The length is bounded by the array, in case the path fills it without a terminating zero.
  std::ifstream in(std::string(ref->hidden, ::strnlen(ref->hidden, sizeof ref->hidden)),
                   std::ios::binary);
  if (!in) return tLastError = fnfErr;
  ResFile file;
  std::string line;
  while (std::getline(in, line)) {
    // The blank test goes first: it guarantees that the second search finds a character and does
    // not return npos as an index.
    if (onlyBlanks(line, 0) || line[line.find_first_not_of(" \t")] == '#') continue;
    if (!parseLine(line, &file)) {
      // One bad line rejects the whole file. It is not in the chain yet, so freeing the handles
      // made so far undoes everything.
      disposeAll(&file);
      return tLastError = mapReadErr;
    }
  }
  State &s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  // Parsing is done by now, so the lock covers just the numbering and the chain; a file that fails
  // to parse uses up no number.
  file.number = s.next++;
  s.chain.push_back(std::move(file));
  s.current = s.chain.back().number;
  *refNum = s.current;
  return tLastError = noErr;
}

void CloseResFile(ResFileRefNum refNum) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  for (auto file = s.chain.begin(); file != s.chain.end(); ++file) {
    if (file->number != refNum) continue;
    // Handles that callers obtained from this file are invalid from here on.
    disposeAll(&*file);
    s.chain.erase(file);
    // Closing the current file makes the most recently opened remaining one current; closing
    // another leaves the choice alone.
    if (s.current == refNum) s.current = s.chain.empty() ? kNoResFile : s.chain.back().number;
    tLastError = noErr;
    return;
  }
  tLastError = resFNotFound;
}

ResFileRefNum CurResFile(void) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  return s.current;
}

// An unknown number leaves the current file unchanged and sets resFNotFound.
void UseResFile(ResFileRefNum refNum) {
  State &s = state();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  for (const ResFile &file : s.chain) {
    if (file.number == refNum) {
      s.current = refNum;
      tLastError = noErr;
      return;
    }
  }
  tLastError = resFNotFound;
}

OSErr ResError(void) { return tLastError; }

Handle GetResource(ResType theType, short theID) { return find(theType, theID, false); }

Handle Get1Resource(ResType theType, short theID) { return find(theType, theID, true); }

void GetIndString(Str255 theString, short strListID, short index) {
  if (theString == nullptr) return;
  // Set first, so a missing list or an index outside 1 to count gives the empty string.
  theString[0] = 0;
  State &s = state();
  // Held until the copy is done, so that CloseResFile on another thread cannot free the list in
  // between.
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  Handle list = GetResource(kTarnwStringListResType, strListID);
  if (list == nullptr || index < 1) return;
  Size size = GetHandleSize(list);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(*list);
  UInt16 count = 0;
  if (size < static_cast<Size>(sizeof count)) return;
  std::memcpy(&count, bytes, sizeof count);
  if (index > count) return;
  Size pos = sizeof count;
  // Each step skips a length byte and its text. With "ab" and "c", index 2 moves from 2 to 2 + 1 +
  // 2 = 5, where the length byte 1 and the letter c are copied.
  for (short i = 1; i < index; ++i) pos += 1 + bytes[pos];
  std::memcpy(theString, bytes + pos, 1 + bytes[pos]);
}
