// Profiles of the test server (test code, never installed): what it answers,
// read from an ini file through the runtime's configuration store, and the
// payload keys read from the client configuration it mirrors.
#ifndef TARNW_TESTSERVER_CORE_TSPROFILE_H
#define TARNW_TESTSERVER_CORE_TSPROFILE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace twts {

enum { kDesKeySize = 8, kTripleDesKeySize = 24 };

// A provide value: an integer or a string.
struct ProvideValue {
  bool isString = false;
  int32_t number = 0;
  std::string text;
};

// A security mechanism the server accepts: the plug-in file, its entry and
// the provider's mechanism name.
struct Mechanism {
  std::string library, entry, providerName;
};

struct Profile {
  // Connect reply ([Connect]).
  std::string magic = "Tarnfield";
  int32_t protocolVersion = 9, serverType = 1, serverVersion = 0x05050000;
  int32_t selectMask = -1;  // -1: the offered mask
  int32_t encryption = 0;
  bool omitEncryption = false;  // no item 11
  std::string codePage = "UTF-8";
  int32_t dataModelVersion = 1285;
  bool reverseItems = false, duplicateItems = false, unknownItem = false;
  bool badItemLength = false;  // the protocol version item with length 5
  int32_t keyLength = -1;  // -1: 8 bytes for kinds 1, 2 and 2 for kind 3
  // Replies ([Reply]).
  int32_t replyVersion = 0;  // 0: the negotiated version
  int32_t replyStatus = 0;   // 1 to 3 forces the status of every reply
  std::string failureText = "forced failure";
  bool badPadding = false;   // encrypted replies with broken padding
  int32_t delayVerb = 0;     // the reply to this verb waits for a cancel
  int32_t failEntry = 0;     // this 1-based entry fails with failureDiagnostic
  std::string failureDiagnostic = "[HY000]entry failed";
  // Logon ([Logon]).
  int32_t firstSessionId = 1;
  std::string logonCodePage = "UTF-8";
  std::string logonRefusal;  // not empty: the logon fails with this diagnostic
  // Provides per level 1 to 3 ([Provide.1] ...): id to value.
  std::map<int32_t, ProvideValue> provides[4];
  // [Mechanisms]: name (as the client names it) to plug-in.
  std::map<std::string, Mechanism> mechanisms;
  // [Encryption] of the client configuration.
  bool desKeySet = false, tripleDesKeySet = false;
  uint8_t desKey[kDesKeySize] = {}, tripleDesKey[kTripleDesKeySize] = {};
};

// Reads the profile (an empty path gives the defaults) and the client
// configuration's keys (an empty path reads none). Relative plug-in paths
// are taken from the client configuration's folder. False with a message.
bool loadProfile(const std::string &path, const std::string &clientConfig, Profile *profile,
                 std::string *error);

}  // namespace twts

#endif
