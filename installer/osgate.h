// The system-version module: stops the installation (with an alert in the
// installer's language) on systems older than 10.4.11.
#ifndef TARNW_INSTALLER_OSGATE_H
#define TARNW_INSTALLER_OSGATE_H

#include "installer/xcodframe.h"

// The module's action (action code 0).
void Osgate(XcodParamBlock *block);
// Moves the rectangle of resource (resType, resID) to the main screen's
// middle, a third of the way down below the menu bar.
void CenterDialog(short resID, ResType resType);
// true when the system is newer than 10.4.10.
bool isRequiredOsgate(void);

#endif
