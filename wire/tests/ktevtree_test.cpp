/*
 * Exercises a tree of named nodes through its create, find, path, swap and destroy calls, and
 * compares the results with the node links read directly. A fresh tree is allocated before each
 * test and freed after it, so no test sees another's nodes. Two ways of looking up run side by
 * side: a full dotted path walked from the root, and a bare name, optionally below a start node.
 * Many checks pass an output pointer that already holds a value, to show that a failing call
 * resets it to null.
 */
#include "wire/ktevtree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/maplib.h"
#include "runtime/mmflat.h"
#include "runtime/mmflat_test.h"

namespace {

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TREE_Alloc(&t), TREE_OK); }
  // Failure injection is reset before the free, so that a setting left by a test that stopped
  // early cannot affect what runs next. Nodes need no cleanup by the tests, since freeing the tree
  // takes them along.
  void TearDown() override {
    MMFLAT_Test_FailNext(0, 0);
    EXPECT_EQ(TREE_Free(t), TREE_OK);
  }
  // A null parent stands for the root, and a null `after` appends at the end. A failed creation is
  // only recorded, not fatal, so the caller may get null back.
  TREE_NODE *add(TREE_NODE *parent, const char *name, TREE_NODE *after = nullptr) {
    TREE_NODE *n = nullptr;
    EXPECT_EQ(TREE_CreateChild(t, parent, after, name, &n), TREE_OK) << name;
    return n;
  }
  // The path text belongs to the caller, so it is copied into the string before being released. A
  // failure yields a marker that no expected path equals.
  std::string path(TREE_NODE *n) {
    char *p = nullptr;
    if (TREE_GetPath(t, n, &p) != TREE_OK) return "<failed>";
    std::string s = p;
    MMFLAT_Free(p, MM_AT(nullptr));
    return s;
  }
  // Names of the node's children in sibling order, checking the back links.
  std::string children(TREE_NODE *n) {
    std::string s;
    TREE_NODE *prev = nullptr;
    for (TREE_NODE *c = n->firstChild; c != nullptr; c = c->nextSibling) {
      EXPECT_EQ(c->prevSibling, prev);
      EXPECT_EQ(c->parent, n);
      if (!s.empty()) s += ",";
      s += c->object->name;
      prev = c;
    }
    return s;
  }
  // The result code is dropped because a miss shows as null. With a start node only that branch is
  // searched; without one, the whole tree.
  TREE_NODE *find(const char *name, TREE_NODE *start = nullptr) {
    TREE_NODE *n = nullptr;
    TREE_FindNode(t, start, name, &n);
    return n;
  }
  // Stays null if allocation fails; the teardown still works then, because freeing a null tree
  // returns TREE_OK.
  TREE *t = nullptr;
};

TEST_F(TreeTest, NewTreeHasTheRoot) {
  TREE_NODE *root = nullptr;
  ASSERT_EQ(TREE_GetRoot(t, &root), TREE_OK);
  EXPECT_EQ(root->mark, 0xABCDEFu);
  EXPECT_EQ(root->level, 0);
  EXPECT_STREQ(root->object->name, "root");
  EXPECT_EQ(root->object->attributes, nullptr);
  EXPECT_EQ(root->parent, nullptr);
  // The root can be found by name like other nodes, and case does not matter.
  EXPECT_EQ(find("ROOT"), root);
  EXPECT_EQ(path(root), "root");
}

TEST_F(TreeTest, GetNodeByPath) {
  TREE_NODE *root = t->root;
  TREE_NODE *services = add(nullptr, "Services");
  TREE_NODE *svc1 = add(services, "svc1");
  TREE_NODE *dotted = add(svc1, "");  // an empty name is a name too
  EXPECT_EQ(services->level, 1);
  EXPECT_EQ(svc1->level, 2);
  EXPECT_EQ(path(svc1), "root.Services.svc1");
  EXPECT_EQ(path(dotted), "root.Services.svc1.");
  // The error depends on where the path goes wrong. A first part other than the root name, as in
  // "roo" or "rootx.Services", is an argument error; a missing part after a matching root is "not
  // found". The "svc" and "svc1x" rows show that a part must match whole, not by prefix.
  struct Case {
    const char *path;
    TREE_NODE *node;
    int32_t result;
  } cases[] = {
      {"root", root, TREE_OK},
      {"ROOT", root, TREE_OK},
      {"root.Services.svc1", svc1, TREE_OK},
      {"Root.SERVICES.Svc1", svc1, TREE_OK},
      {"root.Services.svc1.", dotted, TREE_OK},
      {"root.Services", services, TREE_OK},
      {"root.Services.svc2", nullptr, TREE_ERR_NOT_FOUND},
      {"root.svc1", nullptr, TREE_ERR_NOT_FOUND},
      {"root.Services.svc", nullptr, TREE_ERR_NOT_FOUND},
      {"root.Services.svc1x", nullptr, TREE_ERR_NOT_FOUND},
      {"Services.svc1", nullptr, TREE_ERR_ARGUMENT},
      {"rootx.Services", nullptr, TREE_ERR_ARGUMENT},
      {"roo", nullptr, TREE_ERR_ARGUMENT},
      {"", nullptr, TREE_ERR_ARGUMENT},
      {".root", nullptr, TREE_ERR_ARGUMENT},
  };
  for (const Case &c : cases) {
    // Starts non-null, so the rows expecting null prove that a failed lookup clears the output.
    TREE_NODE *n = svc1;
    EXPECT_EQ(TREE_GetNode(t, c.path, &n), c.result) << c.path;
    EXPECT_EQ(n, c.node) << c.path;
  }
  TREE_NODE *n = nullptr;
  EXPECT_EQ(TREE_GetNode(t, nullptr, &n), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_GetNode(nullptr, "root", &n), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_GetNode(t, "root", nullptr), TREE_ERR_ARGUMENT);
}

TEST_F(TreeTest, SiblingNamesAreUniqueWithoutCase) {
  TREE_NODE *services = add(nullptr, "Services");
  TREE_NODE *other = add(nullptr, "Other");
  TREE_NODE *n = services;
  EXPECT_EQ(TREE_CreateChild(t, nullptr, nullptr, "SERVICES", &n), TREE_ERR_DUPLICATE);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(children(t->root), "Services,Other");
  // The same name deeper down is accepted; the name alone finds the
  // shallower node, whichever came first.
  TREE_NODE *deep = add(other, "SERVICES");
  // Depth decides before age: the node at level 1 wins although the one at level 2 is newer.
  EXPECT_EQ(find("services"), services);
  TREE_NODE *deeper = add(deep, "x");
  TREE_NODE *shallow = add(other, "x");
  // Here the shallower node is the later one: `deeper` is at level 3, `shallow` at level 2.
  EXPECT_EQ(find("X"), shallow);
  EXPECT_EQ(find("x", deep), deeper);
  EXPECT_EQ(find("services", other), deep);
  EXPECT_EQ(find("nothing"), nullptr);
  EXPECT_EQ(TREE_FindNode(t, nullptr, "nothing", &n), TREE_ERR_NOT_FOUND);
  EXPECT_EQ(TREE_FindNode(t, other, "nothing", &n), TREE_ERR_NOT_FOUND);
  EXPECT_EQ(TREE_FindNode(t, nullptr, nullptr, &n), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_FindNode(t, nullptr, "x", nullptr), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_CreateChild(t, nullptr, nullptr, nullptr, &n), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_CreateChild(t, nullptr, nullptr, "y", nullptr), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_CreateChild(nullptr, nullptr, nullptr, "y", &n), TREE_ERR_ARGUMENT);
}

TEST_F(TreeTest, NewestOfEquallyDeepNodesIsFoundFirst) {
  TREE_NODE *a = add(nullptr, "a");
  TREE_NODE *b = add(nullptr, "b");
  TREE_NODE *x1 = add(a, "x");
  TREE_NODE *x2 = add(b, "x");
  // Both nodes are at level 2, so the later one wins; once it is destroyed, the older one must
  // surface again.
  EXPECT_EQ(find("x"), x2);
  ASSERT_EQ(TREE_DestroyObject(t, x2, 0), TREE_OK);
  EXPECT_EQ(find("x"), x1);
  ASSERT_EQ(TREE_DestroyObject(t, x1, 0), TREE_OK);
  EXPECT_EQ(find("x"), nullptr);
}

TEST_F(TreeTest, NamesSharingABucketStayApart) {
  // Find names whose hashes share a bucket, so one bucket chains groups.
  const uint32_t bucket = MapIString_HashKey("n0", 0) % kHASHTABLE_SIZE;
  std::vector<std::string> names;
  // "n0" matches its own bucket, so the loop needs two more names. The upper limit keeps it from
  // running forever if too few collide.
  for (int i = 0; names.size() < 3 && i < 100000; i++) {
    std::string s = "n" + std::to_string(i);
    if (MapIString_HashKey(s.c_str(), 0) % kHASHTABLE_SIZE == bucket) names.push_back(s);
  }
  // Fatal on purpose, as the code below indexes three entries.
  ASSERT_EQ(names.size(), 3u);
  std::vector<TREE_NODE *> nodes;
  for (const std::string &s : names) nodes.push_back(add(nullptr, s.c_str()));
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(find(names[i].c_str()), nodes[i]) << names[i];
  // Removing the middle group of the chain keeps both ends.
  ASSERT_EQ(TREE_DestroyObject(t, nodes[1], 0), TREE_OK);
  EXPECT_EQ(find(names[0].c_str()), nodes[0]);
  EXPECT_EQ(find(names[1].c_str()), nullptr);
  EXPECT_EQ(find(names[2].c_str()), nodes[2]);
  ASSERT_EQ(TREE_DestroyObject(t, nodes[0], 0), TREE_OK);
  EXPECT_EQ(find(names[2].c_str()), nodes[2]);
}

TEST_F(TreeTest, InsertionPoints) {
  TREE_NODE *p = add(nullptr, "p");
  TREE_NODE *b = add(p, "b");
  add(p, "d");
  add(p, "a", p);  // after the parent: first
  add(p, "c", b);  // after b
  add(p, "e");     // appended
  // The list grows as "b", "b,d", "a,b,d", "a,b,c,d" and finally "a,b,c,d,e".
  EXPECT_EQ(children(p), "a,b,c,d,e");
  TREE_NODE *q = add(nullptr, "q");
  TREE_NODE *n = nullptr;
  EXPECT_EQ(TREE_CreateChild(t, q, b, "z", &n), TREE_ERR_ARGUMENT);  // b is not q's child
  EXPECT_EQ(children(q), "");
  EXPECT_EQ(find("z"), nullptr);
  // Contradicting links are reported, the tree left alone.
  TREE_NODE *c = find("c", p);
  TREE_NODE *saved = c->prevSibling;
  // Now b points forward to c while c denies having a sibling before it. Appending "f" is refused
  // as well, though the break is in the middle of the list and not at its end.
  c->prevSibling = nullptr;
  EXPECT_EQ(TREE_CreateChild(t, p, b, "bb", &n), TREE_ERR_LINKS);
  EXPECT_EQ(TREE_CreateChild(t, p, nullptr, "f", &n), TREE_ERR_LINKS);
  // The link must be restored before children() checks the back links and the teardown frees the
  // tree.
  c->prevSibling = saved;
  EXPECT_EQ(children(p), "a,b,c,d,e");
}

TEST_F(TreeTest, DestroyObject) {
  TREE_NODE *s = add(nullptr, "Services");
  TREE_NODE *svc = add(s, "svc1");
  add(svc, "sess1");
  add(svc, "sess2");
  add(s, "svc2");
  // With a last argument of 0 a node that has children is refused and its branch stays intact;
  // with 1 the whole branch goes, names in the index included.
  EXPECT_EQ(TREE_DestroyObject(t, svc, 0), TREE_ERR_HAS_CHILDREN);
  EXPECT_EQ(find("sess1"), svc->firstChild);
  EXPECT_EQ(TREE_DestroyObject(t, t->root, 1), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_DestroyObject(t, nullptr, 1), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_DestroyObject(nullptr, svc, 1), TREE_ERR_ARGUMENT);
  ASSERT_EQ(TREE_DestroyObject(t, svc, 1), TREE_OK);
  EXPECT_EQ(children(s), "svc2");
  for (const char *name : {"svc1", "sess1", "sess2"}) EXPECT_EQ(find(name), nullptr) << name;
  TREE_NODE *n = nullptr;
  EXPECT_EQ(TREE_GetNode(t, "root.Services.svc1", &n), TREE_ERR_NOT_FOUND);
  // Attribute lists go with their nodes when the tree is freed.
  KTRN_AttrList_Create(&s->object->attributes);
  KTRN_AttrList_AddInteger(&s->object->attributes, 1, 2);
}

TEST_F(TreeTest, MemoryShortageLeavesTheTreeAlone) {
  TREE_NODE *p = add(nullptr, "p");
  // node, object, name, index entry, its name copy
  for (int pass = 0; pass < 5; pass++) {
    // Lets `pass` allocations succeed and fails the one after. Pass 2, for example, fails the name
    // when node and object already exist and have to be undone.
    MMFLAT_Test_FailNext(1, pass);
    TREE_NODE *n = p;
    EXPECT_EQ(TREE_CreateChild(t, p, nullptr, "child", &n), TREE_ERR_MEMORY) << pass;
    EXPECT_EQ(n, nullptr);
    // Nothing pending means the armed failure was really used up by the call.
    EXPECT_EQ(MMFLAT_Test_Pending(), 0);
    EXPECT_EQ(children(p), "");
    EXPECT_EQ(find("child"), nullptr);
  }
  MMFLAT_Test_FailNext(0, 0);
  for (int pass = 0; pass < 6; pass++) {  // tree, then the root as above
    MMFLAT_Test_FailNext(1, pass);
    // A copy of the pointer is passed, so clearing it on failure leaves the fixture's own tree
    // reachable.
    TREE *other = t;
    EXPECT_EQ(TREE_Alloc(&other), TREE_ERR_MEMORY) << pass;
    EXPECT_EQ(other, nullptr);
  }
  MMFLAT_Test_FailNext(1, 0);
  char *text = nullptr;
  EXPECT_EQ(TREE_GetPath(t, p, &text), TREE_ERR_MEMORY);
  EXPECT_EQ(text, nullptr);
}

TEST_F(TreeTest, SwapNodesExchangesObjectsAndChildren) {
  TREE_NODE *a = add(nullptr, "a");
  TREE_NODE *a1 = add(a, "a1");
  TREE_NODE *q = add(nullptr, "q");
  TREE_NODE *b = add(q, "b");
  TREE_NODE *b1 = add(b, "b1");
  TREE_NODE *b2 = add(b1, "b2");
  KTRN_AttrList_Create(&a->object->attributes);
  KTRN_AttrList_AddInteger(&a->object->attributes, 7, 1);
  // Nodes keep their place while objects and children change over. Node a stays at level 1 but is
  // now named "b" and holds b1; node b stays under q at level 2, is named "a" and holds a1. So a1
  // drops from level 2 to 3, b1 rises from 3 to 2 and b2 from 4 to 3.
  ASSERT_EQ(TREE_SwapNodes(t, a, b), TREE_OK);
  EXPECT_STREQ(a->object->name, "b");
  EXPECT_STREQ(b->object->name, "a");
  // The attribute list hangs on the object and so moves with it.
  EXPECT_EQ(a->object->attributes, nullptr);
  ASSERT_NE(b->object->attributes, nullptr);
  EXPECT_EQ(children(t->root), "b,q");
  EXPECT_EQ(children(a), "b1");
  EXPECT_EQ(children(b), "a1");
  EXPECT_EQ(a1->level, 3);
  EXPECT_EQ(b1->level, 2);
  EXPECT_EQ(b2->level, 3);
  EXPECT_EQ(path(b2), "root.b.b1.b2");
  EXPECT_EQ(path(a1), "root.q.a.a1");
  EXPECT_EQ(find("a"), b);
  EXPECT_EQ(find("b"), a);
  EXPECT_EQ(find("b2"), b2);
  // The levels in the index follow: a deeper node of the same name no
  // longer shadows the moved one.
  TREE_NODE *x = add(q, "b1");
  EXPECT_EQ(find("b1"), x);  // level 2 each: the newest
  // Swapping back returns b1 to level 3, below x at level 2.
  ASSERT_EQ(TREE_SwapNodes(t, a, b), TREE_OK);
  EXPECT_EQ(b1->level, 3);
  EXPECT_EQ(find("b1"), x);  // the shallower one
  EXPECT_EQ(find("a1"), a1);
  // Swapping a node with itself is accepted and changes nothing here, but a node and one of its
  // descendants are refused in either order, since each branch would have to contain the other.
  EXPECT_EQ(TREE_SwapNodes(t, a, a), TREE_OK);
  EXPECT_EQ(TREE_SwapNodes(t, a, a1), TREE_ERR_ARGUMENT);  // a1 is below a
  EXPECT_EQ(TREE_SwapNodes(t, q, b), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_SwapNodes(t, nullptr, b), TREE_ERR_ARGUMENT);
  TREE_OBJECT *saved = q->object;
  // A node without an object is reported as broken links. The object is put back afterwards so
  // that the tree is whole when freed.
  q->object = nullptr;
  EXPECT_EQ(TREE_SwapNodes(t, q, a), TREE_ERR_LINKS);
  q->object = saved;
}

TEST_F(TreeTest, Getters) {
  TREE_NODE *a = add(nullptr, "a");
  TREE_NODE *b = add(nullptr, "b");
  TREE_NODE *n = nullptr;
  TREE_OBJECT *o = nullptr;
  EXPECT_EQ(TREE_GetFirstChild(t, t->root, &n), TREE_OK);
  EXPECT_EQ(n, a);
  EXPECT_EQ(TREE_GetNextSibling(t, a, &n), TREE_OK);
  EXPECT_EQ(n, b);
  EXPECT_EQ(TREE_GetPrevSibling(t, b, &n), TREE_OK);
  EXPECT_EQ(n, a);
  EXPECT_EQ(TREE_GetParent(t, b, &n), TREE_OK);
  EXPECT_EQ(n, t->root);
  EXPECT_EQ(TREE_GetObject(t, b, &o), TREE_OK);
  EXPECT_STREQ(o->name, "b");
  // Having no child is not an error: the call succeeds and gives null.
  EXPECT_EQ(TREE_GetFirstChild(t, b, &n), TREE_OK);
  EXPECT_EQ(n, nullptr);
  // Set to a real node again so that the null below can only come from the failing call.
  n = a;
  EXPECT_EQ(TREE_GetFirstChild(t, nullptr, &n), TREE_ERR_ARGUMENT);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(TREE_GetObject(t, nullptr, &o), TREE_ERR_ARGUMENT);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(TREE_GetParent(t, a, nullptr), TREE_ERR_ARGUMENT);
  n = a;
  EXPECT_EQ(TREE_GetRoot(nullptr, &n), TREE_ERR_ARGUMENT);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(TREE_SetErrorProc(nullptr, nullptr), TREE_ERR_ARGUMENT);
  EXPECT_EQ(TREE_SetErrorProc(t, [](int32_t, const char *) {}), TREE_OK);
  EXPECT_EQ(TREE_Free(nullptr), TREE_OK);
}

}  // namespace
