/*
 * Compiles grammar texts of the form "name ::= alternatives" into linked parse states. Each packed
 * record is read through a lexer into a tree of VoBNFElement nodes, and references between
 * productions are resolved by name once all records are read. Then the FIRST tokens of every
 * production are computed, and from these and the element trees the states and transitions are
 * built; this order is required, since a reference becomes one push for each FIRST token of its
 * target. A production owns its name, elements, FIRST list and states, while pointers between
 * productions and states own nothing. Functions return 0 for success, and a failed compilation
 * takes its new productions out again.
 */
#include "grammar/vogrammar.h"

#include <string.h>

#include "foundation/butil.h"
#include "foundation/ramalloc.h"

// The goal production when none was chosen.
static const char kDefaultGoal[] = "goal";

// Names with a meaning of their own in grammar texts.
static const struct {
  const char *name;
  // Overrides the identifier number a name would otherwise get in compReductName. The first entry
  // is also looked up by its position in compReductTerm, so it must stay in front.
  int16_t number;
} kClassNames[] = {{"alphanum", VoLexIdentifier},
                   {"number", VoLexInteger},
                   {"literal-contents", VoLexLiteralContents},
                   {"literal-quote-char", VoLexLiteralQuote}};

// A copy of a text that may be null; 1 when memory runs out.
static int copyText(const char *text, char *&copy) {
  // A null text is a success that yields a null copy, so callers have to test the return value and
  // not the pointer.
  copy = nullptr;
  if (text == nullptr) return 0;
  copy = ramAllocStr(text);
  return copy == nullptr ? 1 : 0;
}

static int replaceText(char *&field, const char *text) {
  char *copy;
  // The copy is made before the old text is freed. A failure thus leaves the field as it was, and
  // text may even be the field's own value.
  if (copyText(text, copy) != 0) return 1;
  ramFree(field);
  field = copy;
  return 0;
}

static int copyToBuffer(const char *text, char *buffer) {
  if (buffer == nullptr) return 1;
  // A missing text is delivered as an empty string; only a missing buffer is an error.
  strcpy(buffer, text ? text : "");
  return 0;
}

// ---------------------------------------------------------------- token nodes

VoTokenNode::~VoTokenNode() {
  ramFree(text);
  // The node takes the rest of its list with it, so deleting the head disposes of the whole list.
  voDeleteChain(next);
}

int VoTokenNode::addEntry(VoTokenNode *&list, int16_t number, const char *text) {
  // The number alone decides: a number already present counts as success and keeps its first text.
  for (VoTokenNode *n = list; n != nullptr; n = n->next)
    if (n->number == number) return 0;
  char *copy;
  if (copyText(text, copy) != 0) return 1;
  VoTokenNode *node = new VoTokenNode(number, copy);
  if (node == nullptr) {
    ramFree(copy);
    return 1;
  }
  if (list == nullptr) {
    list = node;
  } else {
    // New nodes go in right behind the head, which spares a walk to the end and keeps the caller's
    // head pointer unchanged. Adding 1, 2 and 3 gives the order 1, 3, 2.
    node->next = list->next;
    list->next = node;
  }
  return 0;
}

// Unlike addEntry this keeps the order of the source. Numbers that occur again are dropped, and on
// failure the part already copied is freed and copy is null.
int VoTokenNode::copyList(const VoTokenNode *list, VoTokenNode *&copy) {
  copy = nullptr;
  VoTokenNode *last = nullptr;
  for (const VoTokenNode *n = list; n != nullptr; n = n->next) {
    bool present = false;
    for (VoTokenNode *c = copy; c != nullptr && !present; c = c->next)
      present = c->number == n->number;
    if (present) continue;
    char *text;
    VoTokenNode *node = copyText(n->text, text) == 0 ? new VoTokenNode(n->number, text) : nullptr;
    if (node == nullptr) {
      // copyText sets text even when it fails, so the test is valid on both ways into this branch.
      if (text != nullptr) ramFree(text);
      delete copy;
      copy = nullptr;
      return 1;
    }
    if (last == nullptr)
      copy = node;
    else
      last->next = node;
    last = node;
  }
  return 0;
}

int VoTokenNode::addToListEnd(VoTokenNode *node) {
  VoTokenNode *last = this;
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return 0;
}

int VoTokenNode::getTokenString(char *buffer) const { return copyToBuffer(text, buffer); }
int VoTokenNode::setTokenText(const char *newText) { return replaceText(text, newText); }

// ---------------------------------------------------------------- elements

VoBNFElement::VoBNFElement()
    : bracket(BracketNone),
      closure(ClosureNone),
      number(0),
      literal(0),
      text(nullptr),
      prevAlternative(nullptr),
      nextAlternative(nullptr),
      prevElement(nullptr),
      nextElement(nullptr),
      contains(nullptr),
      containedBy(nullptr),
      nonTerminal(nullptr) {}

// Frees the texts, the group contents and everything linked behind the element, but not
// nonTerminal, which belongs to the grammar's list of productions.
VoBNFElement::~VoBNFElement() {
  ramFree(text);
  delete contains;
  VoBNFElement *e = nextElement;
  while (e != nullptr) {
    VoBNFElement *after = e->nextElement;
    // Unlinked first, because the destructor of e would otherwise delete the rest of the sequence
    // too, and after would point to freed memory. It also keeps a long sequence from nesting one
    // destructor call per element.
    e->nextElement = nullptr;
    delete e;
    e = after;
  }
  e = nextAlternative;
  while (e != nullptr) {
    VoBNFElement *after = e->nextAlternative;
    // The same unlinking as for the sequence above, here along the alternatives.
    e->nextAlternative = nullptr;
    delete e;
    e = after;
  }
}

// Alternatives are chained through the first elements of their sequences, so both this object and
// the argument must be such first elements.
void VoBNFElement::addToAlternationEnd(VoBNFElement *element) {
  VoBNFElement *last = this;
  while (last->nextAlternative != nullptr) last = last->nextAlternative;
  last->nextAlternative = element;
  element->prevAlternative = last;
}

void VoBNFElement::addToSequentialEnd(VoBNFElement *element) {
  VoBNFElement *last = this;
  while (last->nextElement != nullptr) last = last->nextElement;
  last->nextElement = element;
  element->prevElement = last;
}

// A reference is a lower-case name that stands for another production. A word written with a tilde
// is excluded by literal, "number" by its own token number, and "alphanum" by having no text.
int VoBNFElement::isReference() const {
  return bracket == BracketNone && number == VoLexIdentifier && text != nullptr && !literal &&
                 text[0] >= 'a' && text[0] <= 'z'
             ? 1
             : 0;
}

int VoBNFElement::getTokenString(char *buffer) const { return copyToBuffer(text, buffer); }
int VoBNFElement::setTokenText(const char *newText) { return replaceText(text, newText); }

// ---------------------------------------------------------------- transitions

VoStateTransition::VoStateTransition()
    : number(0),
      text(nullptr),
      nextState(nullptr),
      action(ActionGoto),
      pushState(nullptr),
      productionNumber(0),
      duplicate(0),
      prev(nullptr),
      next(nullptr) {}

VoStateTransition::~VoStateTransition() {
  // nextState and pushState are left alone; the states are owned by the chain that starts at a
  // production's topState.
  ramFree(text);
  voDeleteChain(next);
}

// The quote character a quote symbol stands for; 0 for other numbers.
static char quoteOf(int16_t number) {
  switch (number) {
    case VoLexBackquote: return '`';
    case VoLexDoubleQuote: return '"';
    case VoLexSingleQuote: return '\'';
    default: return 0;
  }
}

// Returns 0 for a match and 1 for none, the reverse of duplicates.
int VoStateTransition::match(int16_t tokenNumber, const char *tokenText) const {
  // Literal contents accept whatever token comes, so this has to be decided before the numbers are
  // compared.
  if (number == VoLexLiteralContents) return 0;
  // The lexer reports a quote under one common number, while the grammar names the particular
  // quote symbol. The first character of the token decides: a token starting with " matches a
  // transition on VoLexDoubleQuote but not one on VoLexSingleQuote.
  if (tokenNumber == VoLexLiteralQuote) {
    char q = quoteOf(number);
    return q != 0 && tokenText != nullptr && tokenText[0] == q ? 0 : 1;
  }
  if (number != tokenNumber) return 1;
  // An identifier transition with a text accepts only that word, in either case; one without a
  // text accepts any identifier.
  if (number == VoLexIdentifier && text != nullptr)
    return tokenText != nullptr && strEqualCi(tokenText, text) ? 0 : 1;
  return 0;
}

// Tells whether an earlier transition already accepts what this one accepts. The relation is
// one-sided: after a transition on any identifier, one on the word "end" is a duplicate, but with
// "end" first, the one on any identifier is not.
int VoStateTransition::duplicates(const VoStateTransition *existing) const {
  if (existing->number == VoLexLiteralContents) return 1;
  if (number == VoLexLiteralQuote && text != nullptr && text[0] != '\0' &&
      text[0] == quoteOf(existing->number))
    return 1;
  if (number != existing->number) return 0;
  if (number != VoLexIdentifier) return 1;
  if (existing->text == nullptr) return 1;
  return text != nullptr && strEqualCi(text, existing->text) ? 1 : 0;
}

int VoStateTransition::getTokenString(char *buffer) const { return copyToBuffer(text, buffer); }
int VoStateTransition::setTokenText(const char *newText) { return replaceText(text, newText); }

// ---------------------------------------------------------------- states

VoParseState::VoParseState()
    : transitions(nullptr), next(nullptr), prev(nullptr), others(nullptr) {}

VoParseState::~VoParseState() { clear(); }

// Empties the state and drops all states chained behind it. They have to go together, since their
// transitions point at one another.
void VoParseState::clear() {
  delete transitions;
  transitions = nullptr;
  delete others;
  others = nullptr;
  voDeleteChain(next);
}

void VoParseState::addToListEnd(VoStateTransition *transition) {
  VoStateTransition *last = nullptr;
  for (VoStateTransition *t = transitions; t != nullptr; t = t->next) {
    // Both sides are flagged, but the new transition is still appended. Nothing is lost, and
    // nextState can offer the later choices by their rank.
    if (transition->duplicates(t)) {
      t->duplicate = 1;
      transition->duplicate = 1;
    }
    last = t;
  }
  // Appending keeps the transitions in grammar order, and that order decides which match nextState
  // counts as the first.
  transition->prev = last;
  transition->next = nullptr;
  if (last == nullptr)
    transitions = transition;
  else
    last->next = transition;
}

void VoParseState::addToEnd(VoParseState *state) {
  VoParseState *last = this;
  while (last->next != nullptr) last = last->next;
  last->next = state;
  state->prev = last;
}

// Finds match number n, counted from 0, so that a caller can try further choices. The others
// transition ranks right behind the last match: with two matches, n = 0 and 1 give those, n = 2
// gives others and n = 3 fails with a null transition.
int VoParseState::nextState(int16_t tokenNumber, const char *tokenText,
                            VoStateTransition *&transition, int16_t n) const {
  int16_t matches = 0;
  for (VoStateTransition *t = transitions; t != nullptr; t = t->next) {
    if (t->match(tokenNumber, tokenText) != 0) continue;
    if (matches == n) {
      transition = t;
      return 0;
    }
    matches++;
  }
  transition = matches == n ? others : nullptr;
  return transition == nullptr ? 1 : 0;
}

// ---------------------------------------------------------------- productions

VoProduction::VoProduction()
    : name(nullptr),
      number(0),
      body(nullptr),
      first(nullptr),
      next(nullptr),
      topState(nullptr),
      firstBusy(0),
      statesBuilt(0) {}

VoProduction::~VoProduction() {
  // next is not followed here; the productions behind this one are left to whoever owns the list.
  ramFree(name);
  delete body;
  delete first;
  delete topState;
}

int VoProduction::setName(const char *newName) { return replaceText(name, newName); }

void VoProduction::addToEnd(VoProduction *production) {
  VoProduction *last = this;
  while (last->next != nullptr) last = last->next;
  last->next = production;
}

const char *VoProduction::numberToName(int16_t n) const {
  // The search starts at this production and never looks back, so it should be called on the head
  // of the list.
  for (const VoProduction *p = this; p != nullptr; p = p->next)
    if (p->number == n) return p->name;
  return nullptr;
}

int VoProduction::calculateFirst() {
  // Marks the production as being worked on, so that firstOfElement can recognise it when a chain
  // of references leads back here.
  firstBusy = 1;
  int rc = 0;
  for (VoBNFElement *alt = body; alt != nullptr && rc == 0; alt = alt->nextAlternative)
    rc = firstOfElement(alt);
  firstBusy = 0;
  if (rc != 0) {
    // A partial list must not survive, because a non-null first is taken as finished by
    // firstOfElement and by VoGrammar::calculateFirst.
    delete first;
    first = nullptr;
  }
  return rc;
}

// Adds the FIRST entries of an element at the start of a sequence. A
// production met again on its own path is left recursion, which the parser
// cannot walk: refused.
int VoProduction::firstOfElement(const VoBNFElement *element) {
  if (element->bracket != BracketNone) {
    if (element->contains == nullptr) return 1;
    for (VoBNFElement *alt = element->contains; alt != nullptr; alt = alt->nextAlternative)
      if (firstOfElement(alt) != 0) return 1;
    // When the group may be left out, the element after it can also come first. For "[ a ] b" both
    // a and b are entered, for "{ a }+ b" only a.
    bool skippable = element->bracket == BracketOptional || element->closure == ClosureZeroOrMore;
    if (skippable && element->nextElement != nullptr) return firstOfElement(element->nextElement);
    return 0;
  }
  if (element->isReference()) {
    VoProduction *p = element->nonTerminal;
    // A busy target means the path has returned without passing a token, as in "expr ::= expr plus
    // term".
    if (p == nullptr || p->firstBusy) return 1;
    // Computed on demand, so the productions may stand in any order in the list.
    if (p->first == nullptr && p->calculateFirst() != 0) return 1;
    for (VoTokenNode *t = p->first; t != nullptr; t = t->next)
      if (VoTokenNode::addEntry(first, t->number, t->text) != 0) return 1;
    return 0;
  }
  return VoTokenNode::addEntry(first, element->number, element->text);
}

int VoProduction::createParseStates() {
  // A later compile passes over the whole list again; productions that are already built keep
  // their states, to which others may point.
  if (statesBuilt) return 0;
  if (topState == nullptr) return 1;
  topState->clear();
  // A null follow stands for the end of the production. The deeper functions turn it into a
  // reduce.
  if (processTopLevel(topState, body, nullptr, 1, 0) != 0) {
    // clear keeps topState itself, because push transitions of other productions may hold its
    // address.
    topState->clear();
    return 1;
  }
  statesBuilt = 1;
  return 0;
}

int VoProduction::newState(VoParseState *&state) {
  state = new VoParseState();
  if (state == nullptr) return 1;
  // The state joins the production's chain at once, so callers that fail later need not free it;
  // clearing topState does that.
  topState->addToEnd(state);
  return 0;
}

// A transition that goes on to `target` (reduces when none).
static VoStateTransition *newOthers(VoParseState *target) {
  VoStateTransition *t = new VoStateTransition();
  if (t == nullptr) return nullptr;
  t->action = target != nullptr ? ActionGoto : ActionReduce;
  t->nextState = target;
  return t;
}

// Creates a state whose only way out is to reduce. It is needed where a shift or push ends the
// production, since both must name a state to go on with.
int VoProduction::newFinalState(VoParseState *&state) {
  if (newState(state) != 0) return 1;
  state->others = newOthers(nullptr);
  return state->others == nullptr ? 1 : 0;
}

// A new transition on token `number` with a copy of `text`, doing `action`
// towards `nextState`; null when memory runs out.
static VoStateTransition *newTransition(const char *text, int16_t number, ActionType action,
                                        VoParseState *nextState) {
  VoStateTransition *t = new VoStateTransition();
  if (t == nullptr) return nullptr;
  // The text is copied because every transition frees its own.
  if (copyText(text, t->text) != 0) {
    delete t;
    return nullptr;
  }
  t->number = number;
  t->action = action;
  t->nextState = nextState;
  return t;
}

// Appends to `state` a goto to `target` for every transition of `source`.
static int copyAsGotos(VoParseState *state, const VoParseState *source, VoParseState *target) {
  for (VoStateTransition *t = source->transitions; t != nullptr; t = t->next) {
    // The copy carries the token but only leads to the target. The shift or push itself stays in
    // the source state, which the goto makes reachable for the same token.
    VoStateTransition *copy = newTransition(t->text, t->number, ActionGoto, target);
    if (copy == nullptr) return 1;
    state->addToListEnd(copy);
  }
  return 0;
}

// Builds the states for a set of alternatives, starting at state and ending at follow. The two
// flags give four shapes. A plain group leads from state through an alternative to follow; an
// optional one may also go straight to follow. With zero or more, each alternative returns to
// state, and others leaves for follow. With one or more, each leads to an extra loop state, which
// can repeat or leave.
int VoProduction::processTopLevel(VoParseState *state, VoBNFElement *alternatives,
                                  VoParseState *follow, int mandatory, int repeated) {
  if (alternatives == nullptr) return 1;
  if (!mandatory) {
    // Any earlier others is replaced, as a state has only one. When follow is null the new one
    // reduces.
    delete state->others;
    state->others = newOthers(follow);
    if (state->others == nullptr) return 1;
  }
  VoParseState *loop = nullptr;
  VoParseState *target;
  if (mandatory && repeated) {
    // Only the address of loop is needed while the alternatives are built; its transitions are
    // filled in at the end, when those of state are complete.
    if (newState(loop) != 0) return 1;
    target = loop;
  } else {
    target = repeated ? state : follow;
  }
  // The goto chain of a start state is bounded by the states of this
  // production; a chain that comes back round is not followed again.
  uint32_t stateCount = 0;
  for (VoParseState *s = topState; s != nullptr; s = s->next) stateCount++;
  for (VoBNFElement *alt = alternatives; alt != nullptr; alt = alt->nextAlternative) {
    VoParseState *start;
    // Every alternative gets a start state of its own, so two alternatives beginning with the same
    // token remain separate choices in state.
    if (newState(start) != 0) return 1;
    if (processAlternation(start, alt, target) != 0) return 1;
    if (copyAsGotos(state, start, start) != 0) return 1;
    stateCount++;
    // An alternative that begins with something skippable has a goto in others. The tokens
    // reachable through that goto can also open the alternative, so state must accept them as
    // well. For "[ a ] b", start knows a, and the state behind its others knows b.
    VoStateTransition *others = start->others;
    VoParseState *first = nullptr;
    for (uint32_t steps = 0; others != nullptr && others->action == ActionGoto; steps++) {
      VoParseState *x = others->nextState;
      if (x == nullptr) return 1;
      if (steps > stateCount) break;
      // All tokens found along the chain lead to its first state. From there the parser can follow
      // the same others links to the state that accepts the token.
      if (first == nullptr) first = x;
      // The chain reaches state itself when a zero-or-more group has skippable contents, as in "{
      // [ a ] }*". Copying would then append to the very list being read and never come to an end.
      if (x != state && copyAsGotos(state, x, first) != 0) return 1;
      others = x->others;
    }
  }
  if (mandatory && repeated) {
    // The loop state offers the same tokens as the entry, for another round, and in addition the
    // way out through others. The entry has no such way out, which is what enforces the first
    // round.
    for (VoStateTransition *t = state->transitions; t != nullptr; t = t->next) {
      VoStateTransition *copy = newTransition(t->text, t->number, t->action, t->nextState);
      if (copy == nullptr) return 1;
      // The remaining fields are carried over by hand, since newTransition fills in only text,
      // number, action and next state.
      copy->pushState = t->pushState;
      copy->productionNumber = t->productionNumber;
      loop->addToListEnd(copy);
    }
    loop->others = newOthers(follow);
    if (loop->others == nullptr) return 1;
  }
  return 0;
}

// Lays one new state between each pair of neighbours. For "a b c" that is state, a, s1, b, s2, c,
// follow. Only the last element receives the caller's follow, which may be null.
int VoProduction::processAlternation(VoParseState *state, VoBNFElement *sequence,
                                     VoParseState *follow) {
  VoParseState *current = state;
  for (VoBNFElement *e = sequence; e != nullptr; e = e->nextElement) {
    VoParseState *after = follow;
    if (e->nextElement != nullptr && newState(after) != 0) return 1;
    if (processSequentialElement(current, e, after) != 0) return 1;
    current = after;
  }
  return 0;
}

int VoProduction::processSequentialElement(VoParseState *state, VoBNFElement *element,
                                           VoParseState *follow) {
  if (element->bracket != BracketNone) {
    if (element->contains == nullptr) return 1;
    // Translates the notation into flags, mandatory and repeated: "{ }" gives 1 and 0, "{ }+"
    // gives 1 and 1, "{ }*" gives 0 and 1, "[ ]" gives 0 and 0.
    int mandatory = element->bracket == BracketBraced && element->closure != ClosureZeroOrMore;
    int repeated = element->bracket == BracketBraced && element->closure != ClosureNone;
    return processTopLevel(state, element->contains, follow, mandatory, repeated);
  }
  if (element->isReference()) {
    VoProduction *p = element->nonTerminal;
    // Only topState and first of the target are needed, not its finished states. Productions can
    // therefore refer to each other, or to themselves further along, whatever the order of
    // building.
    if (p == nullptr || p->topState == nullptr || p->first == nullptr) return 1;
    if (follow == nullptr && newFinalState(follow) != 0) return 1;
    // One push per token that can open the target production. pushState is where parsing resumes
    // once that production has been reduced.
    for (VoTokenNode *f = p->first; f != nullptr; f = f->next) {
      VoStateTransition *t = newTransition(f->text, f->number, ActionPush, p->topState);
      if (t == nullptr) return 1;
      t->pushState = follow;
      t->productionNumber = p->number;
      state->addToListEnd(t);
    }
    return 0;
  }
  if (follow == nullptr && newFinalState(follow) != 0) return 1;
  VoStateTransition *t = newTransition(element->text, element->number, ActionShift, follow);
  if (t == nullptr) return 1;
  state->addToListEnd(t);
  return 0;
}

// ---------------------------------------------------------------- grammar

VoGrammar::VoGrammar()
    : valid(0),
      cpType(voCPLocale),
      firstProduction(nullptr),
      goalProduction(nullptr),
      goalName(nullptr),
      keywordList(nullptr) {}

VoGrammar::VoGrammar(const char *packed, VoKeywordList *list) : VoGrammar() {
  construct(packed, list, voCPLocale);
}

VoGrammar::VoGrammar(const char *packed, VoKeywordList *list, voCPType type) : VoGrammar() {
  construct(packed, list, type);
}

VoGrammar::VoGrammar(const resourceElement *elements, uint16_t count, VoKeywordList *list)
    : VoGrammar(elements, count, list, voCPLocale) {}

VoGrammar::VoGrammar(const resourceElement *elements, uint16_t count, VoKeywordList *list,
                     voCPType type)
    : VoGrammar() {
  char *packed;
  if (voPackResources(elements, count, packed) != 0) {
    // Without a packed text nothing is compiled and valid stays 0, but the settings are still
    // recorded.
    cpType = type;
    keywordList = list;
    return;
  }
  construct(packed, list, type);
  // Can be freed already, because names and element texts were copied and the lexers that read the
  // buffer are gone.
  ramFree(packed);
}

VoGrammar::~VoGrammar() {
  // goalProduction is one of these and needs no deletion of its own; the keyword list stays with
  // the caller.
  voDeleteChain(firstProduction);
  ramFree(goalName);
}

void VoGrammar::construct(const char *packed, VoKeywordList *list, voCPType type) {
  cpType = type;
  keywordList = list;
  valid = compileSteps(packed) == 0 ? 1 : 0;
}

int VoGrammar::compile(const char *packed) { return compileSteps(packed); }

// Productions of one compilation join the list only when all of it
// succeeds: on failure the new ones go again and the old ones are resolved
// as they were.
int VoGrammar::compileSteps(const char *packed) {
  // Remembers the old end of the list, which marks where the productions of this compilation
  // begin.
  VoProduction *last = firstProduction;
  while (last != nullptr && last->next != nullptr) last = last->next;
  // Makes keywords count only in their listed spelling, so that a lower-case production name is
  // not taken for a keyword listed in upper case.
  if (keywordList != nullptr) keywordList->setCaseSensitiveCompare(1);
  int rc = compGoal(packed);
  if (rc == 0) {
    if (keywordList != nullptr) keywordList->setCaseSensitiveCompare(0);
    rc = createParseTree();
  }
  if (rc != 0) {
    // Cuts the new productions off behind the old end, or empties the list when there was none
    // before.
    VoProduction *added = last != nullptr ? last->next : firstProduction;
    if (last != nullptr)
      last->next = nullptr;
    else
      firstProduction = nullptr;
    while (added != nullptr) {
      VoProduction *after = added->next;
      added->next = nullptr;
      if (goalProduction == added) goalProduction = nullptr;
      delete added;
      added = after;
    }
    // Looks up every name again, so that the remaining elements point only to productions that are
    // still in the list. The result is ignored because the failure is already recorded in rc.
    resolveNonTerminals();
  }
  return rc;
}

int VoGrammar::compGoal(const char *packed) {
  if (packed == nullptr || *packed == '\0') return 1;
  VoProduction *last = firstProduction;
  while (last != nullptr && last->next != nullptr) last = last->next;
  const char *record = packed;
  const char *text;
  int16_t number;
  // The same variable goes in as the current record and comes back as the next one. The loop ends
  // when no further record can be read.
  while (voPackedRecord(record, text, number, record) == 0) {
    VoLexer *lexer = new VoLexer(text, cpType, keywordList);
    if (lexer == nullptr) return 1;
    // Quote characters are plain symbols in grammar texts.
    lexer->setLiteralQuoteChars(0, 0, 0);
    VoProduction *production = nullptr;
    int rc = compReduct(lexer, production);
    delete lexer;
    if (rc != 0) return 1;
    production->number = number;
    // Linked in at once, not at the end, so that compileSteps finds and removes it if a later
    // record fails.
    if (last == nullptr)
      firstProduction = production;
    else
      last->next = production;
    last = production;
  }
  // Done after the last record, since a production may refer to one that comes later.
  return resolveNonTerminals();
}

// The token is consumed even when it is the wrong one. compReduct calls this three times for
// "::=", which the lexer delivers as colon, colon and equals.
int VoGrammar::compValidateToken(VoLexer *lexer, int16_t number) {
  int16_t n;
  const char *text;
  if (lexer->nextToken(n, text) != 0) return 1;
  return n == number ? 0 : 1;
}

// The tokens refused here are those that structure a text or end it. They stop a sequence in
// compReductElement, and a grammar that means them as symbols has to write a backslash before
// them.
int VoGrammar::isLegalReductTerm(int16_t number) const {
  switch (number) {
    case VoLexEnd:
    case VoLexUnterminated:
    case VoLexBar:
    case VoLexOpenBrace:
    case VoLexOpenBracket:
    case VoLexCloseBrace:
    case VoLexCloseBracket: return 0;
    default: return 1;
  }
}

int VoGrammar::compReduct(VoLexer *lexer, VoProduction *&production) {
  production = nullptr;
  VoProduction *p = new VoProduction();
  if (p == nullptr) return 1;
  // Created while parsing, long before the states are built, so that pushes from other productions
  // already have an address to go to.
  p->topState = new VoParseState();
  int16_t ignored;
  if (p->topState == nullptr || compReductName(lexer, p->name, ignored) != 0 ||
      compValidateToken(lexer, VoLexColon) != 0 || compValidateToken(lexer, VoLexColon) != 0 ||
      compValidateToken(lexer, VoLexEquals) != 0) {
    delete p;
    return 1;
  }
  for (;;) {
    VoBNFElement *alternative;
    if (compReductElement(lexer, alternative) != 0) {
      delete p;
      return 1;
    }
    if (p->body == nullptr)
      p->body = alternative;
    else
      p->body->addToAlternationEnd(alternative);
    int16_t n;
    const char *text;
    // After an alternative only a bar or the end will do; a stray closing brace, which also ends a
    // sequence, is refused here.
    if (lexer->nextToken(n, text) != 0 || (n != VoLexBar && n != VoLexEnd)) {
      delete p;
      return 1;
    }
    if (n == VoLexEnd) break;
  }
  production = p;
  return 0;
}

static bool isNameText(const char *text, bool hyphens) {
  // The first character must be a letter even where hyphens are allowed, so "-a" is no name.
  if (text == nullptr || text[0] < 'a' || text[0] > 'z') return false;
  for (const char *c = text; *c != '\0'; c++)
    if (!((*c >= 'a' && *c <= 'z') || (hyphens && *c == '-'))) return false;
  return true;
}

int VoGrammar::compReductName(VoLexer *lexer, char *&text, int16_t &number) {
  text = nullptr;
  VoScanner *scanner = lexer->getScanner();
  if (scanner == nullptr) return 1;
  // The hyphen continues a name while it is read.
  int rc = scanner->addWordContinueChars("-");
  int16_t n;
  const char *word = "";
  if (rc == 0) rc = lexer->nextToken(n, word);
  // Reset on success and failure alike, or the hyphen would go on joining words in the rest of the
  // text.
  scanner->resetValidChars();
  if (rc != 0 || !isNameText(word, true)) return 1;
  number = VoLexIdentifier;
  for (const auto &c : kClassNames)
    if (strcmp(word, c.name) == 0) number = c.number;
  text = ramAllocStr(word);
  return text == nullptr ? 1 : 0;
}

int VoGrammar::compReductTerm(VoLexer *lexer, VoBNFElement *&element) {
  element = nullptr;
  int16_t n;
  const char *text;
  if (lexer->nextToken(n, text) != 0) return 1;
  VoBNFElement *e = new VoBNFElement();
  if (e == nullptr) return 1;
  int rc = 0;
  if (n == VoLexIdentifier) {
    // A word that is no keyword (in exactly its listed form) is a name.
    if (!isNameText(text, false)) {
      rc = 1;
    } else {
      // The word was read without the hyphen, so "literal-contents" has yielded only "literal" so
      // far. Stepping back lets compReductName read it whole.
      lexer->backup();
      char *name;
      int16_t number;
      rc = compReductName(lexer, name, number);
      if (rc == 0) {
        e->number = number;
        // The text is kept for real names only. For "alphanum" it is dropped, which makes the
        // element accept any identifier, and the other class names are told by their number.
        if (number == VoLexIdentifier && strcmp(name, kClassNames[0].name) != 0)
          e->text = name;
        else
          ramFree(name);
      }
    }
  } else if (n == VoLexBackslash || n == VoLexTilde) {
    int16_t next;
    const char *nextText;
    rc = lexer->nextToken(next, nextText) != 0 || next == VoLexEnd ? 1 : 0;
    if (rc == 0) {
      // After a tilde the next token counts as an identifier with just that text, even if it is a
      // keyword, and is never a reference. After a backslash it keeps its own number, so "\{"
      // stands for the brace itself.
      e->number = n == VoLexTilde ? (int16_t)VoLexIdentifier : next;
      e->literal = n == VoLexTilde ? 1 : 0;
      rc = copyText(nextText, e->text);
    }
  } else if (isLegalReductTerm(n)) {
    e->number = n;
    rc = copyText(text, e->text);
  } else {
    rc = 1;
  }
  if (rc != 0) {
    delete e;
    return 1;
  }
  element = e;
  return 0;
}

// Reads a group whose opening token the caller has already consumed. The closing token must be of
// the same kind, so "{ a ]" fails.
int VoGrammar::readGroup(VoLexer *lexer, VoBNFElement *&group, int16_t open) {
  group = new VoBNFElement();
  if (group == nullptr) return 1;
  bool braced = open == VoLexOpenBrace;
  group->bracket = braced ? BracketBraced : BracketOptional;
  int16_t n;
  const char *text;
  if (compBraceContents(lexer, group->contains) != 0 || lexer->nextToken(n, text) != 0 ||
      n != (braced ? VoLexCloseBrace : VoLexCloseBracket)) {
    delete group;
    group = nullptr;
    return 1;
  }
  // Only braces take a closure. In "[ a ] *" the asterisk is left unread and becomes an ordinary
  // symbol of the sequence.
  if (!braced) return 0;
  if (lexer->nextToken(n, text) != 0) {
    delete group;
    group = nullptr;
    return 1;
  }
  if (n == VoLexAsterisk)
    group->closure = ClosureZeroOrMore;
  else if (n == VoLexPlus)
    group->closure = ClosureOneOrMore;
  else
    lexer->backup();
  return 0;
}

int VoGrammar::compReductElement(VoLexer *lexer, VoBNFElement *&element) {
  element = nullptr;
  VoBNFElement *sequence = nullptr;
  for (;;) {
    int16_t n;
    const char *text;
    if (lexer->nextToken(n, text) != 0) {
      delete sequence;
      return 1;
    }
    VoBNFElement *e = nullptr;
    int rc;
    if (n == VoLexOpenBrace || n == VoLexOpenBracket) {
      rc = readGroup(lexer, e, n);
    } else if (!isLegalReductTerm(n)) {
      // The stopping token is put back for the caller, who knows whether a bar, a closing bracket
      // or the end is allowed at that point.
      lexer->backup();
      break;
    } else {
      // Put back because compReductTerm reads the token itself.
      lexer->backup();
      rc = compReductTerm(lexer, e);
    }
    if (rc != 0) {
      delete sequence;
      return 1;
    }
    if (sequence == nullptr)
      sequence = e;
    else
      sequence->addToSequentialEnd(e);
  }
  // An empty sequence is an error, so "a |" and "[ ]" are both refused.
  if (sequence == nullptr) return 1;
  element = sequence;
  return 0;
}

// Reads the alternatives inside a group. It calls compReductElement, which returns here through
// readGroup for an inner group, so groups can be nested. Unlike compReduct it does not judge the
// token after the last alternative but leaves it to readGroup.
int VoGrammar::compBraceContents(VoLexer *lexer, VoBNFElement *&element) {
  element = nullptr;
  for (;;) {
    VoBNFElement *alternative;
    if (compReductElement(lexer, alternative) != 0) {
      delete element;
      element = nullptr;
      return 1;
    }
    if (element == nullptr)
      element = alternative;
    else
      element->addToAlternationEnd(alternative);
    int16_t n;
    const char *text;
    if (lexer->nextToken(n, text) != 0) {
      delete element;
      element = nullptr;
      return 1;
    }
    if (n != VoLexBar) {
      lexer->backup();
      return 0;
    }
  }
}

// Walks the sequence in a loop and descends into contents and alternatives. A missing name does
// not stop the walk, so the remaining references are still set.
int VoGrammar::resolve(VoBNFElement *element) {
  int rc = 0;
  for (VoBNFElement *e = element; e != nullptr; e = e->nextElement) {
    if (e->contains != nullptr && resolve(e->contains) != 0) rc = 1;
    if (e->nextAlternative != nullptr && resolve(e->nextAlternative) != 0) rc = 1;
    if (e->isReference()) {
      VoProduction *p = nullptr;
      if (getNonTerminalProduction(e->text, p) != 0) rc = 1;
      // Assigned even when the lookup failed, so no pointer from an earlier resolution remains.
      e->nonTerminal = p;
    }
  }
  return rc;
}

int VoGrammar::resolveNonTerminals() {
  int rc = 0;
  for (VoProduction *p = firstProduction; p != nullptr; p = p->next)
    if (p->body == nullptr || resolve(p->body) != 0) rc = 1;
  return rc;
}

int VoGrammar::calculateFirst() {
  for (VoProduction *p = firstProduction; p != nullptr; p = p->next)
    if (p->first == nullptr && p->calculateFirst() != 0) return 1;
  return 0;
}

int VoGrammar::createParseTree() {
  // Must be finished for all productions before any states are built, since
  // processSequentialElement fails on a reference whose first is null.
  if (calculateFirst() != 0) return 1;
  for (VoProduction *p = firstProduction; p != nullptr; p = p->next)
    if (p->createParseStates() != 0) return 1;
  VoProduction *goal;
  // A grammar without its goal production fails as a whole, even if all its productions are sound.
  if (findGoal(goal) != 0) return 1;
  goalProduction = goal;
  return 0;
}

int VoGrammar::changeGoal(const char *name) {
  // The name is stored before the lookup. It stays chosen even if no such production exists yet,
  // and findGoal will use it at the next compilation.
  if (name == nullptr || replaceText(goalName, name) != 0) return 1;
  VoProduction *p;
  if (getNonTerminalProduction(name, p) != 0) return 1;
  goalProduction = p;
  return 0;
}

int VoGrammar::findGoal(VoProduction *&production) const {
  return getNonTerminalProduction(goalName ? goalName : kDefaultGoal, production);
}

int VoGrammar::getParseTable(VoProduction *&production) const {
  production = goalProduction;
  return production == nullptr ? 1 : 0;
}

// The first production of that name wins, so a later one with the same name cannot be reached by
// name.
int VoGrammar::getNonTerminalProduction(const char *name, VoProduction *&production) const {
  production = nullptr;
  if (name == nullptr) return 1;
  for (VoProduction *p = firstProduction; p != nullptr; p = p->next) {
    if (p->name != nullptr && strcmp(p->name, name) == 0) {
      production = p;
      return 0;
    }
  }
  return 1;
}
