// Reading the metadata for an input and rendering it for the reports. The
// reader itself (src/fpx/metadata.cpp) works on an open compound file; here
// the file is opened the way the import opens it.
#include "document_metadata.h"

#include "fpx/image_lookup.h"

#include <cstdio>
#include <cstring>

#include <zavpic32.h>


namespace {

// JSON string of UTF-8 text the reader produced (valid UTF-8 already).
std::string Quote(const char* s)
{
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Scalar numbers print as JSON numbers; vectors, strings and dates as text.
bool IsJsonNumber(uint32_t type)
{
    switch (type) {
    // Type 11 is absent because MetadataJson handles it before asking here. Codes not listed end
    // up quoted, which stays valid JSON whatever the text holds.
    case 2: case 3: case 4: case 5: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
        return true;
    default:
        return false;
    }
}

const char* ThumbnailFormatName(int32_t format)
{
    switch (format) {
    case kThumbnailDib: return "DIB";
    case kThumbnailMetafile: return "metafile picture";
    default: return "other";
    }
}

std::string Number(double v)
{
    // Seven significant digits with trailing zeros dropped, so 2.50 prints as 2.5; the longest
    // result fits well within the buffer.
    char b[32];
    std::snprintf(b, sizeof b, "%.7g", v);
    return b;
}

}  // namespace

// A non-null path wins, otherwise the memory buffer is opened. An imageObject of zero or less asks
// for the image object to be looked up.
InputMetadata ReadInputMetadata(const char* path, const uint8_t* bytes, size_t size, int32_t imageObject)
{
    InputMetadata out;
    ZavSourceDescriptor memory{};
    // This word holds the address of the local pointer, not of the buffer itself, so the
    // descriptor must not outlive this call. The file is closed before returning.
    memory.words[0] = (uintptr_t)&bytes;
    memory.words[1] = (uintptr_t)size;
    ZavHandle file = path ? OpenCompoundFile(path, nullptr) : OpenCompoundFile(nullptr, &memory);
    if (!file)
        return out;
    SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    ZavHandle root = OpenStorage(file, "Root Entry");
    int32_t transform = 0;
    // A positive imageObject skips the lookup. A failed lookup resets the number to 0, so no
    // object store is opened below.
    if (root && imageObject <= 0 && FindImageObject(root, &imageObject, &transform) != 0)
        imageObject = 0;
    ZavHandle store = root && imageObject > 0 ? OpenObjectStore(root, imageObject) : 0;
    // Runs even when store is 0, so a file without a usable image object still goes through the
    // reader.
    ReadDocumentMetadata(file, store, out.record.get());
    ZavHandle stream = 0;
    const uint8_t* data = nullptr;
    uint32_t bytesHeld = 0;
    if (store && OpenDocumentProfile(store, &stream, &data, &bytesHeld)) {
        // Copied while the stream is still open, so the result does not depend on data after
        // CloseStream.
        out.profile.assign(data, data + bytesHeld);
        CloseStream(stream);
    }
    if (store)
        CloseStorage(store);
    if (root)
        CloseStorage(root);
    CloseCompoundFile(file);
    // Set once the file has opened, even if no root or object store was found; it does not promise
    // that any field is present.
    out.read = true;
    return out;
}

// Returns null both for an unknown field and for one that is absent. The text is not copied, so
// keep the record alive while using it.
const char* MetadataText(const DocumentMetadata& m, uint8_t set, uint32_t id)
{
    const int32_t i = MetadataFieldIndex(set, id);
    return i >= 0 && m.values[i].present ? m.values[i].text : nullptr;
}

// The unit numbers match the index order of kMetres in PixelsPerMetre; change both together.
const char* DisplayUnitName(int32_t unit)
{
    switch (unit) {
    case 0: return "inches";
    case 1: return "metres";
    case 2: return "centimetres";
    case 3: return "millimetres";
    default: return "unknown";
    }
}

double PixelsPerMetre(int32_t pixels, double length, int32_t unit)
{
    static const double kMetres[4] = {0.0254, 1.0, 0.01, 0.001};
    // Writing the test as !(length > 0) also rejects NaN, and the unit check keeps the table index
    // in range. A result of 0 means no resolution could be worked out. For example, 300 pixels
    // over 2 inches gives 300 / (2 * 0.0254), about 5905.5.
    if (pixels <= 0 || !(length > 0) || unit < 0 || unit > 3)
        return 0;
    return pixels / (length * kMetres[unit]);
}

std::vector<std::string> MetadataGroupsPresent(const DocumentMetadata& m)
{
    std::vector<std::string> out;
    for (int g = 0; g < kMetaGroupCount; ++g)
        for (int32_t i = 0; i < kMetadataFieldCount; ++i)
            if (kMetadataFields[i].group == g && m.values[i].present) {
                out.push_back(MetadataGroupName(MetadataGroup(g)));
                // Leaves only the field loop, so a group is listed once however many of its fields
                // are present.
                break;
            }
    return out;
}

std::string MetadataJson(const DocumentMetadata& m)
{
    std::string out = "{";
    for (int g = 0; g < kMetaGroupCount; ++g) {
        // Fields are collected per group first, so that a group with none present is left out
        // entirely.
        std::string fields;
        for (int32_t i = 0; i < kMetadataFieldCount; ++i) {
            const MetadataValue& v = m.values[i];
            if (kMetadataFields[i].group != g || !v.present)
                continue;
            fields += fields.empty() ? "" : ", ";
            fields += Quote(kMetadataFields[i].name) + ": ";
            // The text is already a JSON literal, so quoting it would turn the boolean into a
            // string.
            if (v.type == 11)
                fields += v.text;   // "true" or "false"
            else
                fields += IsJsonNumber(v.type) ? std::string(v.text) : Quote(v.text);
        }
        // The trailing comma is fine because the thumbnail key below is always written.
        if (!fields.empty())
            out += Quote(MetadataGroupName(MetadataGroup(g))) + ": {" + fields + "}, ";
    }
    out += "\"thumbnail\": ";
    if (m.thumbnailPresent)
        out += std::string("{\"format\": ") + Quote(ThumbnailFormatName(m.thumbnailFormat)) +
               ", \"clipboardFormat\": " + std::to_string(m.thumbnailFormat) +
               ", \"bytes\": " + std::to_string(m.thumbnailBytes) + "}";
    else
        out += "null";
    // Absent parts are written as null rather than dropped, so these keys appear in every result.
    out += ", \"displaySize\": ";
    if (m.displayPresent)
        out += "{\"width\": " + Number(m.displayWidth) + ", \"height\": " + Number(m.displayHeight) +
               ", \"unit\": " + Quote(DisplayUnitName(m.displayUnit)) + "}";
    else
        out += "null";
    out += ", \"colourProfile\": ";
    out += m.profilePresent ? "{\"bytes\": " + std::to_string(m.profileBytes) + "}" : std::string("null");
    out += ", \"globalInfo\": " + Quote(m.globalInfo) + ", \"extensions\": " + Quote(m.extensions);
    out += ", \"skippedProperties\": " + std::to_string(m.skipped) +
           ", \"refusedPropertySets\": " + std::to_string(m.refusedSets) + "}";
    return out;
}

std::string MetadataLines(const DocumentMetadata& m, const std::string& indent)
{
    std::string out;
    // Walking groups on the outside keeps a group's lines together whatever the order of the field
    // table.
    for (int g = 0; g < kMetaGroupCount; ++g)
        for (int32_t i = 0; i < kMetadataFieldCount; ++i)
            if (kMetadataFields[i].group == g && m.values[i].present)
                out += indent + MetadataGroupName(MetadataGroup(g)) + "." + kMetadataFields[i].name + ": " +
                       m.values[i].text + "\n";
    if (m.thumbnailPresent)
        out += indent + "thumbnail: " + ThumbnailFormatName(m.thumbnailFormat) + ", " +
               std::to_string(m.thumbnailBytes) + " bytes\n";
    if (m.displayPresent)
        out += indent + "display size: " + Number(m.displayWidth) + " x " + Number(m.displayHeight) + " " +
               DisplayUnitName(m.displayUnit) + "\n";
    // Unlike the thumbnail and display size, this line is printed even when there is nothing to
    // report.
    out += indent + "colour profile: " +
           (m.profilePresent ? std::to_string(m.profileBytes) + " bytes" : std::string("none")) + "\n";
    if (m.globalInfo[0])
        out += indent + "global info: " + m.globalInfo + "\n";
    if (m.extensions[0])
        out += indent + "extensions: " + m.extensions + "\n";
    // One nonzero count is enough to print the line, and it then shows both.
    if (m.skipped || m.refusedSets)
        out += indent + "unreadable: " + std::to_string(m.skipped) + " properties skipped, " +
               std::to_string(m.refusedSets) + " property sets refused\n";
    return out;
}
