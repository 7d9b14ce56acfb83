// The INI profile: where it is looked for (as named, beside the module, in the
// Windows directory), the mode section's keys with their limits and defaults,
// and the colour and font list readers with their tokeniser. Every value lands
// in a fixed field of the setup record, cut to fit.
#include "setup/profile.h"

#include <cctype>
#include <cstring>
#include <windows.h>
#include <zavpic32.h>

#include "context/module.h"

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';           // the platform's own path separator
#else
constexpr char kSeparator = '/';
#endif
constexpr int32_t kColourValueSize = 50;    // a colour entry: at most 49 characters
constexpr int32_t kFontValueSize = 150;     // a font entry: at most 149 characters
constexpr int32_t kDriverSize = 265;        // at most 264 characters
constexpr int32_t kSourceSize = 10;         // at most 9 characters
constexpr int32_t kKeySize = 64;
constexpr int32_t kNameSize = 17;           // colour names: 16 characters
constexpr int32_t kFontFieldSize = 65;      // font fields: 64 characters

// Tests for name with OpenFile. On success full receives the path the
// platform reports; that field holds fewer characters than our paths, so a
// report that may have been cut keeps the name as tested.
bool FileExists(const char* name, char* full)
{
    OFSTRUCT info;
    size_t reported = 0;

    std::memset(&info, 0, sizeof(info));
    if (OpenFile(name, &info, OF_EXIST) == HFILE_ERROR)
        return false;
    info.szPathName[OFS_MAXPATHNAME - 1] = '\0';
    reported = std::strlen(info.szPathName);
    if (reported == 0 || reported >= (size_t)OFS_MAXPATHNAME - 1)
        CopyText(full, kTextSize, name);
    else
        CopyText(full, kTextSize, info.szPathName);
    return true;
}

// out = head followed by tail; false when the whole does not fit (out then
// holds the cut text).
bool JoinText(char* out, int32_t size, const char* head, const char* tail)
{
    size_t headLength = std::strlen(head);
    size_t tailLength = std::strlen(tail);

    if (head != out)
        CopyText(out, size, head);
    headLength = std::strlen(out);
    if (headLength + tailLength >= (size_t)size) {
        CopyText(out + headLength, size - (int32_t)headLength, tail);
        return false;
    }
    std::memcpy(out + headLength, tail, tailLength + 1);
    return true;
}

// The module path with its extension replaced by ".INI". Only a "." in the
// file-name part counts: a dot in a directory name is no extension.
bool ModuleProfilePath(const char* modulePath, char* out)
{
    const char* slash = std::strrchr(modulePath, '/');
    const char* backslash = std::strrchr(modulePath, '\\');
    const char* nameStart = modulePath;
    const char* dot = nullptr;

    if (slash && slash + 1 > nameStart)
        nameStart = slash + 1;
    if (backslash && backslash + 1 > nameStart)
        nameStart = backslash + 1;
    dot = std::strrchr(nameStart, '.');
    CopyText(out, kTextSize, modulePath);
    if (dot)
        out[dot - modulePath] = '\0';
    return JoinText(out, kTextSize, out, ".INI");
}

bool EqualsIgnoreCase(const char* a, const char* b)
{
    for (;; a++, b++) {
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b))
            return false;
        if (*a == '\0')
            return true;
    }
}

bool IsDelimiter(char c, const char* delims)
{
    return c != '\0' && std::strchr(delims, c) != nullptr;
}

void ReadColourList(FilterSetup* setup)
{
    char stem[kKeySize];
    char key[kKeySize];
    char value[kColourValueSize];
    int32_t count = 0;

    LoadFilterString(kStringColor, stem, (int32_t)sizeof(stem));
    // The list stops at the first missing key or when the table is full.
    for (count = 0; count < kMaxColours; count++) {
        char* cursor = value;
        const char* end = value + sizeof(value);
        char* red = nullptr;
        char* green = nullptr;
        char* blue = nullptr;

        wsprintfA(key, "%s[%03d]", stem, count);
        value[0] = '\0';
        if (GetPrivateProfileStringA(setup->modeSection, key, "", value, kColourValueSize, setup->profilePath) == 0 ||
            value[0] == '\0')
            break;
        value[kColourValueSize - 1] = '\0';
        setup->colorTable[count][0] = 0;
        setup->colorTable[count][1] = 0;
        setup->colorTable[count][2] = 0;
        setup->colorNames[count][0] = '\0';
        red = NextToken(&cursor, end, "( ,");
        if (red) {
            setup->colorTable[count][0] = ParseLowByte(red);
            green = NextToken(&cursor, end, ", ");
        }
        if (green) {
            setup->colorTable[count][1] = ParseLowByte(green);
            blue = NextToken(&cursor, end, ", )");
        }
        if (blue) {
            setup->colorTable[count][2] = ParseLowByte(blue);
            if (NextToken(&cursor, end, ",\"")) {
                char* name = NextToken(&cursor, end, "\"");
                if (name)
                    CopyText(setup->colorNames[count], kNameSize, name);
            }
        }
    }
    setup->colorCount = count;
}

void ReadFontList(FilterSetup* setup)
{
    char stem[kKeySize];
    char key[kKeySize];
    char value[kFontValueSize];
    int32_t count = 0;

    LoadFilterString(kStringFont, stem, (int32_t)sizeof(stem));
    for (count = 0; count < kMaxFonts; count++) {
        char* cursor = value;
        const char* end = value + sizeof(value);
        char* first = nullptr;

        wsprintfA(key, "%s[%03d]", stem, count + 1);
        value[0] = '\0';
        if (GetPrivateProfileStringA(setup->modeSection, key, "", value, kFontValueSize, setup->profilePath) == 0 ||
            value[0] == '\0')
            break;
        value[kFontValueSize - 1] = '\0';
        setup->fontNames[count][0] = '\0';
        setup->fontFaces[count][0] = '\0';
        first = NextToken(&cursor, end, ",");
        if (!first)
            continue;
        // The name field ends in one character that is not part of the name.
        if (first[0] != '"') {
            size_t length = std::strlen(first);
            first[length - 1] = '\0';
            CopyText(setup->fontNames[count], kFontFieldSize, first);
        }
        if (NextToken(&cursor, end, ",\"")) {
            char* face = NextToken(&cursor, end, ",\"");
            if (face)
                CopyText(setup->fontFaces[count], kFontFieldSize, face);
        }
    }
    setup->fontCount = count;
}

}  // namespace

char* NextToken(char** cursor, const char* end, const char* delims)
{
    char* p = *cursor;
    char* token = nullptr;

    if (!p)
        return nullptr;
    while (p < end && IsDelimiter(*p, delims))
        p++;
    if (p >= end || *p == '\0') {
        *cursor = p;
        return nullptr;
    }
    token = p;
    while (p < end && *p != '\0' && !IsDelimiter(*p, delims))
        p++;
    if (p < end && *p != '\0') {
        *p = '\0';
        p++;
    }
    *cursor = p;
    return token;
}

// Unsigned arithmetic wraps modulo 2^32, which keeps the low 8 bits of any
// length of digits exact.
uint8_t ParseLowByte(const char* text)
{
    uint32_t value = 0;
    bool negative = false;

    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
        text++;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        text++;
    }
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + (uint32_t)(*text - '0');
        text++;
    }
    if (negative)
        value = 0u - value;
    return (uint8_t)(value & 0xffu);
}

int32_t LocateProfile(char* path)
{
    char modulePath[kTextSize];
    char moduleProfile[kTextSize];
    char candidate[kTextSize];
    char directory[kTextSize];
    char fileName[kTextSize];
    char windows[kTextSize];
    bool named = path[0] != '\0';
    size_t length = 0;

    if (named && FileExists(path, path))
        return 0;

    modulePath[0] = '\0';
    GetModuleFileNameA(FilterInstance(), modulePath, (DWORD)sizeof(modulePath));
    modulePath[kTextSize - 1] = '\0';
    moduleProfile[0] = '\0';
    bool profileFits = ModuleProfilePath(modulePath, moduleProfile);
    bool candidateFits = false;
    fileName[0] = '\0';
    if (named) {
        GetPathDirectory(modulePath, directory, kTextSize);
        GetPathFileName(path, fileName, kTextSize);
        candidateFits = JoinText(candidate, kTextSize, directory, fileName);
    } else {
        CopyText(candidate, kTextSize, moduleProfile);
        candidateFits = profileFits;
        GetPathFileName(moduleProfile, fileName, kTextSize);
    }
    // A candidate cut to fit names another file: it is not tried.
    if (candidateFits && FileExists(candidate, path))
        return 0;

    windows[0] = '\0';
    GetWindowsDirectoryA(windows, (UINT)sizeof(windows));
    windows[kTextSize - 1] = '\0';
    length = std::strlen(windows);
    if (length == 0 || windows[length - 1] != kSeparator) {
        char separator[2] = {kSeparator, '\0'};
        JoinText(windows, kTextSize, windows, separator);
    }
    candidateFits = JoinText(candidate, kTextSize, windows, fileName);
    CopyText(path, kTextSize, candidate);
    if (candidateFits && FileExists(candidate, path))
        return 0;
    return 1;
}

int32_t LoadModeSection(FilterSetup* setup, int32_t readFonts, int32_t readColours)
{
    char key[kKeySize];
    char fileText[kKeySize];

    // Without a section there is no "Driver" key to find.
    if (setup->modeSection[0] == '\0')
        return 0;
    LoadFilterString(kStringDriver, key, (int32_t)sizeof(key));
    setup->driverName[0] = '\0';
    if (GetPrivateProfileStringA(setup->modeSection, key, "", setup->driverName, kDriverSize, setup->profilePath) == 0 ||
        setup->driverName[0] == '\0')
        return 0;
    setup->driverName[kDriverSize - 1] = '\0';

    LoadFilterString(kStringColorTableSource, key, (int32_t)sizeof(key));
    setup->colorTableSource[0] = '\0';
    GetPrivateProfileStringA(setup->modeSection, key, "", setup->colorTableSource, kSourceSize, setup->profilePath);
    setup->colorTableSource[kSourceSize - 1] = '\0';

    if (readColours)
        ReadColourList(setup);
    if (readFonts)
        ReadFontList(setup);

    LoadFilterString(kStringFile, fileText, (int32_t)sizeof(fileText));
    setup->colorTableCount = EqualsIgnoreCase(setup->colorTableSource, fileText) ? 0 : setup->colorCount;
    ReadResolutionChoice(setup);
    return 1;
}

void ReadResolutionChoice(FilterSetup* setup)
{
    char key[kKeySize];
    UINT value = 2;

    // No profile file: the key is missing, and its default applies.
    if (setup->profilePath[0] != '\0') {
        LoadFilterString(kStringResolution, key, (int32_t)sizeof(key));
        value = GetPrivateProfileIntA(setup->modeSection, key, 2, setup->profilePath);
    }
    setup->importOptions.resolutionChoice = (int16_t)(uint16_t)(value & 0xffffu);
}

void ApplyDefaultSetup(FilterSetup* setup)
{
    setup->modeSection[0] = '\0';
    CopyText(setup->driverName, kDriverSize, "ir_fpx.0");
    LoadFilterString(kStringFile, setup->colorTableSource, kTextSize);
    setup->colorTableCount = 0;
    setup->importOptions.resolutionChoice = 2;
    ReadResolutionChoice(setup);
}
