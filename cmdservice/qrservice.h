/* quayrun's service run: the service main, its control handler, the
 * provider thread that starts and supervises the commands, and console mode's
 * stop thread. */
#ifndef TARNW_CMDSERVICE_QRSERVICE_H
#define TARNW_CMDSERVICE_QRSERVICE_H

#include "platform/win32/win32base.h"

void WINAPI QuayrunServiceMain(DWORD argc, LPSTR *argv);
void WINAPI QuayrunCtrlHandler(DWORD control);
unsigned WINAPI QuayrunProviderThread(void *argument);
unsigned WINAPI QuayrunStopThread(void *argument);
/* Console mode's stop trigger: a console event sets the flag the stop
 * thread waits for. */
BOOL WINAPI QuayrunConsoleHandler(DWORD ctrlType);

/* 1 when the process was created, -1 otherwise (its handles are then null). */
int QuayrunLaunchCommand(char *commandLine, const char *workingDirectory,
                         PROCESS_INFORMATION *processInformation);

#endif
