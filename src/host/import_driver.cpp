// The import driver: opens the FlashPix file, makes and opens the picture,
// runs document, resolution and tile-table reading in a fixed order, hands the
// request to the render driver and closes everything it opened on every path.
#include "host/import_driver.h"

#include <cstdio>
#include <cstring>
#include <ir_fpx.h>
#include "context/failure_site.h"
#include "context/filter_setup.h"
#include "context/import_context.h"
#include "context/picture_output.h"
#include "fpx/document.h"
#include "fpx/property_set.h"
#include "fpx/render_request.h"
#include "fpx/resolution.h"
#include "fpx/viewing.h"
#include "render/frame.h"
#include "render/render_driver.h"

// Stream reader when ImportOptions names one, else the memory image named by
// the callback record's picture handle when there is no path (the block is
// locked and stays locked), else the path. 0 when nothing can be opened.
ZavHandle OpenSourceFile(FilterSetup* setup, void** memoryAddress, HGLOBAL* memoryBlock)
{
    ZavSourceDescriptor descriptor;
    HGLOBAL block = 0;
    ZavHandle file = 0;

    if (memoryBlock)
        *memoryBlock = 0;
    std::memset(&descriptor, 0, sizeof descriptor);
    if (setup->importOptions.readerValue != 0) {
        descriptor.words[0] = setup->importRequest ? setup->importRequest->requestValue : 0;
        descriptor.words[4] = setup->importOptions.readerValue;
        return OpenCompoundFile(setup->sourcePath, &descriptor);
    }
    if (setup->sourcePath[0] != '\0')
        return OpenCompoundFile(setup->sourcePath, nullptr);
    block = setup->hostCallbacks ? setup->hostCallbacks->pictureHandle : 0;
    if (!block || !memoryAddress)
        return 0;
    // The lock is the open file's: a failed open gives it back at once.
    file = OpenFileImage(block, memoryAddress);
    if (file && memoryBlock)
        *memoryBlock = block;
    return file;
}

// One import on the locked setup record. The closing steps run in a fixed
// order for whatever exists: table sets and tile table, body end (once the
// picture was placed), picture close, context, streams and storages, file.
// The first failure's code wins; it is reported unless it is 0 or 61. The
// check that decided a failure is marked (FPX_FAIL) for LastFailureSite.
int32_t RunImport(FilterSetup* setup)
{
    int32_t code = 0;
    int32_t closeCode = 0;
    void* memoryAddress = nullptr;   // read by the support library until the file closes
    HGLOBAL memoryBlock = 0;         // the host's file image, locked while the file is open
    ZavHandle file = 0;
    ZavHandle root = 0;
    ZavHandle store = 0;
    ZavHandle resolution = 0;
    ZavHandle stream = 0;
    int32_t objectNumber = 0;
    int32_t transformNumber = 0;
    int32_t r = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t placed = 0;
    double millimetresPerPixel = 0.0;
    ImageDescription description;
    RenderRequest request;

    std::memset(&description, 0, sizeof description);
    std::memset(&request, 0, sizeof request);
    ClearFailureSite();

    file = OpenSourceFile(setup, &memoryAddress, &memoryBlock);
    if (!file) {
        code = FPX_FAIL(kFpxCannotOpen);
        goto closeHandles;
    }
    SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    if (CheckSummaryInformation(file) != 0) {
        code = FPX_FAIL(kFpxNotDocument);
        goto closeHandles;
    }
    setup->pictureContext = CreatePictureContext(0);
    if (!setup->pictureContext) {
        code = FPX_FAIL(kFpxNoMemory);
        goto closeHandles;
    }
    SetPictureStrings(setup->pictureContext, setup->requestText1, setup->requestText2, setup->requestText3);
    code = FPX_FAIL(OpenPicture(setup));
    if (code)
        goto destroyContext;   // the output never opened: nothing to close
    code = FPX_FAIL(BeginPictureNamed(setup, "PICTURE 1"));
    SetColour(setup, 0, 0, 0);
    Output().setting[0](setup->pictureContext, 32);
    Output().setting[1](setup->pictureContext, 8);
    Output().setting[2](setup->pictureContext, 32);
    if (code)
        goto closePicture;

    root = OpenStorage(file, "Root Entry");
    if (!root) {
        code = FPX_FAIL(kFpxMissing);
        goto closePicture;
    }
    code = FPX_FAIL(SelectImageObject(root, &objectNumber, &transformNumber));
    if (code)
        goto closePicture;
    InitViewParams(&request.view);
    ReadTransform(root, transformNumber, &request.view);

    store = OpenObjectStore(root, objectNumber);
    if (!store) {
        code = FPX_FAIL(kFpxMissing);
        goto releaseTables;
    }
    code = FPX_FAIL(ReadImageDescription(store, &description, &stream));
    if (code)
        goto releaseTables;
    code = FPX_FAIL(DisplayScale(&millimetresPerPixel));
    if (code)
        goto releaseTables;
    width = description.fullWidth;
    height = description.fullHeight;
    code = FPX_FAIL(ChooseResolution(store, description.highestResolution, &width, &height,
                            setup->importOptions.resolutionChoice, setup->importOptions.storedResolution, &r,
                            &resolution));
    if (code)
        goto releaseTables;
    ReadResolutionDescription(stream, r, &request, &width, &height);
    CloseStream(stream);
    stream = 0;

    stream = OpenStream(resolution, "Subimage 0000 Header");
    if (!stream) {
        code = FPX_FAIL(kFpxMissing);
        goto releaseTables;
    }
    SeekStream(stream, 28, 0);
    code = FPX_FAIL(PlacePicture(setup, &request, width, height, millimetresPerPixel));
    if (code)
        goto releaseTables;
    placed = 1;
    code = FPX_FAIL(ReadTileTable(stream, &request));
    if (code)
        goto releaseTables;
    // The image is as tall as its description says, which is the frame just
    // placed; rows its tile table does not reach are damaged tiles. (A wider
    // image would move every stored tile to another place: its header's
    // width stands.)
    if (height > request.height && width == request.width)
        request.height = height;
    CloseStream(stream);
    stream = 0;
    stream = OpenStream(resolution, "Subimage 0000 Data");
    if (!stream) {
        code = FPX_FAIL(kFpxMissing);
        goto releaseTables;
    }
    SeekStream(stream, 28, 0);
    SetByteOrder(stream, ZAV_BIG_ENDIAN);
    code = FPX_FAIL(RenderImage(stream, &request, description.tableSets, description.tableSetCount, setup));

releaseTables:
    ReleaseImageDescription(&description);
    if (request.tileTableHandle) {
        GlobalUnlock(request.tileTableHandle);
        GlobalFree(request.tileTableHandle);
        request.tileTableHandle = 0;
        request.tiles = nullptr;
    }
    if (placed)
        EndBody(setup);
closePicture:
    closeCode = ClosePicture(setup);
    if (code == 0)
        code = FPX_FAIL(closeCode);
destroyContext:
    DestroyPictureContext(setup->pictureContext);
    setup->pictureContext = 0;
closeHandles:
    if (stream)
        CloseStream(stream);
    if (resolution)
        CloseStorage(resolution);
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    if (file)
        CloseCompoundFile(file);
    // The host's block is unlocked once the file no longer reads from it, so
    // an import leaves the host's lock count as it found it.
    if (memoryBlock)
        GlobalUnlock(memoryBlock);
    if (code != 0 && code != kFpxStopped)
        ReportMessage(setup, code, nullptr);
    return code;
}
