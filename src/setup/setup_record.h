// Making a setup record (the body of CreateSetup).
#ifndef FPX_SETUP_SETUP_RECORD_H
#define FPX_SETUP_SETUP_RECORD_H

#include <windows.h>

// Profile and section names longer than a text field holds are cut to 259
// characters. Answers an unlocked handle, or 0 when the support library is too
// old, memory is short or the profile found cannot be used.
HGLOBAL CreateSetupRecord(HINSTANCE instance, const char* profileName, const char* modeSection);

#endif
