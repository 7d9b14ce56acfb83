// Filter information, preferences and single-option escapes: GetFilterInfo,
// GetFilterPref, EditSetup, DestroySetup and EscapeSetup. An escape works on a
// setup record's ImportOptions or, by a read-modify-write, on an option block's.
#include <cstring>
#include <windows.h>
#include <zavpic32.h>

#include "host/module.h"
#include "setup/filter_setup.h"

namespace {

constexpr int32_t kDialogFlag = 1;
constexpr int32_t kOptionsBytes = (int32_t)sizeof(ImportOptions);

// A setup record is a block large enough for the record whose first word is
// the tag; anything else is left to the support library as an option block.
bool IsSetupRecord(HGLOBAL handle, const void* locked)
{
    uint32_t tag = 0;

    if (GlobalSize(handle) < (SIZE_T)kSetupBytes)
        return false;
    std::memcpy(&tag, locked, sizeof(tag));
    return tag == kSetupTag;
}

}  // namespace

// Answers 2 when an option block was made and stored through optionBlock, 0
// when none could be made (or there is nowhere to store it).
extern "C" FPX_EXPORT int16_t FPXAPI GetFilterInfo(int16_t interfaceVersion, const char* profileName,
                                                   HGLOBAL* optionBlock, void* fileTypes)
{
    HGLOBAL block = 0;
    HGLOBAL setupHandle = 0;
    FilterSetup* setup = nullptr;
    int16_t zero = 0;
    uint8_t byte255 = 255;

    if (!optionBlock)
        return 0;
    block = CreateOptionBlock(0, 0, 0, 0);
    *optionBlock = block;
    if (!block)
        return 0;
    OptionEscape(block, 3, 2, &zero, nullptr, 0);

    setupHandle = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    if (setupHandle) {
        setup = (FilterSetup*)GlobalLock(setupHandle);
        if (setup) {
            OptionEscape(block, 42, kOptionsBytes, &setup->importOptions, nullptr, 0);
            GlobalUnlock(setupHandle);
        }
        DestroySetup(setupHandle);
        EscapeSetup(block, 40, 1, &byte255, nullptr, 0);
    }
    return 2;
}

extern "C" FPX_EXPORT void FPXAPI GetFilterPref(HINSTANCE instance, HWND owner, HGLOBAL optionBlock, uint16_t flags)
{
    HGLOBAL setupHandle = 0;
    char title[kTextSize];

    if (!optionBlock)
        return;
    setupHandle = CreateSetup(FilterInstance(), nullptr, nullptr, 0);
    if (!setupHandle)
        return;
    LoadFilterString(kStringTitle, title, (int32_t)sizeof(title));
    ShowPreferencesDialog(optionBlock, setupHandle, owner, EditSetup, kDialogFlag, title);
    DestroySetup(setupHandle);
}

// The preferences dialog's edit callback: there is nothing to edit.
extern "C" FPX_EXPORT int32_t FPXAPI EditSetup(uint32_t a, uint32_t b, uint32_t c) { return 0; }

// Answers 0, or -7 when the handle cannot be locked (freed or invalid).
extern "C" FPX_EXPORT int32_t FPXAPI DestroySetup(HGLOBAL setup)
{
    if (!GlobalLock(setup))
        return -7;
    GlobalUnlock(setup);
    GlobalFree(setup);
    return 0;
}

// Codes 81 (readerValue = the value itself), 82 (byteOption = the byte at
// value) and 84 (resolutionChoice = the 16-bit value at value, saved into the
// profile on request; kFpxStoredResolution + N names stored resolution N)
// answer 0; any other code goes to OptionEscape and
// answers its result. A handle that cannot be locked answers -1, as the
// support library does for a handle that is no option block.
extern "C" FPX_EXPORT int32_t FPXAPI EscapeSetup(HGLOBAL handle, int32_t code, int32_t byteCount, const void* value,
                                                 void* out, int32_t saveFlag)
{
    int32_t result = 0;
    void* locked = nullptr;
    FilterSetup* setup = nullptr;
    ImportOptions copy;
    ImportOptions* options = nullptr;
    bool fetched = false;
    bool putBack = true;

    if (!handle)
        return 0;
    locked = GlobalLock(handle);
    if (!locked)
        return -1;
    std::memset(&copy, 0, sizeof(copy));
    if (IsSetupRecord(handle, locked)) {
        setup = (FilterSetup*)locked;
        options = &setup->importOptions;
    } else {
        fetched = OptionEscape(handle, 43, kOptionsBytes, nullptr, &copy, 0) == 0;
        options = &copy;
    }

    switch (code) {
    case 81:
        if (byteCount == 4)
            options->readerValue = (uint32_t)(uintptr_t)value;
        break;
    case 82:
        if (byteCount == 4 && value)
            options->byteOption = *(const uint8_t*)value;
        break;
    case 84:
        if (!value)
            break;
        std::memcpy(&options->resolutionChoice, value, sizeof(int16_t));
        // Without a profile file or section there is nothing to save into.
        if (saveFlag && setup && setup->profilePath[0] != '\0' && setup->modeSection[0] != '\0') {
            char key[64];
            char text[16];
            LoadFilterString(kStringResolution, key, (int32_t)sizeof(key));
            wsprintfA(text, "%d", (int)options->resolutionChoice);
            WritePrivateProfileStringA(setup->modeSection, key, text, setup->profilePath);
        }
        break;
    default:
        result = OptionEscape(handle, code, byteCount, value, out, saveFlag);
        // The caller has just put the options itself; the copy fetched
        // before would undo that.
        if (code == 42)
            putBack = false;
        break;
    }

    // A block whose options could not be fetched is not overwritten with zeros.
    if (!setup && fetched && putBack)
        OptionEscape(handle, 42, kOptionsBytes, &copy, nullptr, 0);
    GlobalUnlock(handle);
    return result;
}
