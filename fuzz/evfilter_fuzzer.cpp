// The event-filter language and action parameter lists: the input up to its
// first NUL is a filter text, compiled and evaluated against two events; the
// rest, split at NULs, gives the words of an action (at most kMaxWords),
// translated the three ways and resolved against the events, the first
// word also read as a tree path and looked up in a small tree.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/ktevfil.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"
#include "wire/ktevtree.h"

namespace {

// Two fixed events and a small tree are built on the first input and shared by all later ones. The
// entry point gives the text before the first NUL to the filter step and, only when there is a
// NUL, copies the words after it for the action step. That step passes each translated list on to
// be resolved against both events, then tries the first word as a tree path. One error stack per
// input serves all steps and is cleared between them.
constexpr size_t kMaxWords = 16;
constexpr int32_t kEventId = 34;
constexpr int32_t kTime = 100;
constexpr int32_t kIntegerKey = 1005;
constexpr int32_t kTextKey = 1008;
constexpr int32_t kDoubleKey = 1020;
constexpr int32_t kBinaryKey = 1021;
constexpr int32_t kIntegerValue = 12;
constexpr double kDoubleValue = 1.5;

// The full event carries one attribute of each of four kinds; the bare one has no source and no
// list, so the same lookup runs with and without data to find.
struct Events {
  KTEV_Event full = {kEventId, (char *)"mysvc-1", kTime, nullptr};
  KTEV_Event bare = {0, nullptr, 0, nullptr};
  TREE *tree = nullptr;
  Events() {
    static const unsigned char kBytes[] = {1, 2, 3};
    KTRN_AttrList_Create(&full.attributes);
    KTRN_AttrList_AddInteger(&full.attributes, kIntegerKey, kIntegerValue);
    KTRN_AttrList_AddString(&full.attributes, kTextKey, "hello");
    KTRN_AttrList_AddDouble(&full.attributes, kDoubleKey, kDoubleValue);
    KTRN_AttrList_AddBinary(&full.attributes, kBinaryKey, kBytes, sizeof kBytes);
    // The nodes "svc" and "mysvc-1" are made without a parent, and "12" goes under "svc". Since
    // "mysvc-1" is also the full event's source and 12 its integer attribute, a path with parts
    // taken from that event can match a node.
    TREE_NODE *svc = nullptr, *node = nullptr;
    if (TREE_Alloc(&tree) != TREE_OK ||
        TREE_CreateChild(tree, nullptr, nullptr, "svc", &svc) != TREE_OK ||
        TREE_CreateChild(tree, svc, nullptr, "12", &node) != TREE_OK ||
        TREE_CreateChild(tree, nullptr, nullptr, "mysvc-1", &node) != TREE_OK)
      abort();
  }
};

// The text was cut at the first NUL, so it holds none and its C string is the whole filter. A
// filter that does not compile leaves its errors for the caller to clear.
void filter(const Events &ev, const std::string &text, ERRLIB_ErrorStack *stack) {
  EventFilter *f = nullptr;
  if (EventFilter_Create(text.c_str(), &f, stack) != 0) return;
  int32_t passes = 0;
  EventFilter_Eval(&ev.full, f, &passes, stack);
  EventFilter_Eval(&ev.bare, f, &passes, stack);
  EventFilter_Destroy(f, stack);
}

void resolve(const Events &ev, ActionParamList *list, ERRLIB_ErrorStack *stack) {
  int32_t count = 0;
  // A negative count cast to size_t would ask for a huge vector, so it is turned away here
  // together with the empty list.
  if (ActionParamList_GetSize(list, &count, stack) != 0 || count <= 0) return;
  // The lookups are told there is room for count values, so the vector must have exactly that
  // many. Both events use the same array.
  std::vector<ActionParam> values((size_t)count);
  ActionParamList_RuntimeLookup(&ev.full, list, count, values.data(), stack);
  ActionParamList_RuntimeLookup(&ev.bare, list, count, values.data(), stack);
  ActionParam *entry = nullptr;
  int32_t position = 0;
  for (int32_t rc = ActionParamList_GetFirst(list, &entry, &position, stack);
       rc == 0 && entry != nullptr; rc = ActionParamList_GetNext(list, &entry, &position, stack)) {
    ActionParam out;
    // The output is compared only after a successful lookup has filled it.
    if (ActionParam_RuntimeLookup(&ev.full, entry, &out, stack) == 0)
      ActionParam_Compare(entry, &out);
  }
}

void actions(const Events &ev, std::vector<char *> &words, ERRLIB_ErrorStack *stack) {
  int32_t (*const translations[])(int32_t, char **, ActionParamList **, ERRLIB_ErrorStack *) = {
      ActionParamList_TranslateGeneric, ActionParamList_TranslateNo,
      ActionParamList_TranslateMonitor};
  for (auto translate : translations) {
    ActionParamList *list = nullptr;
    if (translate((int32_t)words.size(), words.data(), &list, stack) == 0 && list != nullptr)
      resolve(ev, list, stack);
    // Decided by the pointer and not the return code, so a list left by a failed translation is
    // released as well.
    if (list != nullptr) ActionParamList_Destroy(list, stack);
    ERRLIB_ErrorStack_Clear(stack);
  }
  // An input that ends at its first NUL, such as "abc" and a NUL, gives no words, and words[0]
  // below would not exist.
  if (words.empty()) return;
  KTEV_TreePathDescriptor *path = nullptr;
  if (KTEV_CreateTreePathDescriptor(words[0], &path, stack) == 0 && path != nullptr) {
    char *text = nullptr;
    if (KTEV_TreePathDescriptor2String(path, &text, stack) == 0) MMFLAT_Free(text, MM_AT(nullptr));
    TREE_NODE *node = nullptr;
    KTEV_LookupTreePathDescriptor(ev.tree, &ev.full, path, &node, stack);
    KTEV_LookupTreePathDescriptor(ev.tree, &ev.bare, path, &node, stack);
    KTEV_DestroyTreePathDescriptor(path, stack);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Never freed: one set of events lasts for the whole process, which saves building the tree for
  // each input.
  static const Events *ev = new Events;
  const char *text = reinterpret_cast<const char *>(data);
  const char *end = text + size;
  const char *nul = static_cast<const char *>(memchr(text, '\0', size));
  const char *filterEnd = nul != nullptr ? nul : end;
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) abort();
  filter(*ev, std::string(text, filterEnd), stack);
  ERRLIB_ErrorStack_Clear(stack);
  if (nul != nullptr) {
    // Each word its own allocation of exactly its length and terminator.
    std::vector<std::string> kept;
    // Neighbouring NULs give empty words, but a NUL at the very end adds none: "a", NUL, NUL, "b"
    // gives "a", "" and "b", while "a", NUL gives just "a".
    for (const char *p = nul + 1; p < end && kept.size() < kMaxWords;) {
      const char *q = static_cast<const char *>(memchr(p, '\0', (size_t)(end - p)));
      if (q == nullptr) q = end;
      kept.emplace_back(p, q);
      p = q + 1;
    }
    // A std::string may have spare room after its text, where a read past the terminator would go
    // unnoticed by a memory checker; an exact array has none. The store owns the arrays and words
    // only borrows them. Growing the store moves the owning pointers but not the arrays, so the
    // borrowed addresses stay valid.
    std::vector<std::unique_ptr<char[]>> store;
    std::vector<char *> words;
    for (const std::string &w : kept) {
      store.emplace_back(new char[w.size() + 1]);
      memcpy(store.back().get(), w.c_str(), w.size() + 1);
      words.push_back(store.back().get());
    }
    actions(*ev, words, stack);
  }
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
