// The client core's verbs without a socket, for the fuzz targets: the target
// links with --wrap of the session manager's client road (fuzz/CMakeLists.txt),
// the connect reply is a fixed one without payload protection, and every
// receive hands the next scripted reply to the request queue's reader as a
// server would. Header only; one fuzz target per executable includes it (it
// defines the wrappers).
#ifndef TARNW_FUZZ_SUPPORT_CLIENTFUZZ_H
#define TARNW_FUZZ_SUPPORT_CLIENTFUZZ_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "client/ccutils.h"
#include "client/torval.h"
#include "runtime/bufmgr.h"
#include "session/sesmgr.h"

namespace client_fuzz {

using Bytes = std::vector<uint8_t>;

inline std::deque<Bytes> gReplies;
inline Bytes gConnectReply;

inline void put32(Bytes &b, int32_t v) {
  constexpr int kTopShift = 24, kByte = 8;
  for (int shift = kTopShift; shift >= 0; shift -= kByte)
    b.push_back((uint8_t)((uint32_t)v >> shift));
}

// The reply payload in a session buffer without room in front.
inline BUFMGR_Buf *bufferOf(const Bytes &payload) {
  constexpr int32_t kSlack = 16;
  BUFMGR_Buf *b = nullptr;
  if (BUFMGR_Buf_Alloc(gCCU.bufManager, &b, (int32_t)payload.size() + kSlack, gCCU.errorStack) != 0)
    return nullptr;
  b->headerOffset = 0;
  b->length = (int32_t)payload.size();
  if (!payload.empty()) memcpy(b->data, payload.data(), payload.size());
  return b;
}

constexpr int32_t kProtocolVersion = 9;
constexpr uint8_t kEndMark = 0xCC;

// A chained reply {version, status, count, failing entry, entries}.
struct Entry {
  uint8_t code;
  Bytes body;
};
inline Bytes chainReply(int32_t status, const std::vector<Entry> &entries, int32_t failing = 0) {
  Bytes b;
  put32(b, kProtocolVersion);
  put32(b, status);
  put32(b, (int32_t)entries.size());
  put32(b, failing);
  for (const Entry &e : entries) {
    b.push_back(e.code);
    put32(b, (int32_t)e.body.size());
    b.insert(b.end(), e.body.begin(), e.body.end());
    b.push_back(kEndMark);
  }
  return b;
}

// A connect reply: protocol 9, server type 1, server version 5.5, the
// offered mask, no payload protection.
inline Bytes connectReply() {
  static const char kMagic[] = "Tarnfield";
  constexpr int32_t kItemLength = 4, kAllFeatures = 2047, kServerVersion = 0x05050000;
  const int32_t items[][2] = {
      {11, 0}, {9, kAllFeatures}, {7, kServerVersion}, {6, 1}, {3, kProtocolVersion}};
  Bytes b(kMagic, kMagic + strlen(kMagic));
  put32(b, (int32_t)(sizeof items / sizeof items[0]));
  for (const auto &item : items) {
    put32(b, item[0]);
    put32(b, kItemLength);
    put32(b, item[1]);
  }
  return b;
}

// Starts the client core once per process on a bundle in a private
// temporary folder (removed at exit).
inline std::string gFolder;
inline void removeFolder() {
  if (gFolder.empty()) return;
  std::string command = "rm -rf '" + gFolder + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", gFolder.c_str());
}

inline bool startClientCore() {
  char pattern[] = "/tmp/tarnw-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  gFolder = pattern;
  atexit(removeFolder);
  setenv("HOME", gFolder.c_str(), 1);
  setenv("VO_TMPDIR", gFolder.c_str(), 1);
  std::string dir = gFolder + "/";
  std::ofstream ini(dir + "oxtwl20.ini", std::ios::trunc);
  ini << "[Logging]\nLogging=0\n\n"
         "[VGSS]\nAnonymous=Anonymous\n\n"
         "[Anonymous]\nVGSSMechanismName=Anonymous\nVGSSProvider=Anonymous\n"
         "providerMechanismName=anonymous\nsharedObject=liboxvgan20.so\n"
         "sharedObjectInitialization=CVGSS_Anonymous_Init\n";
  ini.close();
  if (!ini) return false;
  static std::string config = dir + "oxtwl20.ini";
  static std::string base = dir;
  static TqInitInfo info = {TARNW_BINARY_DIR "/messages/oxtwl20i.cat", base.c_str(),
                            config.c_str()};
  gConnectReply = connectReply();
  return TqInit(&info) == TQ_SUCCESS;
}

constexpr uint8_t kServerSession = 5;
constexpr uint8_t kServerStatement = 7;

// A connection to the fake with a logged-on session; false when the road
// failed (it then needs no clean-up beyond TqDisconnect).
inline bool connectAndLogon(int16_t *connection, int16_t *session) {
  gReplies.clear();
  if (TqAllocConnect(connection) != TQ_SUCCESS) return false;
  TSPProvide address[] = {{kTSP_PID_HOST, 9, TSP_PROVIDE_STRING, (void *)"127.0.0.1"},
                          {kTSP_PID_PORT, 4, TSP_PROVIDE_STRING, (void *)"4000"}};
  if (TqProvide(*connection, 1, 1, 2, address, 0) != TQ_SUCCESS) return false;
  if (TqDoConnect(*connection) != TQ_SUCCESS) return false;
  KTRN_AttrList *list = nullptr;
  if (KTRN_AttrList_Create(&list) != 0) return false;
  KTRN_AttrList_AddString(&list, 1, "user");
  gReplies.push_back(chainReply(0, {{TSP_VERB_LOGON, {kServerSession, 0}}}));
  int32_t r = TqLogon(*connection, list, session);
  KTRN_AttrList_Destroy(list);
  return r == TQ_SUCCESS;
}

}  // namespace client_fuzz

extern "C" {
int32_t __real_SESMGR_Session_Attribute_Get(SESSION *, int32_t, void *, int32_t, int32_t *,
                                            ERRLIB_ErrorStack *);
// Attribute 9: the room the session layers reserve in front of a payload.
int32_t __wrap_SESMGR_Session_Attribute_Get(SESSION *s, int32_t id, void *dest, int32_t length,
                                            int32_t *needed, ERRLIB_ErrorStack *stack) {
  constexpr int32_t kHeaderRoom = 9;
  if (id != kHeaderRoom)
    return __real_SESMGR_Session_Attribute_Get(s, id, dest, length, needed, stack);
  int32_t none = 0;
  memcpy(dest, &none, sizeof none);
  *needed = sizeof none;
  return 0;
}
int32_t __wrap_SESMGR_Session_Connect(SESSION *, BUFMGR_Buf **buffer, int32_t, ERRLIB_ErrorStack *,
                                      ERRLIB_ErrorStack *) {
  BUFMGR_Buf_Free(*buffer, nullptr);
  *buffer = client_fuzz::bufferOf(client_fuzz::gConnectReply);
  return *buffer != nullptr ? 0 : 1;
}
int32_t __wrap_SESMGR_Session_Send(SESSION *, BUFMGR_Buf *buffer, void *, ERRLIB_ErrorStack *,
                                   ERRLIB_ErrorStack *) {
  BUFMGR_Buf_Free(buffer, nullptr);
  return 0;
}
// Without a scripted reply the receive fails as a broken connection would.
int32_t __wrap_SESMGR_Session_Recv(SESSION *, BUFMGR_Buf **buffer, ERRLIB_ErrorStack *,
                                   ERRLIB_ErrorStack *) {
  if (client_fuzz::gReplies.empty()) return 1;
  *buffer = client_fuzz::bufferOf(client_fuzz::gReplies.front());
  client_fuzz::gReplies.pop_front();
  return *buffer != nullptr ? 0 : 1;
}
int32_t __wrap_SESMGR_Session_RecvTimed(SESSION *s, BUFMGR_Buf **buffer, int32_t,
                                        ERRLIB_ErrorStack *d, ERRLIB_ErrorStack *c) {
  return __wrap_SESMGR_Session_Recv(s, buffer, d, c);
}
int32_t __wrap_SESMGR_Session_Cancel(SESSION *, int32_t, ERRLIB_ErrorStack *, ERRLIB_ErrorStack *) {
  return 0;
}
int32_t __wrap_SESMGR_Session_Disconnect(SESSION *, ERRLIB_ErrorStack *, ERRLIB_ErrorStack *) {
  return 0;
}
}

#endif
