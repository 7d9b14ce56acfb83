// Helpers of the document-reader tests: live-counter checks, compound files
// opened from fixture bytes, and small property-set and storage builders.
#ifndef FPX_TESTS_FPX_TEST_SUPPORT_H
#define FPX_TESTS_FPX_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <w32_test.h>
#include <zavpic32.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture/cfb_writer.h"
#include "fixture/property_set.h"

namespace fpxtest {

using fixture::Bytes;

// Records the live global blocks, local blocks and support handles at
// construction; Check() expects them back at those values.
struct LiveCounters {
    int32_t global = W32LiveGlobalBlocks();
    int32_t local = W32LiveLocalBlocks();
    int32_t handles = ZavLiveHandles();
    void Check() const
    {
        EXPECT_EQ(W32LiveGlobalBlocks(), global) << "global blocks";
        EXPECT_EQ(W32LiveLocalBlocks(), local) << "local blocks";
        EXPECT_EQ(ZavLiveHandles(), handles) << "support handles";
    }
};

// A compound file opened from bytes in memory; closed with the object.
struct OpenFile {
    Bytes bytes;
    const void* address = nullptr;
    ZavHandle file = 0;
    explicit OpenFile(Bytes data) : bytes(std::move(data))
    {
        ZavSourceDescriptor descriptor;
        std::memset(&descriptor, 0, sizeof descriptor);
        address = bytes.data();
        descriptor.words[0] = (uintptr_t)&address;
        descriptor.words[1] = bytes.size();
        file = OpenCompoundFile(nullptr, &descriptor);
        if (file)
            SetByteOrder(file, ZAV_LITTLE_ENDIAN);
    }
    ~OpenFile()
    {
        if (file)
            CloseCompoundFile(file);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// The root storage of an open file; closed with the object.
struct OpenRoot {
    ZavHandle root = 0;
    explicit OpenRoot(ZavHandle file) : root(OpenStorage(file, "Root Entry")) {}
    ~OpenRoot()
    {
        if (root)
            CloseStorage(root);
    }
    OpenRoot(const OpenRoot&) = delete;
    OpenRoot& operator=(const OpenRoot&) = delete;
};

// A property-set stream's bytes from its properties.
inline Bytes PropertySet(std::vector<fixture::Property> properties, const fixture::ClassId& fmtid = {})
{
    fixture::PropertySetSpec doc;
    doc.fmtid = fmtid;
    doc.properties = std::move(properties);
    return fixture::WritePropertySet(doc);
}

inline Bytes Le32(std::initializer_list<int32_t> values)
{
    Bytes out;
    for (int32_t v : values)
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
    return out;
}

}  // namespace fpxtest

#endif
