// The picture output and import monitor calls of the import, in one record:
// the support library's own, unless a test has put a recording output there.
#ifndef FPX_CONTEXT_PICTURE_OUTPUT_H
#define FPX_CONTEXT_PICTURE_OUTPUT_H

#include <cstdint>
#include <zavpic32.h>

// Each entry has the support library call's own form.
struct PictureOutput {
    int16_t(ZAVAPI* open)(ZavHandle context, const char* outputName, const char* outputDriver, int32_t flags,
                          HGLOBAL libraryHandle, HostCallbackRecord* callbacks);
    int16_t(ZAVAPI* start)(ZavHandle context, const char* outputName);
    int16_t(ZAVAPI* close)(ZavHandle context);
    int16_t(ZAVAPI* beginPicture)(ZavHandle context, const char* name);
    int16_t(ZAVAPI* colour)(ZavHandle context, int32_t red, int32_t green, int32_t blue);
    int16_t(ZAVAPI* setting[3])(ZavHandle context, int32_t value);   // settings 1, 2 and 3
    int16_t(ZAVAPI* units)(ZavHandle context, int32_t mode, double value);
    int16_t(ZAVAPI* window)(ZavHandle context, int16_t left, int16_t top, int16_t right, int16_t bottom,
                            int32_t mode);
    uint32_t(ZAVAPI* openMonitor)(HWND owner, const char* title, const char* path, int32_t flags,
                                  int32_t filterVersion, int32_t monitorValue);
};

// The calls the import makes now.
const PictureOutput& Output();
// The support library's own calls.
const PictureOutput& LibraryOutput();
// output in place of the support library's calls for every import of the
// process (null: the library's again); a test's seam, not set otherwise.
void UseOutput(const PictureOutput* output);

#endif
