/* Named object tree: monitoring objects (services, their sessions and
 * statements, with their counters) held as a tree of named nodes, each node
 * carrying an object {name, attribute list}. Paths join node names from the
 * root "root" with "."; names compare without case (ASCII) everywhere. A hash
 * index finds a node by its name alone, the shallowest first.
 *
 * Operations return a result code and push nothing on any error stack. A
 * failed operation leaves the tree as it was. A tree belongs to one thread
 * at a time. Memory comes from the flat memory manager; paths handed out by
 * TREE_GetPath are freed with MMFLAT_Free. */
#ifndef TARNW_WIRE_KTEVTREE_H
#define TARNW_WIRE_KTEVTREE_H

#include <stdint.h>

#include "runtime/ktattrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kHASHTABLE_SIZE 150
#define kRootName "root"

/* The mark of every node this module creates: check it before trusting a
 * node pointer. */
#define TREE_NODE_MARK 11259375u /* 0xABCDEF */

/* Result codes. */
enum {
  TREE_OK = 0,
  TREE_ERR_LINKS = 2,        /* the tree's links are inconsistent */
  TREE_ERR_MEMORY = 3,       /* memory exhausted */
  TREE_ERR_ARGUMENT = 4,     /* a missing or wrong argument */
  TREE_ERR_NOT_FOUND = 10,   /* no node of that name or path */
  TREE_ERR_DUPLICATE = 11,   /* a sibling of that name exists */
  TREE_ERR_HAS_CHILDREN = 12 /* the node has children */
};

typedef struct TREE_OBJECT {
  char *name;                /* owned */
  KTRN_AttrList *attributes; /* owned; null until a user sets one */
} TREE_OBJECT;

typedef struct TREE_NODE {
  uint32_t mark;
  struct TREE_NODE *parent; /* null for the root */
  struct TREE_NODE *firstChild;
  struct TREE_NODE *prevSibling;
  struct TREE_NODE *nextSibling;
  TREE_OBJECT *object;
  int32_t level; /* 0 for the root, the parent's level + 1 below it */
} TREE_NODE;

/* One entry of the name index: a node and a copy of its name. Entries of one
 * name form a group sorted by level, lowest first; the group's first entry
 * links to the next group of the bucket. */
typedef struct TREE_OIDEntry {
  char *name;
  TREE_NODE *node;
  struct TREE_OIDEntry *nextInGroup;
  struct TREE_OIDEntry *nextGroup;
} TREE_OIDEntry;

typedef void (*TREE_ErrorProc)(int32_t code, const char *text);

typedef struct TREE {
  TREE_NODE *root;
  TREE_OIDEntry *buckets[kHASHTABLE_SIZE];
  TREE_ErrorProc errorProc; /* stored only; never called */
} TREE;

int32_t TREE_Alloc(TREE **tree);
int32_t TREE_Free(TREE *tree);

/* A new child of parent (null: the root) named by a copy of name. after null
 * appends it, after == parent makes it the first child, otherwise it follows
 * after, which must be a child of parent. */
int32_t TREE_CreateChild(TREE *tree, TREE_NODE *parent, TREE_NODE *after, const char *name,
                         TREE_NODE **node);
/* Removes and frees a node with its object; with recursive set its subtree
 * first, else a node with children is refused (12). The root cannot go. */
int32_t TREE_DestroyObject(TREE *tree, TREE_NODE *node, int32_t recursive);
/* Without a start node the shallowest node of the name (among equally deep
 * ones the newest); with one the first of its children of the name. */
int32_t TREE_FindNode(TREE *tree, TREE_NODE *start, const char *name, TREE_NODE **node);
/* The node at a '.'-separated path whose first component is "root". */
int32_t TREE_GetNode(TREE *tree, const char *path, TREE_NODE **node);
/* A new text holding the node's path (free it with MMFLAT_Free). */
int32_t TREE_GetPath(TREE *tree, TREE_NODE *node, char **path);

int32_t TREE_GetRoot(TREE *tree, TREE_NODE **root);
int32_t TREE_GetFirstChild(TREE *tree, TREE_NODE *node, TREE_NODE **child);
int32_t TREE_GetNextSibling(TREE *tree, TREE_NODE *node, TREE_NODE **sibling);
int32_t TREE_GetPrevSibling(TREE *tree, TREE_NODE *node, TREE_NODE **sibling);
int32_t TREE_GetParent(TREE *tree, TREE_NODE *node, TREE_NODE **parent);
int32_t TREE_GetObject(TREE *tree, TREE_NODE *node, TREE_OBJECT **object);
int32_t TREE_SetErrorProc(TREE *tree, TREE_ErrorProc procedure);

/* Exchanges the objects and child lists of two nodes; each keeps its place.
 * Nodes of which one lies inside the other's subtree are refused (4). */
int32_t TREE_SwapNodes(TREE *tree, TREE_NODE *a, TREE_NODE *b);

#ifdef __cplusplus
}
#endif

#endif
