// The probe between the filter and the support library: definitions of the
// calls it watches, which the filter objects linked into this test program
// bind to, each handing on to the library's own definition (found with
// RTLD_NEXT) unless the live probe's script answers instead.
#include "picture_probe.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstdio>
#include <string>

namespace hosttest {
namespace {

// Null while no probe is alive; the wrappers below then only forward. It is a plain global, set
// and cleared by the constructor and destructor.
PictureProbe* gProbe = nullptr;
// Borrowed from the caller of OpenPictureOutput, so it must outlive the close that may write to
// it. It stays null if the output was opened before the probe was built.
HostCallbackRecord* gOpenedRecord = nullptr;   // the record of the output the probe saw open

template <typename F>
F Next(const char* name)
{
    // RTLD_NEXT searches the objects loaded after this one. An ordinary lookup could return the
    // wrapper itself, which would then call itself without end. F must be a function pointer type
    // matching the named call exactly, since the cast below checks nothing.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "picture probe: no library definition of %s\n", name);
        std::abort();
    }
    return (F)symbol;
}

}  // namespace

PictureProbe::PictureProbe()
{
    if (gProbe) {
        std::fprintf(stderr, "picture probe: one at a time\n");
        std::abort();
    }
    gProbe = this;
}

PictureProbe::~PictureProbe()
{
    gProbe = nullptr;
    // Cleared along with the probe, so that a later one cannot write into the record of a test
    // that has ended.
    gOpenedRecord = nullptr;
}

}  // namespace hosttest

using hosttest::gOpenedRecord;
using hosttest::gProbe;

extern "C" {

int16_t ZAVAPI SetPictureUnits(ZavHandle context, int32_t mode, double value)
{
    // Resolved on the first call and kept, so the lookup is made once per function. The other
    // wrappers follow the same pattern.
    static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, int32_t, double)>("SetPictureUnits");
    if (gProbe)
        gProbe->calls.push_back({hosttest::PictureCall::Units, mode, value, {0, 0, 0, 0}});
    return next(context, mode, value);
}

int16_t ZAVAPI SetPictureWindow(ZavHandle context, int16_t left, int16_t top, int16_t right, int16_t bottom,
                                int32_t mode)
{
    static auto next =
        hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, int16_t, int16_t, int16_t, int16_t, int32_t)>("SetPictureWindow");
    if (gProbe)
        gProbe->calls.push_back({hosttest::PictureCall::Window, mode, 0.0, {left, top, right, bottom}});
    return next(context, left, top, right, bottom, mode);
}

int16_t ZAVAPI OpenPictureOutput(ZavHandle context, const char* outputName, const char* outputDriver, int32_t flags,
                                 uint32_t libraryHandle, HostCallbackRecord* callbacks)
{
    static auto next =
        hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, const char*, const char*, int32_t, uint32_t, HostCallbackRecord*)>(
            "OpenPictureOutput");
    if (gProbe) {
        // Attempts are counted and named before the script is consulted, so a refused open still
        // shows in opens, outputNames and outputDrivers.
        gProbe->opens++;
        gProbe->outputNames.push_back(outputName ? outputName : "(null)");
        gProbe->outputDrivers.push_back(outputDriver ? outputDriver : "(null)");
        if (gProbe->openStatus != 0)
            return gProbe->openStatus;
        // Reached only when the call goes on to the library; a scripted refusal leaves the
        // remembered record as it was.
        gOpenedRecord = callbacks;
    }
    return next(context, outputName, outputDriver, flags, libraryHandle, callbacks);
}

int16_t ZAVAPI ClosePictureOutput(ZavHandle context)
{
    static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle)>("ClosePictureOutput");
    // The library closes first in every case, so a scripted failure does not leak the output. The
    // zero for noUnits has to be written after this call, or a value stored by the close could
    // replace it.
    int16_t status = next(context);
    if (gProbe) {
        gProbe->closes++;
        if (gProbe->noUnits && gOpenedRecord)
            gOpenedRecord->unitsPerInch = 0;
        if (gProbe->closeStatus != 0)
            status = gProbe->closeStatus;
    }
    return status;
}

int16_t ZAVAPI StartPictureOutput(ZavHandle context, const char* outputName)
{
    static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, const char*)>("StartPictureOutput");
    if (gProbe) {
        gProbe->starts++;
        gProbe->startNames.push_back(outputName ? outputName : "(null)");
        // A scripted status returns before the library is called, so the output is not started,
        // though the attempt has been counted.
        if (gProbe->startStatus != 0)
            return gProbe->startStatus;
    }
    return next(context, outputName);
}

int16_t ZAVAPI BeginPicture(ZavHandle context, const char* name)
{
    static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, const char*)>("BeginPicture");
    if (gProbe) {
        // Null is recorded as the text "(null)", because building a std::string from a null
        // pointer is undefined. The library still receives the original pointer.
        gProbe->pictureNames.push_back(name ? name : "(null)");
        if (gProbe->beginStatus != 0)
            return gProbe->beginStatus;
    }
    return next(context, name);
}

int16_t ZAVAPI SetPictureColor(ZavHandle context, int32_t red, int32_t green, int32_t blue)
{
    static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, int32_t, int32_t, int32_t)>("SetPictureColor");
    if (gProbe)
        gProbe->colours.push_back(std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue));
    return next(context, red, green, blue);
}

// The number is pasted into the function name and also turned into text: PROBE_SETTING(2) defines
// SetPictureSetting2, looks up the library function of that name, and records a value of 7 as
// "2:7".
#define PROBE_SETTING(n)                                                                                  \
    int16_t ZAVAPI SetPictureSetting##n(ZavHandle context, int32_t value)                                 \
    {                                                                                                     \
        static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle, int32_t)>("SetPictureSetting" #n); \
        if (gProbe)                                                                                       \
            gProbe->settings.push_back(#n ":" + std::to_string(value));                                   \
        return next(context, value);                                                                      \
    }
PROBE_SETTING(1)
PROBE_SETTING(2)
PROBE_SETTING(3)
#undef PROBE_SETTING

uint32_t ZAVAPI OpenImportMonitor(HWND owner, const char* title, const char* path, int32_t flags,
                                  int32_t filterVersion, int32_t monitorValue)
{
    static auto next =
        hosttest::Next<uint32_t(ZAVAPI*)(HWND, const char*, const char*, int32_t, int32_t, int32_t)>(
            "OpenImportMonitor");
    // The title and path are copied into strings, so the entry stays readable after the caller's
    // buffers are gone. This call has no scripted answer and always goes on to the library.
    if (gProbe)
        gProbe->monitors.push_back(
            {owner, title ? title : "(null)", path ? path : "(null)", flags, filterVersion, monitorValue});
    return next(owner, title, path, flags, filterVersion, monitorValue);
}

}  // extern "C"
