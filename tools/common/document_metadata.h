// The document's metadata for the hosts (fpxconv, the desktop loader): read
// for an input through the filter's metadata reader, and rendered as the
// report's JSON object and text lines, and as the names of the groups held.
#ifndef FPX_TOOLS_DOCUMENT_METADATA_H
#define FPX_TOOLS_DOCUMENT_METADATA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fpx/metadata.h"

struct InputMetadata {
    std::unique_ptr<DocumentMetadata> record{new DocumentMetadata()};
    std::vector<uint8_t> profile;   // the colour profile's bytes, empty when none
    bool read = false;              // the compound file could be opened
};

// Reads the metadata of a compound file given by path, or by its bytes in
// memory when path is null, for the image object `imageObject` (0 when not
// known: the image object the import takes is found).
InputMetadata ReadInputMetadata(const char* path, const uint8_t* bytes, size_t size, int32_t imageObject = 0);

// A field's value as the reports give it: its text, or null when absent.
const char* MetadataText(const DocumentMetadata& m, uint8_t set, uint32_t id);

// The "metadata" JSON object: one object per group with the fields present
// (numbers as numbers, everything else as strings), thumbnail, displaySize
// and colourProfile (null when absent), globalInfo and extensions strings,
// and the count of properties skipped.
std::string MetadataJson(const DocumentMetadata& m);
// Text lines for --info, each starting with `indent`.
std::string MetadataLines(const DocumentMetadata& m, const std::string& indent);
// The groups that hold at least one field ("summary", "camera", ...).
std::vector<std::string> MetadataGroupsPresent(const DocumentMetadata& m);
// The display unit's name ("inches", "metres", "centimetres", "millimetres").
const char* DisplayUnitName(int32_t unit);
// Pixels per metre of a picture of `pixels` along a display length in the
// record's unit; 0 when the length or unit gives none.
double PixelsPerMetre(int32_t pixels, double length, int32_t unit);

#endif
