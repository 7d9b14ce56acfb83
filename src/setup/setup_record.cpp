// Making a setup record: CreateSetup's body, the record filled from its
// profile or from the defaults.
#include <cstring>
#include <windows.h>
#include <zavpic32.h>

#include "context/filter_setup.h"
#include "context/module.h"
#include "setup/profile.h"
#include "setup/setup_record.h"

// Profile and section names longer than a text field holds are cut to 259
// characters. Answers an unlocked handle, or 0 when the support library is too
// old, memory is short or the profile found cannot be used.
HGLOBAL CreateSetupRecord(HINSTANCE instance, const char* profileName, const char* modeSection)
{
    HGLOBAL handle = 0;
    FilterSetup* setup = nullptr;

    if (GetLibraryVersion() < FPX_FILTER_VERSION)
        return 0;
    handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)kSetupBytes);
    if (!handle)
        return 0;
    setup = (FilterSetup*)GlobalLock(handle);
    if (!setup) {
        GlobalFree(handle);
        return 0;
    }
    setup->tag = kSetupTag;
    if (profileName && profileName[0] != '\0')
        CopyText(setup->profilePath, kTextSize, profileName);

    if (LocateProfile(setup->profilePath) != 0) {
        setup->profilePath[0] = '\0';
        ApplyDefaultSetup(setup);
        GlobalUnlock(handle);
        return handle;
    }

    if (modeSection && modeSection[0] != '\0') {
        CopyText(setup->modeSection, kTextSize, modeSection);
    } else {
        char key[64];
        LoadFilterString(kStringMode, key, (int32_t)sizeof(key));
        GetPrivateProfileStringA(kProfileSection, key, "", setup->modeSection, kTextSize, setup->profilePath);
        setup->modeSection[kTextSize - 1] = '\0';
    }
    if (LoadModeSection(setup, 1, 1) == 0) {
        GlobalUnlock(handle);
        GlobalFree(handle);
        return 0;
    }
    GlobalUnlock(handle);
    return handle;
}
