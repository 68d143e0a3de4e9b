// The backtracking parser: walks the parse states of a compiled grammar over
// a text and returns a tree of reductions. Duplicate transitions are tried
// in list order; while a choice is open the parser only recognises, and the
// tree of a settled stretch is built by parsing it again.
#ifndef TARNW_GRAMMAR_VOPARSER_H
#define TARNW_GRAMMAR_VOPARSER_H

#include <stdint.h>

#include "grammar/vogrammar.h"

// A node of the parse tree: a terminal (token number and text) or a
// production with its children.
class VoReduction : public VoObject {
 public:
  VoReduction();
  VoReduction(int16_t number, const char *text);
  VoReduction(const VoReduction &) = delete;
  VoReduction &operator=(const VoReduction &) = delete;
  // Destroys the children and unlinks the node from its parent and siblings.
  ~VoReduction() override;

  void addChild(VoReduction *child);
  VoReduction *getGoal();
  int setString(const char *newText);
  void setReductNumber(int16_t n);
  int getNextReduction() { return 0; }

  int32_t isTerminal() const { return terminal; }
  int16_t getReductNumber() const { return number; }
  const char *getString() const { return text; }
  int getChild(VoReduction *&r) const { return (r = child) == nullptr; }
  void setChild(VoReduction *r) { child = r; }
  int getParent(VoReduction *&r) const { return (r = parent) == nullptr; }
  void setParent(VoReduction *r) { parent = r; }
  int getNextSibling(VoReduction *&r) const { return (r = nextSibling) == nullptr; }
  void setNextSibling(VoReduction *r) { nextSibling = r; }
  int getPrevSibling(VoReduction *&r) const { return (r = prevSibling) == nullptr; }
  void setPrevSibling(VoReduction *r) { prevSibling = r; }

  int32_t terminal;
  int16_t number;
  char *text;
  VoReduction *parent;
  VoReduction *child;
  VoReduction *nextSibling;
  VoReduction *prevSibling;
};

// One production level of the parse: where to go when it is reduced and the
// caller's reduction that receives its result.
class VoParseStackNode : public VoObject {
 public:
  VoParseStackNode(VoParseState *returnState, int16_t productionNumber, VoReduction *partial)
      : state(returnState), productionNumber(productionNumber), partial(partial), next(nullptr) {}
  VoParseStackNode(const VoParseStackNode &) = delete;
  VoParseStackNode &operator=(const VoParseStackNode &) = delete;
  // Destroys the partial reduction and the levels below.
  ~VoParseStackNode() override;

  VoParseStackNode *getNodeBefore(VoParseStackNode *node);

  VoParseState *state;
  int16_t productionNumber;
  VoReduction *partial;
  VoParseStackNode *next;
};

// A point to come back to when a later choice fails.
class VoBacktrackPosition : public VoObject {
 public:
  VoBacktrackPosition();
  VoBacktrackPosition(const VoBacktrackPosition &) = delete;
  VoBacktrackPosition &operator=(const VoBacktrackPosition &) = delete;
  // Destroys the copies, the text and every older record.
  ~VoBacktrackPosition() override;

  VoToken *token;
  int16_t subTokenIndex;
  VoScanner *literalScanner;
  VoToken enclosingToken;
  VoParseStackNode *stackNode;
  VoParseState *state;
  VoReduction *reduction;
  int16_t tokenNumber;
  char *tokenText;
  int16_t alternative;
  VoBacktrackPosition *next;
};

class VoParser : public VoObject {
 public:
  VoParser();
  VoParser(const char *packedGrammar, const char *packedKeywords);
  VoParser(const char *packedGrammar, const char *packedKeywords, voCPType cpType);
  VoParser(const resourceElement *grammar, uint16_t grammarCount, const resourceElement *keywords,
           uint16_t keywordCount);
  VoParser(const resourceElement *grammar, uint16_t grammarCount, const resourceElement *keywords,
           uint16_t keywordCount, voCPType cpType);
  VoParser(const VoParser &) = delete;
  VoParser &operator=(const VoParser &) = delete;
  ~VoParser() override;

  int init(const char *packedGrammar, const char *packedKeywords);
  int init(const char *packedGrammar, const char *packedKeywords, voCPType cpType);
  int init(const resourceElement *grammar, uint16_t grammarCount, const resourceElement *keywords,
           uint16_t keywordCount);
  int init(const resourceElement *grammar, uint16_t grammarCount, const resourceElement *keywords,
           uint16_t keywordCount, voCPType cpType);

  void setLiteralQuoteChars(uint16_t c1, uint16_t c2, uint16_t c3);
  int setValidFirstChars(const char *text);
  int setValidMiddleChars(const char *text);
  int setValidChars(const char *text);
  int changeGoal(const char *name);
  // Parses a NUL-terminated text; the caller owns the tree.
  int parse(const char *text, VoReduction *&tree, voCPType cpType);

  // The node of a reduced production, made of its children (a chain of
  // siblings), which it takes over.
  virtual VoReduction *ReductProc(int16_t productionNumber, VoReduction *children);
  // Told of a syntax error once per level, outermost first; non-zero stops
  // the reports.
  virtual int FailProc(int16_t tokenNumber, const char *tokenText, int16_t productionNumber,
                       const char *productionName, VoStateTransition *expected);
  void parseFailed(int16_t tokenNumber, const char *tokenText, VoParseStackNode *head,
                   VoBacktrackPosition *position, VoStateTransition *expected);

  int32_t isValid() const { return valid; }
  VoGrammar *getGrammar() const { return grammar; }

  int32_t valid;
  VoGrammar *grammar;
  VoKeywordList *keywordList;
  int32_t quoteCharsSet;
  uint16_t quoteChars[3];
  char *validFirstChars;
  char *validMiddleChars;
  char *validChars;

 private:
  struct Run;
  int build(const char *packedGrammar, const char *packedKeywords, voCPType cpType);
  int buildFromArrays(const resourceElement *grammar, uint16_t grammarCount,
                      const resourceElement *keywords, uint16_t keywordCount, voCPType cpType);
  int restore(Run &run, VoBacktrackPosition *record);
  int pushRecord(Run &run);
  int reduce(Run &run, int &returned, int16_t &n);
};

#endif
