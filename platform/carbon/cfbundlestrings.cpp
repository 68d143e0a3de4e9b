/*
 * Looks a key up in text tables on disk, one language folder after another, and answers with a
 * reference the caller must release. Each look-up opens and parses its table again, so nothing is
 * cached between calls. Parsing is done by StringsReader, whose private steps all advance one
 * shared position in the text. The chosen language is the only state kept between calls, and gLock
 * guards it. A missing table or key ends in fallback().
 */
#include "platform/carbon/cfbundlestrings.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

constexpr CFIndex kMaxPath = 4096;
constexpr CFIndex kMaxName = 1024;
constexpr const char *kFallbackLanguages[] = {"English", "en"};

std::mutex gLock;
std::string gLanguage = "English";

// The buffer also holds the NUL, so a text of more than 1023 UTF-8 bytes comes back empty, as null
// does. The look-up answers with the fallback for an empty key or table name.
std::string utf8Of(CFStringRef string) {
  if (string == nullptr) return std::string();
  char buffer[kMaxName];
  if (!CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
    return std::string();
  }
  return buffer;
}

// Three bytes are enough because c comes from four hexadecimal digits and is at most 0xFFFF. For
// 0xE9 the two-byte branch gives C3 A9.
void appendUtf8(std::string *out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Holds a reference to the text, not a copy, so the text must outlive the reader.
class StringsReader {
 public:
  explicit StringsReader(const std::string &text) : text_(text) {}

  // The entries up to the first malformed one.
  void read(std::map<std::string, std::string> *entries) {
    std::string key, value;
    // The order of the chain is the grammar of one entry, and the first step that fails ends the
    // reading. An entry is stored only once its ";" is seen, so a cut-off last entry is dropped
    // while those before it stay.
    while (skip() && quoted(&key) && skip() && take('=') && skip() && quoted(&value) && skip() &&
           take(';')) {
      // The first of several entries with the same key wins.
      if (entries->count(key) == 0) (*entries)[key] = value;
    }
  }

 private:
  // Skips blanks and comments; false at the end of the text.
  bool skip() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string::npos ? text_.size() : end + 2;
      } else if (text_.compare(pos_, 2, "//") == 0) {
        size_t end = text_.find('\n', pos_);
        pos_ = end == std::string::npos ? text_.size() : end + 1;
      } else {
        return true;
      }
    }
    return false;
  }

  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Expects the position at the opening quote and leaves it behind the closing one. On false, out
  // may hold part of the text, which read() does not store.
  bool quoted(std::string *out) {
    if (!take('"')) return false;
    out->clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'U':
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          uint32_t code = static_cast<uint32_t>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
          pos_ += 4;
          appendUtf8(out, code);
          break;
        }
        default: out->push_back(e); break;
      }
    }
    return false;
  }

  const std::string &text_;
  size_t pos_ = 0;
};

// The value of key in the table file, if the file has it.
bool lookUp(const std::string &file, const std::string &key, std::string *value) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::string> entries;
  // The temporary string lives until the end of this statement, which is as long as the reader
  // needs it.
  StringsReader(text.str()).read(&entries);
  auto found = entries.find(key);
  if (found == entries.end()) return false;
  *value = found->second;
  return true;
}

// Retains whichever string it picks, so the caller releases the answer in the same way whether it
// was found or not.
CFStringRef fallback(CFStringRef key, CFStringRef value) {
  CFStringRef answer = value != nullptr && CFStringGetLength(value) > 0 ? value : key;
  return answer == nullptr ? nullptr : static_cast<CFStringRef>(CFRetain(answer));
}

}  // namespace

CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName) {
  if (bundle == nullptr || key == nullptr) return fallback(key, value);
  CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
  UInt8 path[kMaxPath];
  bool havePath =
      resources != nullptr && CFURLGetFileSystemRepresentation(resources, true, path, sizeof path);
  // The path is in the local buffer by now, so the URL is no longer needed on any of the ways out
  // below.
  if (resources != nullptr) CFRelease(resources);
  std::string table = tableName != nullptr ? utf8Of(tableName) : "Localizable";
  std::string keyText = utf8Of(key);
  if (!havePath || table.empty() || table.find('/') != std::string::npos || keyText.empty()) {
    return fallback(key, value);
  }
  std::string language;
  {
    // The language is copied so that the lock is not held while files are read.
    std::lock_guard<std::mutex> hold(gLock);
    language = gLanguage;
  }
  std::string found;
  bool have = false;
  // With the language "fr" the order is fr.lproj, English.lproj, en.lproj. A table that exists but
  // lacks the key does not stop the search.
  for (const std::string &candidate :
       {language, std::string(kFallbackLanguages[0]), std::string(kFallbackLanguages[1])}) {
    // An empty language, or one with a "/", is passed over, and the fallback languages are still
    // tried.
    if (candidate.empty() || candidate.find('/') != std::string::npos) continue;
    std::string file = std::string(reinterpret_cast<char *>(path)) + "/" + candidate + ".lproj/" +
                       table + ".strings";
    if (lookUp(file, keyText, &found)) {
      have = true;
      break;
    }
  }
  if (!have) return fallback(key, value);
  CFStringRef answer =
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8 *>(found.data()),
                              static_cast<CFIndex>(found.size()), kCFStringEncodingUTF8, false);
  // The conversion yields null when the value in the file is not valid UTF-8.
  return answer != nullptr ? answer : fallback(key, value);
}

void TarnwCarbon_SetLanguage(const char *language) {
  std::lock_guard<std::mutex> hold(gLock);
  // Null is stored as an empty name, which leaves just the fallback languages.
  gLanguage = language != nullptr ? language : "";
}
