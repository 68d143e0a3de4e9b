/*
 * Compiles a grammar and its keyword list, then parses texts against it with a state table, a
 * stack of open productions and a chain of backtracking records. Each round of the parse loop
 * looks up the transition for the current token and then pushes a level, shifts the token, changes
 * state, reduces or accepts. Where a token has several choices, a record saves the position so
 * that the next choice can be tried. Tree nodes are built only while no record is open; a stretch
 * first parsed on trial is parsed again once its choices are settled. All working data of a parse
 * belongs to one Run object.
 */
#include "grammar/voparser.h"

#include <string.h>

#include "foundation/ramalloc.h"

// Numbers of terminal nodes: tokens, not productions.
static bool isTerminalNumber(int16_t n) { return n >= 1 && n < VO_FIRST_PRODUCTION_NUMBER; }

// Deletes a chain of sibling nodes.
static void deleteChain(VoReduction *first) {
  // Each node is cut from its neighbours and parent before it is deleted, so its destructor finds
  // no links to repair and the loop alone walks the chain.
  while (first != nullptr) {
    VoReduction *after = first->nextSibling;
    first->nextSibling = nullptr;
    first->prevSibling = nullptr;
    first->parent = nullptr;
    if (after != nullptr) after->prevSibling = nullptr;
    delete first;
    first = after;
  }
}

// ---------------------------------------------------------------- reductions

VoReduction::VoReduction()
    : terminal(0),
      number(0),
      text(nullptr),
      parent(nullptr),
      child(nullptr),
      nextSibling(nullptr),
      prevSibling(nullptr) {}

// The number 0, used for the containers that collect children during a parse, is not a terminal. A
// failed copy leaves text null, which the caller has to check.
VoReduction::VoReduction(int16_t n, const char *newText) : VoReduction() {
  number = n;
  terminal = isTerminalNumber(n) ? 1 : 0;
  if (newText != nullptr) text = ramAllocStr(newText);
}

// The children go first, then the node takes itself out of its siblings and parent, so a subtree
// can be deleted from a living tree without leaving a dangling link.
VoReduction::~VoReduction() {
  VoReduction *first = child;
  child = nullptr;
  deleteChain(first);
  if (prevSibling != nullptr) prevSibling->nextSibling = nextSibling;
  if (nextSibling != nullptr) nextSibling->prevSibling = prevSibling;
  if (parent != nullptr && parent->child == this) parent->child = nextSibling;
  ramFree(text);
}

// Appends behind the last child, which keeps the children in text order. The node's old links are
// overwritten, so it must not be part of another chain.
void VoReduction::addChild(VoReduction *node) {
  VoReduction *last = child;
  while (last != nullptr && last->nextSibling != nullptr) last = last->nextSibling;
  node->parent = this;
  node->prevSibling = last;
  node->nextSibling = nullptr;
  if (last == nullptr)
    child = node;
  else
    last->nextSibling = node;
}

VoReduction *VoReduction::getGoal() {
  VoReduction *r = this;
  while (r->parent != nullptr) r = r->parent;
  return r;
}

// Null clears the text. The copy comes before the free, so a failure keeps the old text.
int VoReduction::setString(const char *newText) {
  char *copy = nullptr;
  if (newText != nullptr && (copy = ramAllocStr(newText)) == nullptr) return 1;
  ramFree(text);
  text = copy;
  return 0;
}

// Keeps terminal in step with the number: 999 makes a terminal, 1000 a production.
void VoReduction::setReductNumber(int16_t n) {
  number = n;
  terminal = n < VO_FIRST_PRODUCTION_NUMBER ? 1 : 0;
}

// ---------------------------------------------------------------- stack and records

VoParseStackNode::~VoParseStackNode() {
  // Deleting a node also deletes the rest of the stack behind it. Whoever pops a single node has
  // to clear its next first, as restore and reduce do. The state is not owned.
  delete partial;
  voDeleteChain(next);
}

// The stack runs from the newest level to the goal, so the node before another is the level opened
// directly inside it. The head itself has none and gives null.
VoParseStackNode *VoParseStackNode::getNodeBefore(VoParseStackNode *node) {
  for (VoParseStackNode *p = this; p != nullptr; p = p->next)
    if (p->next == node) return p;
  return nullptr;
}

VoBacktrackPosition::VoBacktrackPosition()
    : token(nullptr),
      subTokenIndex(0),
      literalScanner(nullptr),
      stackNode(nullptr),
      state(nullptr),
      reduction(nullptr),
      tokenNumber(0),
      tokenText(nullptr),
      alternative(0),
      next(nullptr) {}

// The lexer position and token text belong to the record, and so do the older records behind it.
// The stack node, state and reduction are borrowed from the parse and stay.
VoBacktrackPosition::~VoBacktrackPosition() {
  delete token;
  delete literalScanner;
  ramFree(tokenText);
  voDeleteChain(next);
}

// ---------------------------------------------------------------- parser

// What one parse holds; all of it goes when the parse ends.
struct VoParser::Run {
  VoLexer *lexer = nullptr;
  VoParseStackNode *stack = nullptr;
  VoParseState *endState = nullptr;
  VoBacktrackPosition *records = nullptr;
  VoReduction *current = nullptr;
  VoParseState *state = nullptr;
  int16_t tokenNumber = 0;
  char *tokenText = nullptr;

  Run() = default;
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  // The container in current is not held by the stack, whose nodes own only the containers of
  // outer levels, so the two are deleted separately.
  ~Run() {
    delete records;
    delete stack;
    delete current;
    delete endState;
    delete lexer;
    ramFree(tokenText);
  }

  // A copy is kept because the lexer's own text lasts only until its next call. On failure the
  // former token stays whole, number and text.
  int setToken(int16_t number, const char *text) {
    char *copy = ramAllocStr(text ? text : "");
    if (copy == nullptr) return 1;
    ramFree(tokenText);
    tokenText = copy;
    tokenNumber = number;
    return 0;
  }

  int readToken() {
    int16_t number;
    const char *text;
    if (lexer->nextToken(number, text) != 0) return 1;
    return setToken(number, text);
  }
};

VoParser::VoParser()
    : valid(0),
      grammar(nullptr),
      keywordList(nullptr),
      quoteCharsSet(0),
      quoteChars{0, 0, 0},
      validFirstChars(nullptr),
      validMiddleChars(nullptr),
      validChars(nullptr) {}

VoParser::VoParser(const char *packedGrammar, const char *packedKeywords) : VoParser() {
  build(packedGrammar, packedKeywords, voCPLocale);
}

VoParser::VoParser(const char *packedGrammar, const char *packedKeywords, voCPType cpType)
    : VoParser() {
  build(packedGrammar, packedKeywords, cpType);
}

VoParser::VoParser(const resourceElement *g, uint16_t gCount, const resourceElement *k,
                   uint16_t kCount)
    : VoParser() {
  buildFromArrays(g, gCount, k, kCount, voCPLocale);
}

VoParser::VoParser(const resourceElement *g, uint16_t gCount, const resourceElement *k,
                   uint16_t kCount, voCPType cpType)
    : VoParser() {
  buildFromArrays(g, gCount, k, kCount, cpType);
}

VoParser::~VoParser() {
  delete grammar;
  delete keywordList;
  ramFree(validFirstChars);
  ramFree(validMiddleChars);
  ramFree(validChars);
}

int VoParser::init(const char *packedGrammar, const char *packedKeywords) {
  return build(packedGrammar, packedKeywords, voCPLocale);
}

int VoParser::init(const char *packedGrammar, const char *packedKeywords, voCPType cpType) {
  return build(packedGrammar, packedKeywords, cpType);
}

int VoParser::init(const resourceElement *g, uint16_t gCount, const resourceElement *k,
                   uint16_t kCount) {
  return buildFromArrays(g, gCount, k, kCount, voCPLocale);
}

int VoParser::init(const resourceElement *g, uint16_t gCount, const resourceElement *k,
                   uint16_t kCount, voCPType cpType) {
  return buildFromArrays(g, gCount, k, kCount, cpType);
}

// A grammar that fails to compile stays (not valid); its keyword list goes
// and the grammar no longer refers to it.
int VoParser::build(const char *packedGrammar, const char *packedKeywords, voCPType cpType) {
  // The old grammar refers to the old keyword list, so it goes first. From here until the end the
  // parser is not valid, whatever step fails.
  delete grammar;
  grammar = nullptr;
  delete keywordList;
  keywordList = nullptr;
  valid = 0;
  VoKeywordList *list = new VoKeywordList();
  if (list == nullptr) return 1;
  if (list->init(packedKeywords) != 0) {
    delete list;
    return 1;
  }
  VoGrammar *g = new VoGrammar(packedGrammar, list, cpType);
  if (g == nullptr) {
    delete list;
    return 1;
  }
  grammar = g;
  if (!g->isValid()) {
    // The kept grammar must drop its reference before the list is deleted.
    g->setKeywordList(nullptr);
    delete list;
    return 1;
  }
  keywordList = list;
  valid = 1;
  return 0;
}

int VoParser::buildFromArrays(const resourceElement *g, uint16_t gCount, const resourceElement *k,
                              uint16_t kCount, voCPType cpType) {
  char *packedGrammar = nullptr;
  char *packedKeywords = nullptr;
  // Packing sets its output to null on failure, so packedGrammar is the only table that can need
  // freeing here. The old grammar is dropped as well, as build would have done.
  if (voPackResources(g, gCount, packedGrammar) != 0 ||
      voPackResources(k, kCount, packedKeywords) != 0) {
    ramFree(packedGrammar);
    delete grammar;
    grammar = nullptr;
    delete keywordList;
    keywordList = nullptr;
    valid = 0;
    return 1;
  }
  int rc = build(packedGrammar, packedKeywords, cpType);
  // The packed tables live only for the call to build; neither the grammar nor the keyword list
  // may depend on them afterwards.
  ramFree(packedGrammar);
  ramFree(packedKeywords);
  return rc;
}

// The characters are kept for the lexer that each later parse creates. A separate flag is needed
// because three zeros are a setting of their own, distinct from none having been made.
void VoParser::setLiteralQuoteChars(uint16_t c1, uint16_t c2, uint16_t c3) {
  quoteChars[0] = c1;
  quoteChars[1] = c2;
  quoteChars[2] = c3;
  quoteCharsSet = 1;
}

// Null clears the field, and a failed copy leaves the old value standing.
static int keepCopy(char *&field, const char *text) {
  char *copy = nullptr;
  if (text != nullptr && (copy = ramAllocStr(text)) == nullptr) return 1;
  ramFree(field);
  field = copy;
  return 0;
}

int VoParser::setValidFirstChars(const char *text) { return keepCopy(validFirstChars, text); }
int VoParser::setValidMiddleChars(const char *text) { return keepCopy(validMiddleChars, text); }
int VoParser::setValidChars(const char *text) { return keepCopy(validChars, text); }

int VoParser::changeGoal(const char *name) {
  return grammar != nullptr ? grammar->changeGoal(name) : 1;
}

// Takes over the children in every case: they become the new node's, or are deleted when it cannot
// be made. reduce relies on this and does not free them itself.
VoReduction *VoParser::ReductProc(int16_t productionNumber, VoReduction *children) {
  VoReduction *node = new VoReduction(productionNumber, nullptr);
  if (node == nullptr) {
    deleteChain(children);
    return nullptr;
  }
  node->child = children;
  for (VoReduction *c = children; c != nullptr; c = c->nextSibling) c->parent = node;
  return node;
}

// A result other than 0 ends the walk in parseFailed, so with this version only the first level is
// reported.
int VoParser::FailProc(int16_t, const char *, int16_t, const char *, VoStateTransition *) {
  return 1;
}

// Offers the failure to FailProc level by level, from the outside in, up to the head of the stack.
// Without a position it begins at the goal; with one, at the level directly inside the record's.
// If the record belongs to the head there is no such level and nothing is reported.
void VoParser::parseFailed(int16_t tokenNumber, const char *tokenText, VoParseStackNode *head,
                           VoBacktrackPosition *position, VoStateTransition *expected) {
  if (head == nullptr) return;
  VoParseStackNode *node;
  if (position != nullptr) {
    node = head->getNodeBefore(position->stackNode);
  } else {
    node = head;
    while (node->next != nullptr) node = node->next;
  }
  VoProduction *goal = nullptr;
  if (grammar != nullptr) grammar->getParseTable(goal);
  while (node != nullptr) {
    const char *name = goal != nullptr ? goal->numberToName(node->productionNumber) : nullptr;
    if (FailProc(tokenNumber, tokenText, node->productionNumber, name, expected) != 0) return;
    if (node == head) return;
    node = head->getNodeBefore(node);
  }
}

// Saves the state before the chosen transition is carried out, with the current token already
// read. The reduction is kept as a plain pointer, which suffices because nothing is added to it
// while a record is open.
int VoParser::pushRecord(Run &run) {
  VoBacktrackPosition *r = new VoBacktrackPosition();
  if (r == nullptr) return 1;
  if (run.lexer->getPosition(r->token, r->subTokenIndex, r->literalScanner, r->enclosingToken) !=
          0 ||
      (r->tokenText = ramAllocStr(run.tokenText ? run.tokenText : "")) == nullptr) {
    delete r;
    return 1;
  }
  r->stackNode = run.stack;
  r->state = run.state;
  r->reduction = run.current;
  r->tokenNumber = run.tokenNumber;
  // Alternative 0 is the choice about to be taken; parse raises the number before each further
  // try.
  r->alternative = 0;
  r->next = run.records;
  run.records = r;
  return 0;
}

// Back to a record: the lexer's position, the stack down to the record's
// level, that level's reduction, the state and the token.
int VoParser::restore(Run &run, VoBacktrackPosition *r) {
  if (run.lexer->setPosition(r->token, r->subTokenIndex, r->literalScanner, r->enclosingToken) != 0)
    return 1;
  while (run.stack != nullptr && run.stack != r->stackNode) {
    VoParseStackNode *top = run.stack;
    run.stack = top->next;
    top->next = nullptr;
    // A level pushed after the record holds the record's container as its partial. It is released
    // here, or deleting the node would destroy the container that becomes current again below.
    if (top->partial == r->reduction) top->partial = nullptr;
    delete top;
  }
  // The record's level must still be on the stack; without it there is nothing to go on from.
  if (run.stack == nullptr) return 1;
  if (run.current != r->reduction) {
    delete run.current;
    run.current = r->reduction;
  }
  run.state = r->state;
  return run.setToken(r->tokenNumber, r->tokenText);
}

// The reduce of the head level. Its open choices are settled first: when no
// choice of an outer level is open, the parser goes back to the oldest of
// them (returned = 1) and parses the stretch again, now building the tree;
// otherwise their choices stand. No record outlives its level.
int VoParser::reduce(Run &run, int &returned, int16_t &n) {
  returned = 0;
  bool atHead = false;
  bool outer = false;
  for (VoBacktrackPosition *r = run.records; r != nullptr; r = r->next) {
    if (r->stackNode == run.stack)
      atHead = true;
    else
      outer = true;
  }
  // Newer records of this level are dropped with the oldest one. Their choices turn up again while
  // the stretch is parsed anew, get new records and are settled in the same way, one per pass,
  // until the level is reduced with none open.
  if (atHead && !outer) {
    VoBacktrackPosition *newer = run.records;
    VoBacktrackPosition *before = nullptr;
    VoBacktrackPosition *oldest = newer;
    while (oldest->next != nullptr) {
      before = oldest;
      oldest = oldest->next;
    }
    run.records = nullptr;
    if (before != nullptr) {
      before->next = nullptr;
      delete newer;
    }
    int rc = restore(run, oldest);
    // The oldest record's alternative is the one that led here. parse looks it up with this n and,
    // as returned is set, takes it without opening a record again.
    n = oldest->alternative;
    delete oldest;
    if (rc != 0) return 1;
    returned = 1;
    return 0;
  }
  if (atHead) {
    // The pointer to the link lets a record be taken out at the front and in the middle alike. Its
    // next is cleared first, since its destructor would delete the records behind it.
    VoBacktrackPosition **link = &run.records;
    while (*link != nullptr) {
      VoBacktrackPosition *r = *link;
      if (r->stackNode != run.stack) {
        link = &r->next;
        continue;
      }
      *link = r->next;
      r->next = nullptr;
      delete r;
    }
  }
  if (run.stack == nullptr) return 1;
  VoReduction *children = run.current->child;
  // The children are detached so that deleting the container at the end does not take them along.
  run.current->child = nullptr;
  for (VoReduction *c = children; c != nullptr; c = c->nextSibling) c->parent = nullptr;
  VoReduction *result = nullptr;
  // With a record of an outer level still open this stretch is only a trial, so no node is built;
  // going back to that record produces it later.
  if (run.records == nullptr) {
    result = ReductProc(run.stack->productionNumber, children);
    if (result == nullptr) return 1;
  } else {
    deleteChain(children);
  }
  VoParseStackNode *top = run.stack;
  // An inner level needs its parent's saved container to return to, and the goal needs a finished
  // node, because that node becomes the tree.
  if (top->state == nullptr || (top->next != nullptr && top->partial == nullptr) ||
      (top->next == nullptr && result == nullptr)) {
    delete result;
    return 1;
  }
  run.stack = top->next;
  top->next = nullptr;
  // The state saved at the push is where the outer production continues. For the goal it is the
  // end state, whose transition accepts.
  run.state = top->state;
  VoReduction *container = run.current;
  if (run.stack == nullptr) {
    run.current = result;
  } else {
    run.current = top->partial;
    top->partial = nullptr;
    if (result != nullptr) run.current->addChild(result);
  }
  delete top;
  delete container;
  return 0;
}

// The tree stays null unless the parse is accepted; on any earlier return the Run destructor frees
// what was built.
int VoParser::parse(const char *text, VoReduction *&tree, voCPType cpType) {
  tree = nullptr;
  if (!valid || grammar == nullptr) return 1;
  VoProduction *goal;
  if (grammar->getParseTable(goal) != 0 || goal->topState == nullptr) return 1;

  Run run;
  // An artificial state that only accepts. It sits in the goal's stack node, so reducing the goal
  // leads into it and the loop ends through the ordinary path.
  run.endState = new VoParseState();
  if (run.endState == nullptr) return 1;
  run.endState->others = new VoStateTransition();
  if (run.endState->others == nullptr) return 1;
  run.endState->others->action = ActionAccept;
  run.stack = new VoParseStackNode(run.endState, goal->number, nullptr);
  run.current = new VoReduction(0, nullptr);
  run.lexer = new VoLexer(text, cpType, keywordList);
  if (run.stack == nullptr || run.current == nullptr || run.lexer == nullptr ||
      run.lexer->getScanner() == nullptr)
    return 1;
  // Quote and word characters have to be in place before the first token is read, because they
  // decide how it is split.
  if (quoteCharsSet) run.lexer->setLiteralQuoteChars(quoteChars[0], quoteChars[1], quoteChars[2]);
  if ((validFirstChars || validMiddleChars || validChars) &&
      run.lexer->setValidChars(validFirstChars, validMiddleChars, validChars) != 0)
    return 1;
  if (run.readToken() != 0) return 1;

  run.state = goal->topState;
  // n picks among the choices for one token: 0 asks for the first, a higher number for one reached
  // by backtracking.
  int16_t n = 0;
  bool resuming = false;
  for (;;) {
    VoStateTransition *t = nullptr;
    bool found = run.state->nextState(run.tokenNumber, run.tokenText, t, n) == 0;
    for (;;) {
      // The goal is reduced only at the end of the text, also when a record
      // brings the parse back to its reduce.
      if (found && !(t->action == ActionReduce && run.stack != nullptr &&
                     run.stack->next == nullptr && run.tokenNumber != VoLexEnd))
        break;
      // With no record left there is nothing else to try, so the text does not fit the grammar.
      if (run.records == nullptr) {
        parseFailed(run.tokenNumber, run.tokenText, run.stack, nullptr, run.state->transitions);
        return 1;
      }
      VoBacktrackPosition *r = run.records;
      // The newest record is tried first and stays in the chain while it still yields a choice. If
      // its alternatives 0 and 1 both fail, the third pass asks for 2; once none is found it is
      // dropped and the next older one has its turn.
      if (restore(run, r) != 0) return 1;
      r->alternative++;
      n = r->alternative;
      found = run.state->nextState(run.tokenNumber, run.tokenText, t, n) == 0;
      if (found) {
        resuming = true;
        continue;
      }
      run.records = r->next;
      r->next = nullptr;
      delete r;
    }

    // The token read so far is only the first piece of the literal, so it is replaced by the whole
    // inside before the action uses it.
    if (t->number == VoLexLiteralContents) {
      const char *contents;
      if (!run.lexer->tokenIsLiteral() || run.lexer->getLiteralContents(contents) != 0 ||
          run.setToken(VoLexLiteralContents, contents) != 0)
        return 1;
    } else if (!resuming && t->duplicate) {
      if (pushRecord(run) != 0) return 1;
    }
    // Both are reset before the action, because a reduce that goes back sets them for the next
    // round.
    n = 0;
    resuming = false;

    switch (t->action) {
      // Opens a production without consuming the token. The node keeps the state to continue in
      // afterwards and the outer level's container, while a fresh container collects the inner
      // children.
      case ActionPush: {
        if (t->pushState == nullptr || t->nextState == nullptr) return 1;
        VoReduction *fresh = new VoReduction(0, nullptr);
        VoParseStackNode *node = new VoParseStackNode(t->pushState, t->productionNumber, nullptr);
        if (fresh == nullptr || node == nullptr) {
          delete fresh;
          delete node;
          return 1;
        }
        node->partial = run.current;
        node->next = run.stack;
        run.stack = node;
        run.current = fresh;
        run.state = t->nextState;
        break;
      }
      case ActionShift: {
        if (t->nextState == nullptr) return 1;
        // During a trial the shift may be undone, so no terminal is added; this keeps a record's
        // container unchanged.
        if (run.records == nullptr) {
          VoReduction *terminal = new VoReduction(run.tokenNumber, run.tokenText);
          if (terminal == nullptr) return 1;
          // The node is attached before its text is checked, so that the Run frees it if the copy
          // failed.
          run.current->addChild(terminal);
          if (terminal->text == nullptr) return 1;
        }
        if (run.readToken() != 0) return 1;
        run.state = t->nextState;
        break;
      }
      case ActionGoto:
        if (t->nextState == nullptr) return 1;
        run.state = t->nextState;
        break;
      case ActionReduce: {
        int returned;
        if (reduce(run, returned, n) != 0) return 1;
        if (returned) resuming = true;
        break;
      }
      case ActionAccept:
        // Ownership passes to the caller; clearing current keeps the Run destructor from deleting
        // the tree.
        tree = run.current;
        run.current = nullptr;
        return 0;
    }
  }
}
