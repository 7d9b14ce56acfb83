// Compound-file exports: opening a file by path, memory image or host stream
// reader, opening storages and streams by name, and closing them. A stream
// holds a copy of its bytes, read whole when it is opened, so it outlives its
// file; a storage outlives its file as a handle but opens nothing once the
// file is closed (the source, e.g. a host's memory block, may be gone).
#include <new>
#include <stdexcept>
#include <utility>

#include <zavpic32.h>

#include "compound_file.h"

namespace {

// The parsed file and the entry a parent handle (file: the root) stands for.
struct ParentRef {
    CompoundFile* file;
    uint32_t entry;
    int32_t byteOrder;
    bool isFile;
};

bool ResolveParent(ZavHandle parent, ParentRef* out)
{
    HandleKind kind{};
    HandleObject* obj = LookupHandleAny(parent, &kind);
    if (!obj)
        return false;
    if (kind == HandleKind::File) {
        FileObject* f = static_cast<FileObject*>(obj);
        *out = ParentRef{f->file.get(), 0, f->byteOrder, true};
    } else if (kind == HandleKind::Storage) {
        StorageObject* s = static_cast<StorageObject*>(obj);
        *out = ParentRef{s->file.get(), s->entry, s->byteOrder, false};
    } else {
        return false;
    }
    return out->file && !out->file->closed;
}

std::shared_ptr<CompoundFile> SharedFile(ZavHandle parent)
{
    HandleKind kind{};
    HandleObject* obj = LookupHandleAny(parent, &kind);
    if (kind == HandleKind::File)
        return static_cast<FileObject*>(obj)->file;
    return static_cast<StorageObject*>(obj)->file;
}

bool IsRootName(const char* name)
{
    const char* root = "root entry";
    for (; *root; ++root, ++name) {
        char c = *name;
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != *root)
            return false;
    }
    return *name == 0;
}

ZavHandle OpenCompoundFileInner(const char* path, const ZavSourceDescriptor* descriptor)
{
    std::shared_ptr<CompoundFile> file = std::make_shared<CompoundFile>();
    bool opened;
    if (descriptor)
        opened = descriptor->words[4] != 0 ? OpenReaderSource(descriptor, &file->source)
                                           : OpenMemorySource(descriptor, &file->source);
    else
        opened = OpenPathSource(path, &file->source);
    if (!opened)
        return 0;
    if (LoadCompoundFile(file.get()) != kCfbOk)
        return 0;   // the source is released with the record
    FileObject* obj = new FileObject;
    obj->file = std::move(file);
    return AddHandle(HandleKind::File, obj);
}

} // namespace

// Answers the file handle, or 0 when the source cannot be opened or does not
// hold a readable compound file.
ZavHandle ZAVAPI OpenCompoundFile(const char* path, const ZavSourceDescriptor* descriptor)
{
    try {
        return OpenCompoundFileInner(path, descriptor);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
}

// Answers 0 with both counts, 1 when claimed is only a lower bound, or -1 when
// the source cannot be read or does not start with a compound-file header.
int32_t ZAVAPI ZavMeasureCompoundFile(const char* path, const ZavSourceDescriptor* descriptor, uint64_t* present,
                                      uint64_t* claimed)
{
    if (!present || !claimed)
        return -1;
    *present = *claimed = 0;
    try {
        ByteSource source;
        bool opened = descriptor ? (descriptor->words[4] != 0 ? OpenReaderSource(descriptor, &source)
                                                              : OpenMemorySource(descriptor, &source))
                                 : OpenPathSource(path, &source);
        if (!opened)
            return -1;
        bool exact = true;
        CfbStatus status = MeasureClaimedBytes(&source, claimed, &exact);
        *present = source.size;
        CloseSource(&source);
        return status != kCfbOk ? -1 : exact ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Answers 0, or -1 for a handle that is no open file.
int16_t ZAVAPI CloseCompoundFile(ZavHandle file)
{
    FileObject* obj = Lookup<FileObject>(file, HandleKind::File);
    if (!obj)
        return -1;
    obj->file->closed = true;
    CloseSource(&obj->file->source);
    return RemoveHandle(file, HandleKind::File) ? 0 : -1;
}

// Answers the storage handle, or 0 when parent is no open file or storage or
// has no child storage of that name.
ZavHandle ZAVAPI OpenStorage(ZavHandle parent, const char* name)
{
    ParentRef ref;
    if (!name || !ResolveParent(parent, &ref))
        return 0;
    uint32_t entry;
    if (ref.isFile && IsRootName(name)) {
        entry = 0;
    } else {
        entry = FindChildEntry(ref.file, ref.entry, name);
        if (entry == kNoEntry || ref.file->entries[entry].type != kEntryStorage)
            return 0;
    }
    try {
        StorageObject* obj = new StorageObject;
        obj->file = SharedFile(parent);
        obj->entry = entry;
        obj->byteOrder = ref.byteOrder;
        return AddHandle(HandleKind::Storage, obj);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Answers the stream handle, or 0 when there is no such stream or its size or
// sectors do not fit the file.
ZavHandle ZAVAPI OpenStream(ZavHandle parent, const char* name)
{
    ParentRef ref;
    if (!name || !ResolveParent(parent, &ref))
        return 0;
    uint32_t entry = FindChildEntry(ref.file, ref.entry, name);
    if (entry == kNoEntry || ref.file->entries[entry].type != kEntryStream)
        return 0;
    try {
        std::vector<uint8_t> bytes;
        if (ReadEntryStream(ref.file, entry, &bytes) != kCfbOk)
            return 0;
        return AddOwnedStream(std::move(bytes), ref.byteOrder);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
}

// Answers 0, or -1 for a handle that is no open storage.
int16_t ZAVAPI CloseStorage(ZavHandle storage)
{
    return RemoveHandle(storage, HandleKind::Storage) ? 0 : -1;
}
