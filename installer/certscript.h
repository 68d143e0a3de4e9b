// The certificate-script module: at action 5 it leaves a shell script as
// "server.txt" in "/tmp/certscript-<uid>/", the folder of the installer's
// user alone, that, when run, creates a server certificate from within the
// installation's target folder. The module does not run it; a script it
// could not leave there sets the error flag.
#ifndef TARNW_INSTALLER_CERTSCRIPT_H
#define TARNW_INSTALLER_CERTSCRIPT_H

#include "installer/xcodframe.h"

// The module's action.
void CreateOpenSSLShellScript(XcodParamBlock *block);
// Writes length bytes of text as the file fileName (length-prefixed) in
// "/tmp/certscript-<uid>/" (uid the effective user's), made 0700 when
// missing and refused unless it is a folder of that user that nobody else
// may write to: the text goes to a new file of a unique name in that
// folder, which then replaces fileName whole. False when the file could
// not be left under its name.
bool WriteUnixScript(long length, const char *text, ConstStr255Param fileName);

#endif
