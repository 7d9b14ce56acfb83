// The document's metadata as outputs carry it: an XMP packet (Dublin Core,
// XMP, TIFF and Exif properties, and every field under a namespace of our
// own), an Exif block for the camera fields Exif has, the text fields PNG
// and PDF name, and PNG's ancillary chunks built from them.
#ifndef FPX_TOOLS_METADATA_EMBED_H
#define FPX_TOOLS_METADATA_EMBED_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "document_metadata.h"

// The namespace of the fields that have no standard property.
extern const char kFpxXmpNamespace[];

// Text fit for XML character data and attribute values: markup characters
// escaped, and characters XML 1.0 cannot hold (controls other than tab and
// line ends) as spaces.
std::string XmlText(const char* text);

// The XMP packet (UTF-8, no padding, no conversion time); empty when the
// document holds no field.
std::string XmpPacket(const DocumentMetadata& m);

// A little-endian TIFF-structured Exif block (IFD0 with Make, Model and the
// Exif IFD's pointer; the Exif IFD with the capture fields), as PNG's eXIf
// chunk holds it; empty when none of those fields is present.
std::vector<uint8_t> ExifBlock(const DocumentMetadata& m);

// The common text fields: Title, Author, Description, Copyright, Creation
// Time, Software, Comment, each with the first field of the document that
// gives it; absent ones left out.
struct TextField {
    const char* keyword;
    std::string text;
};
std::vector<TextField> CommonTextFields(const DocumentMetadata& m);
// The text of one of those fields by its keyword; empty when absent.
std::string CommonText(const DocumentMetadata& m, const char* keyword);

// "YYYY:MM:DD HH:MM:SS" of the reader's ISO 8601 text; empty when it is not one.
std::string ExifDate(const char* iso);

// An ancillary PNG chunk: its type and data (the PNG writer's own form).
using PngChunk = std::pair<std::string, std::vector<uint8_t>>;

// tEXt for Latin-1 text and iTXt otherwise, the XMP packet as iTXt
// "XML:com.adobe.xmp" and eXIf, when metadata; iCCP when profile and the
// document holds a profile. In a fixed order, so outputs repeat byte for byte.
std::vector<PngChunk> PngMetadataChunks(const InputMetadata& input, bool metadata, bool profile);

#endif
