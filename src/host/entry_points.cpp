// The imports behind the entry points: ImportFile's body (the core, used by
// the others) and the steps shared by ImportGR, ImportCB and ImportEmbeddedGR,
// which prepare a setup record, exchange ImportOptions with the host's option
// block, run the import under the support library's import monitor and hand
// the picture back.
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <zavpic32.h>
#include <ir_fpx.h>

#include "context/filter_setup.h"
#include "context/module.h"
#include "context/picture_output.h"
#include "host/entry_points.h"
#include "host/import_driver.h"
#include "setup/filter_info.h"
#include "setup/setup_record.h"

namespace {

constexpr int32_t kOptionsBytes = (int32_t)sizeof(ImportOptions);
constexpr int32_t kEmbeddedUnitsPerInch = 1440;

void DeletePicture(HANDLE picture, DWORD type)
{
    if (type == OBJ_ENHMETAFILE)
        DeleteEnhMetaFile((HENHMETAFILE)picture);
    else
        DeleteMetaFile((HMETAFILE)picture);
}

}  // namespace

int32_t RunHostImport(const HostImport* call)
{
    int32_t result = 0;
    int32_t importCode = 0;
    HGLOBAL preferences = call->preferences;
    HGLOBAL ownBlock = 0;
    HGLOBAL setupHandle = 0;
    FilterSetup* setup = nullptr;
    int16_t zero = 0;
    int16_t refused = 0;
    int32_t monitorValue = 0;
    DWORD pictureType = 0;
    HANDLE produced = 0;
    char title[kTextSize];
    const char* path = call->source ? call->source->path : "";
    HostCallbackRecord callbacks;
    ImportRequest request;

    std::memset(&callbacks, 0, sizeof(callbacks));
    std::memset(&request, 0, sizeof(request));

    if (!preferences && !call->embedded) {
        preferences = CreateOptionBlock(0, 0, 0, 0);
        if (preferences) {
            ownBlock = preferences;
            OptionEscape(preferences, kEscapeDialogFlag, 2, &zero, nullptr, 0);
        }
    }
    if (!preferences) {
        result = kFpxNoPreferences;
        goto done;
    }
    OptionEscape(preferences, kEscapeRefuseImports, 2, nullptr, &refused, 0);
    if (refused != 0) {
        result = kFpxRefused;
        goto done;
    }
    setupHandle = CreateSetupRecord(FilterInstance(), nullptr, nullptr);
    if (!setupHandle) {
        result = kFpxNoPreferences;
        goto done;
    }
    setup = (FilterSetup*)GlobalLock(setupHandle);
    if (setup) {
        OptionEscape(preferences, kEscapeGetOptions, kOptionsBytes, nullptr, &setup->importOptions, 0);
        GlobalUnlock(setupHandle);
        setup = nullptr;
    }
    if (!call->embedded && call->readerValue != 0)
        EscapeSetupRecord(setupHandle, kEscapeReaderValue, 4, (const void*)(uintptr_t)call->readerValue, nullptr, 0);

    request.flags = 0;
    request.setup = setupHandle;
    request.libraryHandle = preferences;
    request.text1 = "";
    request.text2 = "";
    request.text3 = "";
    request.callbacks = &callbacks;
    request.requestValue = call->requestValue;
    callbacks.flags = 0;
    callbacks.callback = DefaultImportCallback;
    callbacks.deviceContext = call->dc;
    // An empty path names the host's memory image of the file; an embedded
    // picture is always read from its path.
    if (!call->embedded && path[0] == '\0' && call->source)
        callbacks.pictureHandle = call->source->memoryHandle;

    OptionEscape(preferences, kEscapeMonitorValue, 4, nullptr, &monitorValue, 0);
    LoadFilterString(kStringTitle, title, (int32_t)sizeof(title));
    callbacks.userData = Output().openMonitor(GetActiveWindow(), title, path, 0, FPX_FILTER_VERSION, monitorValue);

    importCode = ImportOnRequest("", call->outputName ? call->outputName : "", path, &request);

    setup = (FilterSetup*)GlobalLock(setupHandle);
    if (setup) {
        OptionEscape(preferences, kEscapePutOptions, kOptionsBytes, &setup->importOptions, nullptr, 0);
        GlobalUnlock(setupHandle);
        setup = nullptr;
    }

    if (callbacks.unitsPerInch == 0) {
        if (call->embedded) {
            callbacks.unitsPerInch = kEmbeddedUnitsPerInch;
        } else {
            callbacks.unitsPerInch =
                DefaultUnitsPerInch(callbacks.left, callbacks.top, callbacks.right, callbacks.bottom);
        }
    }
    // Without a monitor the import's own code is the result, so a failure
    // cannot pass as success.
    result = callbacks.userData ? CloseImportMonitor(callbacks.userData) : importCode;
    // The record's handle is a picture only when the output put a metafile
    // there; after a failed import it may still hold the host's memory image,
    // which is neither a picture nor ours to delete.
    pictureType = callbacks.pictureHandle ? GetObjectType(callbacks.pictureHandle) : 0;
    if (pictureType == OBJ_ENHMETAFILE || pictureType == OBJ_METAFILE)
        produced = callbacks.pictureHandle;
    // On failure, or with no record to take it, the metafile is deleted.
    if (produced && (result != 0 || !call->picture)) {
        DeletePicture(produced, pictureType);
        produced = 0;
    }
    if (call->picture) {
        call->picture->picture = produced;
        call->picture->left = callbacks.left;
        call->picture->top = callbacks.top;
        call->picture->right = callbacks.right;
        call->picture->bottom = callbacks.bottom;
        call->picture->unitsPerInch = callbacks.unitsPerInch;
    }

done:
    if (setupHandle)
        DestroySetupRecord(setupHandle);
    if (ownBlock)
        FreeOptionBlock(ownBlock);
    return (int16_t)result;
}

int32_t DefaultUnitsPerInch(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int64_t width = std::llabs((int64_t)left - right);
    int64_t height = std::llabs((int64_t)top - bottom);
    return (int32_t)((width > height ? width : height) / 5);
}

int32_t ImportOnRequest(const char* outputDriver, const char* outputName, const char* sourcePath,
                        const ImportRequest* request)
{
    int32_t code = 0;
    FilterSetup* setup = nullptr;

    if (!request || !request->setup)
        return kFpxNoPreferences;
    // The fields written below span the whole record: a smaller block or one
    // without the tag is not a setup record.
    if (GlobalSize(request->setup) < (SIZE_T)kSetupBytes)
        return kFpxNoPreferences;
    setup = (FilterSetup*)GlobalLock(request->setup);
    if (!setup)
        return kFpxNoPreferences;
    if (setup->tag != kSetupTag) {
        GlobalUnlock(request->setup);
        return kFpxNoPreferences;
    }

    setup->pictureContext = 0;
    setup->progressPercent = 0;
    setup->hostCallbacks = request->callbacks;
    setup->libraryHandle = request->libraryHandle;
    setup->importRequest = request;
    if (request->text1)
        CopyText(setup->requestText1, kTextSize, request->text1);
    if (request->text2)
        CopyText(setup->requestText2, kTextSize, request->text2);
    if (request->text3)
        CopyText(setup->requestText3, kTextSize, request->text3);
    setup->progressFrom = 0;
    setup->progressTo = 100;
    CopyText(setup->outputDriver, kTextSize, outputDriver);
    CopyText(setup->outputName, kTextSize, outputName);
    CopyText(setup->sourcePath, kTextSize, sourcePath);

    code = RunImport(setup);
    GlobalUnlock(request->setup);
    return code;
}
