// JSON string escaping with UTF-8 validation (the byte ranges of well-formed
// UTF-8 as the Unicode standard tables them).
#include "json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at bytes[at], or 0 when it is ill
// formed; *bad then says how many bytes the one replacement stands for (the
// maximal subpart that could have begun a sequence, at least one byte).
size_t SequenceLength(std::string_view bytes, size_t at, size_t* bad)
{
    const auto byte = [&](size_t i) { return (uint8_t)bytes[at + i]; };
    uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;   // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;   // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;   // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;   // nothing past U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    size_t i = 1;
    for (; i < length && at + i < bytes.size(); ++i) {
        uint8_t b = byte(i);
        bool fits = i == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
        if (!fits)
            break;
    }
    if (i == length)
        return length;
    *bad = i;
    return 0;
}

} // namespace

std::string JsonString(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (size_t at = 0; at < bytes.size();) {
        uint8_t c = (uint8_t)bytes[at];
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += (char)c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += (char)c;
            }
            ++at;
            continue;
        }
        size_t bad = 0, length = SequenceLength(bytes, at, &bad);
        if (length) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out += kReplacement;
            at += bad;
        }
    }
    out += '"';
    return out;
}
