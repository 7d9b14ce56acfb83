// fpxfilter._fpxfilter, the C part of the Python package: imports a FlashPix
// file held in memory through the filter's exports with the interpreter's lock
// released, plays the metafile with fpxconv's player into RGB or grey pixels,
// and writes a metafile through fpxconv's own writers (PNG, PDF, SVG, EMF).
// The Python part (fpxfilter/__init__.py) checks arguments and words errors.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <ir_fpx.h>
#include <w32_metafile.h>
#include <zavpic32.h>

#include "code_words.h"
#include "emf_bands.h"
#include "emf_player.h"
#include "import_notes.h"
#include "output_file.h"
#include "picture_check.h"
#include "picture_metadata.h"
#include "picture_output.h"
#include "fpx/file_facts.h"
#include "fpx/reader_limits.h"

namespace {

// The compound-file reader addresses a memory image with 32-bit offsets.
constexpr Py_ssize_t kMaxFileBytes = 0x7fffffff;

// Every option the binding hands the filter for one import, on its setup
// block: the resolution (-1: the filter's default; a resolution choice of
// escape 84, or kFpxStoredResolution + N for stored resolution N through
// escape 85) and the tile threads (0: the filter's default, FPX_THREADS or
// the cores; else escape 86, this import's own count).
void ApplyImportOptions(HGLOBAL setup, int32_t resolution, int32_t threads)
{
    if (resolution >= kFpxStoredResolution) {
        int16_t number = (int16_t)(resolution - kFpxStoredResolution);
        EscapeSetup(setup, kEscapeStoredResolution, 2, &number, nullptr, 0);
    } else if (resolution >= 0) {
        int16_t value = (int16_t)resolution;
        EscapeSetup(setup, kEscapeResolutionChoice, 2, &value, nullptr, 0);
    }
    if (threads > 0) {
        uint16_t count = (uint16_t)(threads > 0xFFFF ? 0xFFFF : threads);
        EscapeSetup(setup, kEscapeThreadCount, 2, &count, nullptr, 0);
    }
}

// One import's outcome, filled without the interpreter's lock.
struct ImportResult {
    int32_t code = 0;
    std::string failure;              // words of the binding's own (empty: the code's words)
    ImportNotes notes;
    std::vector<StoredSize> levels;   // smallest first
    int32_t level = -1;               // the stored resolution imported (-1: unknown)
    std::vector<uint8_t> emf;
    cairo_surface_t* surface = nullptr;
    bool grey = false;
    InputMetadata metadata;   // what the file carries, for Picture.metadata and save()
};

// Imports size bytes with resolution choice `resolution` (see
// ApplyImportOptions) and plays the picture.
void RunImport(const uint8_t* bytes, size_t size, int32_t resolution, int32_t threads, ImportResult* out)
{
    out->metadata = ReadInputMetadata(nullptr, bytes, size);
    StoredSize levels[kMaxListedResolutions];
    const int32_t count = ReadStoredSizes(nullptr, bytes, size, levels);
    out->levels.assign(levels, levels + (count > 0 ? count : 0));
    if (resolution >= kFpxStoredResolution && count > 0 && resolution - kFpxStoredResolution >= count) {
        // The filter would take the largest instead; an index the file does
        // not hold is the caller's mistake, said before any tile is decoded.
        out->code = kFpxMissing;
        out->failure = "the file stores " + std::to_string(count) + " resolutions; there is no index " +
                       std::to_string(resolution - kFpxStoredResolution);
        return;
    }
    if (resolution >= 0 && count > 0)
        out->level = ChosenLevel(resolution, count - 1);
    else if (!out->levels.empty())
        out->level = (int32_t)out->levels.size() - 1;

    HGLOBAL image = GlobalAlloc(GMEM_MOVEABLE, size > 0 ? size : 1);
    void* locked = image ? GlobalLock(image) : nullptr;
    if (!locked) {
        if (image)
            GlobalFree(image);
        out->code = kFpxNoMemory;
        out->failure = "not enough memory for the file";
        return;
    }
    if (size > 0)
        std::memcpy(locked, bytes, size);
    GlobalUnlock(image);

    HostCallbackRecord callbacks{};
    callbacks.callback = RecordImportNotes;
    callbacks.pictureHandle = image;   // with an empty path: the memory image
    HANDLE metafile = 0;
    {
        HGLOBAL setup = CreateSetup(0, nullptr, nullptr, 0);
        if (!setup) {
            GlobalFree(image);
            out->code = kFpxNoPreferences;
            return;
        }
        ApplyImportOptions(setup, resolution, threads);
        ImportRequest request{};
        request.setup = setup;
        request.callbacks = &callbacks;
        ListenForImportNotes(&out->notes);
        out->code = ImportFile(0, "", "", "", &request);
        ListenForImportNotes(nullptr);
        DestroySetup(setup);
    }
    metafile = callbacks.pictureHandle == image ? 0 : callbacks.pictureHandle;
    GlobalFree(image);
    if (out->code != 0 || !metafile) {
        if (metafile)
            DeleteEnhMetaFile(metafile);
        if (out->code == 0)
            out->code = kFpxMissing;
        if (out->code == kFpxNoMemory && out->notes.noArea)
            out->failure = "the stored placement has no area";
        return;
    }
    const void* bits = nullptr;
    UINT bitsSize = 0;
    if (!W32GetEnhMetaFileBitsPointer(metafile, &bits, &bitsSize) || bitsSize == 0 ||
        !MetafileHoldsImage(static_cast<const uint8_t*>(bits), bitsSize)) {
        DeleteEnhMetaFile(metafile);
        out->code = kFpxMissing;
        out->failure = "the picture holds no image";
        return;
    }
    const uint8_t* emf = static_cast<const uint8_t*>(bits);
    out->emf.assign(emf, emf + bitsSize);
    DeleteEnhMetaFile(metafile);
    // Grey exactly when fpxconv writes a grey PNG: every bitmap of the
    // picture holds grey pixels.
    EmfInfo info;
    std::vector<Band> bands;
    out->grey = CollectBands(out->emf.data(), out->emf.size(), &info, &bands) && !bands.empty() &&
                BandsAllGrey(bands);
    std::string why;
    out->surface = RenderEmfToImage(out->emf.data(), out->emf.size(), true, &why);
    if (!out->surface) {
        out->code = kFpxMissing;
        out->failure = why.empty() ? "the picture cannot be drawn" : why;
    }
}

// The surface's pixels (opaque, painted on white) as rows of RGB or grey.
void PackSurface(cairo_surface_t* surface, bool grey, uint8_t* out)
{
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + (size_t)y * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            if (grey) {
                *out++ = (uint8_t)v;
            } else {
                *out++ = (uint8_t)(v >> 16);
                *out++ = (uint8_t)(v >> 8);
                *out++ = (uint8_t)v;
            }
        }
    }
}

// _import(data, resolution, threads) -> dict. data: a contiguous buffer of
// the whole file; resolution: -1 or a value of escape 84; threads: 0 or the
// tile threads. The dict holds "code" (0: success), "failure", "words",
// "damaged_tiles", "tiles", "resolutions", "level", and on success "width",
// "height", "grey", "pixels" (bytes, rows top first) and "emf" (bytes).
PyObject* Import(PyObject*, PyObject* args)
{
    Py_buffer view;
    int resolution = -1, threads = 0;
    if (!PyArg_ParseTuple(args, "y*ii", &view, &resolution, &threads))
        return nullptr;
    if (view.len > kMaxFileBytes) {
        PyBuffer_Release(&view);
        return Py_BuildValue("{s:i,s:s,s:s}", "code", kFpxCannotOpen, "failure", "the file is larger than 2 GiB",
                             "words", "");
    }
    ImportResult r;
    Py_BEGIN_ALLOW_THREADS
    RunImport(static_cast<const uint8_t*>(view.buf), (size_t)view.len, resolution, threads, &r);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);

    PyObject* levels = PyList_New(0);
    if (!levels) {
        if (r.surface)
            cairo_surface_destroy(r.surface);
        return nullptr;
    }
    for (const StoredSize& s : r.levels) {
        PyObject* pair = Py_BuildValue("(ii)", (int)s.width, (int)s.height);
        if (!pair || PyList_Append(levels, pair) < 0) {
            Py_XDECREF(pair);
            Py_DECREF(levels);
            if (r.surface)
                cairo_surface_destroy(r.surface);
            return nullptr;
        }
        Py_DECREF(pair);
    }
    PyObject* result = Py_BuildValue("{s:i,s:s,s:s,s:i,s:i,s:N,s:i}", "code", (int)r.code, "failure",
                                     r.failure.c_str(), "words", DescribeCode(r.code), "damaged_tiles",
                                     (int)r.notes.damagedTiles, "tiles", (int)r.notes.tiles, "resolutions", levels,
                                     "level", (int)r.level);
    if (!result || r.code != 0 || !r.surface) {
        if (r.surface)
            cairo_surface_destroy(r.surface);
        return result;
    }
    const int width = cairo_image_surface_get_width(r.surface), height = cairo_image_surface_get_height(r.surface);
    const size_t channels = r.grey ? 1 : 3;
    PyObject* pixels = PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)((size_t)width * height * channels));
    PyObject* emf = pixels ? PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)r.emf.size()) : nullptr;
    if (!emf) {
        Py_XDECREF(pixels);
        Py_DECREF(result);
        cairo_surface_destroy(r.surface);
        return nullptr;
    }
    // The new objects are this thread's alone until returned.
    uint8_t* pixelBytes = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(pixels));
    char* emfBytes = PyBytes_AS_STRING(emf);
    Py_BEGIN_ALLOW_THREADS
    PackSurface(r.surface, r.grey, pixelBytes);
    std::memcpy(emfBytes, r.emf.data(), r.emf.size());
    cairo_surface_destroy(r.surface);
    std::vector<uint8_t>().swap(r.emf);
    Py_END_ALLOW_THREADS
    PyObject* w = PyLong_FromLong(width);
    PyObject* h = PyLong_FromLong(height);
    // The metadata goes with the picture to save(), in a capsule the
    // interpreter frees with it; Picture.metadata is its JSON.
    InputMetadata* held = new (std::nothrow) InputMetadata(std::move(r.metadata));
    if (!held)
        PyErr_NoMemory();
    PyObject* capsule = held ? PyCapsule_New(held, "fpxfilter.metadata", [](PyObject* c) {
        delete static_cast<InputMetadata*>(PyCapsule_GetPointer(c, "fpxfilter.metadata"));
    }) : nullptr;
    if (held && !capsule)
        delete held;
    PyObject* json = held && held->read ? PyUnicode_FromString(MetadataJson(*held->record).c_str()) : nullptr;
    bool ok = w && h && capsule && (json || !held->read) &&
              PyDict_SetItemString(result, "metadata_record", capsule) == 0 &&
              (!json || PyDict_SetItemString(result, "metadata", json) == 0) &&
              PyDict_SetItemString(result, "width", w) == 0 &&
              PyDict_SetItemString(result, "height", h) == 0 &&
              PyDict_SetItemString(result, "grey", r.grey ? Py_True : Py_False) == 0 &&
              PyDict_SetItemString(result, "pixels", pixels) == 0 && PyDict_SetItemString(result, "emf", emf) == 0;
    Py_XDECREF(w);
    Py_XDECREF(h);
    Py_XDECREF(capsule);
    Py_XDECREF(json);
    Py_DECREF(pixels);
    Py_DECREF(emf);
    if (!ok) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// _write(emf, format, path): format 0 PNG, 1 PDF, 2 SVG, 3 EMF. Writes as
// fpxconv writes (a temporary file put in place at the end; nothing is left
// on failure); raises OSError with the reason.
PyObject* Write(PyObject*, PyObject* args)
{
    Py_buffer view;
    int format = 0;
    PyObject* pathObject = nullptr;
    PyObject* record = nullptr;
    if (!PyArg_ParseTuple(args, "y*iO&|O", &view, &format, PyUnicode_FSConverter, &pathObject, &record))
        return nullptr;
    const InputMetadata* metadata =
        record && PyCapsule_IsValid(record, "fpxfilter.metadata")
            ? static_cast<const InputMetadata*>(PyCapsule_GetPointer(record, "fpxfilter.metadata"))
            : nullptr;
    static const OutputFormat kFormats[] = {OutputFormat::Png, OutputFormat::Pdf, OutputFormat::Svg,
                                            OutputFormat::Emf};
    if (format < 0 || format > 3) {
        PyBuffer_Release(&view);
        Py_DECREF(pathObject);
        PyErr_SetString(PyExc_ValueError, "unknown output format");
        return nullptr;
    }
    const std::string path = PyBytes_AS_STRING(pathObject);
    Py_DECREF(pathObject);
    std::string error;
    bool ok = false;
    Py_BEGIN_ALLOW_THREADS
    OutputFile file;
    PictureSettings settings;
    // What the file carries goes into the output as fpxconv puts it there.
    if (metadata && metadata->read)
        PutMetadataInSettings(*metadata, kFormats[format], true, true, &settings);
    ok = file.Open(path, &error) &&
         WritePicture(static_cast<const uint8_t*>(view.buf), (size_t)view.len, kFormats[format], file.fd(), settings,
                      &error) &&
         file.Commit(&error);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    if (!ok) {
        PyErr_Format(PyExc_OSError, "%s: %s", path.c_str(), error.c_str());
        return nullptr;
    }
    Py_RETURN_NONE;
}

// _library_path() -> the path of the filter library this module runs with.
PyObject* LibraryPath(PyObject*, PyObject*)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetFilterInfo), &info) && info.dli_fname)
        return PyUnicode_DecodeFSDefault(info.dli_fname);
    Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    {"_import", Import, METH_VARARGS, "Imports a FlashPix file held in a buffer."},
    {"_write", Write, METH_VARARGS, "Writes a metafile as PNG, PDF, SVG or EMF."},
    {"_library_path", LibraryPath, METH_NOARGS, "The filter library's path."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_fpxfilter", "The FlashPix filter's C binding.", -1, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

} // namespace

PyMODINIT_FUNC PyInit__fpxfilter(void)
{
    PyObject* module = PyModule_Create(&kModule);
    if (module && (PyModule_AddIntConstant(module, "STORED_RESOLUTION", kFpxStoredResolution) < 0 ||
                   PyModule_AddStringConstant(module, "FPXCONV", FPX_FPXCONV_PATH) < 0 ||
                   PyModule_AddStringConstant(module, "FPXCONV_FROM_LIBRARY", FPX_FPXCONV_FROM_LIBRARY) < 0)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
