// Registry of host stream readers: a registered reader (copied) becomes a
// Reader handle whose value is the token hosts pass in a source descriptor.
#include <new>

#include <zavpic32.h>

#include "cfb/source.h"
#include "handles.h"

namespace {

struct ReaderObject : HandleObject {
    ZavStreamReader reader{};
};

} // namespace

uint32_t ZAVAPI ZavRegisterStreamReader(const ZavStreamReader* reader)
{
    if (!reader || !reader->read || !reader->size)
        return 0;
    ReaderObject* obj = new (std::nothrow) ReaderObject;
    if (!obj)
        return 0;
    obj->reader = *reader;
    return AddHandle(HandleKind::Reader, obj);
}

void ZAVAPI ZavUnregisterStreamReader(uint32_t token)
{
    RemoveHandle(token, HandleKind::Reader);
}

bool FindStreamReader(uint32_t token, ZavStreamReader* out)
{
    ReaderObject* obj = Lookup<ReaderObject>(token, HandleKind::Reader);
    if (!obj)
        return false;
    *out = obj->reader;
    return true;
}
