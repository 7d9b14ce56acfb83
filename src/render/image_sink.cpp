// The picture sink: each call of the image sink handed on to the picture
// recorder through the placement's band calls, progress to the host.
#include "render/image_sink.h"

#include "context/filter_setup.h"
#include "context/import_context.h"

namespace {

void BeginPictureImage(void* context, const ImagePlacement* placement)
{
    static_cast<PictureSinkContext*>(context)->placement = placement;
    BeginPlacedImage(placement);
}

bool TargetPictureRows(void* context, int64_t ahead, int32_t bandTop, int32_t rows, ZavBandTarget* target)
{
    return TargetBand(static_cast<PictureSinkContext*>(context)->placement, ahead, bandTop, rows, target);
}

void PreparePictureRows(void* context, int64_t ahead, int64_t bytes)
{
    PrepareBands(static_cast<PictureSinkContext*>(context)->placement, ahead, bytes);
}

void CommitPictureRows(void* context, int32_t bandTop, int32_t rows, const uint8_t* bytes)
{
    const ImagePlacement* placement = static_cast<PictureSinkContext*>(context)->placement;
    if (bytes)
        WriteBand(placement, bandTop, rows, bytes);
    else
        CommitBand(placement, bandTop, rows);
}

int32_t PictureProgress(void* context, int32_t percent)
{
    FilterSetup* setup = static_cast<PictureSinkContext*>(context)->setup;
    setup->progressPercent = percent;
    return ProgressStep(setup);
}

void EndPictureImage(void* context)
{
    EndImage(static_cast<PictureSinkContext*>(context)->placement->picture);
}

}  // namespace

ImageSink PictureSink(PictureSinkContext* context)
{
    return {context, BeginPictureImage, TargetPictureRows, PreparePictureRows, CommitPictureRows, PictureProgress,
            EndPictureImage};
}
