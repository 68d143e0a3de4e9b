/* Module ids of the error records' origin field and the severities that the
 * procedural layers push. One copy for every layer. */
#ifndef TARNW_RUNTIME_MODIDS_H
#define TARNW_RUNTIME_MODIDS_H

enum {
  MOD_UNKNOWN = 0,
  MOD_OS = 1,
  MOD_MMGR = 2,
  MOD_CONV = 3,
  MOD_CNTXT = 4,
  MOD_STRM = 5,
  MOD_COLL = 6,
  MOD_LIST = 7,
  MOD_STR = 8,
  MOD_STASYNC = 9,
  MOD_PROC = 10,
  MOD_SESLOG = 11,
  MOD_SHLIB = 12,
  MOD_OPLOG = 13,
  MOD_FMGR = 14,
  MOD_ENCR = 15,
  MOD_RSCMGR = 16,
  MOD_BUFMGR = 17,
  MOD_PROD = 18,
  MOD_MSGMGR = 19,
  MOD_THRPOOL = 20,
  MOD_COMMON = 21,
  MOD_CRT = 22,
  MOD_SUPERV1 = 23,
  MOD_SUPERV2 = 24,
  MOD_COMPLETION = 25,
  MOD_TIMERQ = 26,
  MOD_GNSKT = 50,
  MOD_SESPROTO = 51,
  MOD_SESMGR = 52,
  MOD_TCPIP = 53,
  MOD_TRMGR = 54,
  MOD_SRVCORE = 55,
  MOD_SRVADM = 56,
  MOD_SOCKSRV = 57,
  MOD_CLIENT = 64,
  MOD_PKT = 66,
  MOD_SPDU = 67,
  MOD_AUTHCTX = 68,
  MOD_VGSS = 69,
  MOD_XML = 70,
  MOD_DES = 71,
  MOD_UAM = 74,
  MOD_WINNET = 75,
  MOD_UNIXNET = 76,
  MOD_BYTESWAP = 83,
  MOD_COUNT = 95
};

enum { SEV_ERROR = 50, SEV_WARNING = 10 };

#endif
