// The picture sink: each call of the image sink handed on to the picture
// recorder (clip outline, palette, its measures, the placement's band calls),
// progress to the host.
#include "render/image_sink.h"

#include "context/filter_setup.h"
#include "context/import_context.h"

namespace {

// Runs before the sink's other functions: all of them but the progress one read the placement
// stored here, and RenderImage hands the context over with that pointer still null.
int64_t BeginPictureImage(void* context, const ImageStart* start)
{
    PictureSinkContext* sink = static_cast<PictureSinkContext*>(context);
    const ImagePlacement* placement = start->placement;

    sink->placement = placement;
    if (start->clipView)
        RecordClipOutline(placement->picture, start->clipView, placement->height);
    if (start->palette)
        SetPalette(sink->setup, 0, 256, start->palette);
    // Measured after the outline and the palette but before the image begins, so the answer counts
    // those two and leaves out what the image itself adds.
    int64_t before = ZavMeasurePicture(placement->picture);
    BeginPlacedImage(placement);
    return before;
}

int64_t HeldPictureBytes(void* context)
{
    return ZavMeasurePicture(static_cast<PictureSinkContext*>(context)->placement->picture);
}

int64_t MeasurePictureRows(void* context, int32_t bandTop, int32_t rows)
{
    const ImagePlacement* placement = static_cast<PictureSinkContext*>(context)->placement;
    PicturePoint points[3];
    int32_t size[2] = {placement->width, rows};

    // With bandTop 100 and rows 16 the band spans heights 100 down to 84 before the matrix maps
    // it. Points, size and negated depth match those WriteBand and CommitBand pass, so the measure
    // fits the band recorded later.
    BandPoints(placement, bandTop, rows, points);
    return ZavMeasureImageRows(placement->picture, points, size, -placement->bitsPerPixel);
}

void ReservePictureBytes(void* context, int64_t bytes)
{
    ZavReservePicture(static_cast<PictureSinkContext*>(context)->placement->picture, bytes);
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
    // Stored first, because ProgressStep receives only the setup and no percentage of its own.
    setup->progressPercent = percent;
    return ProgressStep(setup);
}

void EndPictureImage(void* context)
{
    EndImage(static_cast<PictureSinkContext*>(context)->placement->picture);
}

}  // namespace

// The sink keeps the context's address, so the context must outlive it. The initialisers are
// positional and must follow the member order of ImageSink.
ImageSink PictureSink(PictureSinkContext* context)
{
    return {context,           BeginPictureImage,  HeldPictureBytes,  MeasurePictureRows, ReservePictureBytes,
            TargetPictureRows, PreparePictureRows, CommitPictureRows, PictureProgress,    EndPictureImage};
}
