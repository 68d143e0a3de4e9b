/* String bag: room for many short strings carved from a few 1000-byte chunks,
 * so that a describe reply with hundreds of names costs few allocations.
 * Strings live until the bag is freed and are never freed one by one. */
#ifndef TARNW_CLIENT_STRBAG_H
#define TARNW_CLIENT_STRBAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { STRB_CHUNK_SIZE = 1000 };

/* Results (the codes that the client error mapping knows as kind 5). */
enum {
  STRB_OK = 0,
  STRB_NO_MEMORY = 1,
  STRB_BAD_SIZE = 2 /* a negative request */
};

typedef struct STRB_Handle {
  int32_t chunkCount; /* at least 1 */
  char **chunks;      /* the last one is carved; a request of a chunk's size
                         or more gets a block of its own, kept before it */
  int32_t used;       /* bytes handed out (or skipped) in the last chunk */
} STRB_Handle;

/* A bag with one empty chunk; 1 when memory runs out (nothing kept). */
int32_t STRB_New(STRB_Handle **bag);
/* Reserves n bytes and gives their address; 1 when memory runs out (the bag
 * unchanged), 2 for a negative n. */
int32_t STRB_Add(STRB_Handle *bag, int32_t n, char **address);
/* The same for a value of any type: the address is aligned as the memory
 * manager's blocks are. */
int32_t STRB_AddAligned(STRB_Handle *bag, int32_t n, char **address);
/* Frees every chunk, the chunk array and the bag; a null bag is ignored. */
void STRB_Free(STRB_Handle *bag);

#ifdef __cplusplus
}
#endif

#endif
