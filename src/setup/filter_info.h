// Filter information, preferences and single-option escapes: the operations
// behind GetFilterInfo, GetFilterPref, EditSetup, DestroySetup and EscapeSetup.
#ifndef FPX_SETUP_FILTER_INFO_H
#define FPX_SETUP_FILTER_INFO_H

#include <cstdint>
#include <windows.h>

// Answers 2 when an option block was made and stored through optionBlock, 0
// when none could be made (or there is nowhere to store it).
int16_t FilterInfo(HGLOBAL* optionBlock);
// Shows the support library's preferences dialog for the option block.
void FilterPreferences(HWND owner, HGLOBAL optionBlock);
// The preferences dialog's edit callback: there is nothing to edit.
int32_t CALLBACK EditSetupRecord(uint32_t a, uint32_t b, uint32_t c);
// Answers 0, or -7 when the handle cannot be locked (freed or invalid).
int32_t DestroySetupRecord(HGLOBAL setup);
// Codes 81 (readerValue = the value itself), 82 (byteOption = the byte at
// value) and 84 (resolutionChoice = the 16-bit value at value, saved into the
// profile on request) answer 0; any other code goes to OptionEscape and
// answers its result. A handle that cannot be locked answers -1, as the
// support library does for a handle that is no option block.
int32_t EscapeSetupRecord(HGLOBAL handle, int32_t code, int32_t byteCount, const void* value, void* out,
                          int32_t saveFlag);

#endif
