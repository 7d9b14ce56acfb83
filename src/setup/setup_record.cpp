// The setup record: CreateSetup with its profile or its defaults, and the
// bounded text copy every fixed text field of the record goes through.
#include <cstring>
#include <windows.h>
#include <zavpic32.h>

#include "host/module.h"
#include "setup/filter_setup.h"
#include "setup/profile.h"

void CopyText(char* field, int32_t size, const char* text)
{
    size_t length = 0;

    if (!field || size <= 0)
        return;
    if (!text) {
        field[0] = '\0';
        return;
    }
    length = std::strlen(text);
    if (length > (size_t)size - 1)
        length = (size_t)size - 1;
    // The source may be the field itself or overlap it.
    std::memmove(field, text, length);
    field[length] = '\0';
}

// Profile and section names longer than a text field holds are cut to 259
// characters. Answers an unlocked handle, or 0 when the support library is too
// old, memory is short or the profile found cannot be used.
extern "C" FPX_EXPORT HGLOBAL FPXAPI CreateSetup(HINSTANCE instance, const char* profileName, const char* modeSection,
                                                 uint32_t reserved)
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
