/* quayrun's installation and removal of its service. */
#ifndef TARNW_CMDSERVICE_QRINSTALL_H
#define TARNW_CMDSERVICE_QRINSTALL_H

/* Create mode (-c): builds the working directory, the executable path from
 * argv0 and the start and stop commands, then installs. The exit code. */
int QuayrunCreate(const char *argv0);

/* 1 on success, -1 on failure. */
int QuayrunCreateService(const char *serviceName, const char *executablePath,
                         const char *workingDirectory, const char *startCommand,
                         const char *stopCommand);
int QuayrunDeleteService(const char *serviceName);
int QuayrunAddEventSource(const char *sourceName, const char *messageFile);

/* Registry key names. */
#define QR_SERVICES_KEY "SYSTEM\\CurrentControlSet\\Services\\"
#define QR_EVENT_SOURCE_KEY "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
#define QR_PROGRAM_SOURCE "quayrun"

#endif
