#include "testserver/core/tsprofile.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/errlib.h"
#include "runtime/rscmgr.h"
#include "runtime/rsciro.h"

namespace twts {

namespace {

enum { kValueCapacity = 1100 };

// One open ini file.
class Ini {
 public:
  explicit Ini(const std::string &path) {
    ERRLIB_ErrorStack_Create(&st_);
    ok_ = RSC_IRO_AllocHandle(&h_, path.c_str(), st_) == 0 &&
          RSC_Handle_Open(h_, RSC_MODE_READ, st_) == 0;
  }
  ~Ini() {
    if (h_ != nullptr) {
      RSC_Handle_Close(h_, st_);
      RSC_Handle_Free(h_, st_);
    }
    ERRLIB_ErrorStack_Destroy(st_);
  }
  Ini(const Ini &) = delete;
  Ini &operator=(const Ini &) = delete;
  bool ok() const { return ok_; }

  std::string text(const char *section, const char *key, const std::string &fallback) {
    char buf[kValueCapacity];
    if (RSC_Key_GetValue(h_, section, key, RSC_TYPE_TEXT, buf, sizeof buf, fallback.c_str(),
                         st_) != 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return fallback;
    }
    return buf;
  }
  // Numbers in C syntax (0x05050000, -1).
  int32_t number(const char *section, const char *key, int32_t fallback) {
    std::string t = text(section, key, "");
    if (t.empty()) return fallback;
    return (int32_t)strtoll(t.c_str(), nullptr, 0);
  }
  bool flag(const char *section, const char *key) { return number(section, key, 0) != 0; }

  std::vector<std::string> keys(const char *section) {
    std::vector<std::string> out;
    int32_t count = 0, longest = 0;
    if (RSC_Section_GetInfo(h_, section, &count, &longest, st_) != 0 || count <= 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return out;
    }
    int32_t slot = longest + 1;
    std::vector<char> names((size_t)slot * (size_t)count, '\0');
    if (RSC_Section_ListKeys(h_, section, names.data(), &count, slot, st_) != 0) {
      ERRLIB_ErrorStack_Clear(st_);
      return out;
    }
    for (int32_t i = 0; i < count; i++) out.emplace_back(names.data() + (size_t)slot * i);
    return out;
  }

 private:
  ERRLIB_ErrorStack *st_ = nullptr;
  RSC_Handle *h_ = nullptr;
  bool ok_ = false;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key of exactly 2 * size hexadecimal digits.
bool parseKey(const std::string &text, uint8_t *out, size_t size) {
  if (text.size() != size * 2) return false;
  for (size_t i = 0; i < size; i++) {
    int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = (uint8_t)(hi << 4 | lo);
  }
  return true;
}

// "123" or "-5" is an integer; anything else, or a value in double quotes,
// a string.
ProvideValue parseValue(const std::string &text) {
  ProvideValue v;
  char *end = nullptr;
  long long n = strtoll(text.c_str(), &end, 0);
  if (!text.empty() && end != nullptr && *end == '\0') {
    v.number = (int32_t)n;
    return v;
  }
  v.isString = true;
  v.text = text.size() >= 2 && text.front() == '"' && text.back() == '"'
               ? text.substr(1, text.size() - 2)
               : text;
  return v;
}

std::string folderOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

bool loadProfile(const std::string &path, const std::string &clientConfig, Profile *p,
                 std::string *error) {
  std::string base = clientConfig.empty() ? std::string(".") : folderOf(clientConfig);
  if (!path.empty()) {
    Ini ini(path);
    if (!ini.ok()) {
      *error = "cannot read the profile " + path;
      return false;
    }
    const char *c = "Connect";
    p->magic = ini.text(c, "Magic", p->magic);
    p->protocolVersion = ini.number(c, "ProtocolVersion", p->protocolVersion);
    p->serverType = ini.number(c, "ServerType", p->serverType);
    p->serverVersion = ini.number(c, "ServerVersion", p->serverVersion);
    p->selectMask = ini.number(c, "SelectMask", p->selectMask);
    p->encryption = ini.number(c, "Encryption", p->encryption);
    p->omitEncryption = ini.flag(c, "OmitEncryption");
    p->codePage = ini.text(c, "CodePage", p->codePage);
    p->dataModelVersion = ini.number(c, "DataModelVersion", p->dataModelVersion);
    p->reverseItems = ini.flag(c, "ReverseItems");
    p->duplicateItems = ini.flag(c, "DuplicateItems");
    p->unknownItem = ini.flag(c, "UnknownItem");
    p->badItemLength = ini.flag(c, "BadItemLength");
    p->keyLength = ini.number(c, "KeyLength", p->keyLength);
    const char *r = "Reply";
    p->replyVersion = ini.number(r, "Version", p->replyVersion);
    p->replyStatus = ini.number(r, "Status", p->replyStatus);
    p->failureText = ini.text(r, "FailureText", p->failureText);
    p->badPadding = ini.flag(r, "BadPadding");
    p->delayVerb = ini.number(r, "DelayVerb", p->delayVerb);
    p->failEntry = ini.number(r, "FailEntry", p->failEntry);
    p->failureDiagnostic = ini.text(r, "FailureDiagnostic", p->failureDiagnostic);
    const char *l = "Logon";
    p->firstSessionId = ini.number(l, "FirstSessionId", p->firstSessionId);
    p->logonCodePage = ini.text(l, "CodePage", p->logonCodePage);
    p->logonRefusal = ini.text(l, "Refusal", p->logonRefusal);
    for (int level = 1; level <= 3; level++) {
      std::string section = "Provide." + std::to_string(level);
      for (const std::string &k : ini.keys(section.c_str()))
        p->provides[level][(int32_t)strtol(k.c_str(), nullptr, 10)] =
            parseValue(ini.text(section.c_str(), k.c_str(), ""));
    }
    for (const std::string &name : ini.keys("Mechanisms")) {
      // name=file,entry,provider mechanism name
      std::string v = ini.text("Mechanisms", name.c_str(), "");
      size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
      if (b == std::string::npos) {
        *error = "mechanism " + name + " needs file,entry,provider name";
        return false;
      }
      Mechanism m{v.substr(0, a), v.substr(a + 1, b - a - 1), v.substr(b + 1)};
      if (!m.library.empty() && m.library[0] != '/') m.library = base + "/" + m.library;
      p->mechanisms[name] = m;
    }
  }
  if (!clientConfig.empty()) {
    Ini ini(clientConfig);
    if (!ini.ok()) {
      *error = "cannot read the client configuration " + clientConfig;
      return false;
    }
    p->desKeySet = parseKey(ini.text("Encryption", "DESKey", ""), p->desKey, kDesKeySize);
    p->tripleDesKeySet =
        parseKey(ini.text("Encryption", "TripleDESKey", ""), p->tripleDesKey, kTripleDesKeySize);
  }
  return true;
}

}  // namespace twts
