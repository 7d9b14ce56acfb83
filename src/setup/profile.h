// The INI profile of the filter: finding it, reading the mode section into a
// setup record, and the defaults used when there is none. Private to the
// setup folder.
#ifndef FPX_SETUP_PROFILE_H
#define FPX_SETUP_PROFILE_H

#include <cstdint>
#include "context/filter_setup.h"

constexpr const char* kProfileSection = "ir_fpx";   // section of the "~Mode" key
constexpr int32_t kMaxColours = 256;                 // entries of the colour list
constexpr int32_t kMaxFonts = 32;                    // entries of the font list

// path: a kTextSize buffer holding the profile name or an empty text. Looks
// for the profile as given, then beside the module, then in the Windows
// directory. Answers 0 when found (path holds the full path), 1 when not
// (path holds the last path tried).
int32_t LocateProfile(char* path);

// Reads the mode section named by modeSection of the profile profilePath into
// setup. Answers 1 when loaded, 0 when the profile is unusable (no driver).
int32_t LoadModeSection(FilterSetup* setup, int32_t readFonts, int32_t readColours);

// resolutionChoice = low 16 bits of the key "Resolution" (2 when missing).
void ReadResolutionChoice(FilterSetup* setup);

// Configuration without a profile: driver ir_fpx.0, colour source "FILE",
// no lists, resolutionChoice 2.
void ApplyDefaultSetup(FilterSetup* setup);

// Splits text in place: skips the characters of delims, answers the token up
// to the next of them (overwritten with NUL) and moves *cursor past it. Never
// reads beyond end or the text's NUL; answers null when no token is left.
char* NextToken(char** cursor, const char* end, const char* delims);

// Decimal integer with leading blanks and a sign, reduced to its low 8 bits.
uint8_t ParseLowByte(const char* text);

#endif
