// The answer-file module: reads "Assisted Install.txt" beside the installer
// (lines of key "=" value, ended by carriage returns) and hands the answers
// it knows to the installer host in a block of ten length-prefixed slots.
#ifndef TARNW_INSTALLER_ANSWERFILE_H
#define TARNW_INSTALLER_ANSWERFILE_H

#include "installer/xcodframe.h"

// One answer line.
struct AnswerNode {
  Str255 key;
  Str255 value;
  AnswerNode *next;
};

// The module's action (action code 0).
void storage(XcodParamBlock *block);
// Reads and parses the answers file into a chain after first; true when the
// file was found and read.
bool setupList(AnswerNode *first);
// Scans from *cursor up to stop, a carriage return, 255 characters or end;
// stores the text without blanks at its ends; true when stop ended it.
bool GetNextValue(const char **cursor, Str255 destination, char stop, const char *end);
// The folder three levels above (volume, directory id); false when there is
// none.
bool WalkUpBundle(SInt16 volume, SInt32 dirID, SInt16 *outVolume, SInt32 *outDirID);
// The first node whose key matches (without regard to case), or null.
AnswerNode *SearchList(ConstStr255Param key, AnswerNode *first);

#endif
