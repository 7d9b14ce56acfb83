/* A complete host of the FlashPix import filter: imports a FlashPix file with
   ImportGR, shows the progress and writes the picture as an enhanced metafile.
   Build: cc host.c $(pkg-config --cflags --libs ir_fpx) -o host */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ir_fpx.h>

static void ShowProgress(void* context, int32_t percent)
{
    fprintf(stderr, "\r%s: %3d%%", (const char*)context, (int)percent);
}

int main(int argc, char** argv)
{
    HGLOBAL options = 0;
    SourceSpec source;
    PictureResult picture;
    ZavMonitorHooks hooks = {0};
    int status = 1;

    if (argc != 3 || strlen(argv[1]) >= sizeof source.path) {
        fprintf(stderr, "usage: %s INPUT.fpx OUTPUT.emf\n", argv[0]);
        return 2;
    }
    memset(&source, 0, sizeof source);
    memset(&picture, 0, sizeof picture);
    strcpy(source.path, argv[1]);
    /* An option block seeded with the filter's defaults: the full size. */
    if (GetFilterInfo(2, NULL, &options, NULL) != 2)
        return 1;
    hooks.context = argv[1];
    hooks.progress = ShowProgress;
    ZavSetMonitorHooks(&hooks);
    int16_t code = ImportGR(0, &source, &picture, options);
    ZavSetMonitorHooks(NULL);
    FreeOptionBlock(options);
    fprintf(stderr, "\n");
    if (code != kFpxOk) {
        fprintf(stderr, "%s: the import failed with code %d\n", argv[1], code);
        return 1;
    }
    UINT size = GetEnhMetaFileBits(picture.picture, 0, NULL);
    unsigned char* bytes = size ? malloc(size) : NULL;
    FILE* out = bytes ? fopen(argv[2], "wb") : NULL;
    if (out && GetEnhMetaFileBits(picture.picture, size, bytes) == size && fwrite(bytes, 1, size, out) == size)
        status = 0;
    if (out && fclose(out) != 0)
        status = 1;
    if (status != 0)
        fprintf(stderr, "%s: cannot write the picture\n", argv[2]);
    else
        printf("%s: %d x %d units at %d per inch, %u bytes\n", argv[2], (int)(picture.right - picture.left),
               (int)(picture.bottom - picture.top), (int)picture.unitsPerInch, size);
    free(bytes);
    DeleteEnhMetaFile(picture.picture);
    return status;
}
