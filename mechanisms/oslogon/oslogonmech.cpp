/*
 * Authenticates a user by name and password against the user access library, with an optional
 * password change on the way. A token is two flat attribute lists back to back: the client builds
 * one from its credentials, the server parses it, logs the user on and answers with a result code,
 * and the client turns that code into a status. Each context carries a state that Init_sec_context
 * or Accept_sec_context checks and advances; a failed step leaves it busy, so the exchange cannot
 * be resumed. The user access handle is shared by the contexts of one mechanism, while lists,
 * output token, logged-on user and error stack belong to the context.
 */
#include "mechanisms/oslogon/oslogonmech.h"

#include <string.h>
#include <strings.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/mmflat.h"
#include "runtime/msgmgr.h"
#include "runtime/strmlib.h"
#include "runtime/uam.h"
#include "wire/ktadmobj.h"

namespace {

// Context states.
enum {
  kStateNew = 0,
  // Set on entry to Init_sec_context and Accept_sec_context and replaced only on success. A
  // context left in this state is refused by both from then on.
  kStateBusy = 1,
  kStateClientWaiting = 2,
  kStateClientDone = 4,
  // The two server states share their values with the result codes in the token, which lets
  // acceptFirst store its result directly as the new state.
  kStateServerWaiting = OSLOGON_RESULT_NEW_PASSWORD,
  kStateServerDone = OSLOGON_RESULT_LOGGED_ON
};

// The kind of user and password pair a variant carries.
enum { kVariantUid = 1, kVariantHuid = 2 };
enum { kNoNewPassword = 1, kTakesNewPassword = 2 };

// Prompt flag of Init_sec_context that never lets the mechanism proceed.
enum { kPromptAlways = 2 };

// The token version the client sends and the server accepts.
enum { kTokenVersion = 1 };

// Entries of a client's first list besides the optional new password and
// prompt flag.
enum { kClientBaseEntries = 4 };

// The uid answer of a user access without numeric ids.
enum { kNoNumericId = -1 };

// One accepted mechanism name and the keys that go with it. The Attr members are keys in the
// caller's credential list, the Key members are keys in the token, so building a token maps the
// one to the other.
struct Variant {
  const char *name;
  int32_t kind;
  int32_t userAttr;
  int32_t passwordAttr;
  int32_t userKey;
  int32_t passwordKey;
  int32_t newPassword;
};

const Variant kVariants[] = {
    {"OSLogon(Uid,Pwd)", kVariantUid, OSLOGON_CRED_UID, OSLOGON_CRED_PWD, OSLOGON_KEY_UID,
     OSLOGON_KEY_PWD, kNoNewPassword},
    {"OSLogon(Uid,Pwd,Npwd)", kVariantUid, OSLOGON_CRED_UID, OSLOGON_CRED_PWD, OSLOGON_KEY_UID,
     OSLOGON_KEY_PWD, kTakesNewPassword},
    {"OSLogon(Huid,Hpwd)", kVariantHuid, OSLOGON_CRED_HUID, OSLOGON_CRED_HPWD, OSLOGON_KEY_HUID,
     OSLOGON_KEY_HPWD, kNoNewPassword},
    {"OSLogon(Huid,Hpwd,Npwd)", kVariantHuid, OSLOGON_CRED_HUID, OSLOGON_CRED_HPWD,
     OSLOGON_KEY_HUID, OSLOGON_KEY_HPWD, kTakesNewPassword},
};

// The mechanism's private cell.
struct Cell {
  // Null until the first Accept_sec_context creates it; released by DeInit.
  UAM_Handle *uam;
};

// One side of one exchange. It owns everything it points to, and Delete_sec_context releases it
// all.
struct Context {
  // What the caller supplied through SetAttribs_sec_context. On the server it may instead be
  // filled with just the user's name after a logon.
  KTRN_AttrList *credentials;
  // The client's token as two lists: built on the client, parsed from the peer on the server. The
  // user-name query reads client1 on both sides.
  KTRN_AttrList *client1;
  KTRN_AttrList *client2;
  // The server's answer as two lists, dropped at the start of each new step.
  KTRN_AttrList *server1;
  KTRN_AttrList *server2;
  // The last token handed out. The caller only borrows it, until the next step, Release_buffer or
  // Delete_sec_context.
  void *outToken;
  // Set by a logon or by a combined password change and logon. Non-null tells logOn not to log on
  // a second time.
  UAM_User *user;
  int32_t state;
  int32_t kind;
  int32_t userAttr;
  int32_t passwordAttr;
  int32_t userKey;
  int32_t passwordKey;
  int32_t newPassword;
  // Collects the errors of user access calls. They stay here after a failure so that ErrorMessage
  // can turn the last one into text.
  ERRLIB_ErrorStack *stack;
};

// Common exit for failures without a detailed cause: the minor code becomes 0 and the status
// passes through.
uint32_t fail(int32_t *minor, uint32_t status) {
  if (minor != nullptr) *minor = 0;
  return status;
}

// Takes the pointer by reference to reset it, so a list already dropped is not destroyed again by
// a later step or by Delete_sec_context.
void destroyList(KTRN_AttrList *&list) {
  KTRN_AttrList_Destroy(list);
  list = nullptr;
}

void freeOutput(Context *c) {
  MMFLAT_Free(c->outToken, MM_AT(nullptr));
  c->outToken = nullptr;
}

// A text entry's value, or null when the key is missing or holds another type.
const char *findText(KTRN_AttrList *list, int32_t key) {
  // The returned text lies inside the list, so it must not be used once the list is destroyed or
  // changed.
  KTRN_KeyVal *e = list != nullptr ? KTRN_AttrList_Find(list, key) : nullptr;
  if (e == nullptr || KTRN_KeyVal_GetType(e) != KTRN_TYPE_STRING) return nullptr;
  return KTRN_KeyVal_GetString(e);
}

// An integer entry (either integer type); false when missing.
bool findInteger(KTRN_AttrList *list, int32_t key, int32_t *value) {
  KTRN_KeyVal *e = list != nullptr ? KTRN_AttrList_Find(list, key) : nullptr;
  if (e == nullptr) return false;
  int32_t type = KTRN_KeyVal_GetType(e);
  // On a missing key or another type *value keeps what the caller put there.
  if (type != KTRN_TYPE_INTEGER && type != KTRN_TYPE_INTEGER2) return false;
  *value = KTRN_KeyVal_GetInteger(e);
  return true;
}

bool isEmpty(const char *text) { return text == nullptr || text[0] == '\0'; }

// ---- token images ------------------------------------------------------

int32_t readInt(const unsigned char *at) {
  // Goes through memcpy because an integer in a received token need not lie on an aligned address.
  int32_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

enum { kAlign = 8, kIntValue = 4, kDoubleValue = 8 };

// One list image at `image` within `available` bytes: its size when every
// entry lies inside it and is well formed, else -1.
int32_t checkImage(const unsigned char *image, int32_t available) {
  // The header must fit before its fields are read: the used size comes first and the entry count
  // is the third integer.
  if (available < KTRN_ATTRLIST_HEADER) return -1;
  const int32_t used = readInt(image);
  const int32_t count = readInt(image + 2 * sizeof(int32_t));
  if (used < KTRN_ATTRLIST_HEADER || used > available || count < 0) return -1;
  int32_t at = KTRN_ATTRLIST_HEADER;
  for (int32_t i = 0; i < count; i++) {
    // The subtraction cannot go negative, because each accepted size was at most used - at. A huge
    // count is harmless to the loop, since each round needs room for another entry header.
    if (used - at < KTRN_KEYVAL_HEADER) return -1;
    const int32_t size = readInt(image + at);
    const int32_t type = readInt(image + at + 2 * sizeof(int32_t));
    // A size below the entry header would give a negative room and could stall the walk; a size
    // beyond the rest would lead it out of the image.
    if (size < KTRN_KEYVAL_HEADER || size % kAlign != 0 || size > used - at) return -1;
    const unsigned char *value = image + at + KTRN_KEYVAL_HEADER;
    const int32_t room = size - KTRN_KEYVAL_HEADER;
    switch (type) {
      case KTRN_TYPE_INTEGER:
      case KTRN_TYPE_INTEGER2:
      case KTRN_TYPE_BOOLEAN:
        if (room < kIntValue) return -1;
        break;
      case KTRN_TYPE_DOUBLE:
        if (room < kDoubleValue) return -1;
        break;
      case KTRN_TYPE_STRING:
        // The terminator has to lie within the entry, because readers of the list treat the value
        // as a C string.
        if (memchr(value, '\0', (size_t)room) == nullptr) return -1;
        break;
      case KTRN_TYPE_BINARY: {
        if (room < kIntValue) return -1;
        const int32_t n = readInt(value);
        // A binary value starts with its own length. With room 16, at most 12 bytes may follow the
        // four of the length.
        if (n < 0 || n > room - kIntValue) return -1;
        break;
      }
      default: return -1;
    }
    at += size;
  }
  // Bytes left over after the counted entries make the image malformed.
  return at == used ? used : -1;
}

// A new list holding a checked image.
uint32_t copyImage(const unsigned char *image, int32_t used, KTRN_AttrList **list) {
  if (KTRN_AttrList_Create_Ext(list, used) != 0) return VGSS_S_NO_MEMORY;
  // The header copied below brings the sender's capacity with it. The real one of this allocation
  // is saved first and put back, or the list would misstate the size of its own block.
  const int32_t capacity = (*list)->capacity;
  memcpy(*list, image, (size_t)used);
  (*list)->capacity = capacity;
  return VGSS_S_COMPLETE;
}

// Both lists of a peer's token, each checked against what is left of it.
uint32_t readToken(const void *token, int32_t length, KTRN_AttrList **first,
                   KTRN_AttrList **second) {
  if (token == nullptr || length <= 0) return VGSS_S_DEFECTIVE_TOKEN;
  const unsigned char *bytes = static_cast<const unsigned char *>(token);
  // The first image says where the second begins. In a 96-byte token whose first image uses 40
  // bytes, the second is checked against the remaining 56 and must use exactly those.
  const int32_t used1 = checkImage(bytes, length);
  if (used1 < 0) return VGSS_S_DEFECTIVE_TOKEN;
  const int32_t used2 = checkImage(bytes + used1, length - used1);
  if (used2 < 0 || used1 + used2 != length) return VGSS_S_DEFECTIVE_TOKEN;
  // Both images are checked before anything is allocated, so a defective token leaves both output
  // pointers untouched.
  if (copyImage(bytes, used1, first) != VGSS_S_COMPLETE) return VGSS_S_NO_MEMORY;
  if (copyImage(bytes + used1, used2, second) != VGSS_S_COMPLETE) {
    // The caller gets both lists or neither.
    destroyList(*first);
    return VGSS_S_NO_MEMORY;
  }
  return VGSS_S_COMPLETE;
}

// The output token: both images back to back.
uint32_t writeToken(Context *c, KTRN_AttrList *first, KTRN_AttrList *second, int32_t *outLength,
                    void **outToken) {
  // A list is one contiguous block, so its first used bytes are already the image to send and no
  // separate encoding is needed.
  const int32_t length = first->used + second->used;
  unsigned char *token = static_cast<unsigned char *>(MMFLAT_New(length, MM_AT(nullptr)));
  if (token == nullptr) return VGSS_S_NO_MEMORY;
  memcpy(token, first, (size_t)first->used);
  memcpy(token + first->used, second, (size_t)second->used);
  // The old token is released only once the new one is complete. The context keeps ownership of
  // the new one while the caller receives a bare pointer.
  freeOutput(c);
  c->outToken = token;
  *outToken = token;
  *outLength = length;
  return VGSS_S_COMPLETE;
}

// ---- the operations -----------------------------------------------------

uint32_t CVGSS_OSLogon_DeInit(VGSS_Mechanism *mech, int32_t *minor) {
  Cell *cell = static_cast<Cell *>(mech->privateWord);
  if (minor != nullptr) *minor = 0;
  // A cleared private word means there is nothing to release, so a repeated call succeeds.
  if (cell == nullptr) return VGSS_S_COMPLETE;
  UAM_Destroy(cell->uam, nullptr);
  MMFLAT_Free(cell, MM_AT(nullptr));
  mech->privateWord = nullptr;
  return VGSS_S_COMPLETE;
}

// Credentials are not held in a separate object; they reach the context through
// SetAttribs_sec_context.
uint32_t CVGSS_OSLogon_Acquire_cred(VGSS_Mechanism *, void **credential, const char *, const char *,
                                    int32_t, int32_t *) {
  *credential = nullptr;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_OSLogon_Release_cred(VGSS_Mechanism *, void **credential, int32_t *) {
  *credential = nullptr;
  return VGSS_S_COMPLETE;
}

// Picks the variant by name and copies its keys into a fresh context, so the later steps work the
// same for each variant. The error stack is created first and must be destroyed on each failure
// path after that.
uint32_t CVGSS_OSLogon_Create_sec_context(VGSS_Mechanism *, const char *providerMechName,
                                          void **context, int32_t *minor) {
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return fail(minor, VGSS_S_NO_MEMORY);
  // Cleared memory makes the lists, the output token and the user start as null, which the later
  // steps test for.
  Context *c = static_cast<Context *>(MMFLAT_NewClear(sizeof(Context), MM_AT(nullptr)));
  if (c == nullptr) {
    ERRLIB_ErrorStack_Destroy(stack);
    return fail(minor, VGSS_S_NO_MEMORY);
  }
  const Variant *variant = nullptr;
  for (const Variant &v : kVariants) {
    // The whole name must match, in either case: "oslogon(uid,pwd)" is found, while a null name
    // ends in VGSS_S_BAD_MECH.
    if (providerMechName != nullptr && strcasecmp(providerMechName, v.name) == 0) variant = &v;
  }
  if (variant == nullptr) {
    MMFLAT_Free(c, MM_AT(nullptr));
    ERRLIB_ErrorStack_Destroy(stack);
    return fail(minor, VGSS_S_BAD_MECH);
  }
  c->state = kStateNew;
  c->kind = variant->kind;
  c->userAttr = variant->userAttr;
  c->passwordAttr = variant->passwordAttr;
  c->userKey = variant->userKey;
  c->passwordKey = variant->passwordKey;
  c->newPassword = variant->newPassword;
  c->stack = stack;
  *context = c;
  return VGSS_S_COMPLETE;
}

// Copies the entries this mechanism understands into a new list, then swaps it in. If memory runs
// out halfway, the previous credentials are still in place.
uint32_t CVGSS_OSLogon_SetAttribs_sec_context(VGSS_Mechanism *, void *context, KTRN_AttrList *list,
                                              int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  if (c == nullptr) return fail(minor, VGSS_S_FAILURE);
  KTRN_AttrList *kept = nullptr;
  if (KTRN_AttrList_Create(&kept) != 0) return fail(minor, VGSS_S_NO_MEMORY);
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(list); e != nullptr;
       e = KTRN_AttrList_GetNext(list, e)) {
    const int32_t key = KTRN_KeyVal_GetKey(e);
    // Keys of other variants are dropped silently: a uid variant does not keep a hashed user
    // entry.
    if (key != c->userAttr && key != c->passwordAttr && key != OSLOGON_CRED_NEW_PASSWORD &&
        key != OSLOGON_CRED_OTHER)
      continue;
    if (KTRN_AttrList_AddKeyVal(&kept, e) == nullptr) {
      KTRN_AttrList_Destroy(kept);
      return fail(minor, VGSS_S_NO_MEMORY);
    }
  }
  KTRN_AttrList_Destroy(c->credentials);
  c->credentials = kept;
  return VGSS_S_COMPLETE;
}

// Lends the context's own list, not a copy. The pointer is good until the next
// SetAttribs_sec_context or Delete_sec_context, and the list may be null.
uint32_t CVGSS_OSLogon_GetAttribs_sec_context(VGSS_Mechanism *, void *context, KTRN_AttrList **list,
                                              int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  if (c == nullptr) return fail(minor, VGSS_S_FAILURE);
  *list = c->credentials;
  return VGSS_S_COMPLETE;
}

// Checks the credentials and turns them into the first token. It expects client1 and client2 to be
// null, which Init_sec_context ensures by destroying them first.
uint32_t buildClientToken(Context *c, uint8_t flags, int32_t *outLength, void **outToken) {
  const char *user = findText(c->credentials, c->userAttr);
  const char *password = findText(c->credentials, c->passwordAttr);
  const char *newPassword = c->newPassword == kTakesNewPassword
                                ? findText(c->credentials, OSLOGON_CRED_NEW_PASSWORD)
                                : nullptr;
  // With any prompt flag set, empty values count as missing, so the caller can ask for them. An
  // empty password with flags 0 is sent to the server as it is, with flags 1 it gives
  // VGSS_S_NO_CRED.
  if (flags != 0 &&
      (isEmpty(user) || isEmpty(password) || (newPassword != nullptr && newPassword[0] == '\0')))
    return VGSS_S_NO_CRED;
  // This flag reports missing credentials even when all of them are present.
  if (flags == kPromptAlways) return VGSS_S_NO_CRED;
  // With flags 0 the values may be empty, but both must exist as text.
  if (user == nullptr || password == nullptr) return VGSS_S_NO_CRED;
  if (KTRN_AttrList_Create(&c->client1) != 0 || KTRN_AttrList_Create(&c->client2) != 0)
    return VGSS_S_NO_MEMORY;
  // Two versions, user, password and the prompt flag make five entries, or six with a new
  // password. acceptFirst compares the exact number, so an entry added here must be counted there
  // too. The first failed addition ends the chain.
  bool ok =
      KTRN_AttrList_AddInteger(&c->client1, OSLOGON_KEY_VERSION_MAX, kTokenVersion) != nullptr &&
      KTRN_AttrList_AddInteger(&c->client1, OSLOGON_KEY_VERSION_MIN, kTokenVersion) != nullptr &&
      KTRN_AttrList_AddString(&c->client1, c->userKey, user) != nullptr &&
      KTRN_AttrList_AddString(&c->client1, c->passwordKey, password) != nullptr &&
      (newPassword == nullptr ||
       KTRN_AttrList_AddString(&c->client1, OSLOGON_KEY_NEW_PASSWORD, newPassword) != nullptr) &&
      KTRN_AttrList_AddBoolean(&c->client1, OSLOGON_KEY_PROMPT, flags != 0) != nullptr;
  if (!ok) return VGSS_S_NO_MEMORY;
  return writeToken(c, c->client1, c->client2, outLength, outToken);
}

// Parses the server's answer and maps its result code to a status. The user and password entries
// are only tested for presence, as the server sends them empty.
uint32_t readServerAnswer(Context *c, uint8_t flags, int32_t inLength, const void *inToken) {
  uint32_t status = readToken(inToken, inLength, &c->server1, &c->server2);
  if (status != VGSS_S_COMPLETE) return status;
  int32_t version = 0;
  int32_t result = 0;
  if (findText(c->server1, c->userKey) == nullptr ||
      findText(c->server1, c->passwordKey) == nullptr ||
      !findInteger(c->server1, OSLOGON_KEY_SERVER_VERSION, &version) || version != kTokenVersion ||
      !findInteger(c->server1, OSLOGON_KEY_RESULT, &result))
    return VGSS_S_DEFECTIVE_TOKEN;
  if (result == OSLOGON_RESULT_LOGGED_ON) return VGSS_S_COMPLETE;
  // The server wants a new password, which ends this context on the client. A prompting caller is
  // told that credentials are missing, another one that they have expired.
  if (result == OSLOGON_RESULT_NEW_PASSWORD)
    return flags != 0 ? VGSS_S_NO_CRED : VGSS_S_CREDENTIALS_EXPIRED;
  return VGSS_S_DEFECTIVE_TOKEN;
}

uint32_t CVGSS_OSLogon_Init_sec_context(VGSS_Mechanism *, void **context, void *, uint8_t flags,
                                        const char *, const char *, int32_t inLength,
                                        const void *inToken, int32_t *outLength, void **outToken,
                                        int32_t *minor) {
  Context *c = context != nullptr ? static_cast<Context *>(*context) : nullptr;
  if (c == nullptr) return fail(minor, VGSS_S_FAILURE);
  // The old state is kept aside and the context marked busy, so that each early return below
  // leaves it unusable without further code. After VGSS_S_NO_CRED the caller therefore needs a new
  // context.
  const int32_t s = c->state;
  c->state = kStateBusy;
  // The client's own lists stay for the user-name query; the server's answer
  // and the last output go.
  destroyList(c->server1);
  destroyList(c->server2);
  freeOutput(c);
  if (outLength != nullptr) *outLength = 0;
  if (outToken != nullptr) *outToken = nullptr;
  if (s == kStateNew) {
    destroyList(c->client1);
    destroyList(c->client2);
    // The client speaks first, so a token at this point cannot belong to the exchange.
    if (inLength > 0) return fail(minor, VGSS_S_DEFECTIVE_TOKEN);
    // Gives GetAttribs_sec_context a list to return even when the step below finds credentials
    // missing.
    if (c->credentials == nullptr && KTRN_AttrList_Create(&c->credentials) != 0)
      return fail(minor, VGSS_S_NO_MEMORY);
    uint32_t status = buildClientToken(c, flags, outLength, outToken);
    if (status != VGSS_S_COMPLETE) return fail(minor, status);
    c->state = kStateClientWaiting;
    return VGSS_S_CONTINUE_NEEDED;
  }
  // Second and last client step. It produces no output token, so length and pointer stay at the
  // zero and null set above.
  if (s == kStateClientWaiting) {
    uint32_t status = readServerAnswer(c, flags, inLength, inToken);
    if (status != VGSS_S_COMPLETE) return fail(minor, status);
    c->state = kStateClientDone;
    return VGSS_S_COMPLETE;
  }
  return fail(minor, VGSS_S_FAILURE);
}

// ---- server side --------------------------------------------------------

bool capability(UAM_Handle *uam, int32_t number, ERRLIB_ErrorStack *stack) {
  int32_t value = 0;
  int32_t length = 0;
  // Only a successful query with the value 1 counts; a failed one is treated as an ability that is
  // not offered.
  return UAM_GetAttributes(uam, number, &value, sizeof value, &length, stack) == 0 && value == 1;
}

// Changes a password through the user access: on its own, or with a logon
// (*loggedOn 1) where only that is offered; fails where neither is.
int32_t CVGSS_OSLogon_UAM_ChangePwd(Context *c, UAM_Handle *uam, const char *user,
                                    const char *oldPassword, const char *newPassword,
                                    int32_t *loggedOn) {
  static const char kIn[] = "CVGSS_OSLogon_UAM_ChangePwd";
  *loggedOn = 0;
  if (capability(uam, UAM_ATTR_CHANGEPASSWORD, c->stack)) {
    // A plain change does not log the user on, so c->user stays null and the caller's logOn does
    // it with the new password.
    if (UAM_Passwd_Change(uam, user, oldPassword, newPassword, c->stack) != 0) return 1;
  } else if (capability(uam, UAM_ATTR_CHANGEANDLOGON, c->stack)) {
    // Here the logon comes with the change and fills c->user, which makes the following logOn skip
    // its own.
    if (UAM_User_PasswdChangeAndLogon(uam, user, oldPassword, newPassword, &c->user, c->stack) != 0)
      return 1;
    *loggedOn = 1;
  } else {
    return ERRLIB_PUSH(c->stack, MOD_UAM, UAM_ERR_UNSUPPORTED, kIn);
  }
  // The user's name only: passwords are never kept among the attributes.
  if (c->credentials == nullptr) {
    // A list that already exists is left alone; if it is empty, logOn adds the name.
    if (KTRN_AttrList_Create(&c->credentials) != 0 ||
        KTRN_AttrList_AddString(&c->credentials, c->userAttr, user) == nullptr)
      return ERRLIB_PUSH(c->stack, MOD_UAM, UAM_ERR_USERRECORD, kIn);
  }
  return 0;
}

// Builds the answer and hands it out through writeToken. It relies on Accept_sec_context having
// dropped server1 and server2 beforehand.
uint32_t buildServerToken(Context *c, int32_t result, bool newPasswordSent, int32_t *outLength,
                          void **outToken) {
  if (KTRN_AttrList_Create(&c->server1) != 0) return VGSS_S_NO_MEMORY;
  // The second list goes back to the client with the content it arrived with.
  if (KTRN_AttrList_Create(&c->server2) != 0 || KTRN_AttrList_Copy(&c->server2, c->client2) != 0)
    return VGSS_S_NO_MEMORY;
  // The client requires user and password entries, so they are sent as empty strings and no secret
  // travels back. An empty new password entry is added only if the client sent a new password.
  bool ok =
      KTRN_AttrList_AddInteger(&c->server1, OSLOGON_KEY_SERVER_VERSION, kTokenVersion) != nullptr &&
      KTRN_AttrList_AddString(&c->server1, c->userKey, "") != nullptr &&
      KTRN_AttrList_AddString(&c->server1, c->passwordKey, "") != nullptr &&
      KTRN_AttrList_AddInteger(&c->server1, OSLOGON_KEY_RESULT, result) != nullptr &&
      (!newPasswordSent ||
       KTRN_AttrList_AddString(&c->server1, OSLOGON_KEY_NEW_PASSWORD, "") != nullptr);
  if (!ok) return VGSS_S_NO_MEMORY;
  return writeToken(c, c->server1, c->server2, outLength, outToken);
}

// Logs the user on unless a password change already did; fills an empty
// credential list with the user's name (never the password).
int32_t logOn(Context *c, UAM_Handle *uam, const char *user, const char *password) {
  // Tests c->user first, so a user whom the password change logged on is not logged on twice.
  if (c->user == nullptr && UAM_User_Logon(uam, user, password, &c->user, c->stack) != 0) return 1;
  if (c->credentials == nullptr && KTRN_AttrList_Create(&c->credentials) != 0) return 1;
  // Attributes set earlier by the caller are kept; the name is added only to an empty list.
  if (KTRN_AttrList_GetNrEntries(c->credentials) == 0 &&
      KTRN_AttrList_AddString(&c->credentials, c->userAttr, user) == nullptr)
    return 1;
  return 0;
}

// Overwrites a text entry's value in place, so that no copy of a password
// outlives its use in the context's lists.
void wipeText(KTRN_AttrList *list, int32_t key) {
  const char *text = findText(list, key);
  // explicit_bzero is used because a compiler may drop a plain memset whose result is never read.
  // The entry itself stays and reads as an empty string afterwards.
  if (text != nullptr) explicit_bzero(const_cast<char *>(text), strlen(text));
}

// Reports the newest error's id as the minor code if the user access module raised it, otherwise
// 0. The stack is left as it is for ErrorMessage.
uint32_t logonFailure(Context *c, int32_t *minor) {
  ERRLIB_Error *last = nullptr;
  int32_t id = 0;
  if (ERRLIB_ErrorStack_PeekLastError(c->stack, &last) == 0 && last != nullptr &&
      last->origin == MOD_UAM)
    id = last->id;
  if (minor != nullptr) *minor = id;
  return VGSS_S_FAILURE;
}

bool passwordExpired(Context *c) {
  int32_t index = -1;
  // Searches the stack instead of looking only at its newest error, so the expiry is recognised
  // even with another error on top of it.
  return ERRLIB_ErrorStack_FindError(c->stack, SEV_ERROR, UAM_ERR_PWEXPIRED, MOD_UAM, nullptr,
                                     nullptr, &index, nullptr) == 0 &&
         index >= 0;
}

// First server step: parse, check the version and the entries, change the password if a new one
// came, log on and answer. The text pointers refer into client1, which has to stay in place until
// the end.
uint32_t acceptFirst(Context *c, UAM_Handle *uam, int32_t inLength, const void *inToken,
                     int32_t *outLength, void **outToken, int32_t *minor) {
  destroyList(c->client1);
  destroyList(c->client2);
  uint32_t status = readToken(inToken, inLength, &c->client1, &c->client2);
  if (status != VGSS_S_COMPLETE) return fail(minor, status);
  int32_t versionMax = 0;
  int32_t versionMin = 0;
  // Version 1 for both limits passes. A maximum of 2 is refused even if the minimum is 1.
  if (!findInteger(c->client1, OSLOGON_KEY_VERSION_MAX, &versionMax) ||
      !findInteger(c->client1, OSLOGON_KEY_VERSION_MIN, &versionMin) ||
      versionMax > kTokenVersion || versionMin <= 0)
    return fail(minor, VGSS_S_BAD_TOKEN_VERSION);
  const char *user = findText(c->client1, c->userKey);
  const char *password = findText(c->client1, c->passwordKey);
  if (user == nullptr || password == nullptr) return fail(minor, VGSS_S_DEFECTIVE_TOKEN);
  // In a variant without password change the entry is not looked up, so a token that has one fails
  // the entry count below.
  const char *newPassword = c->newPassword == kTakesNewPassword
                                ? findText(c->client1, OSLOGON_KEY_NEW_PASSWORD)
                                : nullptr;
  KTRN_KeyVal *prompt = KTRN_AttrList_Find(c->client1, OSLOGON_KEY_PROMPT);
  // Four base entries plus the optional ones found. With a prompt flag and no new password,
  // exactly five must be present, so unknown or repeated entries are refused.
  const int32_t expected =
      kClientBaseEntries + (newPassword != nullptr ? 1 : 0) + (prompt != nullptr ? 1 : 0);
  if (KTRN_AttrList_GetNrEntries(c->client1) != expected)
    return fail(minor, VGSS_S_DEFECTIVE_TOKEN);

  int32_t result = OSLOGON_RESULT_LOGGED_ON;
  if (newPassword != nullptr) {
    int32_t loggedOn = 0;
    // The change comes first and the logon then uses the new password. If either fails, the logon
    // failure is reported and no answer is built.
    if (CVGSS_OSLogon_UAM_ChangePwd(c, uam, user, password, newPassword, &loggedOn) != 0 ||
        logOn(c, uam, user, newPassword) != 0)
      return logonFailure(c, minor);
  } else if (logOn(c, uam, user, password) != 0) {
    const bool prompting = prompt != nullptr && KTRN_KeyVal_GetBoolean(prompt) != 0;
    // Only an expired password can still lead to an answer; every other failure ends the exchange.
    if (!passwordExpired(c)) return logonFailure(c, minor);
    // Asking for a new password makes sense only if the client can prompt and the variant has a
    // place for it. With a prompt flag of false the client gets VGSS_S_CREDENTIALS_EXPIRED and no
    // token.
    if (!prompting || c->newPassword != kTakesNewPassword)
      return fail(minor, VGSS_S_CREDENTIALS_EXPIRED);
    result = OSLOGON_RESULT_NEW_PASSWORD;
  }
  status = buildServerToken(c, result, newPassword != nullptr, outLength, outToken);
  if (status != VGSS_S_COMPLETE) return fail(minor, status);
  // Set last, so a failure while building the answer leaves the context busy.
  c->state = result;
  return result == OSLOGON_RESULT_NEW_PASSWORD ? VGSS_S_CONTINUE_NEEDED : VGSS_S_COMPLETE;
}

// Handles the reply to a request for a new password. It need not check the variant, because
// acceptFirst asks only in variants that take one.
uint32_t acceptNewPassword(Context *c, UAM_Handle *uam, int32_t inLength, const void *inToken,
                           int32_t *outLength, void **outToken, int32_t *minor) {
  destroyList(c->client1);
  destroyList(c->client2);
  uint32_t status = readToken(inToken, inLength, &c->client1, &c->client2);
  if (status != VGSS_S_COMPLETE) return fail(minor, status);
  int32_t version = 0;
  // This round carries one agreed version instead of the maximum and minimum of the first token.
  if (!findInteger(c->client1, OSLOGON_KEY_SERVER_VERSION, &version) || version != kTokenVersion)
    return fail(minor, VGSS_S_BAD_TOKEN_VERSION);
  const char *user = findText(c->client1, c->userKey);
  const char *password = findText(c->client1, c->passwordKey);
  const char *newPassword = findText(c->client1, OSLOGON_KEY_NEW_PASSWORD);
  // Version, user, old password and new password are the four entries; a prompt flag would make
  // five and be refused.
  if (user == nullptr || password == nullptr || newPassword == nullptr ||
      KTRN_AttrList_GetNrEntries(c->client1) != kClientBaseEntries)
    return fail(minor, VGSS_S_DEFECTIVE_TOKEN);
  int32_t loggedOn = 0;
  if (CVGSS_OSLogon_UAM_ChangePwd(c, uam, user, password, newPassword, &loggedOn) != 0 ||
      logOn(c, uam, user, newPassword) != 0)
    return logonFailure(c, minor);
  status = buildServerToken(c, OSLOGON_RESULT_LOGGED_ON, true, outLength, outToken);
  if (status != VGSS_S_COMPLETE) return fail(minor, status);
  c->state = kStateServerDone;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_OSLogon_Accept_sec_context(VGSS_Mechanism *mech, void **context, void *,
                                          int32_t inLength, const void *inToken, int32_t *outLength,
                                          void **outToken, int32_t *minor) {
  Context *c = context != nullptr ? static_cast<Context *>(*context) : nullptr;
  Cell *cell = static_cast<Cell *>(mech->privateWord);
  if (c == nullptr || cell == nullptr) return fail(minor, VGSS_S_FAILURE);
  // As on the client, the context counts as busy until the step succeeds.
  const int32_t s = c->state;
  c->state = kStateBusy;
  destroyList(c->server1);
  destroyList(c->server2);
  freeOutput(c);
  if (outLength != nullptr) *outLength = 0;
  if (outToken != nullptr) *outToken = nullptr;
  // The handle is created on first use and kept in the mechanism's cell for later contexts. A
  // mechanism that only acts as a client never creates one.
  if (cell->uam == nullptr && UAM_Create(&cell->uam, c->stack) != 0)
    return fail(minor, VGSS_S_FAILURE);
  // Only a new context or one waiting for a new password may take a token. A finished one is
  // refused, and this call has already moved it out of its finished state.
  if (s != kStateNew && s != kStateServerWaiting) return fail(minor, VGSS_S_FAILURE);
  if (inToken == nullptr || inLength <= 0) return fail(minor, VGSS_S_DEFECTIVE_TOKEN);
  uint32_t status =
      s == kStateNew
          ? acceptFirst(c, cell->uam, inLength, inToken, outLength, outToken, minor)
          : acceptNewPassword(c, cell->uam, inLength, inToken, outLength, outToken, minor);
  // The client's list stays for the user-name query; its passwords are used.
  wipeText(c->client1, c->passwordKey);
  // Both wipes run after success and failure alike. They come after the step because it reads the
  // passwords directly from this list. A list that was never parsed is null, which wipeText
  // tolerates.
  wipeText(c->client1, OSLOGON_KEY_NEW_PASSWORD);
  return status;
}

uint32_t CVGSS_OSLogon_Query_sec_context(VGSS_Mechanism *mech, void *context, void *, char *buffer,
                                         int32_t capacity, int32_t kind, int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  // Answers exist only after a completed exchange, so a caller cannot obtain a name that has not
  // been confirmed by a logon.
  if (c == nullptr || (c->state != kStateClientDone && c->state != kStateServerDone))
    return fail(minor, VGSS_S_FAILURE);
  if (kind == VGSS_QUERY_USER_NAME) {
    const char *user = findText(c->client1, c->userKey);
    if (user == nullptr || buffer == nullptr || capacity <= 0) return VGSS_S_COMPLETE;
    size_t n = strlen(user);
    // With capacity 4, "scott" is cut to "sco" and the terminator takes the last byte. The check
    // above ensures that capacity - 1 is not negative.
    if (n > (size_t)capacity - 1) n = (size_t)capacity - 1;
    memcpy(buffer, user, n);
    buffer[n] = '\0';
    return VGSS_S_COMPLETE;
  }
  if (kind == VGSS_QUERY_USER_ID) {
    int32_t id = kNoNumericId;
    Cell *cell = static_cast<Cell *>(mech->privateWord);
    UAM_Handle *uam = cell != nullptr ? cell->uam : nullptr;
    // Without numeric ids in the user access the answer stays -1 and the query still succeeds.
    if (uam != nullptr && capability(uam, UAM_ATTR_NUMERICUID, c->stack)) {
      uint32_t uid = 0;
      if (c->user == nullptr || UAM_User_GetUid(c->user, &uid, c->stack) != 0)
        return fail(minor, VGSS_S_FAILURE);
      id = (int32_t)uid;
    } else if (uam == nullptr) {
      // Nobody is logged on on this side.
      return fail(minor, VGSS_S_FAILURE);
    }
    // A buffer too small for the integer is left untouched, and the status is still complete.
    if (buffer != nullptr && capacity >= (int32_t)sizeof id) memcpy(buffer, &id, sizeof id);
    if (minor != nullptr) *minor = 0;
    return VGSS_S_COMPLETE;
  }
  return fail(minor, VGSS_S_FAILURE);
}

uint32_t CVGSS_OSLogon_Process_context_token(VGSS_Mechanism *, void **, int32_t, const void *,
                                             int32_t *minor) {
  return fail(minor, VGSS_S_FAILURE);
}

// Releases everything the context owns and clears the caller's pointer, so that a second call
// finds null and does nothing.
uint32_t CVGSS_OSLogon_Delete_sec_context(VGSS_Mechanism *, void **context, int32_t *minor) {
  if (minor != nullptr) *minor = 0;
  Context *c = context != nullptr ? static_cast<Context *>(*context) : nullptr;
  if (c == nullptr) return VGSS_S_COMPLETE;
  destroyList(c->credentials);
  destroyList(c->client1);
  destroyList(c->client2);
  destroyList(c->server1);
  destroyList(c->server2);
  freeOutput(c);
  // Must come before the error stack is destroyed, because the logoff is given that stack.
  if (c->user != nullptr) UAM_User_Logoff(c->user, c->stack);
  ERRLIB_ErrorStack_Destroy(c->stack);
  MMFLAT_Free(c, MM_AT(nullptr));
  *context = nullptr;
  return VGSS_S_COMPLETE;
}

// Frees the token early. The pointer is reset too, so the next step or Delete_sec_context does not
// free it again.
uint32_t CVGSS_OSLogon_Release_buffer(VGSS_Mechanism *, void **context, int32_t *minor) {
  if (minor != nullptr) *minor = 0;
  Context *c = context != nullptr ? static_cast<Context *>(*context) : nullptr;
  if (c != nullptr) freeOutput(c);
  return VGSS_S_COMPLETE;
}

// Needs a user logged on in this context, which happens only on the accepting side.
uint32_t CVGSS_OSLogon_Impersonate_sec_context(VGSS_Mechanism *, void *context, void *,
                                               int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  if (c == nullptr || c->user == nullptr || UAM_User_Impersonate(c->user, c->stack) != 0)
    return fail(minor, VGSS_S_FAILURE);
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_OSLogon_Revert_sec_context(VGSS_Mechanism *, void *context, void *, int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  if (c == nullptr || c->user == nullptr || UAM_User_Revert(c->user, c->stack) != 0)
    return fail(minor, VGSS_S_FAILURE);
  return VGSS_S_COMPLETE;
}

// Splits a flat token into its two lists and writes them to the stream one after the other,
// scrambled. UnstreamToken_sec_context reads them in the same order.
uint32_t CVGSS_OSLogon_StreamToken_sec_context(VGSS_Mechanism *, void *context, STRM_Handle *stream,
                                               const void *token, int32_t length, int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  // These are the states in which a side has just produced a token: the client after its first
  // step, the server after either answer.
  if (c == nullptr || (c->state != kStateClientWaiting && c->state != kStateServerWaiting &&
                       c->state != kStateServerDone))
    return fail(minor, VGSS_S_FAILURE);
  KTRN_AttrList *first = nullptr;
  KTRN_AttrList *second = nullptr;
  uint32_t status = readToken(token, length, &first, &second);
  if (status != VGSS_S_COMPLETE) return fail(minor, status);
  KTADM_STRM_PutAttributesEx(stream, first, KTADM_STRM_SCRAMBLED);
  KTADM_STRM_PutAttributesEx(stream, second, KTADM_STRM_SCRAMBLED);
  KTRN_AttrList_Destroy(first);
  KTRN_AttrList_Destroy(second);
  return VGSS_S_COMPLETE;
}

// Reads two lists from the stream and joins them into the flat form that readToken expects. The
// block belongs to the caller, not to the context, and is given back through
// ReleaseUnstreamedToken_sec_context.
uint32_t CVGSS_OSLogon_UnstreamToken_sec_context(VGSS_Mechanism *, void *context,
                                                 STRM_Handle *stream, void **token, int32_t *length,
                                                 int32_t *minor) {
  Context *c = static_cast<Context *>(context);
  // These are the states that wait for a peer's token: a new server context, a client awaiting its
  // answer and a server awaiting a new password.
  if (c == nullptr ||
      (c->state != kStateNew && c->state != kStateClientWaiting && c->state != kStateServerWaiting))
    return fail(minor, VGSS_S_FAILURE);
  KTRN_AttrList *first = nullptr;
  KTRN_AttrList *second = nullptr;
  if (KTRN_AttrList_Create(&first) != 0 || KTRN_AttrList_Create(&second) != 0) {
    KTRN_AttrList_Destroy(first);
    return fail(minor, VGSS_S_NO_MEMORY);
  }
  KTADM_STRM_GetAttributesEx(stream, &first, KTADM_STRM_SCRAMBLED);
  KTADM_STRM_GetAttributesEx(stream, &second, KTADM_STRM_SCRAMBLED);
  // Computed after both reads, since the used sizes depend on what arrived.
  const int32_t n = first->used + second->used;
  unsigned char *out = static_cast<unsigned char *>(MMFLAT_New(n, MM_AT(nullptr)));
  if (out == nullptr) {
    KTRN_AttrList_Destroy(first);
    KTRN_AttrList_Destroy(second);
    return fail(minor, VGSS_S_NO_MEMORY);
  }
  memcpy(out, first, (size_t)first->used);
  memcpy(out + first->used, second, (size_t)second->used);
  KTRN_AttrList_Destroy(first);
  KTRN_AttrList_Destroy(second);
  *token = out;
  *length = n;
  return VGSS_S_COMPLETE;
}

uint32_t CVGSS_OSLogon_ReleaseUnstreamedToken_sec_context(VGSS_Mechanism *, void *, void *token,
                                                          int32_t *minor) {
  if (minor != nullptr) *minor = 0;
  MMFLAT_Free(token, MM_AT(nullptr));
  return VGSS_S_COMPLETE;
}

// Turns the newest error of the context into text in the requested language. Only VGSS_S_FAILURE
// has such an error behind it; for other statuses the buffer stays untouched.
uint32_t CVGSS_OSLogon_ErrorMessage(VGSS_Mechanism *, void *context, MSGMGR_Handle *messages,
                                    int32_t language, uint32_t status, int32_t, char *buffer,
                                    int32_t *capacity, int32_t *outMinor) {
  Context *c = static_cast<Context *>(context);
  if (outMinor != nullptr) *outMinor = 0;
  if (c == nullptr) return VGSS_S_FAILURE;
  ERRLIB_Error *last = nullptr;
  uint32_t result = VGSS_S_FAILURE;
  if (status == VGSS_S_FAILURE && ERRLIB_ErrorStack_PeekLastError(c->stack, &last) == 0 &&
      last != nullptr && buffer != nullptr && capacity != nullptr && *capacity > 0) {
    // The lookup gets a stack of its own, so that its errors do not mix with those of the context.
    ERRLIB_ErrorStack *scratch = nullptr;
    ERRLIB_ErrorStack_Create(&scratch);
    MSGMGR_Message_Get(messages, last->origin, last->id, language, buffer, capacity, scratch,
                       nullptr);
    ERRLIB_ErrorStack_Destroy(scratch);
    result = VGSS_S_COMPLETE;
  }
  // Comes after the lookup, which still reads the error. The stack is cleared on the failing path
  // too, so the text of an error can be fetched only once.
  ERRLIB_ErrorStack_Clear(c->stack);
  return result;
}

}  // namespace

extern "C" uint32_t CVGSS_OSLogon_Init(VGSS_Mechanism *mech, int32_t *minor) {
  if (minor != nullptr) *minor = 0;
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return VGSS_S_NO_MEMORY;
  // The cell is allocated before the table is touched, so a failed start leaves mech unchanged.
  // The stack serves only this allocation and goes right after it.
  Cell *cell = static_cast<Cell *>(MMFLAT_NewClear(sizeof(Cell), MM_AT(stack)));
  ERRLIB_ErrorStack_Destroy(stack);
  if (cell == nullptr) return VGSS_S_NO_MEMORY;
  // Accept_sec_context fails without this cell, and DeInit uses it to find what to release.
  mech->privateWord = cell;
  mech->Init = CVGSS_OSLogon_Init;
  mech->DeInit = CVGSS_OSLogon_DeInit;
  mech->Acquire_cred = CVGSS_OSLogon_Acquire_cred;
  mech->Release_cred = CVGSS_OSLogon_Release_cred;
  mech->Create_sec_context = CVGSS_OSLogon_Create_sec_context;
  mech->Init_sec_context = CVGSS_OSLogon_Init_sec_context;
  mech->Accept_sec_context = CVGSS_OSLogon_Accept_sec_context;
  mech->Query_sec_context = CVGSS_OSLogon_Query_sec_context;
  mech->Process_context_token = CVGSS_OSLogon_Process_context_token;
  mech->Delete_sec_context = CVGSS_OSLogon_Delete_sec_context;
  mech->Release_buffer = CVGSS_OSLogon_Release_buffer;
  mech->Impersonate_sec_context = CVGSS_OSLogon_Impersonate_sec_context;
  mech->Revert_sec_context = CVGSS_OSLogon_Revert_sec_context;
  mech->GetAttribs_sec_context = CVGSS_OSLogon_GetAttribs_sec_context;
  mech->SetAttribs_sec_context = CVGSS_OSLogon_SetAttribs_sec_context;
  mech->StreamToken_sec_context = CVGSS_OSLogon_StreamToken_sec_context;
  mech->UnstreamToken_sec_context = CVGSS_OSLogon_UnstreamToken_sec_context;
  mech->ReleaseUnstreamedToken_sec_context = CVGSS_OSLogon_ReleaseUnstreamedToken_sec_context;
  mech->ErrorMessage = CVGSS_OSLogon_ErrorMessage;
  return VGSS_S_COMPLETE;
}
