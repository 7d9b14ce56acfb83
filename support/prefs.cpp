// The preferences dialog of the support library. There is no user interface
// on this platform, so the dialog reports that nothing was changed and leaves
// the option block and the setup record as they are.
#include <zavpic32.h>

extern "C" int32_t ZAVAPI ShowPreferencesDialog(HGLOBAL optionBlock, HGLOBAL setup, HWND owner, ZavEditSetupProc edit,
                                                int32_t flags, const char* title)
{
    return 0;
}
