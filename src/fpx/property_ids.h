// Property ids the document reader looks up, one set for the import, the
// file-information query and the hosts' descriptions. Per-resolution ids
// carry the resolution number in bits 16..23, per-table-set ids the set's.
#ifndef FPX_FPX_PROPERTY_IDS_H
#define FPX_FPX_PROPERTY_IDS_H

#include <cstdint>

// Global Info
constexpr uint32_t kHighestObjectId = 0x00010101;
constexpr uint32_t kTransformNumberId = 0x00010102;
// Data Object %06d
constexpr uint32_t kObjectUsableId = 0x00010100;
// Image Contents
constexpr uint32_t kResolutionCountId = 0x01000000;
constexpr uint32_t kFullWidthId = 0x01000002;
constexpr uint32_t kFullHeightId = 0x01000003;
constexpr uint32_t kResolutionWidthId = 0x02000000;
constexpr uint32_t kResolutionHeightId = 0x02000001;
constexpr uint32_t kColourDescriptionId = 0x02000002;
constexpr uint32_t kTableBlobId = 0x03000001;
constexpr uint32_t kTableSetCountId = 0x03000002;

// The id of a per-resolution property of resolution r.
constexpr uint32_t ResolutionPropertyId(uint32_t id, int32_t r)
{
    return ((uint32_t)r << 16) | id;
}

#endif
