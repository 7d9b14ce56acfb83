// The descriptive metadata a document carries: Summary Information, Image
// Info, the display size and colour profile of the image object, and what
// Global Info and the Extension List name. Read only, bounded by the streams.
#ifndef FPX_FPX_METADATA_H
#define FPX_FPX_METADATA_H

#include <cstdint>
#include <zavpic32.h>

// Groups of fields, in the order reports list them.
enum MetadataGroup : uint8_t {
    kMetaSummary = 0,      // Summary Information
    kMetaFileSource,       // Image Info 0x21
    kMetaRights,           // 0x22 intellectual property
    kMetaContent,          // 0x23 content description
    kMetaCamera,           // 0x24 camera information
    kMetaCapture,          // 0x25 per-picture camera settings
    kMetaDigitalCamera,    // 0x26 digital camera characterisation
    kMetaFilm,             // 0x27 film description
    kMetaScan,             // 0x28 scan device
    kMetaOriginal,         // 0x29 original document
    kMetaGroupCount
};

// One named field: the property set it lives in (0 Summary Information, 1
// Image Info), its property id, its group and a lowerCamelCase name.
struct MetadataFieldInfo {
    uint8_t set;
    uint32_t id;
    MetadataGroup group;
    const char* name;
};

// Every field the reader takes, indexed as DocumentMetadata::values.
extern const MetadataFieldInfo kMetadataFields[];
extern const int32_t kMetadataFieldCount;
// The group's name for reports ("summary", "camera", ...).
const char* MetadataGroupName(MetadataGroup group);
// The index of a field by set and id, -1 when it is not one of ours.
int32_t MetadataFieldIndex(uint8_t set, uint32_t id);

// Room for the fields (kMetadataFieldCount is below it) and each value's text.
constexpr int32_t kMaxMetadataFields = 96;
constexpr int32_t kMaxMetadataText = 1024;
// Most properties one section may list; a section claiming more is refused.
constexpr uint32_t kMaxMetadataProperties = 4096;
// Most elements of one vector taken into a value's text.
constexpr uint32_t kMaxMetadataVector = 256;
// Largest colour profile taken.
constexpr uint32_t kMaxProfileBytes = 64u << 20;

// A value as UTF-8 text: numbers in decimal, dates ISO 8601 in UTC
// ("2001-02-03T04:05:06Z"), vectors joined with "; ". A zero FILETIME is no
// date and leaves the field absent.
struct MetadataValue {
    int32_t present;
    uint32_t type;        // the VT type word it was read with
    int32_t truncated;    // the text was cut at kMaxMetadataText - 1 bytes
    double number;        // the first numeric element (numbers only)
    int32_t numeric;      // number holds a value
    char text[kMaxMetadataText];
};

enum ThumbnailFormat : int32_t { kThumbnailNone = 0, kThumbnailDib = 8, kThumbnailMetafile = 3 };

struct DocumentMetadata {
    MetadataValue values[kMaxMetadataFields];
    int32_t codePage;              // Summary Information's, 0 when not given
    // Summary Information's thumbnail: clipboard format (8 DIB, 3 metafile
    // picture, another number as stored, -1 a named or other tagged format),
    // the data's bytes and their offset in the stream.
    int32_t thumbnailPresent;
    int32_t thumbnailFormat;
    uint32_t thumbnailBytes;
    uint32_t thumbnailOffset;
    // Default display size in displayUnit (0 inches, 1 metres, 2 centimetres,
    // 3 millimetres); present only when both are finite and positive.
    int32_t displayPresent;
    float displayWidth, displayHeight;
    int32_t displayUnit;
    // "ICC Profile 0001" in the image object's storage holds a profile.
    int32_t profilePresent;
    uint32_t profileBytes;
    int32_t profileReference;      // Image Contents names a profile
    // Global Info's and the Extension List's strings, "; "-joined.
    char globalInfo[kMaxMetadataText];
    char extensions[kMaxMetadataText];
    // Properties passed over because their value could not be read whole or
    // had an unexpected type; property sets refused whole (bad header).
    int32_t skipped;
    int32_t refusedSets;
};

// Fills *out from the open compound file `file` and the image object's
// storage `imageStore` (0 when none: only the root's sets are read). Absent
// streams leave their fields absent. A property set with a header that
// cannot be read is refused (refusedSets); a value that runs past its stream
// or has a type the field cannot take is skipped (skipped). Nothing read
// from the file sizes an allocation. Answers the number of fields present.
int32_t ReadDocumentMetadata(ZavHandle file, ZavHandle imageStore, DocumentMetadata* out);

// Opens the image object's colour profile: the stream, the profile's bytes in
// it and their count (a plain profile, or the first profile-shaped blob in a
// property set). 1 with *stream open (the caller closes it), 0 when there is
// no profile, the stream closed.
int32_t OpenDocumentProfile(ZavHandle imageStore, ZavHandle* stream, const uint8_t** data, uint32_t* bytes);

// ISO 8601 text of a FILETIME (100 ns units since 1601-01-01, UTC) into out
// (at least 21 bytes); 0 for a zero or out-of-range time, out then empty.
int32_t FormatFiletime(uint64_t filetime, char* out, int32_t capacity);

#endif
