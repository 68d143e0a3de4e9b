// The language-pack module: marks the package entries of the language packs
// the installation needs, by the installer variable "Chinese" or else by the
// installer's language.
#ifndef TARNW_INSTALLER_LINGUAPICK_H
#define TARNW_INSTALLER_LINGUAPICK_H

#include "installer/xcodframe.h"

// The module's action (action code 0).
void Linguapick(XcodParamBlock *block);

#endif
