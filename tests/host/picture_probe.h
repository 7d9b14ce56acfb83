// A test probe standing between the filter and the support library: the test
// program defines the picture-output and import-monitor calls the filter
// makes, records them while a PictureProbe is alive, answers from its script
// where one is set, and otherwise hands each call on to the library unchanged.
#ifndef FPX_TESTS_HOST_PICTURE_PROBE_H
#define FPX_TESTS_HOST_PICTURE_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include <zavpic32.h>

namespace hosttest {

// One SetPictureUnits or SetPictureWindow call, in the order made.
struct PictureCall {
    enum Kind { Units, Window } kind;
    int32_t mode;         // units mode, or the window's mode
    double value;         // units value (Units)
    int16_t window[4];    // left, top, right, bottom (Window)
};

struct MonitorOpen {
    HWND owner;
    std::string title, path;
    int32_t flags, filterVersion, monitorValue;
};

// While alive, the probe records and scripts; only one at a time.
struct PictureProbe {
    // Nonzero: OpenPictureOutput answers it without opening the output.
    int16_t openStatus = 0;
    // Nonzero: ClosePictureOutput closes the output, then answers this.
    int16_t closeStatus = 0;
    // ClosePictureOutput closes the output, then leaves the record's
    // unitsPerInch at 0, as an output that gives no units does.
    bool noUnits = false;
    // Nonzero: StartPictureOutput / BeginPicture answer it without acting.
    int16_t startStatus = 0;
    int16_t beginStatus = 0;

    std::vector<PictureCall> calls;
    // What the filter named and set: the output's name and driver at open,
    // the name at start, the picture names, the colour (red, green, blue) and
    // settings 1 to 3 as "1:value" texts, each in the order made.
    std::vector<std::string> outputNames, outputDrivers, startNames, pictureNames;
    std::vector<std::string> colours, settings;
    int32_t starts = 0;
    std::vector<MonitorOpen> monitors;
    int32_t opens = 0;
    int32_t closes = 0;

    PictureProbe();
    ~PictureProbe();
    PictureProbe(const PictureProbe&) = delete;
    PictureProbe& operator=(const PictureProbe&) = delete;
};

}  // namespace hosttest

#endif
