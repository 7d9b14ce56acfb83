// The running import's conversation with the host and the picture: host
// callback calls (progress range, progress step with stop confirmation,
// messages), support-library status mapping, and the picture operations the
// import and render drivers use. Every operation takes the locked FilterSetup.
#ifndef FPX_CONTEXT_IMPORT_CONTEXT_H
#define FPX_CONTEXT_IMPORT_CONTEXT_H

#include <cstdint>
#include "context/filter_setup.h"

// Message class of a code: 1 for 9, 56, 60; 2 for 57, 59, 527, 775, 784; else 0.
int32_t MessageClass(int32_t code);
// Filter code of a support-library status pair (primary, secondary).
int32_t MapLibraryStatus(int32_t primary, int32_t secondary);

// Kind-3 message; args: ten 32-bit arguments or null (zeros). Answers 61 when the
// host answered nonzero, else 0.
int32_t ReportMessage(FilterSetup* setup, int32_t code, const int32_t* args);
// Kind-1 notice (the import goes on; the host's answer is not a stop).
void ReportNotice(FilterSetup* setup, int32_t code, int32_t value1, int32_t value2);
// Kind-0 code -1 call with progressFrom, progressTo.
void SendProgressRange(FilterSetup* setup);
// Progress call with progressPercent; 61 when the host asks to stop and confirms.
int32_t ProgressStep(FilterSetup* setup);
// The pending picture status, mapped (0 when none).
int32_t CheckPictureStatus(FilterSetup* setup);

int32_t OpenPicture(FilterSetup* setup);
int32_t BeginPictureNamed(FilterSetup* setup, const char* name);
int32_t SetColour(FilterSetup* setup, uint8_t red, uint8_t green, uint8_t blue);
// rgb: count packed red-green-blue triples.
int32_t SetPalette(FilterSetup* setup, int16_t first, int32_t count, const uint8_t* rgb);
void SetWindow(FilterSetup* setup, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t unitsMode);
int32_t BeginBody(FilterSetup* setup);
int32_t EndBody(FilterSetup* setup);
int32_t ClosePicture(FilterSetup* setup);

#endif
