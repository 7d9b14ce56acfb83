// The compound-file directory: parsing its 128-byte entries and finding a
// storage's child by name in the sibling tree (names ordered by length, then
// by upper-cased UTF-16 units). Tree walks are bounded by the entry count.
#include <cstring>
#include <new>
#include <stdexcept>

#include "compound_file.h"

namespace {

inline uint16_t Le16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const uint8_t* p)
{
    return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Simple upper-case mapping of a UTF-16 unit for the scripts names are
// written in here: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
uint16_t UpperUnit(uint16_t c)
{
    if (c >= 'a' && c <= 'z')
        return (uint16_t)(c - 0x20);
    if (c < 0x80)
        return c;
    if (c == 0xb5)
        return 0x39c;
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7)
        return (uint16_t)(c - 0x20);
    if (c == 0xff)
        return 0x178;
    if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17f) {
        // Pairs: upper at even units up to 0x137, at odd units from 0x139 to 0x148
        // and again at even units from 0x14a; 0x179..0x17e pair at odd units.
        bool upperOdd = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        if (((c & 1) != 0) != upperOdd)
            return (uint16_t)(c - 1);
        return c;
    }
    if (c >= 0x3b1 && c <= 0x3c9 && c != 0x3c2)
        return (uint16_t)(c - 0x20);
    if (c >= 0x430 && c <= 0x44f)
        return (uint16_t)(c - 0x20);
    if (c >= 0x450 && c <= 0x45f)
        return (uint16_t)(c - 0x50);
    return c;
}

// Negative, 0 or positive as name (count units) orders before, with or after
// the entry's name.
int CompareName(const uint16_t* name, uint32_t count, const DirectoryEntry& entry)
{
    if (count != entry.nameLength)
        return count < entry.nameLength ? -1 : 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t a = UpperUnit(name[i]);
        uint16_t b = UpperUnit(entry.name[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

void ParseEntry(const uint8_t* raw, uint16_t majorVersion, DirectoryEntry* e)
{
    for (int i = 0; i < 32; ++i)
        e->name[i] = Le16(raw + i * 2);
    // The stored length counts bytes with the terminator; when it is not a
    // sane value the name runs to its first NUL unit.
    uint16_t bytes = Le16(raw + 64);
    if (bytes >= 2 && bytes <= 64 && (bytes & 1) == 0) {
        e->nameLength = bytes / 2 - 1;
    } else {
        uint32_t n = 0;
        while (n < 31 && e->name[n] != 0)
            ++n;
        e->nameLength = bytes == 0 ? 0 : n;
    }
    uint8_t type = raw[66];
    e->type = (type == kEntryStorage || type == kEntryStream || type == kEntryRoot) ? type : (uint8_t)kEntryUnused;
    e->left = Le32(raw + 68);
    e->right = Le32(raw + 72);
    e->child = Le32(raw + 76);
    e->start = Le32(raw + 116);
    // Version 3 files keep only 32-bit sizes; writers leave junk in the upper half.
    uint64_t low = Le32(raw + 120);
    uint64_t high = Le32(raw + 124);
    e->size = majorVersion == 3 ? low : (low | (high << 32));
}

} // namespace

CfbStatus LoadDirectory(CompoundFile* file, uint32_t firstSector)
{
    std::vector<uint32_t> chain;
    CfbStatus status = CollectChain(file, firstSector, 0, &chain);
    if (status != kCfbOk)
        return kCfbBadDirectory;
    if (chain.empty())
        return kCfbBadDirectory;
    uint32_t perSector = file->sectorBytes / kDirectoryEntryBytes;
    file->entries.assign(chain.size() * perSector, DirectoryEntry{});
    std::vector<uint8_t> raw(file->sectorBytes);
    for (size_t i = 0; i < chain.size(); ++i) {
        status = ReadSector(file, chain[i], 0, raw.data(), file->sectorBytes);
        if (status != kCfbOk)
            return status;
        for (uint32_t k = 0; k < perSector; ++k)
            ParseEntry(&raw[k * kDirectoryEntryBytes], file->majorVersion, &file->entries[i * perSector + k]);
    }
    if (file->entries[0].type != kEntryRoot)
        return kCfbBadDirectory;
    return kCfbOk;
}

namespace {

std::u16string UpperKey(const uint16_t* units, uint32_t count)
{
    std::u16string key(count, u'\0');
    for (uint32_t i = 0; i < count; ++i)
        key[i] = (char16_t)UpperUnit(units[i]);
    return key;
}

// The order of the sibling tree on upper-cased keys: by length, then by unit.
int OrderKeys(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Walks the sibling tree of `storage` once, every entry visited at most once
// (out-of-range ids are absent siblings), in the order the unordered search
// has always used. When every entry is reached by one link only, the tree is
// proper and the ordered descent for a name ends at the one child whose name
// lies strictly between the bounds its ancestors set; that is recorded here.
// (Names reaching a child lie strictly inside its bounds; two children of one
// name cannot both, as their nearest common ancestor would separate them.)
void BuildChildIndex(const CompoundFile* file, uint32_t storage, ChildIndex* index)
{
    size_t count = file->entries.size();
    struct Pending {
        uint32_t node;
        const std::u16string* low;    // null: unbounded
        const std::u16string* high;
    };
    std::vector<bool> visited(count, false);
    std::vector<uint8_t> links(count, 0);
    std::vector<Pending> pending;
    uint32_t node = file->entries[storage].child;
    if (node < count) {
        pending.push_back({node, nullptr, nullptr});
        links[node] = 1;
    }
    auto link = [&](uint32_t to) {
        if (to >= count)
            return false;
        if (links[to] != 0)
            index->tree = false;
        links[to] = 1;
        return !visited[to];
    };
    while (!pending.empty()) {
        Pending p = pending.back();
        pending.pop_back();
        if (visited[p.node])
            continue;
        visited[p.node] = true;
        const DirectoryEntry& e = file->entries[p.node];
        if (e.type == kEntryUnused)
            continue;
        auto it = index->byName.try_emplace(UpperKey(e.name, e.nameLength)).first;
        const std::u16string* key = &it->first;
        ChildIndex::Names& names = it->second;
        if (names.holders++ == 0)
            names.first = p.node;
        if ((!p.low || OrderKeys(*p.low, *key) < 0) && (!p.high || OrderKeys(*key, *p.high) < 0))
            names.ordered = p.node;
        // Names the descent sends on lie between the bounds and this name.
        const std::u16string* below = (p.high && OrderKeys(*p.high, *key) <= 0) ? p.high : key;
        const std::u16string* above = (p.low && OrderKeys(*p.low, *key) >= 0) ? p.low : key;
        if (link(e.left))
            pending.push_back({e.left, p.low, below});
        if (link(e.right))
            pending.push_back({e.right, above, p.high});
    }
    for (auto& [key, names] : index->byName)
        names.settled = index->tree || names.holders == 1;
}

// Ordered descent through a sibling structure that is no proper tree; at most
// `count` steps, so a cycle cannot hold it.
uint32_t DescendTo(const CompoundFile* file, uint32_t storage, const uint16_t* units, uint32_t length)
{
    size_t count = file->entries.size();
    uint32_t node = file->entries[storage].child;
    for (size_t steps = 0; steps < count && node < count; ++steps) {
        const DirectoryEntry& e = file->entries[node];
        if (e.type == kEntryUnused)
            break;
        int order = CompareName(units, length, e);
        if (order == 0)
            return node;
        node = order < 0 ? e.left : e.right;
    }
    return kNoEntry;
}

} // namespace

// The ordered descent's entry when it finds one, else the first match of the
// unordered walk (some writers leave the siblings out of order). Both are
// answered from the storage's child index.
uint32_t FindChildEntry(const CompoundFile* file, uint32_t storage, const char* name)
{
    size_t count = file->entries.size();
    if (!name || storage >= count)
        return kNoEntry;
    size_t length = strlen(name);
    if (length > 31)
        return kNoEntry;   // longer than any stored name
    uint16_t units[32];
    for (size_t i = 0; i < length; ++i)
        units[i] = (unsigned char)name[i];
    try {
        auto found = file->childIndexes.find(storage);
        if (found == file->childIndexes.end()) {
            ChildIndex index;
            BuildChildIndex(file, storage, &index);
            found = file->childIndexes.emplace(storage, std::move(index)).first;
        }
        ChildIndex& index = found->second;
        auto it = index.byName.find(UpperKey(units, (uint32_t)length));
        if (it == index.byName.end())
            return kNoEntry;
        ChildIndex::Names& names = it->second;
        if (!names.settled) {
            names.ordered = DescendTo(file, storage, units, (uint32_t)length);
            names.settled = true;
        }
        return names.ordered != kNoEntry ? names.ordered : names.first;
    } catch (const std::bad_alloc&) {
        return kNoEntry;
    } catch (const std::length_error&) {
        return kNoEntry;
    }
}
