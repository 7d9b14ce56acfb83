// The recording picture output of recording_output.h: each entry records the
// call in the live output, answers from its script or hands the call on to
// the support library's own entry.
#include "recording_output.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context/picture_output.h"

namespace hosttest {
namespace {

// Set for as long as kRecording is in use; the entries below use it without a null check.
RecordingOutput* gOutput = nullptr;
// Stays null when the output was opened before the recorder existed or when the open was refused
// by script, and Close then has no record to change.
HostCallbackRecord* gOpenedRecord = nullptr;   // the record of the output seen to open

const PictureOutput& Library()
{
    return LibraryOutput();
}

// Building a std::string from a null pointer is undefined, so null is recorded as a readable text
// instead.
std::string Text(const char* text)
{
    return text ? text : "(null)";
}

int16_t ZAVAPI Units(ZavHandle context, int32_t mode, double value)
{
    gOutput->calls.push_back({PictureCall::Units, mode, value, {0, 0, 0, 0}});
    return Library().units(context, mode, value);
}

int16_t ZAVAPI Window(ZavHandle context, int16_t left, int16_t top, int16_t right, int16_t bottom, int32_t mode)
{
    gOutput->calls.push_back({PictureCall::Window, mode, 0.0, {left, top, right, bottom}});
    return Library().window(context, left, top, right, bottom, mode);
}

int16_t ZAVAPI Open(ZavHandle context, const char* outputName, const char* outputDriver, int32_t flags,
                    HGLOBAL libraryHandle, HostCallbackRecord* callbacks)
{
    gOutput->opens++;
    gOutput->outputNames.push_back(Text(outputName));
    gOutput->outputDrivers.push_back(Text(outputDriver));
    // The call is counted and its names kept before this return, so a refused open still shows in
    // opens while the library never sees it.
    if (gOutput->openStatus != 0)
        return gOutput->openStatus;
    gOpenedRecord = callbacks;
    return Library().open(context, outputName, outputDriver, flags, libraryHandle, callbacks);
}

int16_t ZAVAPI Close(ZavHandle context)
{
    // The library closes first, even when a failure is scripted, so its resources are released;
    // clearing unitsPerInch before this call could be undone by it.
    int16_t status = Library().close(context);
    gOutput->closes++;
    if (gOutput->noUnits && gOpenedRecord)
        gOpenedRecord->unitsPerInch = 0;
    // A scripted status replaces the library's own, which is returned only when the script is 0.
    return gOutput->closeStatus != 0 ? gOutput->closeStatus : status;
}

int16_t ZAVAPI Start(ZavHandle context, const char* outputName)
{
    gOutput->starts++;
    gOutput->startNames.push_back(Text(outputName));
    if (gOutput->startStatus != 0)
        return gOutput->startStatus;
    return Library().start(context, outputName);
}

int16_t ZAVAPI Begin(ZavHandle context, const char* name)
{
    gOutput->pictureNames.push_back(Text(name));
    if (gOutput->beginStatus != 0)
        return gOutput->beginStatus;
    return Library().beginPicture(context, name);
}

int16_t ZAVAPI Colour(ZavHandle context, int32_t red, int32_t green, int32_t blue)
{
    gOutput->colours.push_back(std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue));
    return Library().colour(context, red, green, blue);
}

// The entry's signature has no room for a setting number, so each setting gets its own instance. N
// counts from 0 but the text from 1: Setting<0> called with 5 records "1:5".
template <int N>
int16_t ZAVAPI Setting(ZavHandle context, int32_t value)
{
    gOutput->settings.push_back(std::to_string(N + 1) + ":" + std::to_string(value));
    return Library().setting[N](context, value);
}

uint32_t ZAVAPI OpenMonitor(HWND owner, const char* title, const char* path, int32_t flags, int32_t filterVersion,
                            int32_t monitorValue)
{
    gOutput->monitors.push_back({owner, Text(title), Text(path), flags, filterVersion, monitorValue});
    return Library().openMonitor(owner, title, path, flags, filterVersion, monitorValue);
}

// Filled by position, so the order must follow the fields of PictureOutput; a change there has to
// be repeated here.
const PictureOutput kRecording = {Open,   Start, Close, Begin, Colour, {Setting<0>, Setting<1>, Setting<2>},
                                  Units,  Window, OpenMonitor};

}  // namespace

RecordingOutput::RecordingOutput()
{
    // A second recorder would take over the calls of the first, and its destructor would clear
    // gOutput while the first is still alive, so the test program ends at once.
    if (gOutput) {
        std::fprintf(stderr, "recording output: one at a time\n");
        std::abort();
    }
    gOutput = this;
    UseOutput(&kRecording);
}

RecordingOutput::~RecordingOutput()
{
    // The table is taken out of use before gOutput is cleared, so no entry can run with a null
    // recorder; the constructor keeps the reverse order for the same reason.
    UseOutput(nullptr);
    gOutput = nullptr;
    gOpenedRecord = nullptr;
}

}  // namespace hosttest
