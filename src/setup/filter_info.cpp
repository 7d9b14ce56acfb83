// Filter information, preferences and single-option escapes: the bodies of
// GetFilterInfo, GetFilterPref, EditSetup, DestroySetup and EscapeSetup. An
// escape works on a setup record's ImportOptions or, by a read-modify-write,
// on an option block's.
#include <cstring>
#include <windows.h>
#include <zavpic32.h>
#include <ir_fpx.h>

#include "context/filter_setup.h"
#include "context/module.h"
#include "setup/filter_info.h"
#include "setup/setup_record.h"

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

int16_t FilterInfo(HGLOBAL* optionBlock)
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
    OptionEscape(block, kEscapeDialogFlag, 2, &zero, nullptr, 0);

    setupHandle = CreateSetupRecord(FilterInstance(), nullptr, nullptr);
    if (setupHandle) {
        setup = (FilterSetup*)GlobalLock(setupHandle);
        if (setup) {
            OptionEscape(block, kEscapePutOptions, kOptionsBytes, &setup->importOptions, nullptr, 0);
            GlobalUnlock(setupHandle);
        }
        DestroySetupRecord(setupHandle);
        EscapeSetupRecord(block, kEscapeInfoByte, 1, &byte255, nullptr, 0);
    }
    return 2;
}

void FilterPreferences(HWND owner, HGLOBAL optionBlock)
{
    HGLOBAL setupHandle = 0;
    char title[kTextSize];

    if (!optionBlock)
        return;
    setupHandle = CreateSetupRecord(FilterInstance(), nullptr, nullptr);
    if (!setupHandle)
        return;
    LoadFilterString(kStringTitle, title, (int32_t)sizeof(title));
    ShowPreferencesDialog(optionBlock, setupHandle, owner, EditSetupRecord, kDialogFlag, title);
    DestroySetupRecord(setupHandle);
}

int32_t CALLBACK EditSetupRecord(uint32_t a, uint32_t b, uint32_t c) { return 0; }

int32_t DestroySetupRecord(HGLOBAL setup)
{
    if (!GlobalLock(setup))
        return kFpxBadSetupHandle;
    GlobalUnlock(setup);
    GlobalFree(setup);
    return 0;
}

// Codes 81 (readerValue = the value itself), 82 (byteOption = the byte at
// value), 84 (resolutionChoice = the 16-bit value at value, saved into the
// profile on request), 85 (storedResolution = 1 + the 16-bit number at value,
// 0 for a negative one) and 86 (threadCount = the 16-bit value at value; 85
// and 86 are never saved) answer 0; any other code goes to OptionEscape and
// answers its result. A handle that cannot be locked answers -1, as the
// support library does for a handle that is no option block.
int32_t EscapeSetupRecord(HGLOBAL handle, int32_t code, int32_t byteCount, const void* value, void* out,
                          int32_t saveFlag)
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
        fetched = OptionEscape(handle, kEscapeGetOptions, kOptionsBytes, nullptr, &copy, 0) == 0;
        options = &copy;
    }

    switch (code) {
    case kEscapeReaderValue:
        if (byteCount == 4)
            options->readerValue = (uint32_t)(uintptr_t)value;
        break;
    case kEscapeByteOption:
        if (byteCount == 4 && value)
            options->byteOption = *(const uint8_t*)value;
        break;
    case kEscapeResolutionChoice:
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
    case kEscapeStoredResolution:
        if (value) {
            int16_t number = 0;
            std::memcpy(&number, value, sizeof number);
            options->storedResolution = number < 0 ? 0 : (uint16_t)(number + 1);
        }
        break;
    case kEscapeThreadCount:
        if (value)
            std::memcpy(&options->threadCount, value, sizeof options->threadCount);
        break;
    default:
        result = OptionEscape(handle, code, byteCount, value, out, saveFlag);
        // The caller has just put the options itself; the copy fetched
        // before would undo that.
        if (code == kEscapePutOptions)
            putBack = false;
        break;
    }

    // A block whose options could not be fetched is not overwritten with zeros.
    if (!setup && fetched && putBack)
        OptionEscape(handle, kEscapePutOptions, kOptionsBytes, &copy, nullptr, 0);
    GlobalUnlock(handle);
    return result;
}
