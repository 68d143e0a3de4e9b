/*
 * Turns verb codes and provide ids into constant names by binary search over two tables built at
 * compile time from the TSP_VERBS and TSP_PROVIDE_IDS lists. Both public functions share one
 * template lookup, which hands back the caller's own default text when no row matches. The static
 * assertions stop the build when a list is out of order or changes length.
 */
#include "client/tspasstr.h"

#include <algorithm>
#include <iterator>

#include "client/tq.h"

namespace {

struct Name {
  int32_t code;
  const char *text;
};

#define VERB_ROW(name, code, text) {code, text},
constexpr Name kVerbs[] = {TSP_VERBS(VERB_ROW)};
#undef VERB_ROW

// The trace name of the server's data-model version has always carried one
// trailing blank; tools that match trace lines rely on it.
#define PID_TEXT_kTSP_PID_SERVERDMVERSION "kTSP_PID_SERVERDMVERSION "
#define PID_ROW(name, id) \
  {id, (id) == kTSP_PID_SERVERDMVERSION ? PID_TEXT_kTSP_PID_SERVERDMVERSION : #name},
constexpr Name kProvideIds[] = {TSP_PROVIDE_IDS(PID_ROW)};
#undef PID_ROW

// Equal neighbours fail too, so a code cannot have two names.
constexpr bool ascending(const Name *rows, size_t n) {
  for (size_t i = 1; i < n; i++)
    if (rows[i - 1].code >= rows[i].code) return false;
  return true;
}
static_assert(ascending(kVerbs, std::size(kVerbs)), "verb table must be sorted");
static_assert(ascending(kProvideIds, std::size(kProvideIds)), "provide table must be sorted");
static_assert(std::size(kVerbs) == 56, "56 verb names");
static_assert(std::size(kProvideIds) == 190, "190 provide-id names");

template <size_t N>
const char *lookUp(const Name (&rows)[N], int32_t code, const char *defaultText) {
  const Name *end = rows + N;
  // The search stops at the first code not below the wanted one.
  const Name *row =
      std::lower_bound(rows, end, code, [](const Name &r, int32_t c) { return r.code < c; });
  return row != end && row->code == code ? row->text : defaultText;
}

}  // namespace

const char *TSPASSTR_tspVerbAsString(int32_t verb, const char *defaultText) {
  return lookUp(kVerbs, verb, defaultText);
}

const char *TSPASSTR_provideIdAsString(int32_t id, const char *defaultText) {
  return lookUp(kProvideIds, id, defaultText);
}
