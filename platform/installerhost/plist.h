// A small reader of a bundle's information list (XML property list): the
// dictionaries, arrays and strings it holds; other values are skipped.
#ifndef TARNW_PLATFORM_INSTALLERHOST_PLIST_H
#define TARNW_PLATFORM_INSTALLERHOST_PLIST_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace installerhost {

struct PlistValue {
  enum Kind { kOther, kString, kArray, kDict } kind = kOther;
  std::string text;
  std::vector<PlistValue> items;
  std::map<std::string, PlistValue> entries;

  // The entry of a dictionary, or null.
  const PlistValue *at(const std::string &key) const;
};

// Parses the text; false (with a reason) when it is not a property list.
bool parsePlist(const std::string &text, PlistValue *root, std::string *reason);

}  // namespace installerhost

#endif
