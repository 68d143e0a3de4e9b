/*
 * Keeps a tree of named nodes and, beside it, a hash index that finds nodes by name without regard
 * to case. Each bucket chains groups through nextGroup, one group per name, and a group chains its
 * entries through nextInGroup, shallowest node first. The index holds its own copy of each name
 * but sorts by the level stored in the node, so an entry must leave the index before its node's
 * name or level changes and come back afterwards. Creating, destroying and swapping nodes keep
 * tree and index in step; lookups read either the index or the child lists.
 */
#include "wire/ktevtree.h"

#include <string.h>

#include <initializer_list>

#include "runtime/glib.h"
#include "runtime/maplib.h"
#include "runtime/mmflat.h"

namespace {

const char *nameOf(const TREE_NODE *n) {
  return n->object != nullptr && n->object->name != nullptr ? n->object->name : "";
}

// The link that holds the head of the name's group in its bucket's chain, or
// the empty link at the end of the chain when the name has no group.
TREE_OIDEntry **groupLink(TREE *t, const char *name) {
  // The chain is compared with GLIB_stricmp, so names that differ only in case must hash to the
  // same bucket, or one name would end up with two groups. Returning the link instead of the entry
  // lets callers replace or remove a group's head without a second search.
  TREE_OIDEntry **link = &t->buckets[MapIString_HashKey(name, 0) % kHASHTABLE_SIZE];
  while (*link != nullptr && GLIB_stricmp((*link)->name, name) != 0) link = &(*link)->nextGroup;
  return link;
}

// Puts an entry into its group before the first entry whose node is not
// shallower than its own, so the newest of equally deep nodes comes first.
void OIDTable_Link(TREE *t, TREE_OIDEntry *e) {
  // An entry may arrive here with stale links from an earlier place in the index, so both are
  // cleared first.
  e->nextInGroup = e->nextGroup = nullptr;
  TREE_OIDEntry **head = groupLink(t, e->name);
  TREE_OIDEntry *first = *head;
  if (first == nullptr) {
    *head = e;
    return;
  }
  // Only the head of a group carries nextGroup. A new head therefore takes it over from the old
  // one; otherwise the later groups of the bucket would be lost.
  if (first->node->level >= e->node->level) {
    e->nextGroup = first->nextGroup;
    first->nextGroup = nullptr;
    e->nextInGroup = first;
    *head = e;
    return;
  }
  TREE_OIDEntry *p = first;
  // With levels 1 and 3 in the group, a new entry of level 2 goes between them, and a new one of
  // level 3 goes before the old 3. The head stays, so nextGroup needs no change.
  while (p->nextInGroup != nullptr && p->nextInGroup->node->level < e->node->level)
    p = p->nextInGroup;
  e->nextInGroup = p->nextInGroup;
  p->nextInGroup = e;
}

void freeEntry(TREE_OIDEntry *e) {
  MMFLAT_Free(e->name, MM_AT(nullptr));
  MMFLAT_Free(e, MM_AT(nullptr));
}

// The node's name and level must be set before this call, since they decide the group and the
// place in it. On failure the index is unchanged and the node still belongs to the caller.
int32_t OIDTable_Add(TREE *t, TREE_NODE *node) {
  TREE_OIDEntry *e = (TREE_OIDEntry *)MMFLAT_NewClear(sizeof(TREE_OIDEntry), MM_AT(nullptr));
  if (e == nullptr) return TREE_ERR_MEMORY;
  e->name = MMFLAT_StrDup(nameOf(node), MM_AT(nullptr));
  if (e->name == nullptr) {
    MMFLAT_Free(e, MM_AT(nullptr));
    return TREE_ERR_MEMORY;
  }
  e->node = node;
  OIDTable_Link(t, e);
  return TREE_OK;
}

// Takes the node's entry out of the index and gives it (null when absent).
TREE_OIDEntry *OIDTable_Unlink(TREE *t, TREE_NODE *node) {
  // The group is found through the node's current name, so this must run while the node still has
  // the object it was indexed with.
  TREE_OIDEntry **head = groupLink(t, nameOf(node));
  TREE_OIDEntry *first = *head;
  if (first == nullptr) return nullptr;
  if (first->node == node) {
    TREE_OIDEntry *next = first->nextInGroup;
    if (next != nullptr) {
      // The second entry becomes the head and inherits the link to the next group. The removed
      // entry keeps its old links; the caller frees it or links it again.
      next->nextGroup = first->nextGroup;
      *head = next;
    } else {
      *head = first->nextGroup;
    }
    return first;
  }
  for (TREE_OIDEntry *p = first; p->nextInGroup != nullptr; p = p->nextInGroup) {
    TREE_OIDEntry *e = p->nextInGroup;
    if (e->node == node) {
      p->nextInGroup = e->nextInGroup;
      return e;
    }
  }
  return nullptr;
}

// Gives a complete node or null, with no half-built state left over. The node starts unlinked, at
// level 0 and outside the index; placing it is up to the caller.
TREE_NODE *newNode(const char *name) {
  TREE_NODE *n = (TREE_NODE *)MMFLAT_NewClear(sizeof(TREE_NODE), MM_AT(nullptr));
  if (n == nullptr) return nullptr;
  n->mark = TREE_NODE_MARK;
  n->object = (TREE_OBJECT *)MMFLAT_NewClear(sizeof(TREE_OBJECT), MM_AT(nullptr));
  if (n->object != nullptr) n->object->name = MMFLAT_StrDup(name, MM_AT(nullptr));
  if (n->object == nullptr || n->object->name == nullptr) {
    MMFLAT_Free(n->object, MM_AT(nullptr));
    MMFLAT_Free(n, MM_AT(nullptr));
    return nullptr;
  }
  return n;
}

// Frees the node with its object, name and attribute list, but touches neither the sibling links
// nor the index. Both must have let go of the node before.
void freeNode(TREE_NODE *n) {
  if (n->object != nullptr) {
    MMFLAT_Free(n->object->name, MM_AT(nullptr));
    KTRN_AttrList_Destroy(n->object->attributes);
    MMFLAT_Free(n->object, MM_AT(nullptr));
  }
  n->mark = 0;
  MMFLAT_Free(n, MM_AT(nullptr));
}

// Takes a node out of its parent's child list.
void unlinkNode(TREE_NODE *n) {
  // A node without a previous sibling is its parent's first child, so the parent's pointer moves
  // on instead. The node keeps its own children.
  if (n->prevSibling != nullptr)
    n->prevSibling->nextSibling = n->nextSibling;
  else if (n->parent != nullptr)
    n->parent->firstChild = n->nextSibling;
  if (n->nextSibling != nullptr) n->nextSibling->prevSibling = n->prevSibling;
  n->parent = n->prevSibling = n->nextSibling = nullptr;
}

// The node after n in a depth-first walk of top's subtree; null after the
// last. No recursion, so a deep tree costs no stack.
TREE_NODE *nextBelow(TREE_NODE *top, TREE_NODE *n) {
  if (n->firstChild != nullptr) return n->firstChild;
  while (n != top) {
    if (n->nextSibling != nullptr) return n->nextSibling;
    n = n->parent;
  }
  return nullptr;
}

// Frees top's subtree, top included, deepest first and the first child each
// time; with `index` set each node also leaves the name index.
void destroySubtree(TREE *t, TREE_NODE *top, bool index) {
  TREE_NODE *n = top;
  for (;;) {
    while (n->firstChild != nullptr) n = n->firstChild;
    // The parent and the test for top are taken now because unlinkNode clears the parent and
    // freeNode releases the node. Unlinking also moves the parent's firstChild on, so the next
    // descent enters the next sibling.
    TREE_NODE *up = n->parent;
    const bool last = n == top;
    unlinkNode(n);
    if (index) {
      TREE_OIDEntry *e = OIDTable_Unlink(t, n);
      if (e != nullptr) freeEntry(e);
    }
    freeNode(n);
    if (last) return;
    n = up;
  }
}

// The node takes the level, each descendant the level plus its depth below.
void TREE_NODE_UpdateLevel(TREE_NODE *node, int32_t level) {
  node->level = level;
  // The walk reaches a parent before its children, so the parent's level is already the new one
  // when a child reads it.
  for (TREE_NODE *n = nextBelow(node, node); n != nullptr; n = nextBelow(node, n))
    n->level = n->parent->level + 1;
}

// A node does not count as its own ancestor.
bool isAncestor(const TREE_NODE *a, const TREE_NODE *n) {
  for (const TREE_NODE *p = n->parent; p != nullptr; p = p->parent)
    if (p == a) return true;
  return false;
}

// A field of a node through an out argument: 4 and null without a node.
template <typename T>
int32_t field(const TREE_NODE *node, T TREE_NODE::*member, T *out) {
  if (out == nullptr) return TREE_ERR_ARGUMENT;
  *out = node != nullptr ? node->*member : nullptr;
  return node != nullptr ? TREE_OK : TREE_ERR_ARGUMENT;
}

}  // namespace

int32_t TREE_Alloc(TREE **tree) {
  if (tree == nullptr) return TREE_ERR_ARGUMENT;
  *tree = nullptr;
  TREE *t = (TREE *)MMFLAT_NewClear(sizeof(TREE), MM_AT(nullptr));
  if (t == nullptr) return TREE_ERR_MEMORY;
  t->root = newNode(kRootName);
  if (t->root == nullptr || OIDTable_Add(t, t->root) != TREE_OK) {
    if (t->root != nullptr) freeNode(t->root);
    MMFLAT_Free(t, MM_AT(nullptr));
    return TREE_ERR_MEMORY;
  }
  *tree = t;
  return TREE_OK;
}

int32_t TREE_Free(TREE *tree) {
  if (tree == nullptr) return TREE_OK;
  // The index is left alone here since the loop below frees it whole. Until then its entries point
  // to freed nodes, so that loop may use only their names and links.
  if (tree->root != nullptr) destroySubtree(tree, tree->root, false);
  for (TREE_OIDEntry *&bucket : tree->buckets) {
    while (bucket != nullptr) {
      TREE_OIDEntry *group = bucket;
      // The next group is read before the head that holds the link is freed.
      bucket = group->nextGroup;
      while (group != nullptr) {
        TREE_OIDEntry *next = group->nextInGroup;
        freeEntry(group);
        group = next;
      }
    }
  }
  MMFLAT_Free(tree, MM_AT(nullptr));
  return TREE_OK;
}

// A null parent means the root. A null `after` appends the node at the end, `after` equal to the
// parent puts it first, and otherwise it follows that sibling. Names must be unique among siblings
// only; the same name elsewhere joins the same index group.
int32_t TREE_CreateChild(TREE *tree, TREE_NODE *parent, TREE_NODE *after, const char *name,
                         TREE_NODE **node) {
  if (node != nullptr) *node = nullptr;
  if (tree == nullptr || name == nullptr || node == nullptr) return TREE_ERR_ARGUMENT;
  if (parent == nullptr) parent = tree->root;
  for (TREE_NODE *c = parent->firstChild; c != nullptr; c = c->nextSibling)
    if (GLIB_stricmp(nameOf(c), name) == 0) return TREE_ERR_DUPLICATE;

  // The new node follows prev; null puts it first.
  TREE_NODE *prev = nullptr;
  if (after == nullptr) {
    prev = parent->firstChild;
    while (prev != nullptr && prev->nextSibling != nullptr) {
      if (prev->nextSibling->prevSibling != prev) return TREE_ERR_LINKS;
      prev = prev->nextSibling;
    }
  } else if (after != parent) {
    if (after->parent != parent) return TREE_ERR_ARGUMENT;
    prev = after;
  }
  TREE_NODE *next = prev != nullptr ? prev->nextSibling : parent->firstChild;
  // The links are checked before anything is allocated, so an error return leaves the tree as it
  // was.
  if (next != nullptr && next->prevSibling != prev) return TREE_ERR_LINKS;

  TREE_NODE *n = newNode(name);
  if (n == nullptr) return TREE_ERR_MEMORY;
  n->parent = parent;
  // The level must stand before OIDTable_Add, which sorts by it. The node joins the child list
  // only after indexing succeeded, so a failure just frees it.
  n->level = parent->level + 1;
  if (OIDTable_Add(tree, n) != TREE_OK) {
    freeNode(n);
    return TREE_ERR_MEMORY;
  }
  n->prevSibling = prev;
  n->nextSibling = next;
  if (next != nullptr) next->prevSibling = n;
  if (prev != nullptr)
    prev->nextSibling = n;
  else
    parent->firstChild = n;
  *node = n;
  return TREE_OK;
}

int32_t TREE_DestroyObject(TREE *tree, TREE_NODE *node, int32_t recursive) {
  // The root cannot be destroyed this way, as the tree keeps a pointer to it; TREE_Free takes it
  // down.
  if (tree == nullptr || node == nullptr || node == tree->root) return TREE_ERR_ARGUMENT;
  if (node->firstChild != nullptr && !recursive) return TREE_ERR_HAS_CHILDREN;
  destroySubtree(tree, node, true);
  return TREE_OK;
}

int32_t TREE_FindNode(TREE *tree, TREE_NODE *start, const char *name, TREE_NODE **node) {
  if (node != nullptr) *node = nullptr;
  if (tree == nullptr || name == nullptr || node == nullptr) return TREE_ERR_ARGUMENT;
  // With a start node only its direct children are searched, not the whole subtree.
  if (start != nullptr) {
    for (TREE_NODE *c = start->firstChild; c != nullptr; c = c->nextSibling) {
      if (GLIB_stricmp(nameOf(c), name) == 0) {
        *node = c;
        return TREE_OK;
      }
    }
    return TREE_ERR_NOT_FOUND;
  }
  // Without a start node the group's head answers: the shallowest node of that name, and among
  // equally deep ones the entry linked last.
  TREE_OIDEntry *group = *groupLink(tree, name);
  if (group == nullptr) return TREE_ERR_NOT_FOUND;
  *node = group->node;
  return TREE_OK;
}

int32_t TREE_GetNode(TREE *tree, const char *path, TREE_NODE **node) {
  if (node != nullptr) *node = nullptr;
  if (tree == nullptr || path == nullptr || node == nullptr) return TREE_ERR_ARGUMENT;
  const char *p = path;
  const char *dot = strchr(p, '.');
  size_t len = dot != nullptr ? (size_t)(dot - p) : strlen(p);
  // The path must begin with the root's name, and that name alone gives the root.
  const size_t rootLength = sizeof(kRootName) - 1;
  if (len != rootLength || GLIB_strnicmp(p, kRootName, (int)rootLength) != 0)
    return TREE_ERR_ARGUMENT;
  TREE_NODE *n = tree->root;
  while (dot != nullptr) {
    p = dot + 1;
    dot = strchr(p, '.');
    len = dot != nullptr ? (size_t)(dot - p) : strlen(p);
    TREE_NODE *c = n->firstChild;
    for (; c != nullptr; c = c->nextSibling) {
      const char *name = nameOf(c);
      // Comparing the lengths first keeps the part "ab" from matching a child named "abc".
      if (strlen(name) == len && GLIB_strnicmp(name, p, (int)len) == 0) break;
    }
    if (c == nullptr) return TREE_ERR_NOT_FOUND;
    n = c;
  }
  *node = n;
  return TREE_OK;
}

int32_t TREE_GetPath(TREE *tree, TREE_NODE *node, char **path) {
  if (path != nullptr) *path = nullptr;
  if (tree == nullptr || node == nullptr || path == nullptr) return TREE_ERR_ARGUMENT;
  int64_t total = 0;  // names, the dots between them and the terminator
  for (const TREE_NODE *n = node; n != nullptr; n = n->parent)
    total += (int64_t)strlen(nameOf(n)) + 1;
  if (total > INT32_MAX) return TREE_ERR_MEMORY;
  char *text = (char *)MMFLAT_New((int32_t)total, MM_AT(nullptr));
  if (text == nullptr) return TREE_ERR_MEMORY;
  // The text is filled from the end because the walk goes upwards. In the 9-byte example the
  // terminator is at 8, the last name at 5, the dot at 4 and the root's name at 0.
  int64_t at = total - 1;
  text[at] = '\0';
  for (const TREE_NODE *n = node; n != nullptr; n = n->parent) {
    const size_t len = strlen(nameOf(n));
    at -= (int64_t)len;
    memcpy(text + at, nameOf(n), len);
    if (n->parent != nullptr) text[--at] = '.';
  }
  *path = text;
  return TREE_OK;
}

int32_t TREE_GetRoot(TREE *tree, TREE_NODE **root) {
  if (root == nullptr) return TREE_ERR_ARGUMENT;
  *root = tree != nullptr ? tree->root : nullptr;
  return tree != nullptr ? TREE_OK : TREE_ERR_ARGUMENT;
}

// This getter and those after it ignore the tree. A node that has no such neighbour gives null
// with TREE_OK.
int32_t TREE_GetFirstChild(TREE *, TREE_NODE *node, TREE_NODE **child) {
  return field(node, &TREE_NODE::firstChild, child);
}

int32_t TREE_GetNextSibling(TREE *, TREE_NODE *node, TREE_NODE **sibling) {
  return field(node, &TREE_NODE::nextSibling, sibling);
}

int32_t TREE_GetPrevSibling(TREE *, TREE_NODE *node, TREE_NODE **sibling) {
  return field(node, &TREE_NODE::prevSibling, sibling);
}

int32_t TREE_GetParent(TREE *, TREE_NODE *node, TREE_NODE **parent) {
  return field(node, &TREE_NODE::parent, parent);
}

int32_t TREE_GetObject(TREE *, TREE_NODE *node, TREE_OBJECT **object) {
  return field(node, &TREE_NODE::object, object);
}

int32_t TREE_SetErrorProc(TREE *tree, TREE_ErrorProc procedure) {
  if (tree == nullptr) return TREE_ERR_ARGUMENT;
  tree->errorProc = procedure;
  return TREE_OK;
}

// Both nodes keep their place, siblings and level while their objects and child lists change
// sides. A pointer to a thus shows b's former content afterwards.
int32_t TREE_SwapNodes(TREE *tree, TREE_NODE *a, TREE_NODE *b) {
  if (tree == nullptr || a == nullptr || b == nullptr) return TREE_ERR_ARGUMENT;
  if (a == b) return TREE_OK;
  if (a->object == nullptr || b->object == nullptr) return TREE_ERR_LINKS;
  // Exchanging the child lists of a node and one of its descendants would
  // make the tree a cycle.
  if (isAncestor(a, b) || isAncestor(b, a)) return TREE_ERR_ARGUMENT;

  // The index entries of both subtrees leave the index (kept on a chain of
  // their own, nothing allocated) and come back sorted by the new levels.
  TREE_OIDEntry *held = nullptr;
  for (TREE_NODE *top : {a, b}) {
    // This must happen before the objects change sides, since unlinking searches by the node's
    // current name.
    for (TREE_NODE *n = top; n != nullptr; n = nextBelow(top, n)) {
      TREE_OIDEntry *e = OIDTable_Unlink(tree, n);
      if (e == nullptr) continue;
      e->nextInGroup = held;
      held = e;
    }
  }
  TREE_OBJECT *object = a->object;
  a->object = b->object;
  b->object = object;
  TREE_NODE *children = a->firstChild;
  a->firstChild = b->firstChild;
  b->firstChild = children;
  for (TREE_NODE *c = a->firstChild; c != nullptr; c = c->nextSibling) c->parent = a;
  for (TREE_NODE *c = b->firstChild; c != nullptr; c = c->nextSibling) c->parent = b;
  TREE_NODE_UpdateLevel(a, a->level);
  TREE_NODE_UpdateLevel(b, b->level);
  // Nodes must have their new levels by now, and each entry its right node before it is linked. If
  // a at level 1 was named "x" and b is at level 3, the entry "x" now points to b and sorts as
  // level 3.
  while (held != nullptr) {
    TREE_OIDEntry *e = held;
    held = e->nextInGroup;
    // The names moved with the objects: a's old name now sits on b.
    if (e->node == a)
      e->node = b;
    else if (e->node == b)
      e->node = a;
    OIDTable_Link(tree, e);
  }
  return TREE_OK;
}
