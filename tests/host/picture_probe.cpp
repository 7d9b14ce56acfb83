// The probe between the filter and the support library: definitions of the
// calls it watches, which the filter objects linked into this test program
// bind to, each handing on to the library's own definition (found with
// RTLD_NEXT) unless the live probe's script answers instead.
#include "picture_probe.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstdio>

namespace hosttest {
namespace {

PictureProbe* gProbe = nullptr;
HostCallbackRecord* gOpenedRecord = nullptr;   // the record of the output the probe saw open

template <typename F>
F Next(const char* name)
{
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
    gOpenedRecord = nullptr;
}

}  // namespace hosttest

using hosttest::gOpenedRecord;
using hosttest::gProbe;

extern "C" {

int16_t ZAVAPI SetPictureUnits(ZavHandle context, int32_t mode, double value)
{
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
        gProbe->opens++;
        if (gProbe->openStatus != 0)
            return gProbe->openStatus;
        gOpenedRecord = callbacks;
    }
    return next(context, outputName, outputDriver, flags, libraryHandle, callbacks);
}

int16_t ZAVAPI ClosePictureOutput(ZavHandle context)
{
    static auto next = hosttest::Next<int16_t(ZAVAPI*)(ZavHandle)>("ClosePictureOutput");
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

uint32_t ZAVAPI OpenImportMonitor(HWND owner, const char* title, const char* path, int32_t flags,
                                  int32_t filterVersion, int32_t monitorValue)
{
    static auto next =
        hosttest::Next<uint32_t(ZAVAPI*)(HWND, const char*, const char*, int32_t, int32_t, int32_t)>(
            "OpenImportMonitor");
    if (gProbe)
        gProbe->monitors.push_back(
            {owner, title ? title : "(null)", path ? path : "(null)", flags, filterVersion, monitorValue});
    return next(owner, title, path, flags, filterVersion, monitorValue);
}

}  // extern "C"
