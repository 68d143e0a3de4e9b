/*
 * Compiles filter texts into trees of comparisons and runs them against events, and turns lists of
 * words into action parameters that are resolved against an event later. A filter goes from the
 * tokenizer through a recursive parser into nodes, which the evaluator walks for an event. Both
 * sides hold operands as ActionParam values: a reference stores just a numeric id until
 * ActionParam_RuntimeLookup fetches the event's own field or an attribute. Tree paths are split
 * into components the same way and matched against a tree when looked up. Compiled filters,
 * descriptors and lists own their texts, while looked-up values may point into the event, so they
 * must not outlive it or be freed as owned ones.
 */
#include "admin/ktevfil.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "runtime/glib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"

namespace {

struct Named {
  const char *word;
  int32_t code;
};

// "not" is in this table although it is a prefix: the parser handles it before an operand and
// refuses it between two operands, where the other words belong.
const Named g_filterBooleanOps[] = {
    {"not", KTEV_OP_NOT}, {"and", KTEV_OP_AND}, {"nand", KTEV_OP_NAND}, {"or", KTEV_OP_OR},
    {"nor", KTEV_OP_NOR}, {"xor", KTEV_OP_XOR}, {"nxor", KTEV_OP_NXOR}};

// Several spellings share one code, such as "=" and "equals". The codes for "nbigger" and "<="
// differ but evaluate alike, as do those for "nsmaller" and ">=".
const Named g_filterOperators[] = {{"=", KTEV_CMP_EQUALS},
                                   {"equals", KTEV_CMP_EQUALS},
                                   {"!=", KTEV_CMP_NEQUALS},
                                   {"nequals", KTEV_CMP_NEQUALS},
                                   {"contains", KTEV_CMP_CONTAINS},
                                   {">", KTEV_CMP_BIGGER},
                                   {"bigger", KTEV_CMP_BIGGER},
                                   {"nbigger", KTEV_CMP_NBIGGER},
                                   {"<", KTEV_CMP_SMALLER},
                                   {"smaller", KTEV_CMP_SMALLER},
                                   {"nsmaller", KTEV_CMP_NSMALLER},
                                   {"<=", KTEV_CMP_LE},
                                   {">=", KTEV_CMP_GE}};

// These names are shorthand for ids that can also be written as numbers: "${ErrorCode}" and
// "${1012}" both end up as 1012. Order does not matter for the lookup as long as the words differ.
const Named g_filterParams[] = {{"${EventId}", 1},
                                {"${ServiceName}", 2},
                                {"${Timestamp}", 4},
                                {"${Attributes}", 5},
                                {"${Event}", 6},
                                {"${SessionId}", 1002},
                                {"${StatementId}", 1003},
                                {"${CursorName}", 1004},
                                {"${RowsFetched}", 1005},
                                {"${NumberOfBytes}", 1006},
                                {"${ReturnCode}", 1007},
                                {"${Text}", 1008},
                                {"${ClientInfo}", 1009},
                                {"${Statement}", 1010},
                                {"${PacketData}", 1011},
                                {"${DbmsSession}", 1025},
                                {"${DbmsUser}", 1026},
                                {"${Authorization}", 1027},
                                {"${ErrorCode}", 1012},
                                {"${ErrorMessage}", 1013},
                                {"${ErrorArgument}", 1014},
                                {"${RowsAffected}", 1015},
                                {"${ExecuteCount}", 1028},
                                {"${TxnPrepare}", 1029},
                                {"${TxnCommit}", 1030},
                                {"${TxnRollback}", 1031},
                                {"${ServiceUser}", 1024},
                                {"${ClientApi}", 1032},
                                {"${DataSourceName}", 1033},
                                {"${ClientApplName}", 1034},
                                {"${ClientApplId}", 1035},
                                {"${ClientAutoApplId}", 1036},
                                {"${ClientAutoApplIdDesc}", 1037},
                                {"${SessionToken}", 1038}};

// Taking the array by reference lets the compiler supply its length, so a table can grow without a
// separate count. The first match wins, and on a miss *code keeps its old value.
template <size_t N>
bool lookup(const Named (&table)[N], const char *word, int32_t *code) {
  for (const Named &n : table)
    if (GLIB_stricmp(n.word, word) == 0) {
      *code = n.code;
      return true;
    }
  return false;
}

const int32_t kLongDigits = 63;  // characters of a number used as a tree node name

// Callers hand this result straight back as their own failure code, so they depend on it being
// nonzero.
int32_t push(ERRLIB_ErrorStack *stack, int32_t id, const char *in) {
  return ERRLIB_PUSH(stack, MOD_COMMON, id, in);
}

int32_t pushText(ERRLIB_ErrorStack *stack, int32_t id, const char *in, const char *text) {
  return ERRLIB_PUSH_P(stack, MOD_COMMON, id, in, text);
}

// The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so it fits in the
// 16 bytes.
int32_t pushNumber(ERRLIB_ErrorStack *stack, int32_t id, const char *in, int32_t number) {
  char text[16];
  GLIB_snprintf(text, sizeof text, "%d", number);
  return pushText(stack, id, in, text);
}

// Checks the shape alone, so "${}" is accepted here with an empty name.
// KTEV_FindActionParamAttribId then refuses it because it is neither a number nor a table entry.
bool isParameterWord(const char *w) {
  size_t n = strlen(w);
  return n >= 3 && w[0] == '$' && w[1] == '{' && w[n - 1] == '}';
}

// A signed decimal of 32 bits: 1 it is one, 0 not a number, -1 out of range.
int parseInteger(const char *w, int32_t *value) {
  const char *p = w;
  if (*p == '+' || *p == '-') p++;
  if (*p == '\0') return 0;
  // The digits are checked over the whole word before any arithmetic, so a long run of digits
  // followed by a letter counts as "not a number" and not as out of range.
  for (const char *q = p; *q != '\0'; q++)
    if (*q < '0' || *q > '9') return 0;
  int64_t v = 0;
  for (; *p != '\0'; p++) {
    v = v * 10 + (*p - '0');
    // The limit is one above INT32_MAX so that the digits of -2147483648 get through; the sign is
    // applied afterwards. Stopping here also keeps the 64-bit sum from overflowing on a very long
    // word.
    if (v > (int64_t)INT32_MAX + 1) return -1;
  }
  if (*w == '-') v = -v;
  // For "2147483648" the loop lets the value pass and this test refuses it, while "-2147483648"
  // has become INT32_MIN by now and is accepted.
  if (v > INT32_MAX || v < INT32_MIN) return -1;
  *value = (int32_t)v;
  return 1;
}

// A text between its quotes: a leading quote and, when there, the closing one.
std::string unquoted(const char *w) {
  std::string s(w);
  if (!s.empty() && s[0] == '"') {
    // The opening quote goes first, so a text that is a single quote becomes empty and its one
    // character is not also taken as the closing quote. Both "ab" with its quotes and the same
    // text without the closing one give ab.
    s.erase(0, 1);
    if (!s.empty() && s.back() == '"') s.pop_back();
  }
  return s;
}

// Stricter than unquoted: both quotes are required, and the length test stops a lone quote from
// serving as both ends.
bool isQuotedWord(const char *w) {
  size_t n = strlen(w);
  return n >= 2 && w[0] == '"' && w[n - 1] == '"';
}

// Releases what a value owns and not the ActionParam itself. Use it on values that were compiled
// or translated, never on results of ActionParam_RuntimeLookup, whose texts can belong to the
// event or to the value looked up. The pointer is cleared so that a second call has nothing left
// to free.
void freeValue(ActionParam *v) {
  if (v->type == KTEV_AP_TEXT || v->type == KTEV_AP_WORD) {
    MMFLAT_Free(v->value.text, MM_AT(nullptr));
  } else if (v->type == KTEV_AP_TREEPATH) {
    KTEV_DestroyTreePathDescriptor(v->value.path, nullptr);
  }
  v->value.pointer = nullptr;
}

// ---------------------------------------------------------------------------
// Compiling.

struct Token {
  int32_t kind;
  // Counted from 1 over the whole text, line breaks included. In "a = 5" the three tokens have
  // columns 1, 3 and 5.
  int32_t column;
  // A quoted token is kept with its quotes, which therefore count towards the size; they come off
  // when the operand value is made.
  char text[KTEV_TOKEN_SIZE];
};

// The state shared by the nested parser calls for one text. As there is a single position, an
// outer group goes on reading exactly where its inner group stopped.
struct Compiler {
  const char *text;
  int32_t position = 0;
  // Separates the two failures of EventFilter_Create: 3 when this is set, 1 for other compile
  // errors.
  bool outOfMemory = false;
  ERRLIB_ErrorStack *stack;

  Token next() {
    Token t;
    t.kind = ProfileParser_GetNextToken(text, &position, t.text, &t.column);
    return t;
  }
  int32_t syntax(const Token &t) {
    return pushNumber(stack, KTEV_ERR_SYNTAX, "EventFilter_ParseFilter", t.column);
  }
  int32_t memory() {
    outOfMemory = true;
    return push(stack, KTEV_ERR_MEMORY, "EventFilter_ParseFilter");
  }
};

// Empties a node but does not free the node's own memory, because a child lives inside its
// parent's children array and goes with that block. Only the root is a separate allocation, freed
// by EventFilter_Destroy. The final clearing leaves zero counts and null arrays.
void freeNode(EventFilter *node) {
  for (int32_t i = 0; i < node->nComparisons; i++) {
    freeValue(&node->comparisons[i].left);
    freeValue(&node->comparisons[i].right);
  }
  MMFLAT_Free(node->comparisons, MM_AT(nullptr));
  for (int32_t i = 0; i < node->nChildren; i++) freeNode(&node->children[i]);
  MMFLAT_Free(node->children, MM_AT(nullptr));
  memset(node, 0, sizeof *node);
}

// Appends a zero-filled child; null when memory ran out.
EventFilter *EventFilter_AllocNodeChild(EventFilter *node, ERRLIB_ErrorStack *stack) {
  // Growing may move the array, so pointers to earlier children of this node become stale. The
  // parser uses a child pointer only while it fills that child, and during that time just the
  // arrays below the child grow.
  EventFilter *grown = (EventFilter *)MMFLAT_Resize(
      node->children, (int32_t)sizeof(EventFilter) * (node->nChildren + 1), MM_AT(stack));
  // The node keeps its old array and count, so freeNode can still release the earlier children
  // when the failed compile is torn down.
  if (grown == nullptr) return nullptr;
  node->children = grown;
  EventFilter *child = &grown[node->nChildren++];
  memset(child, 0, sizeof *child);
  return child;
}

// Picks the operand's type from its spelling. A word like ${EventId} becomes a parameter
// reference, 5 an integer, and other words a text. Quoted operands skip both tests, so "5" in
// quotes stays a text and cannot be compared with an integer.
int32_t EventFilter_CreateExpressionValue(const Token &t, ActionParam *v, Compiler *c) {
  memset(v, 0, sizeof *v);
  const char *in = "EventFilter_CreateExpressionValue";
  if (t.kind == KTEV_TOKEN_WORD && isParameterWord(t.text)) {
    v->type = KTEV_AP_PARAMREF;
    return KTEV_FindActionParamAttribId(t.text, &v->value.word, c->stack);
  }
  if (t.kind == KTEV_TOKEN_WORD) {
    int r = parseInteger(t.text, &v->value.word);
    if (r == 1) {
      v->type = KTEV_AP_INTEGER;
      return 0;
    }
    if (r < 0) return push(c->stack, KTEV_ERR_MEMORY, in);
  }
  std::string s = t.kind == KTEV_TOKEN_QUOTED ? unquoted(t.text) : std::string(t.text);
  // The duplicate is needed because the token buffer is reused or gone once parsing moves on,
  // while the filter lives until it is destroyed.
  v->value.text = MMFLAT_StrDup(s.c_str(), MM_AT(c->stack));
  if (v->value.text == nullptr) {
    c->outOfMemory = true;
    return push(c->stack, KTEV_ERR_MEMORY, in);
  }
  v->type = KTEV_AP_TEXT;
  return 0;
}

// Compiles one group into node. *closed tells whether the group ended at a
// ")" (rather than the end of the text).
int32_t EventFilter_ParseFilter(EventFilter *node, Compiler *c, bool *closed) {
  *closed = false;
  // Each round reads one operand and then what follows it. A connecting word starts another round,
  // so an operator at the end of the text meets the end token where an operand is due and is a
  // syntax error.
  for (;;) {
    Token t = c->next();
    if (t.kind == KTEV_TOKEN_OPEN) {
      EventFilter *child = EventFilter_AllocNodeChild(node, c->stack);
      if (child == nullptr) return c->memory();
      bool inner = false;
      // The inner call consumes the closing parenthesis. The group then counts as one finished
      // operand, and the code below looks for an operator after it.
      if (EventFilter_ParseFilter(child, c, &inner) != 0) return 1;
    } else if (t.kind == KTEV_TOKEN_WORD && GLIB_stricmp(t.text, "not") == 0) {
      EventFilter *child = EventFilter_AllocNodeChild(node, c->stack);
      if (child == nullptr) return c->memory();
      // With the operator already set, the check on connecting words below refuses a second
      // operand. So "not a = 1 and b = 2" fails at "and", whereas "not (a = 1 and b = 2)" is
      // accepted. In "a = 1 and not b = 2" the outer node gets one comparison and one "not" child.
      child->op = KTEV_OP_NOT;
      // The rest of the group, including its end, belongs to "not".
      return EventFilter_ParseFilter(child, c, closed);
    } else if (t.kind == KTEV_TOKEN_WORD || t.kind == KTEV_TOKEN_QUOTED) {
      Token op = c->next();
      int32_t code = 0;
      // The operator needs blanks around it, since the tokenizer does not break words at "=" or
      // "<": "a=5" is a single word and the operator is then missing. A quoted operator still
      // carries its quotes and so matches no table entry.
      if ((op.kind != KTEV_TOKEN_WORD && op.kind != KTEV_TOKEN_QUOTED) ||
          !lookup(g_filterOperators, op.text, &code))
        return c->syntax(op);
      Token right = c->next();
      if (right.kind != KTEV_TOKEN_WORD && right.kind != KTEV_TOKEN_QUOTED) return c->syntax(right);
      EventFilterComparison cmp;
      // Both operands start out cleared, so the failure path can hand both to freeValue even when
      // the left one failed and the right one was never made.
      memset(&cmp, 0, sizeof cmp);
      cmp.code = code;
      if (EventFilter_CreateExpressionValue(t, &cmp.left, c) != 0 ||
          EventFilter_CreateExpressionValue(right, &cmp.right, c) != 0) {
        freeValue(&cmp.left);
        freeValue(&cmp.right);
        // The cause is already on the stack when an operand fails; this adds the column, which is
        // the right operand's even if the left one was at fault.
        return c->syntax(right);
      }
      EventFilterComparison *grown = (EventFilterComparison *)MMFLAT_Resize(
          node->comparisons, (int32_t)sizeof(EventFilterComparison) * (node->nComparisons + 1),
          MM_AT(c->stack));
      if (grown == nullptr) {
        freeValue(&cmp.left);
        freeValue(&cmp.right);
        return c->memory();
      }
      node->comparisons = grown;
      // The copy takes over the operands' texts. From here on freeNode releases them, and cmp must
      // not be freed.
      node->comparisons[node->nComparisons++] = cmp;
    } else {
      return c->syntax(t);
    }

    Token after = c->next();
    switch (after.kind) {
      case KTEV_TOKEN_END: return 0;
      case KTEV_TOKEN_CLOSE: *closed = true; return 0;
      case KTEV_TOKEN_OPEN:
      case KTEV_TOKEN_COMMA:
      case KTEV_TOKEN_QUOTED:
        return push(c->stack, KTEV_ERR_AFTER_OPERAND, "EventFilter_ParseFilter");
      case KTEV_TOKEN_WORD: {
        int32_t code = 0;
        // A group has one operator for all its operands, and mixing needs parentheses as there is
        // no precedence. "a = 1 and b = 2 or c = 3" is a syntax error at column 17, the "or". The
        // first connecting word sets the operator and later ones must repeat it.
        if (!lookup(g_filterBooleanOps, after.text, &code) || code == KTEV_OP_NOT ||
            (node->op != KTEV_OP_NONE && node->op != code))
          return c->syntax(after);
        node->op = code;
        break;
      }
      default: return c->syntax(after);
    }
  }
}

// ---------------------------------------------------------------------------
// Evaluating.

const char *const kEvalExpression = "EventFilter_EvalExpression";

bool isText(const ActionParam &v) { return v.type == KTEV_AP_TEXT && v.value.text != nullptr; }

// Resolves the operands and then compares them. Operand types must agree, with no conversion
// between numbers and texts; a mismatch is an error rather than a comparison that does not hold.
// On failure *holds is not written.
int32_t EventFilter_EvalExpression(const KTEV_Event *event, const EventFilterComparison *cmp,
                                   int32_t *holds, ERRLIB_ErrorStack *stack) {
  // Works on copies so that the compiled filter keeps its parameter ids and can be run against the
  // next event. The copies share the filter's texts and are not freed here.
  ActionParam left = cmp->left, right = cmp->right;
  // Noted before the lookups, because a successful lookup overwrites the type and the copy no
  // longer shows that it came from a parameter. The error reports below need that too.
  bool lp = left.type == KTEV_AP_PARAMREF, rp = right.type == KTEV_AP_PARAMREF;
  if (lp && ActionParam_RuntimeLookup(event, &cmp->left, &left, stack) != 0) return 1;
  if (rp && ActionParam_RuntimeLookup(event, &cmp->right, &right, stack) != 0) return 1;
  if (cmp->code == KTEV_CMP_CONTAINS) {
    // For a parameter the report names its id, read from the compiled operand since the resolved
    // copy no longer holds it. A search for an empty text holds for any text, as strstr finds it
    // at the start.
    if (!isText(left))
      return lp ? pushNumber(stack, KTEV_ERR_PARAM_TYPE, kEvalExpression, cmp->left.value.word)
                : push(stack, KTEV_ERR_OPERANDS, kEvalExpression);
    if (!isText(right))
      return rp ? pushNumber(stack, KTEV_ERR_PARAM_TYPE, kEvalExpression, cmp->right.value.word)
                : push(stack, KTEV_ERR_OPERANDS, kEvalExpression);
    *holds = strstr(left.value.text, right.value.text) != nullptr ? 1 : 0;
    return 0;
  }
  // Just the sign of c counts from here on: negative when left is smaller, zero when equal.
  // Integers are compared rather than subtracted, because a difference of two large values could
  // overflow.
  int c = 0;
  bool lInt = left.type == KTEV_AP_INTEGER, rInt = right.type == KTEV_AP_INTEGER;
  if (!lp && !rp) {
    if (lInt && rInt)
      c = (left.value.word > right.value.word) - (left.value.word < right.value.word);
    else if (isText(left) && isText(right))
      c = strcmp(left.value.text, right.value.text);
    else
      return push(stack, KTEV_ERR_OPERANDS, kEvalExpression);
  } else if (lp && rp) {
    // When the types differ, the report names the right parameter if the left one is an integer or
    // a text, and otherwise the left one. An integer against a text thus blames the right side.
    if (lInt && rInt)
      c = (left.value.word > right.value.word) - (left.value.word < right.value.word);
    else if (isText(left) && isText(right))
      c = strcmp(left.value.text, right.value.text);
    else
      return pushNumber(stack, KTEV_ERR_PARAM_TYPE, kEvalExpression,
                        (lInt || isText(left)) ? cmp->right.value.word : cmp->left.value.word);
  } else {
    // One parameter against a literal: it must resolve to the literal's type.
    const ActionParam &literal = lp ? right : left;
    // These two references only decide the type check. The comparison itself still uses left and
    // right as written, so "5 < ${RowsFetched}" keeps its direction.
    const ActionParam &resolved = lp ? left : right;
    int32_t id = lp ? cmp->left.value.word : cmp->right.value.word;
    if (literal.type == KTEV_AP_INTEGER) {
      if (resolved.type != KTEV_AP_INTEGER)
        return pushNumber(stack, KTEV_ERR_PARAM_TYPE, kEvalExpression, id);
      c = (left.value.word > right.value.word) - (left.value.word < right.value.word);
    } else if (isText(literal)) {
      if (!isText(resolved)) return pushNumber(stack, KTEV_ERR_PARAM_TYPE, kEvalExpression, id);
      c = strcmp(left.value.text, right.value.text);
    } else {
      return push(stack, KTEV_ERR_OPERANDS, kEvalExpression);
    }
  }
  // With 5 on both sides c is 0, so "nbigger" and "nsmaller" both hold while "bigger" and
  // "smaller" do not.
  switch (cmp->code) {
    case KTEV_CMP_EQUALS: *holds = c == 0; return 0;
    case KTEV_CMP_NEQUALS: *holds = c != 0; return 0;
    case KTEV_CMP_BIGGER: *holds = c > 0; return 0;
    case KTEV_CMP_NBIGGER:
    case KTEV_CMP_LE: *holds = c <= 0; return 0;
    case KTEV_CMP_SMALLER: *holds = c < 0; return 0;
    case KTEV_CMP_NSMALLER:
    case KTEV_CMP_GE: *holds = c >= 0; return 0;
    default: return push(stack, KTEV_ERR_INTERNAL, kEvalExpression);
  }
}

int32_t evalNode(const KTEV_Event *event, const EventFilter *node, int32_t *result,
                 ERRLIB_ErrorStack *stack);

// Operand i of a node: its comparisons first, then its children.
int32_t evalOperand(const KTEV_Event *event, const EventFilter *node, int32_t i, int32_t *value,
                    ERRLIB_ErrorStack *stack) {
  // The order in the text is lost between the two kinds: in "(a = 1) and b = 2" the comparison on
  // b is operand 0 and the group is operand 1.
  if (i < node->nComparisons)
    return EventFilter_EvalExpression(event, &node->comparisons[i], value, stack);
  return evalNode(event, &node->children[i - node->nComparisons], value, stack);
}

// Combines the operands from left to right into acc. Comparisons and nested nodes both deliver
// exactly 0 or 1, which the tests for 1 and the equality used by xor and nxor rely on. Any operand
// that fails makes the whole node fail.
int32_t evalNode(const KTEV_Event *event, const EventFilter *node, int32_t *result,
                 ERRLIB_ErrorStack *stack) {
  const char *in = "EventFilter_Eval";
  int32_t op = node->op, operands = node->nComparisons + node->nChildren;
  // A node without operands has no value to start from, so it is refused before operand 0 is read.
  if (op < KTEV_OP_NONE || op > KTEV_OP_NXOR || operands == 0)
    return push(stack, KTEV_ERR_INTERNAL, in);
  int32_t acc = 0;
  if (evalOperand(event, node, 0, &acc, stack) != 0) return 1;
  // Looks at operand 0 only; the parser gives a "not" node a single operand.
  if (op == KTEV_OP_NOT) {
    *result = acc ? 0 : 1;
    return 0;
  }
  for (int32_t i = 1; i < operands; i++) {
    // The shortcuts are not taken right before the first child that follows comparisons. In "a = 1
    // or (b = 2)" the group is evaluated even when a = 1 holds, so an error inside it still
    // surfaces. In "(a = 1) or (b = 2)" there are no comparisons, and a true first group ends the
    // work.
    bool firstChildAfterComparisons = node->nComparisons > 0 && i == node->nComparisons;
    if (!firstChildAfterComparisons) {
      if (op == KTEV_OP_AND && acc == 0) return *result = 0, 0;
      if (op == KTEV_OP_NAND && acc == 0) return *result = 1, 0;
      if (op == KTEV_OP_OR && acc == 1) return *result = 1, 0;
      if (op == KTEV_OP_NOR && acc == 1) return *result = 0, 0;
    }
    int32_t b = 0;
    if (evalOperand(event, node, i, &b, stack) != 0) return 1;
    switch (op) {
      case KTEV_OP_AND: acc = acc && b; break;
      case KTEV_OP_NAND: acc = !(acc && b); break;
      case KTEV_OP_OR: acc = acc || b; break;
      case KTEV_OP_NOR: acc = !(acc || b); break;
      // Three true operands give 1: acc starts at 1, becomes 0 after the second and 1 after the
      // third.
      case KTEV_OP_XOR: acc = acc != b; break;
      case KTEV_OP_NXOR: acc = acc == b; break;
      default:  // a second operand without an operator
        return push(stack, KTEV_ERR_INTERNAL, in);
    }
  }
  *result = acc;
  return 0;
}

// ---------------------------------------------------------------------------
// Action parameter lists.

int32_t addEntry(ActionParamList *list, const ActionParam &v, ERRLIB_ErrorStack *stack) {
  // The list gets its own heap copy of the value. The copy is shallow, so on success the list owns
  // the text or path. On failure just the new entry is freed and the caller must still release v,
  // as translate does.
  ActionParam *entry = (ActionParam *)MMFLAT_New(sizeof(ActionParam), MM_AT(stack));
  if (entry == nullptr) return KTEV_ERR_MEMORY;
  *entry = v;
  int32_t index = 0;
  if (COLL_AddEntry(list, &index, entry, stack) != 0) {
    MMFLAT_Free(entry, MM_AT(stack));
    return 1;
  }
  return 0;
}

// One generic word into a value: 0, or the number to push (69 already pushed).
int32_t genericValue(const char *word, ActionParam *v, ERRLIB_ErrorStack *stack) {
  const char *in = "ActionParamList_TranslateGeneric";
  memset(v, 0, sizeof *v);
  if (isParameterWord(word)) {
    v->type = KTEV_AP_PARAMREF;
    return KTEV_FindActionParamAttribId(word, &v->value.word, stack) != 0 ? 1 : 0;
  }
  if (isQuotedWord(word)) {
    v->value.text = MMFLAT_StrDup(unquoted(word).c_str(), MM_AT(stack));
    if (v->value.text == nullptr) return KTEV_ERR_MEMORY;
    v->type = KTEV_AP_TEXT;
    return 0;
  }
  // Bare digits name a parameter here, unlike in a filter, where they are an integer: 1012 means
  // the same as ${1012}. A word with a sign, or a number beyond 32 bits, falls through to the
  // error below.
  if (*word != '\0' && GLIB_AreDigits(word) && parseInteger(word, &v->value.word) == 1) {
    v->type = KTEV_AP_PARAMREF;
    return 0;
  }
  pushText(stack, KTEV_ERR_ACTION_WORD, in, word);
  return KTEV_ERR_ACTION_WORD;
}

// Finishes a failed translation: the partial list goes, the number is pushed
// (after 69 nothing more) and returned.
int32_t failTranslation(ActionParamList **list, int32_t number, ERRLIB_ErrorStack *stack,
                        const char *in) {
  // Also reached when the list could not be created, which is fine as destroying a null list does
  // nothing.
  ActionParamList_Destroy(*list, nullptr);
  *list = nullptr;
  if (number != KTEV_ERR_ACTION_WORD) push(stack, number, in);
  return number;
}

int32_t translate(int32_t n, char **words, ActionParamList **list, ERRLIB_ErrorStack *stack,
                  int32_t first, bool generic, const char *in) {
  // Fills a list that the caller has created, beginning at first so that a leading word with its
  // own meaning can be handled beforehand. It stops at the first bad word and leaves the caller
  // with a null list, not a partial one.
  for (int32_t i = first; i < n; i++) {
    // A null word is treated as an empty one. The generic form refuses it as a bad word, and the
    // plain form stores an empty text.
    const char *w = words[i] != nullptr ? words[i] : "";
    ActionParam v;
    int32_t rc = 0;
    if (generic) {
      rc = genericValue(w, &v, stack);
    } else {
      memset(&v, 0, sizeof v);
      v.value.text =
          MMFLAT_StrDup((isQuotedWord(w) ? unquoted(w) : std::string(w)).c_str(), MM_AT(stack));
      v.type = KTEV_AP_TEXT;
      if (v.value.text == nullptr) rc = KTEV_ERR_MEMORY;
    }
    if (rc == 0) rc = addEntry(*list, v, stack);
    if (rc != 0) {
      // v was not handed to the list, so its text is freed here; the entries added earlier go with
      // the list.
      freeValue(&v);
      return failTranslation(list, rc, stack, in);
    }
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokenizer.

int32_t ProfileParser_GetNextToken(const char *text, int32_t *position, char *token,
                                   int32_t *column) {
  int32_t p = *position;
  // The token is made empty up front, so it is a valid string even for the end of the text and for
  // a token that is too long.
  token[0] = '\0';
  while (text[p] == ' ' || text[p] == '\t' || text[p] == '\n') p++;
  *column = p + 1;
  if (text[p] == '\0') {
    *position = p;
    return KTEV_TOKEN_END;
  }
  char ch = text[p];
  if (ch == '(' || ch == ')' || ch == ',') {
    token[0] = ch;
    token[1] = '\0';
    *position = p + 1;
    return ch == '(' ? KTEV_TOKEN_OPEN : ch == ')' ? KTEV_TOKEN_CLOSE : KTEV_TOKEN_COMMA;
  }
  int32_t start = p, kind = KTEV_TOKEN_WORD;
  if (ch == '"') {
    kind = KTEV_TOKEN_QUOTED;
    // There is no escape for a quote inside a quoted text. Blanks, commas and parentheses are
    // kept, and without a closing quote the token runs to the end of the text.
    p++;
    while (text[p] != '\0' && text[p] != '"') p++;
    if (text[p] == '"') p++;
  } else {
    while (text[p] != '\0' && strchr(" \t\n\"(),", text[p]) == nullptr) p++;
  }
  *position = p;
  // One byte is reserved for the terminator. The position has already moved past the token, which
  // the parser reports as a syntax error.
  if (p - start > KTEV_TOKEN_SIZE - 1) return KTEV_TOKEN_TOO_LONG;
  memcpy(token, text + start, (size_t)(p - start));
  token[p - start] = '\0';
  return kind;
}

// ---------------------------------------------------------------------------
// Filters.

int32_t EventFilter_Create(const char *text, EventFilter **filter, ERRLIB_ErrorStack *stack) {
  if (filter == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "EventFilter_Create");
  *filter = nullptr;
  // No text means no filter, which is a success: the null result passes any event in
  // EventFilter_Eval. A text of blanks only is different, since it reaches the parser and fails
  // for lack of an operand.
  if (text == nullptr || *text == '\0') return 0;
  EventFilter *root = (EventFilter *)MMFLAT_NewClear(sizeof(EventFilter), MM_AT(stack));
  if (root == nullptr) return 3;
  Compiler c;
  c.text = text;
  c.stack = stack;
  bool closed = false;
  if (EventFilter_ParseFilter(root, &c, &closed) != 0) {
    // Frees the half-built tree, which works because the parser raises a count only after the
    // matching slot exists. The null stack keeps the clean-up from adding to the reported errors.
    EventFilter_Destroy(root, nullptr);
    return c.outOfMemory ? 3 : 1;
  }
  *filter = root;
  return 0;
}

int32_t EventFilter_Eval(const KTEV_Event *event, const EventFilter *filter, int32_t *passes,
                         ERRLIB_ErrorStack *stack) {
  const char *in = "EventFilter_Eval";
  // Set to 0 before any work, so an event does not pass when the evaluation fails. The pointer may
  // be null for a caller that only wants to know whether the filter can be evaluated.
  if (passes != nullptr) *passes = 0;
  // Comes before the event check, so a null filter passes even without an event.
  if (filter == nullptr) {
    if (passes != nullptr) *passes = 1;
    return 0;
  }
  if (event == nullptr) return pushText(stack, KTEV_ERR_EVAL, in, "<unknown>");
  int32_t result = 0;
  if (evalNode(event, filter, &result, stack) != 0)
    return pushNumber(stack, KTEV_ERR_EVAL, in, event->id);
  if (passes != nullptr) *passes = result ? 1 : 0;
  return 0;
}

int32_t EventFilter_Destroy(EventFilter *filter, ERRLIB_ErrorStack *) {
  if (filter == nullptr) return 0;
  freeNode(filter);
  MMFLAT_Free(filter, MM_AT(nullptr));
  return 0;
}

// ---------------------------------------------------------------------------
// Parameters and values.

int32_t KTEV_FindActionParamAttribId(const char *word, int32_t *id, ERRLIB_ErrorStack *stack) {
  const char *in = "KTEV_FindActionParamAttribId";
  if (word == nullptr || id == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  if (isParameterWord(word)) {
    // Three characters go, "${" and "}": "${12}" has length 5 and leaves the 2 characters "12".
    std::string inner(word + 2, strlen(word) - 3);
    int32_t v = 0;
    // A number is taken as the id without a check that such a parameter exists. An id that nothing
    // answers to shows up only when it is resolved against an event.
    if (!inner.empty() && GLIB_AreDigits(inner.c_str()) && parseInteger(inner.c_str(), &v) == 1) {
      *id = v;
      return 0;
    }
    if (lookup(g_filterParams, word, id)) return 0;
  }
  return pushText(stack, KTEV_ERR_UNKNOWN_PARAMETER, in, word);
}

// Turns a reference into the event's value and copies other values as they are. The result is
// borrowed: a text may belong to the event or to the input value, and the caller must not free it.
int32_t ActionParam_RuntimeLookup(const KTEV_Event *event, const ActionParam *in, ActionParam *out,
                                  ERRLIB_ErrorStack *stack) {
  const char *fn = "ActionParam_RuntimeLookup";
  if (in == nullptr || out == nullptr) return push(stack, KTEV_ERR_ARGUMENT, fn);
  if (in->type != KTEV_AP_PARAMREF) {
    *out = *in;
    return 0;
  }
  // Read before out is cleared, so the call also works when in and out are the same value.
  int32_t id = in->value.word;
  memset(out, 0, sizeof *out);
  if (event == nullptr) return pushNumber(stack, KTEV_ERR_UNRESOLVED, fn, id);
  switch (id) {
    case KTEV_PARAM_EVENTID:
      out->type = KTEV_AP_INTEGER;
      out->value.word = event->id;
      return 0;
    case KTEV_PARAM_SERVICENAME:
      if (event->source == nullptr) return pushNumber(stack, KTEV_ERR_UNRESOLVED, fn, id);
      out->type = KTEV_AP_TEXT;
      out->value.text = event->source;
      return 0;
    case KTEV_PARAM_TIMESTAMP:
      out->type = KTEV_AP_TIME;
      out->value.word = event->time;
      return 0;
    case KTEV_PARAM_ATTRIBUTES:
      out->type = KTEV_AP_ATTRLIST;
      // The list may be null here and the lookup still succeeds, whereas a missing service name
      // counts as unresolved.
      out->value.list = event->attributes;
      return 0;
    case KTEV_PARAM_EVENT:
      out->type = KTEV_AP_EVENT;
      // The cast drops const only because the field has no const form; the result is still the
      // caller's event and not a copy.
      out->value.event = (KTEV_Event *)event;
      return 0;
    default: break;
  }
  KTRN_KeyVal *e = nullptr;
  // Ids outside the attribute range are not searched for at all and end as unresolved, just like
  // an attribute the event does not carry.
  if (id >= KTEV_PARAM_ATTR_FIRST && id <= KTEV_PARAM_ATTR_LAST && event->attributes != nullptr)
    e = KTRN_AttrList_Find(event->attributes, id);
  if (e == nullptr) return pushNumber(stack, KTEV_ERR_UNRESOLVED, fn, id);
  // The attribute's type number is used directly as the parameter type. The two sets of numbers
  // therefore have to agree for the types the evaluator tests, integer and text.
  out->type = KTRN_KeyVal_GetType(e);
  switch (out->type) {
    case KTRN_TYPE_INTEGER: out->value.word = KTRN_KeyVal_GetInteger(e); break;
    case KTRN_TYPE_DOUBLE: out->value.number = KTRN_KeyVal_GetDouble(e); break;
    case KTRN_TYPE_BOOLEAN:
    case KTRN_TYPE_INTEGER2: out->value.word = KTRN_KeyVal_GetInteger(e); break;
    default: out->value.text = KTRN_KeyVal_GetString(e); break;
  }
  return 0;
}

// Orders by type first and by value only within one type, and returns -1, 0 or 1. The types are
// compared as unsigned, so a negative type number sorts last.
int32_t ActionParam_Compare(const ActionParam *a, const ActionParam *b) {
  if ((uint32_t)a->type != (uint32_t)b->type) return (uint32_t)a->type < (uint32_t)b->type ? -1 : 1;
  switch (a->type) {
    case KTEV_AP_TEXT: {
      // A null text sorts before any other text, and two null texts are equal: null against "a"
      // gives 0 - 1 = -1.
      if (a->value.text == nullptr || b->value.text == nullptr)
        return (a->value.text != nullptr) - (b->value.text != nullptr);
      int c = strcmp(a->value.text, b->value.text);
      return (c > 0) - (c < 0);
    }
    case KTEV_AP_DOUBLE:
      return (a->value.number > b->value.number) - (a->value.number < b->value.number);
    case KTEV_AP_ATTRLIST:
    case KTEV_AP_EVENT:
    // These kinds have no order, so the answer is -1 even for a value compared with itself. Do not
    // rely on 0 to find equal entries of these types.
    case KTEV_AP_TREEPATH: return -1;
    default: return (a->value.word > b->value.word) - (a->value.word < b->value.word);
  }
}

// ---------------------------------------------------------------------------
// Tree paths.

int32_t KTEV_CreateTreePathDescriptor(const char *path, KTEV_TreePathDescriptor **descriptor,
                                      ERRLIB_ErrorStack *stack) {
  const char *in = "KTEV_CreateTreePathDescriptor";
  if (descriptor == nullptr || path == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *descriptor = nullptr;
  std::string text(path);
  if (!text.empty() && text[0] == '"') {
    // Takes what lies between the first two quotes and ignores the rest. For "ab" in quotes the
    // second quote is at index 3, so the length is 3 - 1 = 2.
    size_t end = text.find('"', 1);
    text = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  KTEV_TreePathDescriptor *d =
      (KTEV_TreePathDescriptor *)MMFLAT_NewClear(sizeof(KTEV_TreePathDescriptor), MM_AT(stack));
  if (d == nullptr) return push(stack, KTEV_ERR_MEMORY, in);
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Refuses an empty path, a dot at either end and two dots in a row, so a finished descriptor
    // has at least one component and none is empty.
    if (part.empty()) {
      KTEV_DestroyTreePathDescriptor(d, nullptr);
      return pushText(stack, KTEV_ERR_NO_NODE, in, path);
    }
    KTEV_TreePathComponent comp = {0, -1, nullptr};
    if (isParameterWord(part.c_str())) {
      comp.isParameter = 1;
      if (KTEV_FindActionParamAttribId(part.c_str(), &comp.parameterId, stack) != 0) {
        KTEV_DestroyTreePathDescriptor(d, nullptr);
        return 1;
      }
    }
    // The text is kept for parameters too, as KTEV_TreePathDescriptor2String needs it to rebuild
    // the path as it was written.
    comp.text = MMFLAT_StrDup(part.c_str(), MM_AT(stack));
    KTEV_TreePathComponent *grown =
        comp.text == nullptr
            ? nullptr
            : (KTEV_TreePathComponent *)MMFLAT_Resize(
                  d->components, (int32_t)sizeof(KTEV_TreePathComponent) * (d->count + 1),
                  MM_AT(stack));
    if (grown == nullptr) {
      // The new component is not in the descriptor yet, so its text has to be freed separately
      // from the ones already counted.
      MMFLAT_Free(comp.text, MM_AT(stack));
      KTEV_DestroyTreePathDescriptor(d, nullptr);
      return push(stack, KTEV_ERR_MEMORY, in);
    }
    d->components = grown;
    d->components[d->count++] = comp;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  *descriptor = d;
  return 0;
}

int32_t KTEV_DestroyTreePathDescriptor(KTEV_TreePathDescriptor *descriptor, ERRLIB_ErrorStack *) {
  if (descriptor == nullptr) return 0;
  for (int32_t i = 0; i < descriptor->count; i++)
    MMFLAT_Free(descriptor->components[i].text, MM_AT(nullptr));
  MMFLAT_Free(descriptor->components, MM_AT(nullptr));
  MMFLAT_Free(descriptor, MM_AT(nullptr));
  return 0;
}

int32_t KTEV_TreePathDescriptor2String(const KTEV_TreePathDescriptor *descriptor, char **text,
                                       ERRLIB_ErrorStack *stack) {
  const char *in = "KTEV_TreePathDescriptor2String";
  if (text == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *text = nullptr;
  // A null descriptor gives a null text and success. Otherwise the text is a new allocation that
  // the caller frees with MMFLAT_Free.
  if (descriptor == nullptr) return 0;
  std::string joined;
  for (int32_t i = 0; i < descriptor->count; i++) {
    if (i > 0) joined += '.';
    joined += descriptor->components[i].text != nullptr ? descriptor->components[i].text : "";
  }
  *text = MMFLAT_StrDup(joined.c_str(), MM_AT(stack));
  return *text != nullptr ? 0 : push(stack, KTEV_ERR_MEMORY, in);
}

int32_t KTEV_LookupTreePathDescriptor(TREE *tree, const KTEV_Event *event,
                                      const KTEV_TreePathDescriptor *descriptor, TREE_NODE **node,
                                      ERRLIB_ErrorStack *stack) {
  const char *in = "KTEV_LookupTreePathDescriptor";
  if (tree == nullptr || descriptor == nullptr || node == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  *node = nullptr;
  TREE_NODE *at = nullptr;
  bool found = TREE_GetRoot(tree, &at) == TREE_OK && at != nullptr;
  // Walks down from the root, one component per level, so the path names the root's child first
  // and not the root. The loop ends at the first name without a matching child.
  for (int32_t i = 0; found && i < descriptor->count; i++) {
    const KTEV_TreePathComponent &comp = descriptor->components[i];
    std::string name = comp.text != nullptr ? comp.text : "";
    if (comp.isParameter) {
      // An event is needed only once a parameter component is reached; a path of plain names can
      // be looked up without one.
      if (event == nullptr) return push(stack, KTEV_ERR_INTERNAL, in);
      if (comp.parameterId == KTEV_PARAM_SERVICENAME) {
        if (event->source == nullptr)
          return pushNumber(stack, KTEV_ERR_UNRESOLVED, in, comp.parameterId);
        name = event->source;
      } else {
        // Apart from the service name, parameters are looked for among the event's attributes
        // only. Their value must be an integer and is written in decimal as the child's name, so
        // an attribute of 42 leads to the child named "42".
        KTRN_KeyVal *e = event->attributes != nullptr
                             ? KTRN_AttrList_Find(event->attributes, comp.parameterId)
                             : nullptr;
        if (e == nullptr) return pushNumber(stack, KTEV_ERR_UNRESOLVED, in, comp.parameterId);
        if (KTRN_KeyVal_GetType(e) != KTRN_TYPE_INTEGER)
          return pushNumber(stack, KTEV_ERR_PARAM_TYPE, in, comp.parameterId);
        char digits[kLongDigits + 1];
        GLIB_snprintf(digits, sizeof digits, "%ld", (long)KTRN_KeyVal_GetInteger(e));
        name = digits;
      }
    }
    TREE_NODE *child = nullptr;
    found = TREE_FindNode(tree, at, name.c_str(), &child) == TREE_OK && child != nullptr;
    at = child;
  }
  // The mark is tested last because it can be read only from a node that was found. A node without
  // the expected mark is reported the same way as a missing one.
  if (!found || at == nullptr || at->mark != TREE_NODE_MARK) {
    char *text = nullptr;
    // The message shows the path as written, with parameter names and not their values. The null
    // stack keeps a failure here from adding an error of its own.
    KTEV_TreePathDescriptor2String(descriptor, &text, nullptr);
    pushText(stack, KTEV_ERR_NO_NODE, in, text);
    MMFLAT_Free(text, MM_AT(nullptr));
    return 1;
  }
  *node = at;
  return 0;
}

// ---------------------------------------------------------------------------
// Action parameter lists.

int32_t ActionParamList_Create(ActionParamList **list, ERRLIB_ErrorStack *stack) {
  const COLL_Param param = {16, 16};
  if (list == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "ActionParamList_Create");
  *list = nullptr;
  return COLL_Alloc(list, COLL_KIND_SLOT, param, stack) != 0 ? 1 : 0;
}

int32_t KTEV_COLL_Constructor(ActionParamList **list, ERRLIB_ErrorStack *stack) {
  return ActionParamList_Create(list, stack);
}

int32_t ActionParamList_TranslateGeneric(int32_t n, char **words, ActionParamList **list,
                                         ERRLIB_ErrorStack *stack) {
  const char *in = "ActionParamList_TranslateGeneric";
  if (list == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *list = nullptr;
  // No words is a success with a null list, so callers have to accept null as a result.
  // ActionParamList_Destroy does, while ActionParamList_GetSize reports an error for it.
  if (n <= 0 || words == nullptr) return 0;
  if (ActionParamList_Create(list, stack) != 0) return failTranslation(list, 1, stack, in);
  return translate(n, words, list, stack, 0, true, in);
}

// Takes the words as plain texts: "${ServiceName}" is stored as those characters and is not
// resolved later. Surrounding quotes are still removed when both are present.
int32_t ActionParamList_TranslateNo(int32_t n, char **words, ActionParamList **list,
                                    ERRLIB_ErrorStack *stack) {
  const char *in = "ActionParamList_TranslateNo";
  if (list == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *list = nullptr;
  if (n <= 0 || words == nullptr) return 0;
  if (ActionParamList_Create(list, stack) != 0) return failTranslation(list, 1, stack, in);
  return translate(n, words, list, stack, 0, false, in);
}

// The first word is a tree path and the remaining ones follow the generic rules. Failures all come
// back as 1, unlike in the other two translations, which return the error number.
int32_t ActionParamList_TranslateMonitor(int32_t n, char **words, ActionParamList **list,
                                         ERRLIB_ErrorStack *stack) {
  const char *in = "ActionParamList_TranslateMonitor";
  if (list == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *list = nullptr;
  if (n <= 0 || words == nullptr) return 0;
  if (ActionParamList_Create(list, stack) != 0) {
    failTranslation(list, 1, stack, in);
    return 1;
  }
  ActionParam v;
  memset(&v, 0, sizeof v);
  v.type = KTEV_AP_TREEPATH;
  if (KTEV_CreateTreePathDescriptor(words[0] != nullptr ? words[0] : "", &v.value.path, stack) !=
      0) {
    failTranslation(list, 1, stack, in);
    return 1;
  }
  int32_t rc = addEntry(*list, v, stack);
  if (rc != 0) {
    // The path has not reached the list, so destroying the list would miss it.
    freeValue(&v);
    failTranslation(list, rc, stack, in);
    return 1;
  }
  // Starts at 1 because word 0 is already in the list as the path.
  return translate(n, words, list, stack, 1, true, in) != 0 ? 1 : 0;
}

// The entry stays the list's property. The end of the list, an empty list, a null list and a
// failed read all return 1, so a caller cannot tell them apart by the result.
int32_t ActionParamList_GetFirst(ActionParamList *list, ActionParam **entry, int32_t *position,
                                 ERRLIB_ErrorStack *stack) {
  if (entry == nullptr || position == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, "ActionParamList_GetFirst");
  *entry = nullptr;
  int32_t found = 0;
  void *value = nullptr;
  if (list == nullptr || COLL_GetFirst(list, &found, position, &value, stack) != 0 || !found)
    return 1;
  *entry = (ActionParam *)value;
  return 0;
}

// Continues from the position left by ActionParamList_GetFirst or the previous call, so the same
// variable must be passed on unchanged.
int32_t ActionParamList_GetNext(ActionParamList *list, ActionParam **entry, int32_t *position,
                                ERRLIB_ErrorStack *stack) {
  if (entry == nullptr || position == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, "ActionParamList_GetNext");
  *entry = nullptr;
  int32_t found = 0;
  void *value = nullptr;
  if (list == nullptr || COLL_GetNext(list, &found, position, &value, stack) != 0 || !found)
    return 1;
  *entry = (ActionParam *)value;
  return 0;
}

int32_t ActionParamList_GetSize(ActionParamList *list, int32_t *count, ERRLIB_ErrorStack *stack) {
  if (list == nullptr || count == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, "ActionParamList_GetSize");
  return COLL_Size(list, count, stack) != 0 ? 1 : 0;
}

int32_t ActionParamList_RuntimeLookup(const KTEV_Event *event, ActionParamList *list, int32_t n,
                                      ActionParam *values, ERRLIB_ErrorStack *stack) {
  const char *in = "ActionParamList_RuntimeLookup";
  int32_t size = 0;
  // The size is read inside the condition, after the null check and before n is compared with it.
  // Asking for fewer values than the list holds is allowed, and for n = 0 the array may be null.
  if (list == nullptr || (n > 0 && values == nullptr) || n < 0 ||
      ActionParamList_GetSize(list, &size, stack) != 0 || n > size)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  ActionParam *entry = nullptr;
  int32_t position = 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t rc = i == 0 ? ActionParamList_GetFirst(list, &entry, &position, stack)
                        : ActionParamList_GetNext(list, &entry, &position, stack);
    if (rc != 0) return push(stack, KTEV_ERR_ARGUMENT, in);
    // Stops at the first value that cannot be resolved; those before it are already filled in.
    // Nothing needs to be undone, because the values are borrowed from the event and the list.
    rc = ActionParam_RuntimeLookup(event, entry, &values[i], stack);
    if (rc != 0) return rc;
  }
  return 0;
}

// The entries are reachable only through the collection, so they have to be freed before it.
int32_t ActionParamList_Destroy(ActionParamList *list, ERRLIB_ErrorStack *stack) {
  if (list == nullptr) return 0;
  int32_t found = 0, position = 0;
  void *value = nullptr;
  for (int32_t rc = COLL_GetFirst(list, &found, &position, &value, stack); rc == 0 && found;
       rc = COLL_GetNext(list, &found, &position, &value, stack)) {
    ActionParam *entry = (ActionParam *)value;
    freeValue(entry);
    // The entry can go before the walk continues, since the next step is found by position and not
    // through the entry.
    MMFLAT_Free(entry, MM_AT(stack));
  }
  return COLL_Free(list, stack) != 0 ? 1 : 0;
}
