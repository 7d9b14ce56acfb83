// The compound-file reader's records: the parsed header, allocation tables
// (FAT, MiniFAT), the directory, and the file and storage handle objects.
// Built by allocation.cpp and directory.cpp; the exports are in compound_file.cpp.
#ifndef ZAV_CFB_COMPOUND_FILE_H
#define ZAV_CFB_COMPOUND_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../stream.h"
#include "source.h"

// Sector numbers with a meaning of their own.
constexpr uint32_t kMaxRegularSector = 0xfffffffau;
constexpr uint32_t kDifatSector = 0xfffffffcu;
constexpr uint32_t kFatSector = 0xfffffffdu;
constexpr uint32_t kEndOfChain = 0xfffffffeu;
constexpr uint32_t kFreeSector = 0xffffffffu;
constexpr uint32_t kNoEntry = 0xffffffffu;   // absent sibling or child

constexpr uint32_t kHeaderBytes = 512;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDirectoryEntryBytes = 128;
constexpr uint32_t kMiniSectorBytes = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;

enum EntryType : uint8_t { kEntryUnused = 0, kEntryStorage = 1, kEntryStream = 2, kEntryRoot = 5 };

// Why an open or a read failed; 0 is success.
enum CfbStatus : int32_t {
    kCfbOk = 0,
    kCfbSourceFailed,     // the bytes could not be read
    kCfbNotCompoundFile,  // signature, version, byte order or sector shifts
    kCfbBadAllocation,    // FAT, DIFAT or MiniFAT out of range, looping or short
    kCfbBadDirectory,     // directory chain or root entry unusable
    kCfbBadStream,        // a stream's size or chain does not fit the file
};

struct DirectoryEntry {
    uint16_t name[32];    // UTF-16 units, nameLength of them used
    uint32_t nameLength;  // units, without the terminator
    uint8_t type;
    uint32_t left, right, child;
    uint32_t start;
    uint64_t size;        // only the low 32 bits in a version 3 file
};

// The children of one storage by upper-cased name, built at its first lookup.
// `first` is the entry the unordered walk meets first; `ordered` the entry the
// ordered descent finds (kNoEntry when none or not yet known). In a sibling
// structure that is a proper tree the descent result is known for every name;
// otherwise names held by more than one child settle at their first lookup.
struct ChildIndex {
    struct Names {
        uint32_t first = 0xffffffffu;
        uint32_t ordered = 0xffffffffu;
        uint32_t holders = 0;
        bool settled = false;
    };
    bool tree = true;
    std::unordered_map<std::u16string, Names> byName;
};

struct CompoundFile {
    ByteSource source;
    bool closed = false;        // CloseCompoundFile ran: no further reads
    uint16_t majorVersion = 0;
    uint32_t sectorShift = 0;
    uint32_t sectorBytes = 0;
    uint32_t sectorCount = 0;   // sectors present after the header
    std::vector<uint32_t> fat;
    std::vector<uint32_t> miniFat;
    std::vector<DirectoryEntry> entries;
    // The root entry's stream, which holds the mini sectors: its regular
    // sectors in order, built on first use (0 unbuilt, 1 ready, -1 unusable).
    int32_t miniStreamState = 0;
    std::vector<uint32_t> miniStreamSectors;
    uint64_t miniStreamBytes = 0;
    // Child indexes of the storages looked into so far, by storage entry.
    mutable std::unordered_map<uint32_t, ChildIndex> childIndexes;

    ~CompoundFile() { CloseSource(&source); }
};

// A file handle; storages opened from it share the parsed file. Closing the
// file marks it closed: its storages stay valid handles but open nothing more.
struct FileObject : OrderedObject {
    std::shared_ptr<CompoundFile> file;
};

struct StorageObject : OrderedObject {
    std::shared_ptr<CompoundFile> file;
    uint32_t entry = 0;
};

// Reads the header, the FAT (through the DIFAT), the MiniFAT and the
// directory of the source held in file.
CfbStatus LoadCompoundFile(CompoundFile* file);
// The bytes the header and the FAT of the compound file in source claim, up to
// the end of the last sector they name or mark as used; readable even when the
// file is cut short. exact is false when FAT sectors lie past the end, so that
// the sectors they mark are not known and claimed is only a lower bound.
CfbStatus MeasureClaimedBytes(ByteSource* source, uint64_t* claimed, bool* exact);
// Reads the whole stream of directory entry `entry` (a stream entry).
CfbStatus ReadEntryStream(CompoundFile* file, uint32_t entry, std::vector<uint8_t>* out);
// Parses the directory sectors and checks the root entry.
CfbStatus LoadDirectory(CompoundFile* file, uint32_t firstSector);
// The child of storage entry `storage` named name (8-bit units, compared as
// compound files compare names), or kNoEntry.
uint32_t FindChildEntry(const CompoundFile* file, uint32_t storage, const char* name);

// Reads the regular sector chain starting at first into out: sectorLimit
// sectors at most, or the whole chain when sectorLimit is 0. In allocation.cpp.
CfbStatus CollectChain(const CompoundFile* file, uint32_t first, uint64_t sectorLimit, std::vector<uint32_t>* out);
// Reads count bytes at offset within regular sector `sector`.
CfbStatus ReadSector(CompoundFile* file, uint32_t sector, uint32_t offset, void* buffer, uint32_t count);

#endif
