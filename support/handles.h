// The support library's handle table: every object handed out (file, storage,
// stream, picture context, monitor, reader) gets a nonzero 32-bit handle made
// of a slot index and a generation, so a closed or foreign handle is refused.
#ifndef ZAV_HANDLES_H
#define ZAV_HANDLES_H

#include <cstdint>

enum class HandleKind : uint8_t { File = 1, Storage, Stream, Picture, Monitor, Reader };

struct HandleObject {
    virtual ~HandleObject() = default;
};

// Registers obj (the table owns it from now on); answers the handle, 0 if full.
uint32_t AddHandle(HandleKind kind, HandleObject* obj);
// The object of a live handle of that kind, or null.
HandleObject* LookupHandle(uint32_t handle, HandleKind kind);
// Any live kind out of a list (for operations that take a file or a storage).
HandleObject* LookupHandleAny(uint32_t handle, HandleKind* kindOut);
// Deletes the object and retires the handle; false for a handle not live.
bool RemoveHandle(uint32_t handle, HandleKind kind);
int32_t LiveHandleCount();

template <class T> T* Lookup(uint32_t handle, HandleKind kind)
{
    return static_cast<T*>(LookupHandle(handle, kind));
}

#endif
