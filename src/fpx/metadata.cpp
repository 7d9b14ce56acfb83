// Metadata reader: property-set sections parsed in memory from the stream's
// bytes (ZavStreamBytes), every value read by its own type word and turned
// into UTF-8 text. Each offset and count is checked against the section's end
// before it is used, and no value read from the file sizes an allocation: the
// text goes into the record's fixed buffers.
#include "fpx/metadata.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Variant type words the reader takes.
enum : uint32_t {
    kVtEmpty = 0, kVtI2 = 2, kVtI4 = 3, kVtR4 = 4, kVtR8 = 5, kVtBstr = 8, kVtError = 10,
    kVtBool = 11, kVtVariant = 12, kVtI1 = 16, kVtUi1 = 17, kVtUi2 = 18, kVtUi4 = 19, kVtI8 = 20,
    kVtUi8 = 21, kVtInt = 22, kVtUint = 23, kVtLpstr = 30, kVtLpwstr = 31, kVtFiletime = 64,
    kVtBlob = 65, kVtCf = 71, kVtClsid = 72, kVtVector = 0x1000,
};

constexpr uint32_t kSummaryCodePage = 1;
constexpr uint32_t kSummaryEditTime = 10;
constexpr uint32_t kSummaryThumbnail = 17;
constexpr uint32_t kContentsDisplayHeight = 0x01000004;
constexpr uint32_t kContentsDisplayWidth = 0x01000005;
constexpr uint32_t kContentsDisplayUnit = 0x01000006;
constexpr uint32_t kContentsProfileReference = 0x02000007;
// An editing time this long is a date stored in the wrong field.
constexpr uint64_t kCenturySeconds = 100ull * 365 * 86400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFiletimeEpochSeconds = 11644473600LL;

// Windows-1252's characters at 0x80-0x9F; 0 where the code page has none.
const uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// A property-set stream's first section, checked: every pair lies inside it.
struct Section {
    const uint8_t* data;
    uint32_t base;    // stream offset of the section
    uint32_t end;     // one past its last byte, never past the stream
    uint32_t count;   // ID/offset pairs
};

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// 1 with *section filled when the stream's header and its first section's
// size and pair count fit the stream.
int32_t OpenSection(const uint8_t* data, uint32_t size, Section* section)
{
    if (!data || size < 48 || data[0] != 0xFE || data[1] != 0xFF)
        return 0;
    const uint32_t base = Get32(data + 44);
    if (base < 48 || base > size || size - base < 8)
        return 0;
    uint32_t sectionSize = Get32(data + base);
    // A section claiming more than the stream holds ends with the stream.
    if (sectionSize > size - base)
        sectionSize = size - base;
    const uint32_t count = Get32(data + base + 4);
    if (sectionSize < 8 || count > kMaxMetadataProperties || uint64_t(count) * 8 > sectionSize - 8)
        return 0;
    section->data = data;
    section->base = base;
    section->end = base + sectionSize;
    section->count = count;
    return 1;
}

void PairAt(const Section& s, uint32_t i, uint32_t* id, uint32_t* offset)
{
    const uint8_t* p = s.data + s.base + 8 + 8 * i;
    *id = Get32(p);
    *offset = Get32(p + 4);
}

// Stream position of property i's type word, 0 when the type word does not
// lie inside the section.
uint32_t ValuePosition(const Section& s, uint32_t i)
{
    uint32_t id = 0, offset = 0;
    PairAt(s, i, &id, &offset);
    if (offset < 8 || offset > s.end - s.base || s.end - s.base - offset < 4)
        return 0;
    return s.base + offset;
}

// UTF-8 text built into a fixed buffer; a character that does not fit whole
// ends the text and marks it truncated.
struct Text {
    char* out;
    int32_t capacity;
    int32_t length;
    int32_t truncated;
};

void TextStart(Text* t, char* out, int32_t capacity)
{
    t->out = out;
    t->capacity = capacity;
    t->length = 0;
    t->truncated = 0;
    out[0] = 0;
}

void PutBytes(Text* t, const char* bytes, int32_t n)
{
    if (t->truncated)
        return;
    if (n > t->capacity - 1 - t->length) {
        t->truncated = 1;
        return;
    }
    std::memcpy(t->out + t->length, bytes, (size_t)n);
    t->length += n;
    t->out[t->length] = 0;
}

void PutText(Text* t, const char* s)
{
    PutBytes(t, s, (int32_t)std::strlen(s));
}

void PutCodePoint(Text* t, uint32_t c)
{
    char b[4];
    int32_t n = 0;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        b[n++] = char(c);
    } else if (c < 0x800) {
        b[n++] = char(0xC0 | c >> 6);
        b[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        b[n++] = char(0xE0 | c >> 12);
        b[n++] = char(0x80 | ((c >> 6) & 0x3F));
        b[n++] = char(0x80 | (c & 0x3F));
    } else {
        b[n++] = char(0xF0 | c >> 18);
        b[n++] = char(0x80 | ((c >> 12) & 0x3F));
        b[n++] = char(0x80 | ((c >> 6) & 0x3F));
        b[n++] = char(0x80 | (c & 0x3F));
    }
    PutBytes(t, b, n);
}

// UTF-16LE code units up to the first zero unit; unpaired surrogates become
// U+FFFD.
void PutUtf16(Text* t, const uint8_t* p, uint32_t units)
{
    for (uint32_t i = 0; i < units; i++) {
        uint32_t c = Get16(p + 2 * i);
        if (c == 0)
            return;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const uint32_t low = Get16(p + 2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        PutCodePoint(t, c);
    }
}

// Valid UTF-8 sequences as they are; any other byte becomes U+FFFD.
void PutUtf8(Text* t, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n && p[i];) {
        const uint8_t b = p[i];
        uint32_t need = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
        uint32_t c = need == 0 ? b : need == 1 ? (b & 0x1Fu) : need == 2 ? (b & 0x0Fu) : (b & 0x07u);
        int32_t ok = need < 4 && i + need < n;
        for (uint32_t k = 1; ok && k <= need; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = 0;
            else
                c = (c << 6) | (p[i + k] & 0x3Fu);
        }
        // Overlong forms are not the character they spell.
        if (ok && ((need == 1 && c < 0x80) || (need == 2 && c < 0x800) || (need == 3 && c < 0x10000)))
            ok = 0;
        if (!ok) {
            PutCodePoint(t, 0xFFFD);
            i++;
            continue;
        }
        PutCodePoint(t, c);
        i += need + 1;
    }
}

// An 8-bit string of the set's code page, up to its first zero byte.
// 1252 (the default when the set names none) and Latin-1 are decoded; 65001
// is UTF-8; in any other code page bytes above 0x7F become U+FFFD.
void PutCodePageText(Text* t, const uint8_t* p, uint32_t n, int32_t codePage)
{
    if (codePage == 65001) {
        PutUtf8(t, p, n);
        return;
    }
    const int32_t windows = codePage == 0 || codePage == 1252 || codePage == 28591;
    for (uint32_t i = 0; i < n && p[i]; i++) {
        const uint8_t b = p[i];
        uint32_t c = b;
        if (b >= 0x80) {
            if (!windows)
                c = 0xFFFD;
            else if (b < 0xA0 && codePage != 28591)
                c = kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD;
        }
        PutCodePoint(t, c);
    }
}

void PutNumber(Text* t, const char* format, double v)
{
    char b[40];
    std::snprintf(b, sizeof b, format, v);
    PutText(t, b);
}

void PutInteger(Text* t, int64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%lld", (long long)v);
    PutText(t, b);
}

// Bytes an element of a fixed-size type takes, 0 for types that carry their
// own length (strings, blobs) or that the reader does not take.
uint32_t FixedSize(uint32_t type)
{
    switch (type) {
    case kVtI1: case kVtUi1: return 1;
    case kVtI2: case kVtUi2: case kVtBool: return 2;
    case kVtI4: case kVtUi4: case kVtInt: case kVtUint: case kVtR4: case kVtError: return 4;
    case kVtR8: case kVtI8: case kVtUi8: case kVtFiletime: return 8;
    case kVtClsid: return 16;
    default: return 0;
    }
}

struct ValueReader {
    const uint8_t* data;
    uint32_t end;         // the section's end
    int32_t codePage;
    int32_t duration;     // a FILETIME is a span of time, not a date
    Text text;
    int32_t numeric;
    double number;
};

void NoteNumber(ValueReader* r, double v)
{
    if (!r->numeric) {
        r->numeric = 1;
        r->number = v;
    }
}

// Reads one element of `type` at *at (checked against r->end), appends its
// text and moves *at past it (and its padding when padded). 0 when it does
// not fit or the type is not one the reader takes.
int32_t ReadElement(ValueReader* r, uint32_t type, uint32_t* at, int32_t padded)
{
    const uint32_t room = r->end - *at;
    const uint8_t* p = r->data + *at;
    const uint32_t fixed = FixedSize(type);
    if (fixed) {
        if (room < fixed)
            return 0;
        switch (type) {
        case kVtI1: PutInteger(&r->text, int8_t(p[0])); NoteNumber(r, int8_t(p[0])); break;
        case kVtUi1: PutInteger(&r->text, p[0]); NoteNumber(r, p[0]); break;
        case kVtI2: PutInteger(&r->text, int16_t(Get16(p))); NoteNumber(r, int16_t(Get16(p))); break;
        case kVtUi2: PutInteger(&r->text, Get16(p)); NoteNumber(r, Get16(p)); break;
        case kVtBool: PutText(&r->text, Get16(p) ? "true" : "false"); break;
        case kVtI4: case kVtInt: case kVtError:
            PutInteger(&r->text, int32_t(Get32(p)));
            NoteNumber(r, int32_t(Get32(p)));
            break;
        case kVtUi4: case kVtUint: PutInteger(&r->text, Get32(p)); NoteNumber(r, Get32(p)); break;
        case kVtR4: {
            float f;
            std::memcpy(&f, p, 4);   // the stream's little-endian bytes, as this machine's
            if (!std::isfinite(f))
                return 0;
            PutNumber(&r->text, "%.7g", f);
            NoteNumber(r, f);
            break;
        }
        case kVtR8: {
            double d;
            std::memcpy(&d, p, 8);
            if (!std::isfinite(d))
                return 0;
            PutNumber(&r->text, "%.15g", d);
            NoteNumber(r, d);
            break;
        }
        case kVtI8: case kVtUi8: {
            const uint64_t v = uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
            if (type == kVtI8)
                PutInteger(&r->text, int64_t(v));
            else
                PutNumber(&r->text, "%.0f", double(v));
            NoteNumber(r, type == kVtI8 ? double(int64_t(v)) : double(v));
            break;
        }
        case kVtFiletime: {
            const uint64_t v = uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
            char b[32];
            if (r->duration) {
                // A span in seconds, ISO 8601's duration form. Some writers
                // store a date here; a span of a century or more is one, and
                // is no editing time.
                if (v / 10000000u >= kCenturySeconds)
                    return 0;
                std::snprintf(b, sizeof b, "PT%lluS", (unsigned long long)(v / 10000000u));
                PutText(&r->text, b);
            } else if (FormatFiletime(v, b, sizeof b)) {
                PutText(&r->text, b);
            } else {
                return 0;   // no date, or none a calendar holds: never made up
            }
            break;
        }
        case kVtClsid: {
            char b[40];
            std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Get32(p), Get16(p + 4),
                          Get16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
            PutText(&r->text, b);
            break;
        }
        default: return 0;
        }
        *at += fixed;
        return 1;
    }
    if (room < 4)
        return 0;
    const uint32_t count = Get32(p);
    uint64_t bytes = 0;
    switch (type) {
    case kVtLpstr: case kVtBstr:
        // With code page 1200 the 8-bit strings are UTF-16 and the count is in bytes.
        bytes = count;
        if (bytes > room - 4)
            return 0;
        if (r->codePage == 1200)
            PutUtf16(&r->text, p + 4, count / 2);
        else
            PutCodePageText(&r->text, p + 4, count, r->codePage);
        break;
    case kVtLpwstr:
        bytes = uint64_t(count) * 2;
        if (bytes > room - 4)
            return 0;
        PutUtf16(&r->text, p + 4, count);
        break;
    case kVtBlob: case kVtCf: {
        bytes = count;
        if (bytes > room - 4)
            return 0;
        char b[48];
        std::snprintf(b, sizeof b, "(%s, %u bytes)", type == kVtBlob ? "binary" : "clipboard data", count);
        PutText(&r->text, b);
        break;
    }
    default:
        return 0;
    }
    uint64_t next = uint64_t(*at) + 4 + bytes;
    if (padded)
        next = (next + 3) & ~uint64_t(3);
    *at = next > r->end ? r->end : uint32_t(next);
    return 1;
}

// Reads the value whose type word is at `position` into v; 0 when it cannot
// be read whole.
int32_t ReadValue(const Section& s, uint32_t position, int32_t codePage, int32_t duration, MetadataValue* v)
{
    ValueReader r;
    const uint32_t type = Get32(s.data + position);
    uint32_t at = position + 4;
    int32_t ok = 1;

    r.data = s.data;
    r.end = s.end;
    r.codePage = codePage;
    r.duration = duration;
    r.numeric = 0;
    r.number = 0;
    TextStart(&r.text, v->text, kMaxMetadataText);
    if (type & kVtVector) {
        const uint32_t element = type & 0x0FFF;
        if (type & ~uint32_t(0x1FFF) || s.end - at < 4)
            return 0;
        const uint32_t count = Get32(s.data + at);
        at += 4;
        // Every element takes at least one byte, so a count beyond the
        // section's bytes cannot be real.
        if (count > s.end - at)
            return 0;
        for (uint32_t i = 0; ok && i < count && i < kMaxMetadataVector; i++) {
            if (i)
                PutText(&r.text, "; ");
            uint32_t elementType = element;
            if (element == kVtVariant) {
                if (s.end - at < 4)
                    return 0;
                elementType = Get32(s.data + at);
                at += 4;
                if (elementType & kVtVector)
                    return 0;
            }
            ok = ReadElement(&r, elementType, &at, elementType == kVtLpstr || elementType == kVtLpwstr ||
                                                       elementType == kVtBlob || element == kVtVariant);
        }
        if (count > kMaxMetadataVector)
            r.text.truncated = 1;
    } else {
        ok = ReadElement(&r, type, &at, 1);
    }
    if (!ok) {
        v->text[0] = 0;
        return 0;
    }
    v->present = 1;
    v->type = type;
    v->truncated = r.text.truncated;
    v->numeric = r.numeric;
    v->number = r.number;
    return 1;
}

// The stream's bytes; 0 when the stream is absent or empty.
ZavHandle OpenBytes(ZavHandle storage, const char* name, const uint8_t** data, uint32_t* size)
{
    ZavHandle stream = storage ? OpenStream(storage, name) : 0;
    *data = nullptr;
    *size = 0;
    if (stream && (ZavStreamBytes(stream, data, size) < 0 || !*data)) {
        CloseStream(stream);
        return 0;
    }
    return stream;
}

// The set's code page (property 1), 0 when it names none.
int32_t SectionCodePage(const Section& s)
{
    for (uint32_t i = 0; i < s.count; i++) {
        uint32_t id = 0, offset = 0;
        PairAt(s, i, &id, &offset);
        const uint32_t position = ValuePosition(s, i);
        if (id != kSummaryCodePage || !position || s.end - position < 6)
            continue;
        const uint32_t type = Get32(s.data + position);
        if (type == kVtI2 || type == kVtUi2)
            return Get16(s.data + position + 4);
    }
    return 0;
}

// The summary thumbnail: clipboard data, size, format tag, then the data.
int32_t ReadThumbnail(const Section& s, uint32_t position, DocumentMetadata* out)
{
    if (Get32(s.data + position) != kVtCf || s.end - position < 12)
        return 0;
    const uint32_t size = Get32(s.data + position + 4);
    const int32_t tag = int32_t(Get32(s.data + position + 8));
    if (size < 4 || size > s.end - position - 8)
        return 0;
    out->thumbnailPresent = 1;
    if (tag == -1 && size >= 8) {
        out->thumbnailFormat = int32_t(Get32(s.data + position + 12));
        out->thumbnailBytes = size - 8;
        out->thumbnailOffset = position + 16;
    } else {
        out->thumbnailFormat = -1;
        out->thumbnailBytes = size - 4;
        out->thumbnailOffset = position + 12;
    }
    return 1;
}

// The named property-set stream of storage with its first section checked;
// 0 when it is absent, or when its header cannot be read (counted in
// *refused when given), the stream then closed.
ZavHandle OpenSet(ZavHandle storage, const char* name, Section* s, int32_t* refused)
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ZavHandle stream = OpenBytes(storage, name, &data, &size);
    if (stream && !OpenSection(data, size, s)) {
        if (refused)
            (*refused)++;
        CloseStream(stream);
        return 0;
    }
    return stream;
}

// Reads the named fields of one property-set stream (set 0 or 1).
void ReadFieldSet(ZavHandle storage, const char* name, uint8_t set, DocumentMetadata* out)
{
    Section s;
    ZavHandle stream = OpenSet(storage, name, &s, &out->refusedSets);
    if (!stream)
        return;
    const uint8_t* data = s.data;
    const int32_t codePage = SectionCodePage(s);
    if (set == 0)
        out->codePage = codePage;
    for (uint32_t i = 0; i < s.count; i++) {
        uint32_t id = 0, offset = 0;
        PairAt(s, i, &id, &offset);
        if (id == kSummaryCodePage)
            continue;
        const uint32_t position = ValuePosition(s, i);
        if (set == 0 && id == kSummaryThumbnail) {
            if (!position || !ReadThumbnail(s, position, out))
                out->skipped++;
            continue;
        }
        const int32_t field = MetadataFieldIndex(set, id);
        if (field < 0)
            continue;
        MetadataValue* v = &out->values[field];
        v->present = 0;
        // A zero time is how writers leave a date unset: absent, not damaged.
        if (position && Get32(data + position) == kVtFiletime && s.end - position >= 12 &&
            Get32(data + position + 4) == 0 && Get32(data + position + 8) == 0)
            continue;
        if (!position || !ReadValue(s, position, codePage, set == 0 && id == kSummaryEditTime, v))
            out->skipped++;
    }
    CloseStream(stream);
}

// Appends every string value of a stream's first section to out, "; "-joined.
void CollectStrings(ZavHandle storage, const char* name, char* out, DocumentMetadata* metadata)
{
    Section s;
    Text t;
    ZavHandle stream = OpenSet(storage, name, &s, &metadata->refusedSets);
    if (!stream)
        return;
    const uint8_t* data = s.data;
    t.out = out;
    t.capacity = kMaxMetadataText;
    t.length = (int32_t)std::strlen(out);
    t.truncated = 0;
    const int32_t codePage = SectionCodePage(s);
    for (uint32_t i = 0; i < s.count; i++) {
        const uint32_t position = ValuePosition(s, i);
        if (!position)
            continue;
        const uint32_t type = Get32(data + position) & ~uint32_t(kVtVector);
        if (type != kVtLpstr && type != kVtLpwstr)
            continue;
        MetadataValue value;
        if (!ReadValue(s, position, codePage, 0, &value) || !value.text[0])
            continue;
        if (t.length)
            PutText(&t, "; ");
        PutText(&t, value.text);
    }
    CloseStream(stream);
}

// Display size, its unit and the profile reference from Image Contents.
void ReadDisplaySize(ZavHandle imageStore, DocumentMetadata* out)
{
    Section s;
    double width = 0, height = 0;
    int32_t haveWidth = 0, haveHeight = 0, unit = 0;
    ZavHandle stream = OpenSet(imageStore, "\x05" "Image Contents", &s, nullptr);
    if (!stream)
        return;
    for (uint32_t i = 0; i < s.count; i++) {
        uint32_t id = 0, offset = 0;
        PairAt(s, i, &id, &offset);
        if (id != kContentsDisplayHeight && id != kContentsDisplayWidth && id != kContentsDisplayUnit &&
            id != kContentsProfileReference)
            continue;
        const uint32_t position = ValuePosition(s, i);
        MetadataValue value;
        std::memset(&value, 0, sizeof value);
        if (!position || !ReadValue(s, position, 0, 0, &value) || !value.numeric) {
            out->skipped++;
            continue;
        }
        if (id == kContentsDisplayHeight) {
            height = value.number;
            haveHeight = 1;
        } else if (id == kContentsDisplayWidth) {
            width = value.number;
            haveWidth = 1;
        } else if (id == kContentsDisplayUnit) {
            unit = value.number >= 0 && value.number <= 3 ? int32_t(value.number) : -1;
        } else {
            out->profileReference = value.number != 0;
        }
    }
    CloseStream(stream);
    // Sizes beyond a kilometre or a unit outside the four are no size at all.
    if (haveWidth && haveHeight && unit >= 0 && width > 0 && height > 0 && width < 1e6 && height < 1e6) {
        out->displayPresent = 1;
        out->displayWidth = float(width);
        out->displayHeight = float(height);
        out->displayUnit = unit;
    }
}

// A plain ICC profile: a declared size within the bytes and the 'acsp' mark.
uint32_t ProfileSize(const uint8_t* p, uint32_t n)
{
    if (n < 132 || std::memcmp(p + 36, "acsp", 4) != 0)
        return 0;
    const uint32_t declared = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (declared < 132 || declared > n || declared > kMaxProfileBytes)
        return 0;
    return declared;
}

}  // namespace

const MetadataFieldInfo kMetadataFields[] = {
    {0, 2, kMetaSummary, "title"},
    {0, 3, kMetaSummary, "subject"},
    {0, 4, kMetaSummary, "author"},
    {0, 5, kMetaSummary, "keywords"},
    {0, 6, kMetaSummary, "comments"},
    {0, 7, kMetaSummary, "template"},
    {0, 8, kMetaSummary, "lastSavedBy"},
    {0, 9, kMetaSummary, "revision"},
    {0, 10, kMetaSummary, "editTime"},
    {0, 11, kMetaSummary, "lastPrinted"},
    {0, 12, kMetaSummary, "created"},
    {0, 13, kMetaSummary, "lastSaved"},
    {0, 14, kMetaSummary, "pageCount"},
    {0, 15, kMetaSummary, "wordCount"},
    {0, 16, kMetaSummary, "characterCount"},
    {0, 18, kMetaSummary, "applicationName"},
    {0, 19, kMetaSummary, "security"},
    {1, 0x21000000, kMetaFileSource, "fileSource"},
    {1, 0x21000001, kMetaFileSource, "sceneType"},
    {1, 0x21000002, kMetaFileSource, "creationPath"},
    {1, 0x21000003, kMetaFileSource, "software"},
    {1, 0x21000004, kMetaFileSource, "userId"},
    {1, 0x21000005, kMetaFileSource, "sharpness"},
    {1, 0x22000000, kMetaRights, "copyright"},
    {1, 0x22000001, kMetaRights, "originalImageBroker"},
    {1, 0x22000002, kMetaRights, "digitalImageBroker"},
    {1, 0x22000003, kMetaRights, "authorship"},
    {1, 0x22000004, kMetaRights, "rightsNotes"},
    {1, 0x23000000, kMetaContent, "testTarget"},
    {1, 0x23000002, kMetaContent, "groupCaption"},
    {1, 0x23000003, kMetaContent, "caption"},
    {1, 0x23000004, kMetaContent, "people"},
    {1, 0x23000007, kMetaContent, "things"},
    {1, 0x2300000A, kMetaContent, "dateOfOriginal"},
    {1, 0x2300000B, kMetaContent, "events"},
    {1, 0x2300000C, kMetaContent, "places"},
    {1, 0x2300000F, kMetaContent, "contentNotes"},
    {1, 0x24000000, kMetaCamera, "make"},
    {1, 0x24000001, kMetaCamera, "model"},
    {1, 0x24000002, kMetaCamera, "serialNumber"},
    {1, 0x25000000, kMetaCapture, "captureDate"},
    {1, 0x25000001, kMetaCapture, "exposureTime"},
    {1, 0x25000002, kMetaCapture, "fNumber"},
    {1, 0x25000003, kMetaCapture, "exposureProgram"},
    {1, 0x25000004, kMetaCapture, "brightness"},
    {1, 0x25000005, kMetaCapture, "exposureBias"},
    {1, 0x25000006, kMetaCapture, "subjectDistance"},
    {1, 0x25000007, kMetaCapture, "meteringMode"},
    {1, 0x25000008, kMetaCapture, "lightSource"},
    {1, 0x25000009, kMetaCapture, "focalLength"},
    {1, 0x2500000A, kMetaCapture, "maxAperture"},
    {1, 0x2500000B, kMetaCapture, "flash"},
    {1, 0x2500000C, kMetaCapture, "flashEnergy"},
    {1, 0x2500000D, kMetaCapture, "flashReturn"},
    {1, 0x2500000E, kMetaCapture, "backLight"},
    {1, 0x2500000F, kMetaCapture, "subjectLocation"},
    {1, 0x25000010, kMetaCapture, "exposureIndex"},
    {1, 0x25000011, kMetaCapture, "opticalFilter"},
    {1, 0x25000012, kMetaCapture, "pictureNotes"},
    {1, 0x26000000, kMetaDigitalCamera, "sensingMethod"},
    {1, 0x26000001, kMetaDigitalCamera, "focalPlaneXResolution"},
    {1, 0x26000002, kMetaDigitalCamera, "focalPlaneYResolution"},
    {1, 0x26000007, kMetaDigitalCamera, "isoSpeed"},
    {1, 0x27000000, kMetaFilm, "brand"},
    {1, 0x27000001, kMetaFilm, "category"},
    {1, 0x27000002, kMetaFilm, "size"},
    {1, 0x27000003, kMetaFilm, "roll"},
    {1, 0x27000004, kMetaFilm, "frame"},
    {1, 0x28000000, kMetaScan, "scannerMake"},
    {1, 0x28000001, kMetaScan, "scannerModel"},
    {1, 0x28000002, kMetaScan, "scannerSerialNumber"},
    {1, 0x28000003, kMetaScan, "software"},
    {1, 0x28000004, kMetaScan, "softwareDate"},
    {1, 0x28000005, kMetaScan, "serviceBureau"},
    {1, 0x28000006, kMetaScan, "operator"},
    {1, 0x28000008, kMetaScan, "scanDate"},
    {1, 0x28000009, kMetaScan, "modified"},
    {1, 0x2800000A, kMetaScan, "pixelSize"},
    {1, 0x29000000, kMetaOriginal, "scannedSize"},
    {1, 0x29000001, kMetaOriginal, "documentSize"},
    {1, 0x29000002, kMetaOriginal, "medium"},
    {1, 0x29000003, kMetaOriginal, "type"},
};
const int32_t kMetadataFieldCount = int32_t(sizeof kMetadataFields / sizeof kMetadataFields[0]);
static_assert(sizeof kMetadataFields / sizeof kMetadataFields[0] <= kMaxMetadataFields, "room for every field");

const char* MetadataGroupName(MetadataGroup group)
{
    static const char* const kNames[kMetaGroupCount] = {"summary", "fileSource", "rights", "content", "camera",
                                                        "capture", "digitalCamera", "film", "scan", "original"};
    return group < kMetaGroupCount ? kNames[group] : "";
}

int32_t MetadataFieldIndex(uint8_t set, uint32_t id)
{
    for (int32_t i = 0; i < kMetadataFieldCount; i++)
        if (kMetadataFields[i].set == set && kMetadataFields[i].id == id)
            return i;
    return -1;
}

int32_t FormatFiletime(uint64_t filetime, char* out, int32_t capacity)
{
    if (capacity < 21)
        return 0;
    out[0] = 0;
    if (filetime == 0)
        return 0;
    const int64_t seconds = int64_t(filetime / 10000000u) - kFiletimeEpochSeconds;
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const int64_t rest = seconds - days * 86400;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    if (year > 9999)
        return 0;
    std::snprintf(out, (size_t)capacity, "%04d-%02d-%02dT%02d:%02d:%02dZ", int(year), int(month), int(day),
                  int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return 1;
}

int32_t ReadDocumentMetadata(ZavHandle file, ZavHandle imageStore, DocumentMetadata* out)
{
    int32_t present = 0;
    ZavHandle root = 0;

    std::memset(out, 0, sizeof *out);
    root = file ? OpenStorage(file, "Root Entry") : 0;
    ReadFieldSet(root, "\x05" "SummaryInformation", 0, out);
    // Image Info may sit in the root or in the image object's storage; the
    // image object's values win where both give one.
    ReadFieldSet(root, "\x05" "Image Info", 1, out);
    ReadFieldSet(imageStore, "\x05" "Image Info", 1, out);
    CollectStrings(root, "\x05" "Global Info", out->globalInfo, out);
    CollectStrings(root, "\x05" "Extension List", out->extensions, out);
    CollectStrings(imageStore, "\x05" "Extension List", out->extensions, out);
    if (imageStore) {
        ReadDisplaySize(imageStore, out);
        ZavHandle profile = 0;
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        if (OpenDocumentProfile(imageStore, &profile, &data, &bytes)) {
            out->profilePresent = 1;
            out->profileBytes = bytes;
            CloseStream(profile);
        }
    }
    if (root)
        CloseStorage(root);
    for (int32_t i = 0; i < kMetadataFieldCount; i++)
        present += out->values[i].present;
    return present;
}

int32_t OpenDocumentProfile(ZavHandle imageStore, ZavHandle* stream, const uint8_t** data, uint32_t* bytes)
{
    const uint8_t* all = nullptr;
    uint32_t size = 0;
    Section s;
    *stream = 0;
    *data = nullptr;
    *bytes = 0;
    ZavHandle opened = OpenBytes(imageStore, "ICC Profile 0001", &all, &size);
    if (!opened)
        return 0;
    uint32_t found = ProfileSize(all, size);
    if (found) {
        *data = all;
    } else if (OpenSection(all, size, &s)) {
        // A property set holding the profile as a blob.
        for (uint32_t i = 0; i < s.count && !found; i++) {
            const uint32_t position = ValuePosition(s, i);
            if (!position || Get32(all + position) != kVtBlob || s.end - position < 8)
                continue;
            const uint32_t count = Get32(all + position + 4);
            if (count > s.end - position - 8)
                continue;
            found = ProfileSize(all + position + 8, count);
            if (found)
                *data = all + position + 8;
        }
    }
    if (!found) {
        *data = nullptr;
        CloseStream(opened);
        return 0;
    }
    *stream = opened;
    *bytes = found;
    return 1;
}
