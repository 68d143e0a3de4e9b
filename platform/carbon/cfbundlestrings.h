// Localized strings of a bundle: tables
// "<bundle>/Contents/Resources/<language>.lproj/<table>.strings", UTF-8
// text of entries "key" = "value"; (C-style comments allowed; "\"", "\\",
// "\n", "\t" and "\Uxxxx" escape). The language is the user's (the host
// says which; "English" unless it does), then "English", then "en".
#ifndef TARNW_PLATFORM_CARBON_CFBUNDLESTRINGS_H
#define TARNW_PLATFORM_CARBON_CFBUNDLESTRINGS_H

#include "platform/carbon/cfbundle.h"

#ifdef __cplusplus
extern "C" {
#endif

// The value of key in the table (null: "Localizable"); when the table has
// none, value (or key when value is null or empty). A new reference.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName);

// Stand-in only: the user's language, the name of its ".lproj" folder.
void TarnwCarbon_SetLanguage(const char *language);

#ifdef __cplusplus
}
#endif

#endif
