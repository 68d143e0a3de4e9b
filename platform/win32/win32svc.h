// Service-manager calls of the Win32 stand-in. The service database is the
// registry key "SYSTEM\CurrentControlSet\Services\<name>" (ImagePath,
// DisplayName, Type, Start, ErrorControl); the database lock is a file of
// the holding process. A service process is started by the runner
// (win32sim::startService), which hands StartServiceCtrlDispatcherA its
// control channel; without one the dispatcher fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. Controls reach the handler on the
// dispatcher's thread; every SetServiceStatus call is one whole record of
// the service's status file.
#ifndef TARNW_PLATFORM_WIN32_WIN32SVC_H
#define TARNW_PLATFORM_WIN32_WIN32SVC_H

#include "platform/win32/win32types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SC_HANDLE__ *SC_HANDLE;
typedef LPVOID SC_LOCK;
typedef struct SERVICE_STATUS_HANDLE__ *SERVICE_STATUS_HANDLE;

#define SC_MANAGER_CONNECT 0x0001UL
#define SC_MANAGER_CREATE_SERVICE 0x0002UL
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004UL
#define SC_MANAGER_LOCK 0x0008UL
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010UL
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020UL
#define SC_MANAGER_ALL_ACCESS 0xF003FUL

#define SERVICE_QUERY_CONFIG 0x0001UL
#define SERVICE_CHANGE_CONFIG 0x0002UL
#define SERVICE_QUERY_STATUS 0x0004UL
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008UL
#define SERVICE_START 0x0010UL
#define SERVICE_STOP 0x0020UL
#define SERVICE_PAUSE_CONTINUE 0x0040UL
#define SERVICE_INTERROGATE 0x0080UL
#define SERVICE_USER_DEFINED_CONTROL 0x0100UL
#define SERVICE_ALL_ACCESS 0xF01FFUL

#define SERVICE_WIN32_OWN_PROCESS 0x00000010UL
#define SERVICE_INTERACTIVE_PROCESS 0x00000100UL
#define SERVICE_AUTO_START 0x00000002UL
#define SERVICE_DEMAND_START 0x00000003UL
#define SERVICE_ERROR_IGNORE 0x00000000UL

#define SERVICE_STOPPED 0x00000001UL
#define SERVICE_START_PENDING 0x00000002UL
#define SERVICE_STOP_PENDING 0x00000003UL
#define SERVICE_RUNNING 0x00000004UL

#define SERVICE_ACCEPT_STOP 0x00000001UL
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004UL

#define SERVICE_CONTROL_STOP 0x00000001UL
#define SERVICE_CONTROL_INTERROGATE 0x00000004UL
#define SERVICE_CONTROL_SHUTDOWN 0x00000005UL

#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef void(WINAPI *LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR *argv);
typedef void(WINAPI *LPHANDLER_FUNCTION)(DWORD control);

typedef struct _SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA, *LPSERVICE_TABLE_ENTRYA;

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);
SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE manager);
BOOL WINAPI UnlockServiceDatabase(SC_LOCK lock);
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                                LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                LPCSTR password);
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// Removes the service's key; ERROR_SERVICE_MARKED_FOR_DELETE while the
// service runs.
BOOL WINAPI DeleteService(SC_HANDLE service);

// Runs the first entry's service main on a thread of its own and serves
// controls until the service reported stopped and its service main returned.
BOOL WINAPI StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *serviceTable);
SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerA(LPCSTR serviceName,
                                                         LPHANDLER_FUNCTION handler);
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE status, LPSERVICE_STATUS serviceStatus);

#ifdef __cplusplus
}
#endif

#endif
