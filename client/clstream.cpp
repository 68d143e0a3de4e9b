/*
 * Finds the session an object belongs to by climbing the registry's parent links, and measures
 * progress in a stream from its position pointer against the payload start, with a stream without
 * buffer giving 0.
 */
#include "client/clstream.h"

#include "client/ccint.h"

namespace {

const uint8_t *payloadOf(const STRM_Handle *s) { return s->buf->data + s->buf->headerOffset; }

}  // namespace

int32_t CL_ObjectKind(const CCC_Object *object) { return object->handle->kind; }

// A session yields itself and a statement climbs to its parent; a connection has no parent, so the
// walk ends in null.
CCC_Object *CL_SessionOf(CCC_Object *object) {
  CNTXT2_Handle *h = object->handle;
  while (h != nullptr && h->kind != CNTXT2_KIND_SESSION) h = h->parent;
  return h != nullptr ? (CCC_Object *)h->userData : nullptr;
}

int32_t CL_StreamOffset(const STRM_Handle *s) {
  return s->buf != nullptr ? (int32_t)(s->position - payloadOf(s)) : 0;
}

int32_t CL_StreamLeft(const STRM_Handle *s) {
  return s->buf != nullptr ? s->dataLength - CL_StreamOffset(s) : 0;
}
