// The metadata reader: every field of the metadata fixture, where Image Info
// may sit, code pages, dates, and hostile property sets that must be refused
// or skipped without reading past their stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "fixture/fpx_builder.h"
#include "fixture/metadata_sets.h"
#include "fpx/metadata.h"
#include "fpx_test_support.h"

namespace {

using fixture::Bytes;
using fpxtest::Le32;

// Builds FlashPix documents in memory, runs the metadata reader over them and compares the
// resulting fields with expected text, counts and flags. Tests that vary the whole document go
// through ReadDocument; those that care about a single Image Info stream go through ReadImageInfo,
// which wraps it in a document with little else. Both return the filled record and the reader's
// result, which outlive the file they came from. The last tests feed damaged streams and check
// that the text stays bounded and that bad values do not take good ones with them.
struct Read {
    std::unique_ptr<DocumentMetadata> m{new DocumentMetadata};
    int32_t present = 0;
    const MetadataValue& Field(uint8_t set, uint32_t id) const
    {
        // EXPECT_GE records a failure but lets the test go on, so an unknown id falls back to
        // entry 0 instead of indexing with a negative number.
        const int32_t i = MetadataFieldIndex(set, id);
        EXPECT_GE(i, 0) << std::hex << id;
        return m->values[i < 0 ? 0 : i];
    }
    std::string Text(uint8_t set, uint32_t id) const
    {
        // Absence gets its own marker, so a missing field cannot pass for one that is present with
        // empty text.
        const MetadataValue& v = Field(set, id);
        return v.present ? std::string(v.text) : std::string("<absent>");
    }
};

Read ReadDocument(const fixture::FpxSpec& doc)
{
    Read r;
    fpxtest::OpenFile file(fixture::BuildFpx(doc));
    EXPECT_NE(file.file, 0u);
    fpxtest::OpenRoot root(file.file);
    // The store handle stays 0 when the root did not open, and the reader is still called with it.
    // It is closed by hand before root and file, which are destroyed at the end of the function.
    ZavHandle store = root.root ? OpenStorage(root.root, "Data Object Store 000001") : 0;
    r.present = ReadDocumentMetadata(file.file, store, r.m.get());
    if (store)
        CloseStorage(store);
    return r;
}

// A document whose only metadata is the given Image Info stream in the root.
Read ReadImageInfo(const Bytes& set)
{
    fixture::MetadataOptions options;
    options.summary = false;
    fixture::FpxSpec doc = fixture::MakeMetadataDocument(options);
    doc.images[0].extraNodes.erase(doc.images[0].extraNodes.begin());   // the store's Image Info
    doc.extraRootNodes.push_back(fixture::Stream("\x05" "Image Info", set));
    return ReadDocument(doc);
}

TEST(DocumentMetadataTest, EveryFieldOfTheFixtureReadsAsText)
{
    // The counters start before anything is read and are checked after the inner block ends. Read
    // owns its metadata, so checking inside that block would still count it as live.
    fpxtest::LiveCounters live;
    {
        Read r = ReadDocument(fixture::MakeMetadataDocument());
        struct Want { uint8_t set; uint32_t id; const char* text; };
        const Want kWant[] = {
            {0, 2, "Caf\xC3\xA9 \xE2\x82\xAC title"},   // Windows-1252 e acute and euro sign
            {0, 4, "Ann Author"},
            {0, 5, "harbour; boats"},
            {0, 9, "3"},
            {0, 10, "PT1200S"},
            {0, 12, "2001-02-03T04:05:06Z"},
            {0, 13, "<absent>"},                          // a zero time is no date
            {0, 14, "1"},
            {0, 18, "Fixture Writer 1.0"},
            {1, 0x21000000, "3"},
            {1, 0x21000003, "Scanner Suite \xC3\x85"},
            {1, 0x22000000, "\xC2\xA9 2001 Ann Author"},
            {1, 0x23000003, "Boats in the harbour \xE2\x80\x94 dawn"},
            {1, 0x23000004, "Ann; Bob \xF0\x9F\x98\x80"},  // a surrogate pair
            {1, 0x2300000C, "Harbour; Quay"},
            {1, 0x2300000A, "1999-12-31T23:59:58Z"},
            {1, 0x24000001, "Model 9"},
            {1, 0x25000001, "0.008"},
            {1, 0x25000002, "5.6"},
            {1, 0x25000006, "12.5"},
            {1, 0x2500000B, "1"},
            {1, 0x2500000E, "true"},
            {1, 0x26000007, "200"},
            {1, 0x27000004, "17"},
            {1, 0x28000008, "2001-02-03T04:05:06Z"},
            {1, 0x29000001, "4; 5"},
            {1, 0x29000003, "<absent>"},
        };
        for (const Want& w : kWant)
            EXPECT_EQ(r.Text(w.set, w.id), w.text) << std::hex << w.id;
        // 5.6 has no exact binary form, so the number is compared with a tolerance while the table
        // above compares its text.
        EXPECT_NEAR(r.Field(1, 0x25000002).number, 5.6, 1e-6);
        EXPECT_EQ(r.m->codePage, 1252);
        EXPECT_EQ(r.m->thumbnailPresent, 1);
        EXPECT_EQ(r.m->thumbnailFormat, kThumbnailDib);
        EXPECT_EQ(r.m->thumbnailBytes, 56u);
        EXPECT_EQ(r.m->displayPresent, 1);
        EXPECT_FLOAT_EQ(r.m->displayWidth, 2.0f);
        EXPECT_FLOAT_EQ(r.m->displayHeight, 1.5f);
        EXPECT_EQ(r.m->displayUnit, 0);
        EXPECT_EQ(r.m->profilePresent, 1);
        EXPECT_EQ(r.m->profileBytes, 132u);
        EXPECT_STREQ(r.m->extensions, "Fixture extension");
        EXPECT_EQ(r.m->skipped, 0);
        EXPECT_EQ(r.m->refusedSets, 0);
        // The table expects 25 fields to be present, so a result above 30 also needs fields that
        // have no row here.
        EXPECT_GT(r.present, 30);
    }
    live.Check();
}

TEST(DocumentMetadataTest, ImageInfoInTheRootAndDisplayUnits)
{
    for (uint32_t unit = 0; unit < 4; ++unit) {
        fixture::MetadataOptions options;
        options.imageInfoInStore = false;
        options.displayUnit = unit;
        Read r = ReadDocument(fixture::MakeMetadataDocument(options));
        // With imageInfoInStore off, this text shows that the reader found the set in the root.
        EXPECT_EQ(r.Text(1, 0x24000000), "Camera Maker");
        EXPECT_EQ(r.m->displayUnit, int32_t(unit));
    }
    // A unit outside the four and a negative size give no display size.
    fixture::MetadataOptions bad;
    bad.displayUnit = 7;
    EXPECT_EQ(ReadDocument(fixture::MakeMetadataDocument(bad)).m->displayPresent, 0);
    // The unit goes back to a valid one, so the negative width alone must cause the refusal.
    bad.displayUnit = 1;
    bad.displayWidth = -1.0f;
    EXPECT_EQ(ReadDocument(fixture::MakeMetadataDocument(bad)).m->displayPresent, 0);
}

TEST(DocumentMetadataTest, NoMetadataAndNoProfile)
{
    fixture::MetadataOptions options;
    options.summary = false;
    options.profile = false;
    options.display = false;
    fixture::FpxSpec doc = fixture::MakeMetadataDocument(options);
    doc.images[0].extraNodes.clear();
    doc.extraRootNodes.clear();
    // The stream real files carry: 28 bytes and no profile in them.
    doc.images[0].extraNodes.push_back(fixture::Stream("ICC Profile 0001", Bytes(28, 0)));
    Read r = ReadDocument(doc);
    EXPECT_EQ(r.Text(0, 2), "fixture");
    // The title checked above is the one field left; the zero-filled profile stream adds nothing.
    EXPECT_EQ(r.present, 1);
    EXPECT_EQ(r.m->profilePresent, 0);
    EXPECT_EQ(r.m->displayPresent, 0);
    EXPECT_EQ(r.m->thumbnailPresent, 0);
}

TEST(DocumentMetadataTest, ProfileInsideAPropertySet)
{
    fixture::MetadataOptions options;
    options.profile = false;
    fixture::FpxSpec doc = fixture::MakeMetadataDocument(options);
    doc.images[0].extraNodes.push_back(fixture::Stream(
        "ICC Profile 0001", fixture::BuildMetadataSet({fixture::PropBlob(0x10000000, fixture::MinimalIccProfile())}, 0)));
    Read r = ReadDocument(doc);
    EXPECT_EQ(r.m->profilePresent, 1);
    // 132 is the size of the profile itself, the same as for the plain stream in the first test,
    // so the property set around it is not counted.
    EXPECT_EQ(r.m->profileBytes, 132u);
    // A profile whose declared size runs past its stream is none.
    Bytes longer = fixture::MinimalIccProfile();
    // An ICC profile starts with its size as a big-endian 32-bit number. Setting the third byte to
    // 1 adds 256, so 132 becomes 388 while the stream still holds 132 bytes.
    longer[2] = 1;
    doc.images[0].extraNodes.back() = fixture::Stream("ICC Profile 0001", longer);
    EXPECT_EQ(ReadDocument(doc).m->profilePresent, 0);
}

TEST(DocumentMetadataTest, CodePagesOfEightBitStrings)
{
    struct Case { uint16_t codePage; Bytes value; const char* want; };
    // A byte that cannot be decoded gives one U+FFFD (EF BF BD) of its own: C0 AF gives two, and
    // so do the two bytes 82 A0 under code page 932. The first literal is split before the b
    // because a hex escape would otherwise take that letter as another digit.
    const Case kCases[] = {
        {65001, {'a', 0xC3, 0xA9, 0xFF, 'b', 0}, "a\xC3\xA9\xEF\xBF\xBD" "b"},  // a bad byte is U+FFFD
        {65001, {0xC0, 0xAF, 0}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong form refused
        {1200, {'h', 0, 'i', 0, 0, 0}, "hi"},
        {28591, {0x80, 0xE9, 0}, "\xC2\x80\xC3\xA9"},
        {1252, {0x81, 0}, "\xEF\xBF\xBD"},                                        // no character there
        {932, {'k', 0x82, 0xA0, 0}, "k\xEF\xBF\xBD\xEF\xBF\xBD"},               // a code page not decoded
    };
    for (const Case& c : kCases) {
        // The string value is a 32-bit byte count followed by the bytes, with the terminator
        // counted: {0x81, 0} gets a count of 2, and the UTF-16 case "hi" gets 6.
        Bytes value = Le32({int32_t(c.value.size())});
        value.insert(value.end(), c.value.begin(), c.value.end());
        Read r = ReadImageInfo(fixture::BuildMetadataSet({fixture::PropRaw(0x22000000, fixture::kVtLpstr, value)},
                                                         c.codePage));
        EXPECT_EQ(r.Text(1, 0x22000000), c.want) << c.codePage;
    }
}

TEST(DocumentMetadataTest, LongTextIsCutOnACharacterBoundary)
{
    std::u16string many(2000, u'\u00E9');
    Read r = ReadImageInfo(fixture::BuildMetadataSet({fixture::PropLpwstr(0x23000003, many)}));
    const MetadataValue& v = r.Field(1, 0x23000003);
    EXPECT_EQ(v.present, 1);
    EXPECT_EQ(v.truncated, 1);
    // Each character takes two UTF-8 bytes and one byte is kept for the terminator, so the length
    // is the largest even number that fits. A buffer of 512 bytes, for example, would hold 510
    // bytes of text.
    EXPECT_EQ(std::strlen(v.text), size_t(kMaxMetadataText - 1) / 2 * 2);
}

TEST(FormatFiletimeTest, DatesAndNoDates)
{
    struct Case { uint64_t filetime; int32_t ok; const char* want; };
    // A FILETIME counts 100-nanosecond ticks from 1601, so a value of 1 still prints the first
    // second of that year. The two values around year 10000 are 10000000 ticks, one second, apart
    // and pin the upper limit exactly.
    const Case kCases[] = {
        {0, 0, ""},
        {1, 1, "1601-01-01T00:00:00Z"},
        {116444736000000000ull, 1, "1970-01-01T00:00:00Z"},
        {fixture::kMetadataCreated, 1, "2001-02-03T04:05:06Z"},
        {126278784000000000ull, 1, "2001-03-01T00:00:00Z"},
        {125962560000000000ull, 1, "2000-02-29T00:00:00Z"},   // a leap day
        {2650467743990000000ull, 1, "9999-12-31T23:59:59Z"},
        {2650467744000000000ull, 0, ""},                                              // year 10000
        {~0ull, 0, ""},
    };
    for (const Case& c : kCases) {
        // The buffer starts non-empty so that a refused date must clear it: the expected "" would
        // fail if the call left the x in place.
        char out[32] = "x";
        EXPECT_EQ(FormatFiletime(c.filetime, out, sizeof out), c.ok) << c.filetime;
        EXPECT_STREQ(out, c.want) << c.filetime;
    }
}

// Hostile Image Info sets: a good copyright and one bad property (or a bad
// header). The bad value is skipped, a bad header refuses the set, and no
// read runs past the stream (the sanitizer builds check that).
TEST(DocumentMetadataTest, HostileSetsAreRefusedOrSkipped)
{
    using fixture::Property;
    const Property good = fixture::PropLpwstr(0x22000000, u"ok");
    auto bad = [](uint32_t type, Bytes value) { return fixture::PropRaw(0x23000003, type, std::move(value)); };
    Property farOffset = fixture::PropLpwstr(0x23000003, u"x");
    // Added to a section start of 48 in 32 bits, this offset would wrap round to 32 and look
    // valid, so the case catches a bounds check made after such a sum.
    farOffset.offsetOverride = 0xFFFFFFF0u;
    struct Case {
        const char* name;
        std::vector<Property> properties;
        std::optional<uint32_t> count, sectionOffset;
        size_t cut;              // bytes kept (0: all)
        const char* caption;     // nullptr: absent
        int32_t skipped, refused;
    };
    // Several counts are picked to overflow 32-bit arithmetic: 0x40000000 elements of four bytes
    // come to 0, and 0x7FFFFFFF wide characters to 0xFFFFFFFE bytes. In the case of the bad vector
    // element the first element is sound, yet the whole value is skipped. A string without a
    // terminator is no error as long as its count fits, so "abcd" is kept.
    const Case kCases[] = {
        {"wide string count past the stream", {good, bad(fixture::kVtLpwstr, Le32({0x7FFFFFFF}))}, {}, {}, 0, nullptr, 1, 0},
        {"string count past the stream", {good, bad(fixture::kVtLpstr, Le32({int32_t(0xFFFFFFF0)}))}, {}, {}, 0, nullptr, 1, 0},
        {"vector count past the stream", {good, bad(fixture::kVtVector | fixture::kVtLpwstr, Le32({0x40000000}))}, {}, {}, 0, nullptr, 1, 0},
        {"vector element past the stream", {good, bad(fixture::kVtVector | fixture::kVtLpwstr, Le32({2, 2, 'a', 0x10000}))}, {}, {}, 0, nullptr, 1, 0},
        {"unterminated string", {good, bad(fixture::kVtLpstr, {4, 0, 0, 0, 'a', 'b', 'c', 'd'})}, {}, {}, 0, "abcd", 0, 0},
        {"unknown type", {good, bad(0x99, Le32({1}))}, {}, {}, 0, nullptr, 1, 0},
        {"empty value", {good, bad(0, {})}, {}, {}, 0, nullptr, 1, 0},
        {"NaN", {good, bad(fixture::kVtR4, Le32({0x7FC00000}))}, {}, {}, 0, nullptr, 1, 0},
        {"date no calendar holds", {good, bad(fixture::kVtFiletime, Le32({-1, -1}))}, {}, {}, 0, nullptr, 1, 0},
        {"value offset past the section", {good, farOffset}, {}, {}, 0, nullptr, 1, 0},
        {"property count past the stream", {good}, 0x10000u, {}, 0, nullptr, 0, 1},
        {"section offset past the stream", {good}, {}, 0xFFFFFF00u, 0, nullptr, 0, 1},
        {"stream cut inside the header", {good}, {}, {}, 40, nullptr, 0, 1},
        {"stream cut inside a value", {good, fixture::PropLpwstr(0x23000003, u"caption text")}, {}, {}, 120, nullptr, 1, 0},
    };
    for (const Case& c : kCases) {
        fpxtest::LiveCounters live;
        {
            fixture::PropertySetSpec ps;
            ps.fmtid = fixture::kFmtidImageInfo;
            ps.properties = c.properties;
            // The overrides replace the count and offset in the header while the properties stay
            // as they are, so only the header is false.
            ps.countOverride = c.count;
            ps.sectionOffsetField = c.sectionOffset;
            Bytes set = fixture::WritePropertySet(ps);
            if (c.cut)
                set.resize(c.cut);
            Read r = ReadImageInfo(set);
            EXPECT_EQ(r.Text(1, 0x23000003), c.caption ? c.caption : "<absent>") << c.name;
            EXPECT_EQ(r.Text(1, 0x22000000), c.refused ? "<absent>" : "ok") << c.name;
            EXPECT_EQ(r.m->skipped, c.skipped) << c.name;
            EXPECT_EQ(r.m->refusedSets, c.refused) << c.name;
        }
        live.Check();
    }
}

// Every cut of a full Image Info set and a word of all ones at every aligned
// place: each read ends, every text stays inside its buffer and is well-formed
// UTF-8 (the sanitizer builds check the reads themselves).
TEST(DocumentMetadataTest, EveryCutAndEveryBadWordReadsSafely)
{
    const Bytes set = fixture::BuildMetadataSet(fixture::MetadataImageInfoProperties());
    // ASSERT macros return from the enclosing function, which must return void. Here that is the
    // lambda, so a failure ends the check of one stream and the loops below go on.
    auto check = [](const Read& r, size_t where) {
        for (int32_t i = 0; i < kMetadataFieldCount; ++i) {
            const char* text = r.m->values[i].text;
            // The bounded length keeps the test itself inside the buffer; a result equal to
            // kMaxMetadataText means there is no terminator, which the next assertion rejects.
            const size_t n = strnlen(text, kMaxMetadataText);
            ASSERT_LT(n, size_t(kMaxMetadataText)) << where;
            for (size_t k = 0; k < n;) {
                const unsigned char c = (unsigned char)text[k];
                // The sequence length comes from the lead byte's top bits: 0xC3 >> 5 is 6, so two
                // bytes; 0xE2 >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. Any other byte, such
                // as a stray 0x80, gives 0 and must fail before k += len, or the loop would never
                // advance.
                const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
                ASSERT_NE(len, 0u) << where << " field " << kMetadataFields[i].name;
                ASSERT_LE(k + len, n) << where;
                k += len;
            }
        }
    };
    // Cuts start at the empty stream and grow by three bytes, so over successive cuts the end
    // falls at every position within a four-byte word.
    for (size_t cut = 0; cut < set.size(); cut += 3) {
        Bytes part(set.begin(), set.begin() + cut);
        check(ReadImageInfo(part), cut);
    }
    for (size_t at = 0; at + 4 <= set.size(); at += 4) {
        // A fresh copy each time keeps the damage to one word, so a failure's offset names the
        // word that caused it.
        Bytes bad = set;
        std::memset(&bad[at], 0xFF, 4);
        check(ReadImageInfo(bad), at);
    }
}

}  // namespace
