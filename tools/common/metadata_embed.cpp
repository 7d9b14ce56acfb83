// Metadata for outputs: the XMP packet, the Exif block and PNG's chunks, all
// built from the reader's record and nothing else (no time of conversion), so
// the bytes repeat run after run.
#include "metadata_embed.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include <zlib.h>

// Turns the metadata record into three forms: an XMP packet, a TIFF-structured Exif block and a
// list of PNG chunks. Fields are looked up by id through Summary, Info and NumericInfo, and one
// that is absent is left out of the output. PngMetadataChunks sits on top: it calls
// CommonTextFields, XmpPacket and ExifBlock on the same record and wraps what they return. Exif
// values are gathered as IfdEntry items, measured by IfdBytes and laid out by WriteIfd, so those
// two must agree on sizes to the byte. The functions share no changing state and leave the record
// untouched.
const char kFpxXmpNamespace[] = "urn:x-fpxconv:flashpix:1.0/";

namespace {

// Field ids used by name below.
enum : uint32_t {
    // The small ids are looked up in set 0 through Summary, those from 0x21000003 up in set 1
    // through Info or NumericInfo; an id passed to the wrong helper would search the wrong set.
    kTitle = 2, kSubject = 3, kAuthor = 4, kKeywords = 5, kComments = 6, kCreated = 12, kLastSaved = 13,
    kApplication = 18,
    kSoftware = 0x21000003, kCopyright = 0x22000000, kAuthorship = 0x22000003, kCaption = 0x23000003,
    kDateOfOriginal = 0x2300000A, kMake = 0x24000000, kModel = 0x24000001, kSerial = 0x24000002,
    kCaptureDate = 0x25000000, kExposureTime = 0x25000001, kFNumber = 0x25000002, kExposureProgram = 0x25000003,
    kBrightness = 0x25000004, kExposureBias = 0x25000005, kSubjectDistance = 0x25000006, kMetering = 0x25000007,
    kLightSource = 0x25000008, kFocalLength = 0x25000009, kMaxAperture = 0x2500000A, kFlash = 0x2500000B,
    kFlashEnergy = 0x2500000C, kExposureIndex = 0x25000010, kSensing = 0x26000000, kFocalPlaneX = 0x26000001,
    kFocalPlaneY = 0x26000002, kIso = 0x26000007,
};

const char* Summary(const DocumentMetadata& m, uint32_t id) { return MetadataText(m, 0, id); }
const char* Info(const DocumentMetadata& m, uint32_t id) { return MetadataText(m, 1, id); }

// Gives null unless the field is known, present and numeric, so callers can read number without
// further tests. The pointer leads into m and lasts only as long as it does.
const MetadataValue* NumericInfo(const DocumentMetadata& m, uint32_t id)
{
    const int32_t i = MetadataFieldIndex(1, id);
    return i >= 0 && m.values[i].present && m.values[i].numeric ? &m.values[i] : nullptr;
}

}  // namespace

std::string XmlText(const char* s)
{
    std::string out;
    for (const char* p = s; *p; ++p) {
        // Taken as unsigned so that UTF-8 bytes from 0x80 up do not compare as negative, which
        // would turn them into spaces below; they pass through unchanged.
        const unsigned char c = (unsigned char)*p;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? ' ' : char(c); break;
        }
    }
    return out;
}

namespace {

std::string Xml(const char* s) { return XmlText(s); }

// The "; "-joined parts of a value (the reader joins vectors so).
std::vector<std::string> Parts(const char* s)
{
    std::vector<std::string> out;
    std::string text = s;
    size_t start = 0;
    // Each round adds one part, so a value without a separator comes back whole as a single part:
    // "a; b" gives "a" and "b", "a" gives just "a".
    for (;;) {
        size_t at = text.find("; ", start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 2;
    }
    return out;
}

// A null value writes nothing, which lets callers pass a lookup's result straight in. The name
// goes out unescaped and must already be a valid element name.
void Simple(std::string* out, const char* name, const char* value)
{
    if (value)
        *out += std::string("   <") + name + ">" + Xml(value) + "</" + name + ">\n";
}

// Writes a value as an RDF array of the given kind. With split, each "; " part becomes its own
// item; without it the whole text is one item. Only "Alt" starts with A, and its items need the
// x-default language mark that language alternatives carry.
void Container(std::string* out, const char* name, const char* kind, const char* value, bool split)
{
    if (!value)
        return;
    *out += std::string("   <") + name + "><rdf:" + kind + ">";
    for (const std::string& part : split ? Parts(value) : std::vector<std::string>{value})
        *out += std::string(kind[0] == 'A' ? "<rdf:li xml:lang=\"x-default\">" : "<rdf:li>") + Xml(part.c_str()) +
                "</rdf:li>";
    *out += std::string("</rdf:") + kind + "></" + name + ">\n";
}

// A positive rational near v: exact for whole numbers and for 1/n, else in
// ten-thousandths, reduced.
void Rational(double v, uint32_t* num, uint32_t* den)
{
    *num = 0;
    *den = 1;
    // Written as a negated test so that NaN also ends here, as 0/1. The upper limit keeps the
    // numerator within 32 bits.
    if (!(v > 0) || v > 4e9)
        return;
    // Catches values within a thousandth of 1/n, so 0.008 gives 1/125 and 0.3333 gives 1/3, where
    // ten-thousandths would give 3333/10000.
    if (v < 1 && std::fabs(1 / v - std::round(1 / v)) < 1e-3 * (1 / v)) {
        *num = 1;
        *den = (uint32_t)std::round(1 / v);
        return;
    }
    double scaled = std::round(v * 10000);
    // Above 400000 the scaled numerator would pass 4e9 and might not fit 32 bits, so the value is
    // rounded to a whole number over 1.
    uint64_t n = scaled > 4e9 ? (uint64_t)std::round(v) : (uint64_t)scaled;
    uint64_t d = scaled > 4e9 ? 1 : 10000;
    // Euclid's algorithm leaves the greatest common divisor in a. For 2.8 the pair 28000/10000 has
    // divisor 2000 and becomes 14/5.
    uint64_t a = n, b = d;
    while (b) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    *num = uint32_t(n / (a ? a : 1));
    *den = uint32_t(d / (a ? a : 1));
}

// A little-endian IFD under construction: entries of one type each, with
// the values that do not fit an entry placed after the IFD.
struct IfdEntry {
    uint16_t tag, type;
    // Counts values of the entry's type, not bytes: a rational has count 1 but holds 8 bytes.
    uint32_t count;
    std::vector<uint8_t> value;
};

void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

IfdEntry Ascii(uint16_t tag, const std::string& s)
{
    // The count includes the closing zero byte, which is added to the value just below; the two
    // must stay in step.
    IfdEntry e{tag, 2, uint32_t(s.size() + 1), std::vector<uint8_t>(s.begin(), s.end())};
    e.value.push_back(0);
    return e;
}

IfdEntry Short(uint16_t tag, uint16_t v)
{
    IfdEntry e{tag, 3, 1, {}};
    Put16(e.value, v);
    return e;
}

IfdEntry Long(uint16_t tag, uint32_t v)
{
    IfdEntry e{tag, 4, 1, {}};
    Put32(e.value, v);
    return e;
}

IfdEntry RationalEntry(uint16_t tag, double v, bool isSigned)
{
    IfdEntry e{tag, uint16_t(isSigned ? 10 : 5), 1, {}};
    uint32_t num = 0, den = 1;
    Rational(std::fabs(v), &num, &den);
    // Rational works on the magnitude only, so the sign is put back here as a two's complement
    // numerator; the denominator stays positive.
    Put32(e.value, isSigned && v < 0 ? uint32_t(-int32_t(num)) : num);
    Put32(e.value, den);
    return e;
}

// Appends the IFD at out's end (its offset is out.size() on entry), entries
// in tag order, with `next` as the next-IFD offset.
void WriteIfd(std::vector<uint8_t>& out, std::vector<IfdEntry> entries, uint32_t next)
{
    // TIFF requires ascending tags within an IFD. Sorting here lets callers add entries in
    // whatever order suits them.
    std::sort(entries.begin(), entries.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    const uint32_t start = uint32_t(out.size());
    // Offset of the first byte after the IFD: 2 for the entry count, 12 for each entry, 4 for the
    // next-IFD offset. An IFD at 8 with two entries puts its long values from 38 on.
    uint32_t extra = start + 2 + 12 * uint32_t(entries.size()) + 4;
    std::vector<uint8_t> values;
    Put16(out, uint16_t(entries.size()));
    for (const IfdEntry& e : entries) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, e.count);
        // Up to four bytes sit in the entry itself, padded with zeros at the end; anything longer
        // is replaced by its offset from the start of the block.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> v = e.value;
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            Put32(out, extra + uint32_t(values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
            // Keeps the next value on an even offset, as TIFF asks. IfdBytes rounds up the same
            // way.
            if (values.size() % 2)
                values.push_back(0);
        }
    }
    Put32(out, next);
    out.insert(out.end(), values.begin(), values.end());
}

// The length WriteIfd will add for these entries, worked out without writing. ExifBlock needs it
// to know where the second IFD starts, so a change to the layout there has to be made here too.
size_t IfdBytes(const std::vector<IfdEntry>& entries)
{
    size_t n = 2 + 12 * entries.size() + 4;
    for (const IfdEntry& e : entries)
        if (e.value.size() > 4)
            n += (e.value.size() + 1) / 2 * 2;
    return n;
}

// Converts UTF-8 to Latin-1 and stops with false at the first character above U+00FF; out then
// holds only part of the text and must not be used.
bool Latin1(const std::string& s, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            out->push_back(char(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
            // The lead byte gives the top two bits and the next byte the lower six: C3 A9 becomes
            // E9.
            out->push_back(char(((c & 0x03) << 6) | ((unsigned char)s[++i] & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::string ExifDate(const char* iso)
{
    // The reader's dates are "YYYY-MM-DDThh:mm:ssZ".
    if (!iso || std::strlen(iso) != 20 || iso[4] != '-' || iso[10] != 'T' || iso[19] != 'Z')
        return "";
    // Leaves off the Z: "2001-02-03T04:05:06Z" becomes "2001:02:03 04:05:06".
    std::string s(iso, 19);
    s[4] = s[7] = ':';
    s[10] = ' ';
    return s;
}

std::vector<TextField> CommonTextFields(const DocumentMetadata& m)
{
    // Picks the first candidate that is neither null nor empty, so the order in each list below is
    // the order of preference.
    auto first = [](std::initializer_list<const char*> candidates) -> const char* {
        for (const char* c : candidates)
            if (c && *c)
                return c;
        return nullptr;
    };
    const std::pair<const char*, const char*> fields[] = {
        {"Title", first({Summary(m, kTitle)})},
        {"Author", first({Summary(m, kAuthor), Info(m, kAuthorship)})},
        {"Description", first({Info(m, kCaption), Summary(m, kSubject)})},
        {"Copyright", first({Info(m, kCopyright)})},
        {"Creation Time", first({Info(m, kCaptureDate), Info(m, kDateOfOriginal), Summary(m, kCreated)})},
        {"Software", first({Info(m, kSoftware), Summary(m, kApplication)})},
        {"Comment", first({Summary(m, kComments)})},
    };
    std::vector<TextField> out;
    for (const auto& f : fields)
        if (f.second)
            out.push_back({f.first, f.second});
    return out;
}

// Builds the whole list on each call and compares the keyword exactly, case included.
std::string CommonText(const DocumentMetadata& m, const char* keyword)
{
    for (const TextField& f : CommonTextFields(m))
        if (std::strcmp(f.keyword, keyword) == 0)
            return f.text;
    return "";
}

std::string XmpPacket(const DocumentMetadata& m)
{
    // A record with no field present gives no packet at all, rather than an empty frame.
    bool any = false;
    for (int32_t i = 0; i < kMetadataFieldCount; ++i)
        any = any || m.values[i].present;
    if (!any)
        return "";
    std::string body;
    Container(&body, "dc:title", "Alt", Summary(m, kTitle), false);
    // The summary's author wins over the authorship field, and the text stays one item even when
    // it holds several names.
    if (Summary(m, kAuthor) || Info(m, kAuthorship))
        Container(&body, "dc:creator", "Seq", Summary(m, kAuthor) ? Summary(m, kAuthor) : Info(m, kAuthorship), false);
    Container(&body, "dc:description", "Alt", Info(m, kCaption) ? Info(m, kCaption) : Summary(m, kSubject), false);
    Container(&body, "dc:subject", "Bag", Summary(m, kKeywords), true);
    Container(&body, "dc:rights", "Alt", Info(m, kCopyright), false);
    Simple(&body, "xmp:CreateDate", Summary(m, kCreated));
    Simple(&body, "xmp:ModifyDate", Summary(m, kLastSaved));
    Simple(&body, "xmp:CreatorTool", Info(m, kSoftware) ? Info(m, kSoftware) : Summary(m, kApplication));
    Simple(&body, "tiff:Make", Info(m, kMake));
    Simple(&body, "tiff:Model", Info(m, kModel));
    Simple(&body, "exif:DateTimeOriginal", Info(m, kCaptureDate));
    const std::pair<const char*, uint32_t> rationals[] = {
        {"exif:ExposureTime", kExposureTime}, {"exif:FNumber", kFNumber}, {"exif:FocalLength", kFocalLength},
        {"exif:SubjectDistance", kSubjectDistance}, {"exif:MaxApertureValue", kMaxAperture},
    };
    for (const auto& r : rationals)
        if (const MetadataValue* v = NumericInfo(m, r.second)) {
            uint32_t num = 0, den = 1;
            // A numerator of 0 means the value was zero, negative, too large or not a number, and
            // the property is then left out.
            Rational(v->number, &num, &den);
            if (num)
                body += std::string("   <") + r.first + ">" + std::to_string(num) + "/" + std::to_string(den) + "</" +
                        r.first + ">\n";
        }
    const std::pair<const char*, uint32_t> integers[] = {
        {"exif:ExposureProgram", kExposureProgram}, {"exif:MeteringMode", kMetering},
        {"exif:LightSource", kLightSource}, {"exif:SensingMethod", kSensing},
    };
    for (const auto& r : integers)
        if (const MetadataValue* v = NumericInfo(m, r.second))
            body += std::string("   <") + r.first + ">" + std::to_string((long long)v->number) + "</" + r.first + ">\n";
    Container(&body, "exif:ISOSpeedRatings", "Seq", Info(m, kIso), true);
    // Every field as read, under our namespace, so nothing is dropped.
    for (int32_t i = 0; i < kMetadataFieldCount; ++i) {
        if (!m.values[i].present)
            continue;
        std::string name = std::string("fpx:") + MetadataGroupName(kMetadataFields[i].group);
        std::string field = kMetadataFields[i].name;
        // Joins group and field in camel case: a field "title" in group "summary" becomes
        // fpx:summaryTitle. The cast matters because toupper is undefined for negative char
        // values.
        field[0] = char(std::toupper((unsigned char)field[0]));
        Simple(&body, (name + field).c_str(), m.values[i].text);
    }
    // The begin attribute holds the UTF-8 byte order mark, which tells packet scanners the
    // encoding. All prefixes used in the body must be declared here, or the XML does not parse.
    return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "  <rdf:Description rdf:about=\"\"\n"
                       "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                       "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                       "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                       "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
                       "    xmlns:fpx=\"") +
           kFpxXmpNamespace + "\">\n" + body +
           "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

std::vector<uint8_t> ExifBlock(const DocumentMetadata& m)
{
    std::vector<IfdEntry> ifd0, exif;
    if (Info(m, kMake))
        ifd0.push_back(Ascii(0x010F, Info(m, kMake)));
    if (Info(m, kModel))
        ifd0.push_back(Ascii(0x0110, Info(m, kModel)));
    const std::string original = ExifDate(Info(m, kCaptureDate));
    if (!original.empty())
        exif.push_back(Ascii(0x9003, original));
    if (Info(m, kSerial))
        exif.push_back(Ascii(0xA431, Info(m, kSerial)));
    struct Numeric { uint32_t id; uint16_t tag; int kind; };   // 0 rational, 1 signed rational, 2 short
    const Numeric numerics[] = {
        {kExposureTime, 0x829A, 0}, {kFNumber, 0x829D, 0}, {kExposureProgram, 0x8822, 2}, {kIso, 0x8827, 2},
        {kBrightness, 0x9203, 1}, {kExposureBias, 0x9204, 1}, {kMaxAperture, 0x9205, 0},
        {kSubjectDistance, 0x9206, 0}, {kMetering, 0x9207, 2}, {kLightSource, 0x9208, 2}, {kFlash, 0x9209, 2},
        {kFocalLength, 0x920A, 0}, {kFlashEnergy, 0xA20B, 0}, {kFocalPlaneX, 0xA20E, 0}, {kFocalPlaneY, 0xA20F, 0},
        {kExposureIndex, 0xA215, 0}, {kSensing, 0xA217, 2},
    };
    for (const Numeric& n : numerics) {
        const MetadataValue* v = NumericInfo(m, n.id);
        if (!v)
            continue;
        if (n.kind == 2) {
            // Converting a double outside the range of uint16_t is undefined, so such values are
            // dropped, not clamped.
            if (v->number >= 0 && v->number <= 65535)
                exif.push_back(Short(n.tag, uint16_t(v->number)));
        } else if (n.kind == 1 || v->number > 0) {
            // Unsigned rationals come here only when above zero, while the signed ones, brightness
            // and exposure bias, may well be zero or negative.
            exif.push_back(RationalEntry(n.tag, v->number, n.kind == 1));
        }
    }
    if (ifd0.empty() && exif.empty())
        return {};
    // The TIFF header: "II" for little-endian, the number 42, and 8 as the offset of the first
    // IFD, which therefore must directly follow.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    if (!exif.empty()) {
        // Added only once another capture field exists, so that the version alone never produces
        // an Exif IFD.
        exif.push_back(IfdEntry{0x9000, 7, 4, {'0', '2', '3', '0'}});   // Exif version 2.3
        std::vector<IfdEntry> withPointer = ifd0;
        // The pointer goes in as 0 first so that it is counted in the size. Its value fits the
        // entry, so filling in the real offset does not move anything. With no make or model, IFD0
        // takes 18 bytes and the Exif IFD starts at 26.
        withPointer.push_back(Long(0x8769, 0));
        const uint32_t exifOffset = uint32_t(8 + IfdBytes(withPointer));
        withPointer.back() = Long(0x8769, exifOffset);
        WriteIfd(out, withPointer, 0);
        WriteIfd(out, exif, 0);
    } else {
        WriteIfd(out, ifd0, 0);
    }
    return out;
}

std::vector<PngChunk> PngMetadataChunks(const InputMetadata& input, bool metadata, bool profile)
{
    std::vector<PngChunk> out;
    if (profile && !input.profile.empty()) {
        // On entry to compress2 size is the room available, on return the length used; the second
        // resize cuts the data to that. If compression fails, the chunk is left out and the rest
        // still follows.
        uLongf size = compressBound((uLong)input.profile.size());
        std::vector<uint8_t> data = Bytes(std::string("ICC profile"));
        data.push_back(0);   // keyword end
        data.push_back(0);   // deflate
        const size_t head = data.size();
        data.resize(head + size);
        if (compress2(data.data() + head, &size, input.profile.data(), (uLong)input.profile.size(), 9) == Z_OK) {
            data.resize(head + size);
            out.push_back({"iCCP", data});
        }
    }
    if (!metadata)
        return out;
    // The record is needed only from here on; with metadata off it is not touched.
    const DocumentMetadata& m = *input.record;
    for (const TextField& f : CommonTextFields(m)) {
        std::string latin;
        std::vector<uint8_t> data = Bytes(f.keyword);
        data.push_back(0);
        if (Latin1(f.text, &latin)) {
            data.insert(data.end(), latin.begin(), latin.end());
            out.push_back({"tEXt", data});
        } else {
            // Uncompressed, no language tag, no translated keyword.
            data.insert(data.end(), {0, 0, 0, 0});
            data.insert(data.end(), f.text.begin(), f.text.end());
            out.push_back({"iTXt", data});
        }
    }
    const std::string xmp = XmpPacket(m);
    if (!xmp.empty()) {
        std::vector<uint8_t> data = Bytes("XML:com.adobe.xmp");
        // In order: the keyword's end, the compression flag, the compression method, an empty
        // language tag and an empty translated keyword.
        data.insert(data.end(), {0, 0, 0, 0, 0});
        data.insert(data.end(), xmp.begin(), xmp.end());
        out.push_back({"iTXt", data});
    }
    std::vector<uint8_t> exif = ExifBlock(m);
    if (!exif.empty())
        out.push_back({"eXIf", exif});
    return out;
}
