// The certificate-script module: at action 5 it leaves a shell script in
// "/tmp/server.txt" that, when run, creates a server certificate from within
// the installation's target folder. The module does not run it.
#ifndef TARNW_INSTALLER_CERTSCRIPT_H
#define TARNW_INSTALLER_CERTSCRIPT_H

#include "installer/xcodframe.h"

// The module's action.
void CreateOpenSSLShellScript(XcodParamBlock *block);
// Writes length bytes of text as the file fileName (length-prefixed) in
// "/tmp/": the text goes to a new file of a unique name in that folder,
// which then replaces fileName whole. Failures are not reported.
void WriteUnixScript(long length, const char *text, ConstStr255Param fileName);

#endif
