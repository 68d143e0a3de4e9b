// Scalar types, records, error codes and constants of the Win32 interface
// the command service uses, with the values Win32 gives them.
#ifndef TARNW_PLATFORM_WIN32_WIN32TYPES_H
#define TARNW_PLATFORM_WIN32_WIN32TYPES_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Fixed at 32 bits, because unsigned long has 64 on most 64-bit Unix systems and would change
// record layouts and the four bytes stored for a REG_DWORD.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef LONG LSTATUS;
typedef unsigned int UINT;
// An integer as wide as a pointer, so a pointer survives the cast to it and back.
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef BYTE *LPBYTE;
typedef const BYTE *LPCBYTE;
typedef DWORD *LPDWORD;
typedef void *HANDLE;
typedef HANDLE *LPHANDLE;
typedef void *PSID;
typedef DWORD REGSAM;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
// The -1 is widened to pointer size before the cast, so all bits are set. It differs from the null
// that the service-manager calls return on failure.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Counts the terminating zero, which leaves 259 characters for the path.
#define MAX_PATH 260

// Error codes (GetLastError, registry results).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_DIRECTORY 267L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_KEY_DELETED 1018L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_DATABASE_LOCKED 1055L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#define ERROR_PROCESS_ABORTED 1067L
#define ERROR_INVALID_SERVICE_LOCK 1071L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_SERVICE_NOT_IN_EXE 1083L

// Generic and standard access rights.
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
// The four rights above combined: 0x10000, 0x20000, 0x40000 and 0x80000 give 0xF0000.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
// The generic rights are requests, not grants: the service calls translate them into specific bits
// when a handle is opened.
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

// Language ids.
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
// The sublanguage starts at bit 10, so MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) is 0x400.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#ifdef __cplusplus
}
#endif

#endif
