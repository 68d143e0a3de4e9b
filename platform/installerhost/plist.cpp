/*
 * Reads an XML property list in one forward pass and builds a tree of PlistValue nodes. document
 * finds the plist tag and hands the tag after it to value, which calls itself for nested
 * containers. nextTag and contents both move the shared position pos_, so their calls must follow
 * the order of the text. Failures travel up as false, and the first reason recorded is the one
 * reported.
 */
#include "platform/installerhost/plist.h"

namespace installerhost {

namespace {

// The root is depth 0, so depth 32 still parses and 33 is refused, which bounds the recursion in
// value.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(const std::string &text) : text_(text) {}

  bool document(PlistValue *root, std::string *reason) {
    std::string tag;
    // Skip the declaration, the document type and the plist tag itself.
    while (nextTag(&tag)) {
      // Only the first five characters are compared, so attributes such as version may follow. One
      // value is read, and what comes after it is not looked at.
      if (tag.compare(0, 5, "plist") == 0) {
        if (!nextTag(&tag)) break;
        if (!value(tag, root, 0)) break;
        return true;
      }
      if (tag[0] != '?' && tag[0] != '!') break;
    }
    *reason = error_.empty() ? "not a property list" : error_;
    return false;
  }

 private:
  // The next tag's inside (between "<" and ">"); text before it is skipped.
  bool nextTag(std::string *tag) {
    size_t open = text_.find('<', pos_);
    if (open == std::string::npos) return false;
    size_t close = text_.find('>', open);
    if (close == std::string::npos) return false;
    *tag = text_.substr(open + 1, close - open - 1);
    pos_ = close + 1;
    // An empty tag counts as a failure, which lets document read tag[0] without a check.
    return !tag->empty();
  }

  // The text up to the closing tag of name.
  bool contents(const std::string &name, std::string *out) {
    std::string end = "</" + name + ">";
    size_t close = text_.find(end, pos_);
    if (close == std::string::npos) return fail("unterminated <" + name + ">");
    *out = unescaped(text_.substr(pos_, close - pos_));
    pos_ = close + end.size();
    return true;
  }

  static std::string unescaped(const std::string &raw) {
    static const std::pair<const char *, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      bool done = false;
      for (const auto &entity : kEntities) {
        size_t length = std::char_traits<char>::length(entity.first);
        // Decoded text is not scanned again, so an escaped ampersand followed by "lt;" stays those
        // four characters and does not turn into a less-than sign.
        if (raw.compare(i, length, entity.first) == 0) {
          out.push_back(entity.second);
          i += length - 1;
          done = true;
          break;
        }
      }
      if (!done) out.push_back(raw[i]);
    }
    return out;
  }

  bool fail(const std::string &why) {
    // The innermost failure is recorded first and is the most exact, so the broader reasons added
    // on the way out don't replace it.
    if (error_.empty()) error_ = why;
    return false;
  }

  bool value(const std::string &tag, PlistValue *out, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    if (tag == "string") {
      out->kind = PlistValue::kString;
      return contents("string", &out->text);
    }
    if (tag == "dict" || tag == "array") {
      bool isDict = tag == "dict";
      out->kind = isDict ? PlistValue::kDict : PlistValue::kArray;
      std::string next;
      while (nextTag(&next)) {
        if (next == "/" + tag) return true;
        if (isDict) {
          std::string key;
          if (next != "key" || !contents("key", &key)) return fail("a dictionary without a key");
          if (!nextTag(&next)) break;
          PlistValue item;
          if (!value(next, &item, depth + 1)) return false;
          // A key given twice keeps its last value.
          out->entries[key] = item;
        } else {
          PlistValue item;
          if (!value(next, &item, depth + 1)) return false;
          out->items.push_back(item);
        }
      }
      return fail("unterminated <" + tag + ">");
    }
    if (tag == "string/" || tag == "dict/" || tag == "array/" || tag == "true/" ||
        tag == "false/") {
      out->kind = tag == "string/"  ? PlistValue::kString
                  : tag == "dict/"  ? PlistValue::kDict
                  : tag == "array/" ? PlistValue::kArray
                                    : PlistValue::kOther;
      return true;
    }
    if (tag == "integer" || tag == "real" || tag == "date" || tag == "data") {
      std::string ignored;
      // Makes sure the element is closed and moves past it; the value is dropped and kind stays
      // kOther.
      return contents(tag, &ignored);
    }
    return fail("unknown element <" + tag + ">");
  }

  // A reference, so the parsed text must outlive the reader.
  const std::string &text_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const PlistValue *PlistValue::at(const std::string &key) const {
  // A value that is no dictionary answers null as well, so callers can look up a key without
  // checking kind first.
  if (kind != kDict) return nullptr;
  auto found = entries.find(key);
  return found == entries.end() ? nullptr : &found->second;
}

bool parsePlist(const std::string &text, PlistValue *root, std::string *reason) {
  *root = PlistValue();
  return Reader(text).document(root, reason);
}

}  // namespace installerhost
