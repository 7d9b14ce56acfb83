// A recording picture output for the host tests: while a RecordingOutput is
// alive it stands in the import's picture output record (context/
// picture_output.h), records the picture-output and import-monitor calls the
// filter makes, answers from its script where one is set, and otherwise hands
// each call on to the support library unchanged.
#ifndef FPX_TESTS_HOST_RECORDING_OUTPUT_H
#define FPX_TESTS_HOST_RECORDING_OUTPUT_H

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

// While alive, the output records and scripts; only one at a time.
struct RecordingOutput {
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

    RecordingOutput();
    ~RecordingOutput();
    RecordingOutput(const RecordingOutput&) = delete;
    RecordingOutput& operator=(const RecordingOutput&) = delete;
};

}  // namespace hosttest

#endif
