// Words for the filter's result codes, shared by fpxconv's messages and the
// Python binding's errors.
#include "code_words.h"

#include <ir_fpx.h>

// Maps the code through a switch to a string literal, so the caller frees nothing and may keep the
// pointer. ImportFailureLine tries its more specific explanations first and comes here, through
// ImportFailure, when none applies.
const char* DescribeCode(int32_t code)
{
    switch (code) {
    case kFpxCannotOpen: return "not a compound document (the file cannot be opened)";
    case kFpxNotDocument: return "not a FlashPix document, or a JPEG process the filter does not handle";
    case kFpxMissing: return "a required stream is missing or a tile cannot be reached";
    case kFpxBadJpeg: return "malformed JPEG tables";
    case kFpxNoMemory: return "the picture is too large to convert, or memory ran out";
    case kFpxStopped: return "stopped";
    case kFpxNoPreferences: return "the filter could not set up (no option block or unusable profile)";
    case kFpxRefused: return "the host's options refuse imports";
    case kFpxOutputRefused: return "the picture output refused the request";
    // These seven codes share one text; only the number ImportFailure appends when verbose tells
    // them apart.
    case kFpxPictureRefused: case kFpxOutputDevice: case kFpxOutputOpen: case kFpxOutputWrite:
    case kFpxPictureBounds: case kFpxOutputDriver: case kFpxLibraryFailure: case kFpxPictureStatus:
        return "the picture could not be recorded";
    // Catches unlisted codes, 0 included, so ImportFailure can build a std::string from the result
    // without a null check.
    default: return "the import failed";
    }
}
