// Path utilities: the directory part of a path (through its last '/' or '\')
// and the file-name part after it, copied into a caller's buffer of fixed size.
#include <cstring>

#include <zavpic32.h>

namespace {

// Index just past the last separator, 0 when there is none.
size_t SplitPoint(const char* path)
{
    size_t cut = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\')
            cut = i + 1;
    return cut;
}

// Copies length bytes of text into out, cut to outSize - 1, NUL-terminated;
// answers the number of bytes copied.
int32_t CopyCut(const char* text, size_t length, char* out, int32_t outSize)
{
    if (!out || outSize <= 0)
        return 0;
    if (length > (size_t)outSize - 1)
        length = (size_t)outSize - 1;
    memmove(out, text, length);
    out[length] = 0;
    return (int32_t)length;
}

} // namespace

// Answers the length of the text written to out (after any cut).
int32_t ZAVAPI GetPathDirectory(const char* path, char* out, int32_t outSize)
{
    if (!path)
        return CopyCut("", 0, out, outSize);
    return CopyCut(path, SplitPoint(path), out, outSize);
}

int32_t ZAVAPI GetPathFileName(const char* path, char* out, int32_t outSize)
{
    if (!path)
        return CopyCut("", 0, out, outSize);
    size_t cut = SplitPoint(path);
    return CopyCut(path + cut, strlen(path + cut), out, outSize);
}
