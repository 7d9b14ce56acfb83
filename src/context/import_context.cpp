// The running import's conversation with the host (progress range, progress
// steps with stop confirmation, failure messages), the mapping of picture
// statuses to filter codes, and the picture operations the import and render
// drivers call. Everything works on the locked FilterSetup of the import.
#include "context/import_context.h"
#include "context/picture_output.h"

#include <cstring>
#include <zavpic32.h>
#include <ir_fpx.h>

namespace {

constexpr int32_t kMessageArgs = 10;
constexpr int32_t kMaxPaletteEntries = 256;   // an 8-bit picture's palette

HostCallback CallbackOf(const FilterSetup* setup)
{
    if (!setup || !setup->hostCallbacks)
        return nullptr;
    return setup->hostCallbacks->callback;
}

// Code of a picture operation: the pending status when there is one, else the
// status the call answered itself, so a refused call never passes as success.
int32_t StatusCode(FilterSetup* setup, int16_t status)
{
    int32_t code = CheckPictureStatus(setup);
    if (code == 0 && status != 0)
        code = MapLibraryStatus((int32_t)(uint16_t)status, 0);
    return code;
}

}  // namespace

int32_t MessageClass(int32_t code)
{
    switch (code) {
    case kFpxOutputRefused:
    case 56:
    case 60:
        return 1;
    case 57:
    case 59:
    case 527:
    case 775:
    case 784:
        return 2;
    default:
        return 0;
    }
}

int32_t MapLibraryStatus(int32_t primary, int32_t secondary)
{
    if (primary == kZavOk || primary == kZavAdvisory)
        return kFpxOk;
    if (primary == kZavPictureStatus)
        return kFpxPictureStatus;
    if (primary >= kZavNoContext && primary <= kZavContextLast)
        return kFpxPictureRefused;
    if (primary >= kZavDeviceFirst && primary <= kZavDeviceLast)
        return kFpxOutputDevice;
    switch (primary) {
    case kZavOutputDriver:
        return kFpxOutputDriver;
    case kZavNoMemory:
        return kFpxNoMemory;
    case kZavPictureBounds:
        return kFpxPictureBounds;
    case kZavOutputFailed:
        return secondary == kZavDetailRefused ? kFpxOutputRefused : kFpxMissing;
    case kZavOutputOpen:
        return kFpxOutputOpen;
    case kZavOutputWrite:
    case kZavOutputWriteLast:
        return kFpxOutputWrite;
    case kZavStopped:
        return kFpxStopped;
    default:
        return kFpxLibraryFailure;
    }
}

// Success is no message. A stop asked at a progress step never reaches here
// (its 61 travels back as the result alone), and the close and final reports
// leave 61 out themselves; a 61 the picture output gives (library status 901)
// when it opens, begins, starts the body or takes the palette is reported.
int32_t ReportMessage(FilterSetup* setup, int32_t code, const int32_t* args)
{
    int32_t words[kMessageArgs] = {0};
    HostCallback callback = CallbackOf(setup);

    if (!callback || code == 0)
        return 0;
    if (args)
        std::memcpy(words, args, sizeof(words));
    if (callback(setup->hostCallbacks->userData, 3, code, 0, 0, MessageClass(code), words) != 0)
        return kFpxStopped;
    return 0;
}

void ReportNotice(FilterSetup* setup, int32_t code, int32_t value1, int32_t value2)
{
    int32_t words[kMessageArgs] = {0};
    HostCallback callback = CallbackOf(setup);

    if (!callback)
        return;
    words[0] = value1;
    words[1] = value2;
    callback(setup->hostCallbacks->userData, kZavCallbackNotice, code, value1, value2, 0, words);
}

void SendProgressRange(FilterSetup* setup)
{
    HostCallback callback = CallbackOf(setup);

    if (!callback)
        return;
    callback(setup->hostCallbacks->userData, 0, -1, setup->progressFrom, setup->progressTo, 0, nullptr);
}

// A request to stop is asked back once (kind 2, code 61); only a confirmed
// stop ends the import.
int32_t ProgressStep(FilterSetup* setup)
{
    int32_t zeros[kMessageArgs] = {0};
    HostCallback callback = CallbackOf(setup);
    uint32_t userData = 0;

    if (!callback)
        return 0;
    userData = setup->hostCallbacks->userData;
    if (callback(userData, 0, 0, setup->progressPercent, 0, 0, nullptr) == 0)
        return 0;
    if (callback(userData, 2, kFpxStopped, 0, 0, 0, zeros) != 0)
        return kFpxStopped;
    return 0;
}

int32_t CheckPictureStatus(FilterSetup* setup)
{
    int32_t pending = 0;
    uint16_t values[2] = {0, 0};

    if (!setup)
        return 0;
    GetPictureStatus(setup->pictureContext, 1, &pending, values);
    if (!pending)
        return 0;
    return MapLibraryStatus(values[0], values[1]);
}

int32_t OpenPicture(FilterSetup* setup)
{
    int32_t code = 0;
    int16_t status = 0;

    SendProgressRange(setup);
    status = Output().open(setup->pictureContext, setup->outputName, setup->outputDriver, 0, setup->libraryHandle,
                           setup->hostCallbacks);
    if (status != 0) {
        code = MapLibraryStatus((int32_t)(uint16_t)status, 0);
    } else {
        code = CheckPictureStatus(setup);
        if (code == 0) {
            status = Output().start(setup->pictureContext, setup->outputName);
            code = StatusCode(setup, status);
        }
        // The output opened but did not start: undo the open here, since
        // the import driver closes only outputs that opened cleanly.
        if (code != 0)
            Output().close(setup->pictureContext);
    }
    if (code != 0)
        ReportMessage(setup, code, nullptr);
    return code;
}

int32_t BeginPictureNamed(FilterSetup* setup, const char* name)
{
    int32_t code = StatusCode(setup, Output().beginPicture(setup->pictureContext, name));
    if (code != 0)
        ReportMessage(setup, code, nullptr);
    return code;
}

int32_t SetColour(FilterSetup* setup, uint8_t red, uint8_t green, uint8_t blue)
{
    Output().colour(setup->pictureContext, red, green, blue);
    return 0;
}

int32_t SetPalette(FilterSetup* setup, int16_t first, int32_t count, const uint8_t* rgb)
{
    int32_t code = 0;
    HLOCAL block = 0;
    ZavPaletteEntry* entries = nullptr;

    // A palette larger than an 8-bit picture's cannot be held.
    if (count < 0 || count > kMaxPaletteEntries || (count > 0 && !rgb)) {
        code = kFpxNoMemory;
        goto done;
    }
    block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, count > 0 ? (SIZE_T)count * sizeof(ZavPaletteEntry) : 1);
    if (!block) {
        code = kFpxNoMemory;
        goto done;
    }
    entries = (ZavPaletteEntry*)LocalLock(block);
    if (!entries) {
        code = kFpxNoMemory;
        goto done;
    }
    for (int32_t i = 0; i < count; i++) {
        entries[i].red = rgb[3 * i];
        entries[i].green = rgb[3 * i + 1];
        entries[i].blue = rgb[3 * i + 2];
    }
    SetPicturePalette(setup->pictureContext, first, count, entries);

done:
    if (entries)
        LocalUnlock(block);
    if (block)
        LocalFree(block);
    if (code != 0)
        ReportMessage(setup, code, nullptr);
    return code;
}

// The window takes the low 16 bits of each coordinate.
void SetWindow(FilterSetup* setup, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t unitsMode)
{
    if (unitsMode != 1)
        Output().units(setup->pictureContext, unitsMode, 1.0);
    Output().window(setup->pictureContext, (int16_t)left, (int16_t)top, (int16_t)right, (int16_t)bottom, 0);
}

int32_t BeginBody(FilterSetup* setup)
{
    int32_t code = StatusCode(setup, BeginPictureBody(setup->pictureContext));
    if (code != 0)
        ReportMessage(setup, code, nullptr);
    return code;
}

int32_t EndBody(FilterSetup* setup)
{
    EndPictureBody(setup->pictureContext);
    return 0;
}

// Finishes and closes the output; the close's failure wins over the finish's.
int32_t ClosePicture(FilterSetup* setup)
{
    int32_t code = StatusCode(setup, FinishPicture(setup->pictureContext));
    int16_t status = 0;

    if (code != 0 && code != kFpxStopped)
        ReportMessage(setup, code, nullptr);
    status = Output().close(setup->pictureContext);
    if (status != 0) {
        code = MapLibraryStatus((int32_t)(uint16_t)status, 2);
        ReportMessage(setup, code, nullptr);
    }
    return code;
}
