// The grammar compiler: numbered BNF productions in text form become
// productions, FIRST lists and a network of parse states for the
// backtracking parser. Results are 0 for success and 1 for failure.
#ifndef TARNW_GRAMMAR_VOGRAMMAR_H
#define TARNW_GRAMMAR_VOGRAMMAR_H

#include <stdint.h>

#include "grammar/volexer.h"

enum BracketType : int32_t { BracketNone = 0, BracketOptional = 1, BracketBraced = 2 };
enum ClosureType : int32_t { ClosureNone = 0, ClosureZeroOrMore = 1, ClosureOneOrMore = 2 };
enum ActionType : int32_t {
  ActionPush = 0,
  ActionReduce = 1,
  ActionShift = 2,
  ActionGoto = 3,
  ActionAccept = 4
};

class VoProduction;
class VoParseState;

// Deletes the nodes of a chain linked through `next`, one at a time: each is
// unlinked before it goes, so no destructor recurses down a long chain.
// head is null afterwards.
template <typename Node>
void voDeleteChain(Node *&head) {
  Node *n = head;
  head = nullptr;
  while (n != nullptr) {
    Node *after = n->next;
    n->next = nullptr;
    delete n;
    n = after;
  }
}

// A chain of token numbers with texts; a node owns the nodes after it.
class VoTokenNode : public VoObject {
 public:
  VoTokenNode(int16_t number, char *ownedText) : number(number), text(ownedText), next(nullptr) {}
  VoTokenNode(const VoTokenNode &) = delete;
  VoTokenNode &operator=(const VoTokenNode &) = delete;
  ~VoTokenNode() override;

  // A copy of a whole list under the FIRST-list rule (addEntry); 1 when
  // memory runs out (nothing is returned then).
  static int copyList(const VoTokenNode *list, VoTokenNode *&copy);
  // Adds a number and a copy of a text unless the number is present: the
  // first entry stays first, later ones go directly behind it.
  static int addEntry(VoTokenNode *&list, int16_t number, const char *text);
  int addToListEnd(VoTokenNode *node);

  int16_t getTokenNumber() const { return number; }
  void setTokenNumber(int16_t n) { number = n; }
  const char *getTokenText() const { return text; }
  int getTokenString(char *buffer) const;
  int setTokenText(const char *newText);
  int getNext(VoTokenNode *&node) const { return (node = next) == nullptr ? 1 : 0; }
  void setNext(VoTokenNode *node) { next = node; }

  int16_t number;
  char *text;
  VoTokenNode *next;
};

class VoBNFElement : public VoObject {
 public:
  VoBNFElement();
  VoBNFElement(const VoBNFElement &) = delete;
  VoBNFElement &operator=(const VoBNFElement &) = delete;
  ~VoBNFElement() override;

  void addToAlternationEnd(VoBNFElement *element);
  void addToSequentialEnd(VoBNFElement *element);
  // Number 2 with a text, no literal flag, a lowercase first letter.
  int isReference() const;

  BracketType getBracket() const { return bracket; }
  void setBracket(BracketType b) { bracket = b; }
  ClosureType getClosure() const { return closure; }
  void setClosure(ClosureType c) { closure = c; }
  int16_t getTokenNumber() const { return number; }
  void setTokenNumber(int16_t n) { number = n; }
  int32_t getLiteral() const { return literal; }
  void setLiteral(int32_t flag) { literal = flag; }
  const char *getTokenText() const { return text; }
  int getTokenString(char *buffer) const;
  int setTokenText(const char *newText);
  int getPrevAlternative(VoBNFElement *&e) const { return (e = prevAlternative) == nullptr; }
  void setPrevAlternative(VoBNFElement *e) { prevAlternative = e; }
  int getNextAlternative(VoBNFElement *&e) const { return (e = nextAlternative) == nullptr; }
  void setNextAlternative(VoBNFElement *e) { nextAlternative = e; }
  int getPrevElement(VoBNFElement *&e) const { return (e = prevElement) == nullptr; }
  void setPrevElement(VoBNFElement *e) { prevElement = e; }
  int getNextElement(VoBNFElement *&e) const { return (e = nextElement) == nullptr; }
  void setNextElement(VoBNFElement *e) { nextElement = e; }
  int getContains(VoBNFElement *&e) const { return (e = contains) == nullptr; }
  void setContains(VoBNFElement *e) { contains = e; }
  int getContainedBy(VoBNFElement *&e) const { return (e = containedBy) == nullptr; }
  void setContainedBy(VoBNFElement *e) { containedBy = e; }
  int getNonTerminal(VoProduction *&p) const { return (p = nonTerminal) == nullptr; }
  void setNonTerminal(VoProduction *p) { nonTerminal = p; }

  BracketType bracket;
  ClosureType closure;
  int16_t number;
  int32_t literal;
  char *text;
  VoBNFElement *prevAlternative;
  VoBNFElement *nextAlternative;
  VoBNFElement *prevElement;
  VoBNFElement *nextElement;
  VoBNFElement *contains;
  VoBNFElement *containedBy;
  VoProduction *nonTerminal;
};

class VoStateTransition : public VoObject {
 public:
  VoStateTransition();
  VoStateTransition(const VoStateTransition &) = delete;
  VoStateTransition &operator=(const VoStateTransition &) = delete;
  ~VoStateTransition() override;

  // 0 when the transition matches a token of the given number and text.
  int match(int16_t tokenNumber, const char *tokenText) const;
  // Whether this transition and another can match the same token.
  int duplicates(const VoStateTransition *existing) const;

  int16_t getTokenNumber() const { return number; }
  void setTokenNumber(int16_t n) { number = n; }
  const char *getTokenText() const { return text; }
  int getTokenString(char *buffer) const;
  int setTokenText(const char *newText);
  int getNextState(VoParseState *&s) const { return (s = nextState) == nullptr; }
  void setNextState(VoParseState *s) { nextState = s; }
  ActionType getAction() const { return action; }
  void setAction(ActionType a) { action = a; }
  int getPushState(VoParseState *&s) const { return (s = pushState) == nullptr; }
  void setPushState(VoParseState *s) { pushState = s; }
  int16_t getProductionNumber() const { return productionNumber; }
  void setProductionNumber(int16_t n) { productionNumber = n; }
  int32_t getDuplicate() const { return duplicate; }
  void setDuplicate(int32_t flag) { duplicate = flag; }
  int getPrevTransition(VoStateTransition *&t) const { return (t = prev) == nullptr; }
  void setPrevTransition(VoStateTransition *t) { prev = t; }
  int getNextTransition(VoStateTransition *&t) const { return (t = next) == nullptr; }
  void setNextTransition(VoStateTransition *t) { next = t; }

  int16_t number;
  char *text;
  VoParseState *nextState;
  ActionType action;
  VoParseState *pushState;
  int16_t productionNumber;
  int32_t duplicate;
  VoStateTransition *prev;
  VoStateTransition *next;
};

class VoParseState : public VoObject {
 public:
  VoParseState();
  VoParseState(const VoParseState &) = delete;
  VoParseState &operator=(const VoParseState &) = delete;
  ~VoParseState() override;

  // Appends a transition, flagging it and every earlier one that can match
  // the same token as duplicates.
  void addToListEnd(VoStateTransition *transition);
  // Appends a state to this state's list.
  void addToEnd(VoParseState *state);
  // Alternative n: the n-th matching transition in list order, the others
  // transition when exactly n match; 1 when there is none.
  int nextState(int16_t tokenNumber, const char *tokenText, VoStateTransition *&transition,
                int16_t n) const;
  // Deletes the transitions, the others transition and the states after it.
  void clear();

  int getTransitions(VoStateTransition *&t) const { return (t = transitions) == nullptr; }
  void setTransitions(VoStateTransition *t) { transitions = t; }
  int getNext(VoParseState *&s) const { return (s = next) == nullptr; }
  void setNext(VoParseState *s) { next = s; }
  int getPrev(VoParseState *&s) const { return (s = prev) == nullptr; }
  void setPrev(VoParseState *s) { prev = s; }
  int getOthers(VoStateTransition *&t) const { return (t = others) == nullptr; }
  void setOthers(VoStateTransition *t) { others = t; }

  VoStateTransition *transitions;
  VoParseState *next;
  VoParseState *prev;
  VoStateTransition *others;
};

class VoProduction : public VoObject {
 public:
  VoProduction();
  VoProduction(const VoProduction &) = delete;
  VoProduction &operator=(const VoProduction &) = delete;
  ~VoProduction() override;

  // The name of the first production with the number at or after this one.
  const char *numberToName(int16_t n) const;
  // FIRST list of this production (and of those it begins with); 1 on left
  // recursion or when memory runs out.
  int calculateFirst();
  // Parse states from the top state.
  int createParseStates();
  void addToEnd(VoProduction *production);

  const char *getName() const { return name; }
  int setName(const char *newName);
  int16_t getNumber() const { return number; }
  void setNumber(int16_t n) { number = n; }
  int getBody(VoBNFElement *&e) const { return (e = body) == nullptr; }
  void setBody(VoBNFElement *e) { body = e; }
  int getFirst(VoTokenNode *&t) const { return (t = first) == nullptr; }
  void setFirst(VoTokenNode *t) { first = t; }
  int getNext(VoProduction *&p) const { return (p = next) == nullptr; }
  void setNext(VoProduction *p) { next = p; }
  int getTopState(VoParseState *&s) const { return (s = topState) == nullptr; }
  void setTopState(VoParseState *s) { topState = s; }

  char *name;
  int16_t number;
  VoBNFElement *body;
  VoTokenNode *first;
  VoProduction *next;
  VoParseState *topState;

 private:
  friend class VoGrammar;
  int firstOfElement(const VoBNFElement *element);
  int newState(VoParseState *&state);
  int processTopLevel(VoParseState *state, VoBNFElement *alternatives, VoParseState *follow,
                      int mandatory, int repeated);
  int processAlternation(VoParseState *state, VoBNFElement *sequence, VoParseState *follow);
  int processSequentialElement(VoParseState *state, VoBNFElement *element, VoParseState *follow);
  int newFinalState(VoParseState *&state);

  int32_t firstBusy;    // on the path of a FIRST computation
  int32_t statesBuilt;  // the parse states stand
};

class VoGrammar : public VoObject {
 public:
  VoGrammar();
  VoGrammar(const char *packed, VoKeywordList *list);
  VoGrammar(const char *packed, VoKeywordList *list, voCPType cpType);
  VoGrammar(const resourceElement *elements, uint16_t count, VoKeywordList *list);
  VoGrammar(const resourceElement *elements, uint16_t count, VoKeywordList *list, voCPType cpType);
  VoGrammar(const VoGrammar &) = delete;
  VoGrammar &operator=(const VoGrammar &) = delete;
  ~VoGrammar() override;

  int compile(const char *packed);
  int compGoal(const char *packed);
  int compReduct(VoLexer *lexer, VoProduction *&production);
  int compReductName(VoLexer *lexer, char *&text, int16_t &number);
  int compReductElement(VoLexer *lexer, VoBNFElement *&element);
  int compReductTerm(VoLexer *lexer, VoBNFElement *&element);
  int compBraceContents(VoLexer *lexer, VoBNFElement *&element);
  int compValidateToken(VoLexer *lexer, int16_t number);
  int isLegalReductTerm(int16_t number) const;
  int resolve(VoBNFElement *element);
  int resolveNonTerminals();
  int calculateFirst();
  int createParseTree();
  int changeGoal(const char *name);
  int findGoal(VoProduction *&production) const;
  int getParseTable(VoProduction *&production) const;
  int getNonTerminalProduction(const char *name, VoProduction *&production) const;
  int freeGrammar() { return 0; }

  int32_t isValid() const { return valid; }
  VoKeywordList *getKeywordList() const { return keywordList; }
  void setKeywordList(VoKeywordList *list) { keywordList = list; }
  int getFirstProduction(VoProduction *&p) const { return (p = firstProduction) == nullptr; }

  int32_t valid;
  voCPType cpType;
  VoProduction *firstProduction;
  VoProduction *goalProduction;
  char *goalName;
  VoKeywordList *keywordList;

 private:
  void construct(const char *packed, VoKeywordList *list, voCPType type);
  int compileSteps(const char *packed);
  int readGroup(VoLexer *lexer, VoBNFElement *&group, int16_t open);
};

#endif
