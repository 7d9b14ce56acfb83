// The import's picture output record: the support library's calls, or the
// one a test put in their place.
#include "context/picture_output.h"

namespace {

const PictureOutput* gOutput = nullptr;

}  // namespace

const PictureOutput& LibraryOutput()
{
    static const PictureOutput library = {
        OpenPictureOutput,
        StartPictureOutput,
        ClosePictureOutput,
        BeginPicture,
        SetPictureColor,
        {SetPictureSetting1, SetPictureSetting2, SetPictureSetting3},
        SetPictureUnits,
        SetPictureWindow,
        OpenImportMonitor,
    };
    return library;
}

const PictureOutput& Output()
{
    return gOutput ? *gOutput : LibraryOutput();
}

void UseOutput(const PictureOutput* output)
{
    gOutput = output;
}
