/*
 * Turns decoded attribute lists into one line of text, choosing the form by each item's type and
 * hiding the values of secret ids and of all binaries behind their lengths.
 */
#include "testserver/core/tsnote.h"

#include <algorithm>
#include <iterator>

namespace twts {

namespace {

// Attribute ids whose values are secrets: only their lengths are noted.
const int32_t kSecretIds[] = {3001, 3003, 3009};

}  // namespace

std::string lengthOf(const std::string &what, size_t n) {
  return what + "=<" + std::to_string(n) + " bytes>";
}

bool isSecretId(int32_t id) {
  return std::find(std::begin(kSecretIds), std::end(kSecretIds), id) != std::end(kSecretIds);
}

// An empty list gives an empty line; otherwise each item brings its own leading blank, so the
// result can be appended to other text directly.
std::string describeList(KTRN_AttrList *list) {
  std::string line;
  for (KTRN_KeyVal *kv = KTRN_AttrList_GetFirst(list); kv != nullptr;
       kv = KTRN_AttrList_GetNext(list, kv)) {
    int32_t id = KTRN_KeyVal_GetKey(kv);
    std::string key = " " + std::to_string(id);
    switch (KTRN_KeyVal_GetType(kv)) {
      case KTRN_TYPE_STRING: {
        std::string v = KTRN_KeyVal_GetString(kv);
        line += isSecretId(id) ? lengthOf(key, v.size()) : key + "=\"" + v + "\"";
        break;
      }
      case KTRN_TYPE_BINARY: {
        // n stays 0 unless the call sets it, and a negative length is noted as 0 instead of
        // turning into a huge size_t.
        int32_t n = 0;
        KTRN_KeyVal_GetBinary(kv, &n);
        line += lengthOf(key, (size_t)(n > 0 ? n : 0));
        break;
      }
      case KTRN_TYPE_BOOLEAN: line += key + "=" + std::to_string(KTRN_KeyVal_GetBoolean(kv)); break;
      case KTRN_TYPE_DOUBLE: line += key + "=" + std::to_string(KTRN_KeyVal_GetDouble(kv)); break;
      default: line += key + "=" + std::to_string(KTRN_KeyVal_GetInteger(kv));
    }
  }
  return line;
}

}  // namespace twts
