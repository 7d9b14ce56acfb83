/* A 32-bit Windows host of the filter for the Wine tests: loads ir_fpx.flt by
 * its full path, runs the commands of a script file (one per line, fields
 * separated by tabs) and prints one result line per command on stdout. The
 * Linux side of the test writes the script and checks the lines and files. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <ir_fpx.h>
#include <zavpic32.h>

/* Runs a script against one loaded filter module: main loads the path in the first argument, reads
   the script in the second line by line, cuts each line at its tabs and passes the fields to a Cmd
   function. Exports are resolved at each use through Export and SupportExport, so no function
   pointer is kept across a reload. The module handles and the filter's path are shared globals;
   the support library's handle is filled only after the filter has loaded that library. Results
   are tab-separated lines on stdout, trouble is a line starting with FAIL, and a last line, done,
   shows that the script ran to its end. */
typedef int16_t(WINAPI* GetFilterInfoFn)(int16_t, const char*, HGLOBAL*, void*);
/* In a 32-bit build WINAPI is stdcall, where the called function pops its own arguments. A type
   here with a wrong parameter count or size would leave the stack pointer off after the call, so
   these types must follow the headers' declarations. */
typedef int16_t(WINAPI* ImportGRFn)(HDC, const SourceSpec*, PictureResult*, HGLOBAL);
typedef int32_t(WINAPI* ImportEmbeddedGRFn)(HDC, const SourceSpec*, PictureResult*, HGLOBAL, uint32_t, const char*);
typedef HGLOBAL(WINAPI* CreateSetupFn)(HINSTANCE, const char*, const char*, uint32_t);
/* The last two values are the request value handed back to the reader's functions and the token
   RegisterReaderFn returned. */
typedef int16_t(WINAPI* ImportCBFn)(HDC, const SourceSpec*, PictureResult*, HGLOBAL, uint32_t, uint32_t);
typedef int32_t(WINAPI* DestroySetupFn)(HGLOBAL);
typedef int32_t(WINAPI* EscapeSetupFn)(HGLOBAL, int32_t, int32_t, const void*, void*, int32_t);
typedef int32_t(WINAPI* GetFileInfoFn)(const char*, FileInfoRecord*, HGLOBAL, uint32_t);
typedef int32_t(WINAPI* ImportFileFn)(uint32_t, const char*, const char*, const char*, const ImportRequest*);
typedef int32_t(WINAPI* VersionFn)(void);

typedef uint32_t(WINAPI* OpenImportMonitorFn)(HWND, const char*, const char*, int32_t, int32_t, int32_t);
typedef int16_t(WINAPI* CloseImportMonitorFn)(uint32_t);
typedef int32_t(WINAPI* FreeOptionBlockFn)(HGLOBAL);
typedef uint32_t(WINAPI* RegisterReaderFn)(const ZavStreamReader*);
typedef void(WINAPI* UnregisterReaderFn)(uint32_t);

/* The ordinals jump from 10 to 101 and from 101 to 109. An address table that spans them has empty
   slots in between, which is why CmdExports counts the filled slots instead of using the table's
   length. */
static const struct {
    const char* name;
    WORD ordinal;
} kExports[] = {
    {"GetFilterInfo", 1}, {"ImportGR", 2},     {"GetFilterPref", 3}, {"ImportEmbeddedGR", 4},
    {"CreateSetup", 5},   {"ImportCB", 6},     {"DestroySetup", 7},  {"EditSetup", 8},
    {"EscapeSetup", 9},   {"GetFileInfo", 10}, {"ImportFile", 101},  {"ZAVGetFilterVersion", 109},
};
#define EXPORT_COUNT ((int)(sizeof(kExports) / sizeof(kExports[0])))

/* Kept for the whole run: LoadFilter needs it again on reload, and CmdResources reads the version
   block from the file by this path, not through the module handle. */
static char gFilterPath[MAX_PATH];
static HMODULE gFilter;
/* Comes from GetModuleHandleA, which adds no reference, so this handle is not released anywhere;
   it is only forgotten on unload. */
static HMODULE gSupport;

/* Does not return when the name is missing: the process ends with status 3. Callers rely on that
   and call the result without testing it. */
static FARPROC Export(const char* name)
{
    FARPROC p = GetProcAddress(gFilter, name);
    if (!p) {
        printf("FAIL no export %s\n", name);
        fflush(stdout);
        exit(3);
    }
    return p;
}

/* The host's own calls into the support library (monitor, stream reader) go
 * to the copy the filter loaded on its first call. */
static FARPROC SupportExport(const char* name)
{
    FARPROC p;
    /* GetModuleHandleA finds only modules that are already loaded, so a filter function that needs
       the library has to run first. In CmdImport the call that makes the option block or the setup
       comes before the first use of this lookup. */
    if (!gSupport)
        gSupport = GetModuleHandleA("zavpic32.dll");
    p = gSupport ? GetProcAddress(gSupport, name) : NULL;
    if (!p) {
        printf("FAIL no support export %s\n", name);
        fflush(stdout);
        exit(3);
    }
    return p;
}

/* Answers 1 or 0 and prints the system error on failure. main ends with status 1 on a 0, while the
   reload command prints the answer and goes on with the script. */
static int LoadFilter(void)
{
    gFilter = LoadLibraryA(gFilterPath);
    if (!gFilter) {
        printf("FAIL LoadLibrary %s: error %lu\n", gFilterPath, (unsigned long)GetLastError());
        return 0;
    }
    return 1;
}

static void UnloadFilter(void)
{
    if (gFilter)
        FreeLibrary(gFilter);
    /* The library may leave the process together with the filter, so the old handle could be stale
       after a reload. Clearing it makes the next SupportExport look the module up again. */
    gSupport = NULL;
    gFilter = NULL;
}

/* ---- exports: each name and its ordinal give the same address, and the
 * module's export directory holds exactly these. */
static void CmdExports(void)
{
    const BYTE* base = (const BYTE*)gFilter;
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
    /* The module handle is the address the image is mapped at, so each relative address in the
       headers is added to it directly. The 32-bit header type fits because host and filter are
       both 32-bit; in a 64-bit image the data directory lies at another offset. */
    const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY* exports = (const IMAGE_EXPORT_DIRECTORY*)(base + dir->VirtualAddress);
    const DWORD* functions = (const DWORD*)(base + exports->AddressOfFunctions);
    const DWORD* names = (const DWORD*)(base + exports->AddressOfNames);
    int failures = 0, used = 0, i;
    DWORD k;

    for (i = 0; i < EXPORT_COUNT; i++) {
        FARPROC byName = GetProcAddress(gFilter, kExports[i].name);
        /* MAKEINTRESOURCEA puts the number into the low word of the pointer, and GetProcAddress
           then takes it as an ordinal instead of reading it as a string. */
        FARPROC byOrdinal = GetProcAddress(gFilter, MAKEINTRESOURCEA(kExports[i].ordinal));
        if (!byName || byName != byOrdinal) {
            printf("FAIL export %s ordinal %u: %p %p\n", kExports[i].name, kExports[i].ordinal, (void*)byName,
                   (void*)byOrdinal);
            failures++;
        }
    }
    /* NumberOfFunctions counts slots from the lowest ordinal to the highest, gaps included. A gap
       holds 0, so only nonzero slots are exports. */
    for (k = 0; k < exports->NumberOfFunctions; k++)
        if (functions[k])
            used++;
    for (k = 0; k < exports->NumberOfNames; k++)
        printf("name %s\n", (const char*)(base + names[k]));
    /* The fields are the mismatches, the names, the filled slots and the version number. An extra
       export without a name would raise the third value above the second. */
    printf("exports\t%d\t%lu\t%d\t%ld\n", failures, (unsigned long)exports->NumberOfNames, used,
           (long)((VersionFn)Export("ZAVGetFilterVersion"))());
}

/* ---- resources: the version block and every string of the table. */
static void PrintVersionValue(const BYTE* data, const char* name)
{
    char query[128];
    char* value = NULL;
    UINT length = 0;
    /* The block name joins the language 0409 (US English) and the code page 04E4, which is 1252 in
       hexadecimal. The value found points into data, so it is printed before the caller frees the
       block. */
    snprintf(query, sizeof query, "\\StringFileInfo\\040904E4\\%s", name);
    if (VerQueryValueA(data, query, (void**)&value, &length) && value)
        printf("version\t%s\t%s\n", name, value);
    else
        printf("version\t%s\t(missing)\n", name);
}

static void CmdResources(const char* idList)
{
    DWORD handle = 0;
    /* A size of 0 means no version information was found. The buffer then stays null and the line
       with the error number is printed instead, while the strings below are still tried. */
    DWORD size = GetFileVersionInfoSizeA(gFilterPath, &handle);
    BYTE* data = size ? (BYTE*)malloc(size) : NULL;
    char buffer[260];
    char ids[512];
    char* token;

    if (data && GetFileVersionInfoA(gFilterPath, 0, size, data)) {
        VS_FIXEDFILEINFO* fixed = NULL;
        UINT length = 0;
        if (VerQueryValueA(data, "\\", (void**)&fixed, &length) && fixed)
            printf("version\tfixed\t%lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
                   (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
                   (unsigned long)LOWORD(fixed->dwFileVersionLS));
        PrintVersionValue(data, "FileDescription");
        PrintVersionValue(data, "FileVersion");
        PrintVersionValue(data, "FilterDefinitions");
    } else {
        printf("version\tnone\t%lu\n", (unsigned long)GetLastError());
    }
    free(data);
    /* strtok writes terminators into the text it splits, so it works on a copy and the caller's
       field stays whole. */
    snprintf(ids, sizeof ids, "%s", idList);
    for (token = strtok(ids, " "); token; token = strtok(NULL, " ")) {
        /* The result is the string's length without its terminator, and 0 when there is no such
           string. The buffer is printed only for a positive length, so text from an earlier id
           cannot appear under this one. */
        int length = LoadStringA(gFilter, (UINT)atoi(token), buffer, (int)sizeof buffer);
        printf("string\t%s\t%d\t%s\n", token, length, length > 0 ? buffer : "");
    }
}

/* ---- the stream reader of ImportCB: reads the file through stdio. */
static int32_t ReaderRead(void* context, uint32_t requestValue, uint64_t offset, void* buffer, uint32_t count)
{
    /* 0x5150 is the request value CmdImport gives to ImportCB. Refusing other values makes the
       import fail unless the filter passes the value through unchanged. */
    FILE* f = (FILE*)context;
    if (requestValue != 0x5150 || _fseeki64(f, (__int64)offset, SEEK_SET) != 0)
        return -1;
    /* Near the end of the file this is less than count, and 0 at the end; only a wrong request
       value or a failed seek gives -1. */
    return (int32_t)fread(buffer, 1, count, f);
}

static int64_t ReaderSize(void* context, uint32_t requestValue)
{
    /* This leaves the file position at the end, which does not disturb reading because ReaderRead
       seeks to its offset every time. */
    FILE* f = (FILE*)context;
    if (_fseeki64(f, 0, SEEK_END) != 0)
        return -1;
    return (int64_t)_ftelli64(f);
}

/* The pixels PlayEnhMetaFile draws of metafile into a white 24-bit DIB
 * section of w x h pixels, as "P6 w h 255" then RGB rows. */
static int WritePlayed(HENHMETAFILE metafile, int w, int h, const char* pixelPath)
{
    BITMAPINFO info;
    void* pixels = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap;
    RECT rect = {0, 0, w, h};
    /* DIB rows are padded to a multiple of four bytes: for w = 5, 15 bytes of pixels become (15 +
       3) & ~3 = 16. The padding is skipped when the rows are written. */
    int stride = (w * 3 + 3) & ~3, x, y, ok;
    FILE* f;

    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;   /* top-down */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, NULL, 0);
    if (!bitmap || !pixels) {
        DeleteDC(dc);
        return 0;
    }
    SelectObject(dc, bitmap);
    /* The picture need not cover the whole rectangle, as with a turned one; what it leaves open
       must have a known colour for the comparison. */
    memset(pixels, 0xff, (size_t)stride * h);
    ok = PlayEnhMetaFile(dc, metafile, &rect);
    /* GDI may hold drawing calls back in a batch. The pixels are read straight from the section's
       memory below, so the batch has to be carried out first. */
    GdiFlush();
    f = fopen(pixelPath, "wb");
    if (f) {
        fprintf(f, "P6 %d %d 255\n", w, h);
        /* When playback failed the loop does not run, and the file holds the header alone, which
           the reader of these files rejects as too short. */
        for (y = 0; y < h && ok; y++) {
            const BYTE* row = (const BYTE*)pixels + (size_t)y * stride;
            for (x = 0; x < w; x++) {
                /* A 24-bit DIB stores blue, green, red, while the file wants red first, so bytes
                   2, 1, 0 of each pixel are written in that order. */
                BYTE rgb[3] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
                fwrite(rgb, 1, 3, f);
            }
        }
        fclose(f);
    } else {
        ok = 0;
    }
    DeleteObject(bitmap);
    DeleteDC(dc);
    return ok;
}

/* play <emf> <width> <height> <pixels>: a metafile file played into a
 * rectangle of that size (another size than the picture's: scaled). */
static void CmdPlay(const char* emfPath, int w, int h, const char* pixelPath)
{
    HENHMETAFILE metafile = GetEnhMetaFileA(emfPath);
    /* A metafile that cannot be opened, or a size of zero or less (atoi gives 0 for text that is
       no number), is reported as 0 without any drawing. */
    int ok = metafile && w > 0 && h > 0 && WritePlayed(metafile, w, h, pixelPath);
    if (metafile)
        DeleteEnhMetaFile(metafile);
    printf("play\t%d\n", ok);
}

/* Writes the metafile's bits, and the pixels PlayEnhMetaFile draws on a white
 * 24-bit DIB section of the picture's bounds ("P6 w h 255" then RGB rows). */
static int WriteOutputs(HENHMETAFILE metafile, const char* emfPath, const char* pixelPath)
{
    /* Called without a buffer, GetEnhMetaFileBits answers the size needed; the second call must
       then copy exactly that many bytes. */
    UINT bytes = GetEnhMetaFileBits(metafile, 0, NULL);
    BYTE* bits = bytes ? (BYTE*)malloc(bytes) : NULL;
    ENHMETAHEADER header;
    FILE* f;
    int ok = 1;

    if (!bits || GetEnhMetaFileBits(metafile, bytes, bits) != bytes)
        return 0;
    f = fopen(emfPath, "wb");
    ok = f && fwrite(bits, 1, bytes, f) == bytes;
    if (f)
        fclose(f);
    free(bits);
    /* A dash asks for the metafile only, which spares the drawing and the pixel file. */
    if (!ok || strcmp(pixelPath, "-") == 0)
        return ok;
    GetEnhMetaFileHeader(metafile, sizeof header, &header);
    /* rclBounds includes its last column and row, hence the 1 added: bounds from 0 to 199 are 200
       pixels wide. */
    return WritePlayed(metafile, header.rclBounds.right - header.rclBounds.left + 1,
                       header.rclBounds.bottom - header.rclBounds.top + 1, pixelPath);
}

static HGLOBAL OfficeOptionBlock(int resolution)
{
    HGLOBAL block = 0;
    ((GetFilterInfoFn)Export("GetFilterInfo"))(2, NULL, &block, NULL);
    /* A negative resolution leaves the block as GetFilterInfo made it, so the filter's own default
       or a profile decides. The caller owns the block and releases it with FreeOptionBlock. */
    if (block && resolution >= 0) {
        int16_t choice = (int16_t)resolution;
        ((EscapeSetupFn)Export("EscapeSetup"))(block, 84, 2, &choice, NULL, 0);
    }
    return block;
}

/* import <method> <resolution> <file> <emf> <pixels|-> */
static void CmdImport(const char* method, int resolution, const char* path, const char* emfPath,
                      const char* pixelPath)
{
    PictureResult result;
    SourceSpec source;
    int32_t code = -1;
    HGLOBAL memory = 0, block = 0;

    memset(&result, 0, sizeof result);
    memset(&source, 0, sizeof source);
    snprintf(source.path, sizeof source.path, "%s", path);
    /* The file method makes its own setup with CreateSetup, so only the other methods need an
       option block here. */
    if (strcmp(method, "file") != 0) {
        block = OfficeOptionBlock(resolution);
        if (!block) {
            printf("FAIL no option block\n");
            return;
        }
    }
    if (strcmp(method, "gr-path") == 0) {
        code = ((ImportGRFn)Export("ImportGR"))(0, &source, &result, block);
    } else if (strcmp(method, "gr-memory") == 0) {
        FILE* f = fopen(path, "rb");
        long size = 0;
        void* p;
        if (f && fseek(f, 0, SEEK_END) == 0)
            size = ftell(f);
        /* At least one byte is asked for, so that an empty file still gets a block that can be
           locked and handed to the filter. */
        memory = GlobalAlloc(GHND, size > 0 ? (SIZE_T)size : 1);
        p = memory ? GlobalLock(memory) : NULL;
        if (f && p) {
            fseek(f, 0, SEEK_SET);
            if (fread(p, 1, (size_t)size, f) != (size_t)size)
                printf("FAIL short read\n");
        }
        if (p)
            GlobalUnlock(memory);
        if (f)
            fclose(f);
        /* With the path emptied, the memory handle is the only source of the picture, so a success
           cannot come from reading the file by name. */
        source.path[0] = '\0';
        source.memoryHandle = memory;
        code = ((ImportGRFn)Export("ImportGR"))(0, &source, &result, block);
    } else if (strcmp(method, "embedded") == 0) {
        code = ((ImportEmbeddedGRFn)Export("ImportEmbeddedGR"))(0, &source, &result, block, 0, NULL);
    } else if (strcmp(method, "cb") == 0) {
        FILE* f = fopen(path, "rb");
        ZavStreamReader reader = {f, ReaderRead, ReaderSize};
        uint32_t token = f ? ((RegisterReaderFn)SupportExport("ZavRegisterStreamReader"))(&reader) : 0;
        /* The path is only a name for the monitor: the bytes come through the reader. */
        snprintf(source.path, sizeof source.path, "%s", "Z:\\nonexistent\\through-reader.fpx");
        code = ((ImportCBFn)Export("ImportCB"))(0, &source, &result, block, 0x5150, token);
        /* The reader keeps f as its context, so it is taken out of the registry before the file is
           closed. */
        if (token)
            ((UnregisterReaderFn)SupportExport("ZavUnregisterStreamReader"))(token);
        if (f)
            fclose(f);
    } else if (strcmp(method, "file") == 0) {
        HGLOBAL setup = ((CreateSetupFn)Export("CreateSetup"))(0, NULL, NULL, 0);
        HostCallbackRecord callbacks;
        ImportRequest request;
        /* CloseImportMonitor has a code of its own. It counts only when ImportFile returned 0, so
           an import's own failure code is not overwritten; 0 stands when no monitor was opened. */
        int32_t monitored = 0;
        if (!setup) {
            printf("FAIL no setup\n");
            return;
        }
        if (resolution >= 0) {
            int16_t choice = (int16_t)resolution;
            ((EscapeSetupFn)Export("EscapeSetup"))(setup, 84, 2, &choice, NULL, 0);
        }
        memset(&callbacks, 0, sizeof callbacks);
        memset(&request, 0, sizeof request);
        callbacks.callback = (HostCallback)SupportExport("DefaultImportCallback");
        callbacks.userData = ((OpenImportMonitorFn)SupportExport("OpenImportMonitor"))(
            0, "FPX Import", path, 0, ((VersionFn)Export("ZAVGetFilterVersion"))(), 0);
        request.setup = setup;
        request.callbacks = &callbacks;
        code = ((ImportFileFn)Export("ImportFile"))(0, "", "", path, &request);
        if (callbacks.userData)
            monitored = ((CloseImportMonitorFn)SupportExport("CloseImportMonitor"))(callbacks.userData);
        if (code == 0)
            code = monitored;
        /* ImportFile's picture comes back in the callback record. Copying it into result lets the
           printing and saving below serve all methods alike. */
        result.picture = callbacks.pictureHandle;
        result.left = callbacks.left;
        result.top = callbacks.top;
        result.right = callbacks.right;
        result.bottom = callbacks.bottom;
        result.unitsPerInch = callbacks.unitsPerInch;
        /* A picture that comes with a failure code is dropped, so the result line says none for
           every failure of this method. */
        if (code != 0 && result.picture) {
            DeleteEnhMetaFile((HENHMETAFILE)result.picture);
            result.picture = 0;
        }
        ((DestroySetupFn)Export("DestroySetup"))(setup);
    } else {
        printf("FAIL unknown method %s\n", method);
        return;
    }
    if (block)
        ((FreeOptionBlockFn)SupportExport("FreeOptionBlock"))(block);
    /* The memory block belongs to this host and is needed until the import has returned. */
    if (memory)
        GlobalFree(memory);
    /* The fields are the code, the four bounds in one field, the units per inch and the kind of
       handle. GetObjectType asks GDI what the handle is, so a handle that is no enhanced metafile
       shows as other. */
    printf("import\t%ld\t%ld %ld %ld %ld\t%ld\t%s\n", (long)code, (long)result.left, (long)result.top,
           (long)result.right, (long)result.bottom, (long)result.unitsPerInch,
           result.picture ? (GetObjectType(result.picture) == OBJ_ENHMETAFILE ? "emf" : "other") : "none");
    if (result.picture) {
        if (!WriteOutputs((HENHMETAFILE)result.picture, emfPath, pixelPath))
            printf("FAIL outputs of %s\n", path);
        DeleteEnhMetaFile((HENHMETAFILE)result.picture);
    }
}

/* info <file> */
static void CmdInfo(const char* path)
{
    FileInfoRecord record;
    int32_t code;
    memset(&record, 0, sizeof record);
    /* Set after the memset, which would clear it, and before the call, so the filter receives the
       record's size. */
    record.recordSize = sizeof record;
    code = ((GetFileInfoFn)Export("GetFileInfo"))(path, &record, 0, 0);
    /* Printed whatever the code is; fields the call left alone show as the zeros of the memset. */
    printf("info\t%ld\t%ld %ld %ld\t%lu\n", (long)code, (long)record.imageWidth, (long)record.imageHeight,
           (long)record.bitsPerPixel, (unsigned long)record.validFlags);
}

static void CmdDpi(void)
{
    HDC dc = CreateDCA("DISPLAY", NULL, NULL, NULL);
    printf("dpi\t%d\t%d\n", dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0, dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0);
    if (dc)
        DeleteDC(dc);
}

int main(int argc, char** argv)
{
    char line[4096];
    FILE* script;

    if (argc != 3) {
        fprintf(stderr, "usage: fpx_host FILTER-PATH SCRIPT\n");
        return 2;
    }
    /* Playback at the display's real resolution, whatever Wine's scaling. */
    SetProcessDPIAware();
    snprintf(gFilterPath, sizeof gFilterPath, "%s", argv[1]);
    script = fopen(argv[2], "r");
    if (!script) {
        printf("FAIL script %s\n", argv[2]);
        return 2;
    }
    if (!LoadFilter())
        return 1;
    printf("loaded\n");
    while (fgets(line, sizeof line, script)) {
        char* fields[8] = {0};
        int n = 0;
        char* p = line;
        line[strcspn(line, "\r\n")] = '\0';
        /* Unlike strtok this keeps empty fields: two tabs in a row give an empty string between
           them, so later fields hold their places. Text after an eighth field is dropped. */
        while (n < 8 && p) {
            fields[n++] = p;
            p = strchr(p, '\t');
            if (p)
                *p++ = '\0';
        }
        if (!fields[0] || !*fields[0])
            continue;
        if (strcmp(fields[0], "exports") == 0)
            CmdExports();
        else if (strcmp(fields[0], "resources") == 0 && n >= 2)
            CmdResources(fields[1]);
        else if (strcmp(fields[0], "import") == 0 && n >= 6)
            CmdImport(fields[1], atoi(fields[2]), fields[3], fields[4], fields[5]);
        else if (strcmp(fields[0], "play") == 0 && n >= 5)
            CmdPlay(fields[1], atoi(fields[2]), atoi(fields[3]), fields[4]);
        else if (strcmp(fields[0], "info") == 0 && n >= 2)
            CmdInfo(fields[1]);
        else if (strcmp(fields[0], "support") == 0) {
            /* Which zavpic32.dll the process holds now, if any. */
            char path[MAX_PATH] = "";
            /* GetModuleHandleA does not load anything, so asking does not change the answer. */
            HMODULE module = GetModuleHandleA("zavpic32.dll");
            if (module)
                GetModuleFileNameA(module, path, sizeof path);
            printf("support\t%s\n", module ? path : "(none)");
        } else if (strcmp(fields[0], "dpi") == 0)
            CmdDpi();
        else if (strcmp(fields[0], "reload") == 0) {
            UnloadFilter();
            printf("reload\t%d\n", LoadFilter());
        } else
            printf("FAIL bad command %s\n", fields[0]);
        /* Flushed after each command, so the lines of finished commands reach the test even if a
           later command crashes the process. */
        fflush(stdout);
    }
    fclose(script);
    /* Unloading comes before the last line, so a crash during the unload shows as a missing done. */
    UnloadFilter();
    printf("done\n");
    return 0;
}
