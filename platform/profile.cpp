// Private profiles (INI files): GetPrivateProfileStringA/IntA and
// WritePrivateProfileStringA. A file is read whole into lines; writes change
// only the lines they must and keep every other byte of the file as it was.
#include "w32_private.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Profiles are small text files; anything larger is treated as unreadable.
constexpr long kMaxProfileBytes = 16L << 20;

enum class LineKind { Blank, Comment, Section, Key, Other };

struct Line {
    std::string text;     // without its line ending
    std::string ending;   // "\r\n", "\n" or "" (last line)
    LineKind kind = LineKind::Blank;
    std::string name;     // section or key name, trimmed
    std::string value;    // key value, trimmed and unquoted
};

struct Profile {
    std::vector<Line> lines;
    bool exists = false;
};

// Profile files are read and rewritten under one lock so a write is never
// interleaved with another call on the same file.
std::mutex& ProfileMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string Unquote(const std::string& value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// Sorts a line into its kind. A UTF-8 byte-order mark at the very start of
// the file (first is true) is looked past, though kept in the line's bytes.
void Classify(Line& line, bool first = false)
{
    std::string trimmed = Trim(first && line.text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? line.text.substr(3)
                                                                                     : line.text);
    if (trimmed.empty()) {
        line.kind = LineKind::Blank;
    } else if (trimmed[0] == ';') {
        line.kind = LineKind::Comment;
    } else if (trimmed[0] == '[') {
        line.kind = LineKind::Section;
        size_t close = trimmed.find(']');
        line.name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else {
        size_t equals = trimmed.find('=');
        if (equals == std::string::npos) {
            line.kind = LineKind::Other;   // a line without '=' carries no key
        } else {
            line.kind = LineKind::Key;
            line.name = Trim(trimmed.substr(0, equals));
            line.value = Unquote(Trim(trimmed.substr(equals + 1)));
        }
    }
}

// The file behind a profile name: a bare name lives in the Windows directory,
// a name with a directory is used as given ('\\' read as '/').
std::string ProfilePath(const char* fileName)
{
    if (!fileName || !*fileName)
        return std::string();
    if (w32::HasDirectory(fileName))
        return w32::PosixPath(fileName);
    return w32::WindowsDirectory() + "/" + fileName;
}

// Reads and splits the file; false when it exists but cannot be read.
bool LoadProfile(const std::string& path, Profile& profile)
{
    profile = Profile();
    if (path.empty())
        return false;
    // Opened without blocking and checked before reading: a FIFO or device
    // under a profile's name would otherwise hold the caller forever. Only a
    // regular file is a profile; anything else reads as unreadable.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    std::string content;
    char buffer[4096];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (content.size() + n > static_cast<size_t>(kMaxProfileBytes)) {
            ok = false;
            break;
        }
        content.append(buffer, n);
    }
    if (std::ferror(file))
        ok = false;
    std::fclose(file);
    if (!ok)
        return false;
    profile.exists = true;
    size_t start = 0;
    while (start < content.size()) {
        size_t newline = content.find('\n', start);
        Line line;
        if (newline == std::string::npos) {
            line.text = content.substr(start);
            start = content.size();
        } else {
            size_t end = newline;
            if (end > start && content[end - 1] == '\r')
                --end;
            line.text = content.substr(start, end - start);
            line.ending = content.substr(end, newline + 1 - end);
            start = newline + 1;
        }
        Classify(line, profile.lines.empty());
        profile.lines.push_back(std::move(line));
    }
    return true;
}

bool SaveProfile(const std::string& path, const Profile& profile)
{
    std::string content;
    for (const Line& line : profile.lines)
        content += line.text + line.ending;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// Index of the first header of section, or lines.size().
size_t FindSection(const Profile& profile, const std::string& section)
{
    for (size_t i = 0; i < profile.lines.size(); ++i)
        if (profile.lines[i].kind == LineKind::Section && w32::EqualNoCase(profile.lines[i].name, section))
            return i;
    return profile.lines.size();
}

// One past the last line of the section whose header is at index header.
size_t SectionEnd(const Profile& profile, size_t header)
{
    size_t i = header + 1;
    while (i < profile.lines.size() && profile.lines[i].kind != LineKind::Section)
        ++i;
    return i;
}

// Index of key within the section at header, or lines.size().
size_t FindKey(const Profile& profile, size_t header, const std::string& key)
{
    size_t end = SectionEnd(profile, header);
    for (size_t i = header + 1; i < end; ++i)
        if (profile.lines[i].kind == LineKind::Key && w32::EqualNoCase(profile.lines[i].name, key))
            return i;
    return profile.lines.size();
}

// The value of section/key; false when the file, section or key is missing.
bool LookUp(const char* section, const char* key, const char* fileName, std::string& value)
{
    Profile profile;
    if (!LoadProfile(ProfilePath(fileName), profile) || !profile.exists)
        return false;
    size_t header = FindSection(profile, section);
    if (header == profile.lines.size())
        return false;
    size_t line = FindKey(profile, header, key);
    if (line == profile.lines.size())
        return false;
    value = profile.lines[line].value;
    return true;
}

void AddUnique(std::vector<std::string>& names, const std::string& name)
{
    if (name.empty())
        return;   // an empty name would end the list early
    for (const std::string& known : names)
        if (w32::EqualNoCase(known, name))
            return;
    names.push_back(name);
}

// Writes names as NUL-terminated texts followed by one more NUL. When they do
// not fit, the last one is cut and followed by two NULs and the answer is
// outSize-2; else the answer counts every character but the final NUL.
DWORD CopyList(const std::vector<std::string>& names, char* out, DWORD outSize)
{
    if (outSize == 0)
        return 0;
    if (outSize == 1) {
        out[0] = '\0';
        return 0;
    }
    size_t position = 0;
    for (const std::string& name : names) {
        if (position + name.size() + 2 > outSize) {
            // position can already be outSize-1 when the previous name ended
            // exactly where the final NUL would go.
            size_t room = position + 2 <= outSize ? outSize - 2 - position : 0;
            if (room)
                std::memcpy(out + position, name.data(), room);
            out[outSize - 2] = '\0';
            out[outSize - 1] = '\0';
            return outSize - 2;
        }
        std::memcpy(out + position, name.data(), name.size());
        position += name.size();
        out[position++] = '\0';
    }
    out[position] = '\0';
    if (position == 0)
        out[1] = '\0';
    return static_cast<DWORD>(position);
}

DWORD CopyValue(const std::string& value, char* out, DWORD outSize)
{
    if (outSize == 0)
        return 0;
    size_t n = value.size() < outSize - 1 ? value.size() : outSize - 1;
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

bool HasLineBreak(const char* text) { return text && (std::strchr(text, '\n') || std::strchr(text, '\r')); }

// A name with a blank at either end is read back trimmed, so it would never
// be found again as written.
bool HasOuterBlank(const char* text)
{
    size_t n = std::strlen(text);
    return n > 0 && (IsBlank(text[0]) || IsBlank(text[n - 1]));
}

}  // namespace

// Reads a value (sections and keys ignore case; the value is trimmed and a
// pair of enclosing quotes removed). A missing file, section or key gives the
// default with its trailing blanks removed. A null key lists the section's key
// names, a null section lists the section names (each NUL-terminated, a second
// NUL at the end). Answers the characters copied, outSize-1 when a value was
// cut, outSize-2 when a list was cut.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                      LPSTR out, DWORD outSize, LPCSTR fileName)
{
    if (!out || outSize == 0)
        return 0;
    std::lock_guard<std::mutex> lock(ProfileMutex());
    if (!section || !key) {
        std::vector<std::string> names;
        Profile profile;
        if (LoadProfile(ProfilePath(fileName), profile)) {
            if (!section) {
                for (const Line& line : profile.lines)
                    if (line.kind == LineKind::Section)
                        AddUnique(names, line.name);
            } else {
                size_t header = FindSection(profile, section);
                if (header < profile.lines.size()) {
                    size_t end = SectionEnd(profile, header);
                    for (size_t i = header + 1; i < end; ++i)
                        if (profile.lines[i].kind == LineKind::Key)
                            AddUnique(names, profile.lines[i].name);
                }
            }
        }
        return CopyList(names, out, outSize);
    }
    std::string value;
    if (!LookUp(section, key, fileName, value)) {
        value = defaultValue ? defaultValue : "";
        while (!value.empty() && IsBlank(value.back()))
            value.pop_back();
    }
    return CopyValue(value, out, outSize);
}

// Reads a value as an integer: leading blanks, an optional sign, then decimal
// digits or "0x" and hex digits, up to the first other character (no digits
// gives 0; arithmetic wraps at 32 bits). A missing key gives the default.
UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    if (!section || !key)
        return static_cast<UINT>(defaultValue);
    std::string value;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        if (!LookUp(section, key, fileName, value))
            return static_cast<UINT>(defaultValue);
    }
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    uint32_t result = 0;
    if (i + 1 < value.size() && value[i] == '0' &&
        (value[i + 1] == 'x' || value[i + 1] == 'X')) {
        for (i += 2; i < value.size(); ++i) {
            char c = value[i];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                break;
            result = result * 16 + digit;
        }
    } else {
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
            result = result * 10 + static_cast<uint32_t>(value[i] - '0');
    }
    return negative ? 0u - result : result;
}

// Sets, adds or deletes a value. A missing file, section or key is created (a
// new section goes at the end of the file, a new key at the end of its
// section); an existing key's line is rewritten in place and every other line
// kept byte for byte. A null value deletes the key, a null key deletes the
// section (every section of that name). Names and values with line breaks,
// keys with '=' or starting with '[' (a section header) or ';' (a comment),
// sections with ']', and names with a blank at either end are refused, as they
// could not be read back as written. Answers FALSE for those and when the file
// cannot be read or written.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
{
    if (!section)
        return !key && !value;   // the flush request: nothing is cached here
    if (HasLineBreak(section) || std::strchr(section, ']') || HasOuterBlank(section) || HasLineBreak(key) ||
        HasLineBreak(value))
        return FALSE;
    if (key && (!*key || std::strchr(key, '=') || key[0] == '[' || key[0] == ';' || HasOuterBlank(key)))
        return FALSE;

    std::lock_guard<std::mutex> lock(ProfileMutex());
    std::string path = ProfilePath(fileName);
    Profile profile;
    if (!LoadProfile(path, profile))
        return FALSE;

    // New lines follow the file's own line ending.
    std::string newline = "\n";
    for (const Line& line : profile.lines) {
        if (!line.ending.empty()) {
            newline = line.ending;
            break;
        }
    }

    std::vector<Line>& lines = profile.lines;
    size_t header = FindSection(profile, section);
    if (!key) {
        if (header == lines.size())
            return TRUE;
        while (header < lines.size()) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                        lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(profile, header)));
            header = FindSection(profile, section);
        }
        return SaveProfile(path, profile);
    }
    if (!value) {
        if (header == lines.size())
            return TRUE;
        size_t line = FindKey(profile, header, key);
        if (line == lines.size())
            return TRUE;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
        return SaveProfile(path, profile);
    }

    Line entry;
    if (header == lines.size()) {
        if (!lines.empty() && lines.back().ending.empty())
            lines.back().ending = newline;
        Line title;
        title.text = std::string("[") + section + "]";
        title.ending = newline;
        Classify(title);
        lines.push_back(title);
        entry.text = std::string(key) + "=" + value;
        entry.ending = newline;
        Classify(entry);
        lines.push_back(entry);
        return SaveProfile(path, profile);
    }
    size_t line = FindKey(profile, header, key);
    if (line < lines.size()) {
        lines[line].text = lines[line].name + "=" + value;
        Classify(lines[line]);
        return SaveProfile(path, profile);
    }
    // After the section's last non-blank line, so blank lines that separate it
    // from the next section stay where they are.
    size_t insert = SectionEnd(profile, header);
    while (insert > header + 1 && lines[insert - 1].kind == LineKind::Blank)
        --insert;
    if (lines[insert - 1].ending.empty())
        lines[insert - 1].ending = newline;
    entry.text = std::string(key) + "=" + value;
    entry.ending = newline;
    Classify(entry);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), entry);
    return SaveProfile(path, profile);
}
