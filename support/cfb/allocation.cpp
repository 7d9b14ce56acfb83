// Sector allocation of a compound file: the header, the FAT gathered through
// the DIFAT, the MiniFAT, sector chains and whole-stream reads from regular or
// mini sectors. Every chain walk is bounded by the sectors present in the file
// and refuses a sector it has already visited, so a looping chain fails.
#include <cstring>

#include "compound_file.h"

namespace {

const uint8_t kSignature[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};

inline uint16_t Le16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const uint8_t* p)
{
    return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Sectors that the FAT describes and the file holds: a chain may only name these.
inline uint32_t UsableSectors(const CompoundFile* file)
{
    return file->fat.size() < file->sectorCount ? (uint32_t)file->fat.size() : file->sectorCount;
}

// Reads the sectors of a FAT-like table (FAT or MiniFAT) into table.
CfbStatus ReadTable(CompoundFile* file, const std::vector<uint32_t>& sectors, std::vector<uint32_t>* table)
{
    uint32_t perSector = file->sectorBytes / 4;
    table->assign((size_t)sectors.size() * perSector, kFreeSector);
    std::vector<uint8_t> raw(file->sectorBytes);
    for (size_t i = 0; i < sectors.size(); ++i) {
        CfbStatus status = ReadSector(file, sectors[i], 0, raw.data(), file->sectorBytes);
        if (status != kCfbOk)
            return status;
        for (uint32_t k = 0; k < perSector; ++k)
            (*table)[i * perSector + k] = Le32(&raw[k * 4]);
    }
    return kCfbOk;
}

// Gathers the sector numbers of the FAT: the header's 109 entries, then the
// DIFAT sectors, each holding sectorBytes / 4 - 1 entries and the number of
// the next DIFAT sector.
CfbStatus GatherFatSectors(CompoundFile* file, const uint8_t* header, uint32_t fatCount,
                           std::vector<uint32_t>* fatSectors)
{
    fatSectors->clear();
    fatSectors->reserve(fatCount);
    for (uint32_t i = 0; i < kHeaderDifatEntries && fatSectors->size() < fatCount; ++i)
        fatSectors->push_back(Le32(header + 76 + i * 4));

    uint32_t perSector = file->sectorBytes / 4 - 1;
    uint32_t next = Le32(header + 68);
    std::vector<bool> visited(file->sectorCount, false);
    std::vector<uint8_t> raw(file->sectorBytes);
    while (fatSectors->size() < fatCount) {
        // A DIFAT sector outside the file or met twice ends the walk as a failure.
        if (next >= file->sectorCount || visited[next])
            return kCfbBadAllocation;
        visited[next] = true;
        CfbStatus status = ReadSector(file, next, 0, raw.data(), file->sectorBytes);
        if (status != kCfbOk)
            return status;
        for (uint32_t k = 0; k < perSector && fatSectors->size() < fatCount; ++k)
            fatSectors->push_back(Le32(&raw[k * 4]));
        next = Le32(&raw[perSector * 4]);
    }
    for (uint32_t sector : *fatSectors)
        if (sector >= file->sectorCount)
            return kCfbBadAllocation;
    return kCfbOk;
}

// Builds the list of regular sectors of the mini stream (the root entry's
// stream) once; later calls answer the stored outcome.
CfbStatus PrepareMiniStream(CompoundFile* file)
{
    if (file->miniStreamState == 1)
        return kCfbOk;
    if (file->miniStreamState == -1)
        return kCfbBadStream;
    const DirectoryEntry& root = file->entries[0];
    uint64_t bytes = root.size;
    uint64_t sectors = (bytes + file->sectorBytes - 1) >> file->sectorShift;
    CfbStatus status = kCfbOk;
    if (sectors > file->sectorCount)
        status = kCfbBadStream;   // the mini stream cannot be larger than the file
    else if (sectors > 0)
        status = CollectChain(file, root.start, sectors, &file->miniStreamSectors);
    if (status != kCfbOk) {
        file->miniStreamSectors.clear();
        file->miniStreamState = -1;
        return status;
    }
    file->miniStreamBytes = bytes;
    file->miniStreamState = 1;
    return kCfbOk;
}

CfbStatus ReadMiniStream(CompoundFile* file, uint32_t first, uint32_t size, std::vector<uint8_t>* out)
{
    CfbStatus status = PrepareMiniStream(file);
    if (status != kCfbOk)
        return status;
    if (size > file->miniStreamBytes)
        return kCfbBadStream;
    out->resize(size);
    size_t miniCount = file->miniFat.size();
    std::vector<bool> visited(miniCount, false);
    uint32_t sector = first;
    uint32_t done = 0;
    // At most size / 64 + 1 passes; each one marks a new mini sector.
    while (done < size) {
        if (sector >= miniCount || visited[sector])
            return kCfbBadStream;
        visited[sector] = true;
        uint32_t take = size - done < kMiniSectorBytes ? size - done : kMiniSectorBytes;
        uint64_t at = (uint64_t)sector * kMiniSectorBytes;
        // The mini sector must lie inside the mini stream as the root entry sizes it.
        if (at + take > file->miniStreamBytes)
            return kCfbBadStream;
        uint64_t index = at >> file->sectorShift;
        uint32_t within = (uint32_t)(at & (file->sectorBytes - 1));
        status = ReadSector(file, file->miniStreamSectors[(size_t)index], within, out->data() + done, take);
        if (status != kCfbOk)
            return status;
        done += take;
        sector = file->miniFat[sector];
    }
    return kCfbOk;
}

} // namespace

CfbStatus ReadSector(CompoundFile* file, uint32_t sector, uint32_t offset, void* buffer, uint32_t count)
{
    if (file->closed || sector >= file->sectorCount || offset > file->sectorBytes ||
        count > file->sectorBytes - offset)
        return kCfbSourceFailed;
    uint64_t at = ((uint64_t)sector + 1) * file->sectorBytes + offset;
    uint64_t total = file->source.size;
    // The last sector may be cut short by the end of the file; what is missing reads as zeros.
    uint32_t present = at >= total ? 0 : (total - at < count ? (uint32_t)(total - at) : count);
    if (present < count)
        memset(static_cast<uint8_t*>(buffer) + present, 0, count - present);
    if (present && !ReadSource(&file->source, at, buffer, present))
        return kCfbSourceFailed;
    return kCfbOk;
}

CfbStatus CollectChain(const CompoundFile* file, uint32_t first, uint64_t sectorLimit, std::vector<uint32_t>* out)
{
    out->clear();
    uint32_t usable = UsableSectors(file);
    if (sectorLimit > usable)
        return kCfbBadStream;   // more sectors than the file can hold
    std::vector<bool> visited(usable, false);
    uint32_t sector = first;
    // Each pass marks a new sector, so at most `usable` passes run.
    for (;;) {
        if (sectorLimit && out->size() == sectorLimit)
            return kCfbOk;
        if (sector == kEndOfChain || sector == kFreeSector) {
            if (sectorLimit)
                return kCfbBadStream;   // the chain ends before the stream does
            return kCfbOk;
        }
        if (sector >= usable || visited[sector])
            return sectorLimit ? kCfbBadStream : kCfbBadAllocation;
        visited[sector] = true;
        out->push_back(sector);
        sector = file->fat[sector];
    }
}

CfbStatus LoadCompoundFile(CompoundFile* file)
{
    uint8_t header[kHeaderBytes];
    if (file->source.size < kHeaderBytes)
        return kCfbNotCompoundFile;   // too short for a header
    if (!ReadSource(&file->source, 0, header, kHeaderBytes))
        return kCfbSourceFailed;
    if (memcmp(header, kSignature, 8) != 0 || Le16(header + 28) != 0xfffe)
        return kCfbNotCompoundFile;
    uint16_t major = Le16(header + 26);
    uint16_t shift = Le16(header + 30);
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
        return kCfbNotCompoundFile;
    if (Le16(header + 32) != 6 || Le32(header + 56) != kMiniStreamCutoff)
        return kCfbNotCompoundFile;
    file->majorVersion = major;
    file->sectorShift = shift;
    file->sectorBytes = 1u << shift;

    uint64_t size = file->source.size;
    uint64_t sectors = size > file->sectorBytes ? (size - file->sectorBytes + file->sectorBytes - 1) >> shift : 0;
    if (sectors > (uint64_t)kMaxRegularSector + 1)
        sectors = (uint64_t)kMaxRegularSector + 1;   // sector numbers end there
    file->sectorCount = (uint32_t)sectors;

    // Every FAT sector is a sector of the file, so the count cannot exceed them.
    uint32_t fatCount = Le32(header + 44);
    if (fatCount == 0 || fatCount > file->sectorCount)
        return kCfbBadAllocation;
    std::vector<uint32_t> tableSectors;
    CfbStatus status = GatherFatSectors(file, header, fatCount, &tableSectors);
    if (status != kCfbOk)
        return status;
    status = ReadTable(file, tableSectors, &file->fat);
    if (status != kCfbOk)
        return status;

    uint32_t miniFatFirst = Le32(header + 60);
    if (Le32(header + 64) != 0 && miniFatFirst <= kMaxRegularSector) {
        status = CollectChain(file, miniFatFirst, 0, &tableSectors);
        if (status != kCfbOk)
            return status;
        status = ReadTable(file, tableSectors, &file->miniFat);
        if (status != kCfbOk)
            return status;
    }
    return LoadDirectory(file, Le32(header + 48));
}

CfbStatus ReadEntryStream(CompoundFile* file, uint32_t entry, std::vector<uint8_t>* out)
{
    out->clear();
    if (file->closed || entry >= file->entries.size())
        return kCfbBadStream;
    const DirectoryEntry& e = file->entries[entry];
    if (e.size > kMaxStreamBytes)
        return kCfbBadStream;
    uint32_t size = (uint32_t)e.size;
    if (size == 0)
        return kCfbOk;
    if (size < kMiniStreamCutoff)
        return ReadMiniStream(file, e.start, size, out);

    uint64_t sectors = ((uint64_t)size + file->sectorBytes - 1) >> file->sectorShift;
    std::vector<uint32_t> chain;
    CfbStatus status = CollectChain(file, e.start, sectors, &chain);
    if (status != kCfbOk)
        return status;
    out->resize(size);
    uint32_t done = 0;
    for (uint32_t sector : chain) {
        uint32_t take = size - done < file->sectorBytes ? size - done : file->sectorBytes;
        status = ReadSector(file, sector, 0, out->data() + done, take);
        if (status != kCfbOk)
            return status;
        done += take;
    }
    return kCfbOk;
}

CfbStatus MeasureClaimedBytes(ByteSource* source, uint64_t* claimed, bool* exact)
{
    *exact = true;
    uint8_t header[kHeaderBytes];
    *claimed = 0;
    if (source->size < kHeaderBytes)
        return kCfbNotCompoundFile;
    if (!ReadSource(source, 0, header, kHeaderBytes))
        return kCfbSourceFailed;
    uint16_t major = Le16(header + 26), shift = Le16(header + 30);
    if (memcmp(header, kSignature, 8) != 0 || Le16(header + 28) != 0xfffe ||
        !((major == 3 && shift == 9) || (major == 4 && shift == 12)))
        return kCfbNotCompoundFile;
    const uint32_t sectorBytes = 1u << shift, perSector = sectorBytes / 4;
    // The sectors present, whole or cut (the last may be short).
    const uint64_t present = source->size > sectorBytes ? (source->size - sectorBytes + sectorBytes - 1) >> shift : 0;
    uint64_t highest = 0;   // one past the highest sector claimed
    auto claim = [&](uint32_t sector) {
        if (sector <= kMaxRegularSector && (uint64_t)sector + 1 > highest)
            highest = (uint64_t)sector + 1;
    };
    claim(Le32(header + 48));   // directory
    if (Le32(header + 64) != 0)
        claim(Le32(header + 60));   // MiniFAT
    // Each FAT sector the file holds names the sectors in use: the last entry
    // that is not free marks the last sector of the file. Every sector is read
    // once at most (a DIFAT loop or a FAT sector named twice reads nothing more).
    std::vector<uint8_t> raw(sectorBytes);
    std::vector<bool> difatSeen((size_t)present, false), fatSeen((size_t)present, false);
    const uint32_t fatCount = Le32(header + 44);
    uint32_t ordinal = 0;   // of the FAT sector: it describes sectors ordinal * perSector onwards
    auto takeFatSector = [&](uint32_t sector) {
        uint32_t i = ordinal++;
        if (sector > kMaxRegularSector)
            return;   // no sector: a damaged list, nothing to read or to miss
        claim(sector);
        if (sector >= present)
            *exact = false;   // the sectors it describes are not known
        if (sector >= present || fatSeen[sector])
            return;
        fatSeen[sector] = true;
        uint64_t at = ((uint64_t)sector + 1) << shift;
        uint32_t count = source->size - at < sectorBytes ? (uint32_t)(source->size - at) : sectorBytes;
        if (!ReadSource(source, at, raw.data(), count))
            return;
        for (uint32_t k = count / 4; k > 0; --k)
            if (Le32(&raw[(k - 1) * 4]) != kFreeSector) {
                uint64_t used = (uint64_t)i * perSector + k;
                if (used > highest)
                    highest = used;
                break;
            }
    };
    for (uint32_t i = 0; i < kHeaderDifatEntries && ordinal < fatCount; ++i)
        takeFatSector(Le32(header + 76 + i * 4));
    std::vector<uint8_t> difat(sectorBytes);
    for (uint32_t next = Le32(header + 68); ordinal < fatCount && next <= kMaxRegularSector;) {
        claim(next);
        if (next >= present || difatSeen[next] ||
            !ReadSource(source, ((uint64_t)next + 1) << shift, difat.data(), sectorBytes)) {
            *exact = next < present && difatSeen[next];   // a loop names no more FAT sectors
            break;
        }
        difatSeen[next] = true;
        for (uint32_t k = 0; k + 1 < perSector && ordinal < fatCount; ++k)
            takeFatSector(Le32(&difat[k * 4]));
        next = Le32(&difat[(perSector - 1) * 4]);
    }
    *claimed = (highest + 1) << shift;
    return kCfbOk;
}
