// Kernel calls of the Win32 stand-in: the calling thread's last error,
// handles, events, threads, waits, processes, the console, message
// formatting, the current directory and path splitting.
//
// Events and thread ends are eventfd descriptors, processes pidfd
// descriptors (reaped once seen signalled), and the waits poll them; a wait
// on several handles reports the lowest signalled index. Paths given to
// CreateProcessA may use '\' or '/'.
#ifndef TARNW_PLATFORM_WIN32_WIN32BASE_H
#define TARNW_PLATFORM_WIN32_WIN32BASE_H

#include "platform/win32/win32types.h"

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);

BOOL WINAPI CloseHandle(HANDLE handle);

// Unnamed events only.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define MAXIMUM_WAIT_OBJECTS 64

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Wait-any only (waitAll FALSE).
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                    DWORD milliseconds);

// The C run-time's thread start; 0 on failure (errno and the last error set).
typedef unsigned(WINAPI *_beginthreadex_proc_type)(void *);
uintptr_t _beginthreadex(void *security, unsigned stackSize, _beginthreadex_proc_type start,
                         void *argument, unsigned initFlag, unsigned *threadId);

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
HANDLE WINAPI GetStdHandle(DWORD which);

#define NORMAL_PRIORITY_CLASS 0x00000020UL
#define STARTF_USESTDHANDLES 0x00000100UL

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// No application name: the program is the command line's first argument
// (Windows quoting rules), found on PATH unless it names a directory. It
// runs without a shell in the working directory, with the parent's
// environment, descriptors 0 to 2 (or the standard handles handed over) and
// nothing else.
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
// SIGKILL; the process's exit code becomes exitCode.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);

// A process has a console unless the service manager started it; a console
// is had once.
BOOL WINAPI AllocConsole(void);

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6
typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD ctrlType);
// SIGINT (CTRL_C_EVENT), SIGHUP (CTRL_CLOSE_EVENT) and SIGTERM
// (CTRL_SHUTDOWN_EVENT) reach the handlers, last added first, on a thread of
// the stand-in; the first add blocks those signals in the calling thread, so
// call it before starting threads. Unhandled, the signal ends the process.
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100UL
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200UL
#define FORMAT_MESSAGE_FROM_STRING 0x00000400UL
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800UL
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000UL
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000UL
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFUL
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)

// From a string (inserts %1..%99 from an argument array of text pointers,
// copied verbatim; %% %n %r %t %0 and "% " "%." "%!") or from the system's
// texts of the error codes this stand-in sets (another code fails with
// ERROR_MR_MID_NOT_FOUND). Returns the characters written without the
// terminator, 0 on failure (ERROR_INSUFFICIENT_BUFFER when it does not fit).
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list *arguments);

// The length written, or the size needed (terminator included) when the
// buffer is too small; 0 on failure.
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256
// Drive ("C:"), directory (through the last '\' or '/'), file name and
// extension (from the last '.'); each part cut to its _MAX_ size.
void _splitpath(const char *path, char *drive, char *dir, char *fname, char *ext);

#ifdef __cplusplus
}
#endif

#endif
