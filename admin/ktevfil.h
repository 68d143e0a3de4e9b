/* Event filters and action parameter lists.
 *
 * A filter text selects events by id, source, time stamp and attributes:
 * comparisons "left operator right" joined by one boolean operator per level
 * of parentheses, e.g. (${EventId} = 34 and ${ServiceName} contains svc) or
 * ${1005} > 10. It is compiled once into a tree (EventFilter) and evaluated
 * against one event after another. Operands are parameters ("${Name}" or
 * "${digits}", resolved against the event), quoted texts (no escapes),
 * decimal integers and other words (texts).
 *
 * An action parameter list turns the argument words of an event action into
 * typed values once (texts, parameter references, a path into the named
 * object tree) and resolves them against each event later.
 *
 * Functions push module-21 errors on the caller's stack; ids KTEV_ERR_* in
 * messages/oxtwl20i/21-common.msg (generated header messages/oxtwl20i_ids.h). */
#ifndef TARNW_ADMIN_KTEVFIL_H
#define TARNW_ADMIN_KTEVFIL_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/collib.h"
#include "runtime/errlib.h"
#include "wire/ktevent.h"
#include "wire/ktevtree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value types. */
enum {
  KTEV_AP_WORD = 0,       /* untyped word */
  KTEV_AP_INTEGER = 3,    /* signed 32-bit integer */
  KTEV_AP_TEXT = 4,       /* zero-terminated text */
  KTEV_AP_DOUBLE = 7,     /* double */
  KTEV_AP_TIME = 13,      /* seconds since 1970 */
  KTEV_AP_ATTRLIST = 100, /* an event's attribute list */
  KTEV_AP_EVENT = 101,    /* an event record */
  KTEV_AP_TREEPATH = 102, /* a tree-path descriptor */
  KTEV_AP_PARAMREF = 103  /* a parameter id, resolved against an event */
};

/* Parameter ids of the fixed event fields; 1000 to 1041 name attributes. */
enum {
  KTEV_PARAM_EVENTID = 1,
  KTEV_PARAM_SERVICENAME = 2,
  KTEV_PARAM_TIMESTAMP = 4,
  KTEV_PARAM_ATTRIBUTES = 5,
  KTEV_PARAM_EVENT = 6,
  KTEV_PARAM_ATTR_FIRST = 1000,
  KTEV_PARAM_ATTR_LAST = 1041
};

/* Boolean operator codes. */
enum {
  KTEV_OP_NONE = 0,
  KTEV_OP_NOT = 1,
  KTEV_OP_AND = 2,
  KTEV_OP_NAND = 3,
  KTEV_OP_OR = 4,
  KTEV_OP_NOR = 5,
  KTEV_OP_XOR = 6,
  KTEV_OP_NXOR = 7
};

/* Comparison codes. */
enum {
  KTEV_CMP_EQUALS = 1,
  KTEV_CMP_NEQUALS = 2,
  KTEV_CMP_CONTAINS = 3,
  KTEV_CMP_BIGGER = 4,
  KTEV_CMP_NBIGGER = 5,
  KTEV_CMP_SMALLER = 6,
  KTEV_CMP_NSMALLER = 7,
  KTEV_CMP_LE = 8,
  KTEV_CMP_GE = 9
};

struct KTEV_TreePathDescriptor;

/* A value. Texts of literals and list entries are owned by the value;
 * values resolved against an event borrow from it. */
typedef struct ActionParam {
  int32_t type;
  union {
    int32_t word; /* types 0, 3, 13, 103, and the one-word attribute types */
    double number;
    char *text;
    KTRN_AttrList *list;
    KTEV_Event *event;
    struct KTEV_TreePathDescriptor *path;
    void *pointer;
  } value;
} ActionParam;

typedef struct EventFilterComparison {
  ActionParam left;
  ActionParam right;
  int32_t code;
} EventFilterComparison;

/* A node of a compiled filter; the root node is the filter. */
typedef struct EventFilter {
  int32_t op; /* 0 until an operator is seen */
  int32_t nComparisons;
  EventFilterComparison *comparisons;
  int32_t nChildren;
  struct EventFilter *children;
} EventFilter;

/* An empty text gives a null filter and 0; otherwise a new tree and 0, or no
 * tree and 1 (3 when memory ran out). */
int32_t EventFilter_Create(const char *text, EventFilter **filter, ERRLIB_ErrorStack *stack);
/* *passes 1 or 0. A null filter passes every event. A null event or a failed
 * comparison gives *passes 0, error 63 and 1. The stack may be null. */
int32_t EventFilter_Eval(const KTEV_Event *event, const EventFilter *filter, int32_t *passes,
                         ERRLIB_ErrorStack *stack);
int32_t EventFilter_Destroy(EventFilter *filter, ERRLIB_ErrorStack *stack);

/* Tokens of a filter text. */
enum {
  KTEV_TOKEN_END = 0,
  KTEV_TOKEN_OPEN = 1,   /* ( */
  KTEV_TOKEN_CLOSE = 2,  /* ) */
  KTEV_TOKEN_COMMA = 3,  /* , */
  KTEV_TOKEN_QUOTED = 4, /* "..." with its quotes */
  KTEV_TOKEN_WORD = 5,
  KTEV_TOKEN_TOO_LONG = 6 /* a token beyond the buffer */
};
enum { KTEV_TOKEN_SIZE = 256 };

/* The token at *position (advanced past it) into token[KTEV_TOKEN_SIZE];
 * *column is its 1-based start (length + 1 for the end). Returns its kind. */
int32_t ProfileParser_GetNextToken(const char *text, int32_t *position, char *token,
                                   int32_t *column);

/* A parameter word ("${Name}" or "${digits}") into its id; 60 when it names
 * no parameter. */
int32_t KTEV_FindActionParamAttribId(const char *word, int32_t *id, ERRLIB_ErrorStack *stack);
/* A parameter reference resolved against an event (other values copied as
 * they are): 61 when it cannot be resolved. */
int32_t ActionParam_RuntimeLookup(const KTEV_Event *event, const ActionParam *in, ActionParam *out,
                                  ERRLIB_ErrorStack *stack);
/* Three-way comparison: type first, then the values. */
int32_t ActionParam_Compare(const ActionParam *a, const ActionParam *b);

/* ---------------------------------------------------------------------------
 * Tree paths. */

typedef struct KTEV_TreePathComponent {
  int32_t isParameter;
  int32_t parameterId; /* -1 for a plain name */
  char *text;
} KTEV_TreePathComponent;

typedef struct KTEV_TreePathDescriptor {
  int32_t count;
  KTEV_TreePathComponent *components;
} KTEV_TreePathDescriptor;

int32_t KTEV_CreateTreePathDescriptor(const char *path, KTEV_TreePathDescriptor **descriptor,
                                      ERRLIB_ErrorStack *stack);
int32_t KTEV_DestroyTreePathDescriptor(KTEV_TreePathDescriptor *descriptor,
                                       ERRLIB_ErrorStack *stack);
/* The component texts joined by "." (free with MMFLAT_Free); null for null. */
int32_t KTEV_TreePathDescriptor2String(const KTEV_TreePathDescriptor *descriptor, char **text,
                                       ERRLIB_ErrorStack *stack);
/* The node at the path below the tree's root, parameters taken from the
 * event. */
int32_t KTEV_LookupTreePathDescriptor(TREE *tree, const KTEV_Event *event,
                                      const KTEV_TreePathDescriptor *descriptor, TREE_NODE **node,
                                      ERRLIB_ErrorStack *stack);

/* ---------------------------------------------------------------------------
 * Action parameter lists: collections of ActionParam entries. */

typedef COLL_Handle ActionParamList;

int32_t ActionParamList_Create(ActionParamList **list, ERRLIB_ErrorStack *stack);
int32_t KTEV_COLL_Constructor(ActionParamList **list, ERRLIB_ErrorStack *stack);
/* "${...}" or digits: a parameter reference; "..." a text; anything else 69. */
int32_t ActionParamList_TranslateGeneric(int32_t n, char **words, ActionParamList **list,
                                         ERRLIB_ErrorStack *stack);
/* Every word a text (its quotes removed). */
int32_t ActionParamList_TranslateNo(int32_t n, char **words, ActionParamList **list,
                                    ERRLIB_ErrorStack *stack);
/* The first word a tree path, the others as by the generic translation. */
int32_t ActionParamList_TranslateMonitor(int32_t n, char **words, ActionParamList **list,
                                         ERRLIB_ErrorStack *stack);
int32_t ActionParamList_GetFirst(ActionParamList *list, ActionParam **entry, int32_t *position,
                                 ERRLIB_ErrorStack *stack);
int32_t ActionParamList_GetNext(ActionParamList *list, ActionParam **entry, int32_t *position,
                                ERRLIB_ErrorStack *stack);
int32_t ActionParamList_GetSize(ActionParamList *list, int32_t *count, ERRLIB_ErrorStack *stack);
/* The first n entries resolved against the event into values[0 .. n-1]. */
int32_t ActionParamList_RuntimeLookup(const KTEV_Event *event, ActionParamList *list, int32_t n,
                                      ActionParam *values, ERRLIB_ErrorStack *stack);
int32_t ActionParamList_Destroy(ActionParamList *list, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
