// wsprintfA: conversions, flags, widths and precision, and the 1024-byte cap.
#include "windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One finished conversion: the text and return value from wsprintfA beside the expected text. Only
// the want pointer is kept, so it must outlive the case, as the string literals here do.
struct FormatCase {
    std::string got;
    int length;
    const char* want;
};

template <typename... Args>
FormatCase Format(const char* format, const char* want, Args... args)
{
    // The buffer is filled with 'Z' rather than zeros, so the terminator that ends got has to come
    // from wsprintfA itself.
    char out[1100];
    std::memset(out, 'Z', sizeof out);
    int length = wsprintfA(out, format, args...);
    return {out, length, want};
}

TEST(Wsprintf, Conversions)
{
    const FormatCase cases[] = {
        Format("%s[%03d]", "Color[005]", "Color", 5),
        Format("%s[%03d]", "Font[123]", "Font", 123),
        Format("%s[%03d]", "Color[1000]", "Color", 1000),
        Format("%06d", "-00042", -42),
        Format("%06d", "000042", 42),
        Format("%d|%i", "-2147483648|7", INT32_MIN, 7),
        Format("%u", "4294967295", -1),
        Format("%x %X", "ff1a FF1A", 0xff1a, 0xff1a),
        Format("%#x", "0xbeef", 0xbeef),
        Format("%08X", "00C0FFEE", 0xC0FFEE),
        Format("%c%c", "ok", 'o', 'k'),
        Format("100%%", "100%"),
        Format("[%5s]", "[   ab]", "ab"),
        Format("[%-5s]", "[ab   ]", "ab"),
        Format("[%-4d]", "[-3  ]", -3),
        Format("[%4d]", "[  -3]", -3),
        Format("[%.3s]", "[abc]", "abcdef"),
        Format("[%6.2s]", "[    ab]", "abcdef"),
        Format("[%.4d]", "[0012]", 12),
        Format("%ld %lu %lx", "-5 5 a", static_cast<LONG>(-5), 5u, 10u),
        Format("%hd %hu", "-1 65535", 0xFFFF, 0x1FFFF),
        Format("%s", "(null)", static_cast<const char*>(nullptr)),
        Format("a%", "a"),
        Format("%q", "q"),
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(c.got, c.want);
        // The return value counts characters without the terminator, so "-00042" must answer 6.
        EXPECT_EQ(c.length, static_cast<int>(std::strlen(c.want))) << c.want;
    }
}

TEST(Wsprintf, OutputStopsAt1024Bytes)
{
    // At 2000 characters the text is well past the cap, which leaves 1023 characters plus the
    // terminator at index 1023.
    std::string longText(2000, 'x');
    char out[1100];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(wsprintfA(out, "%s", longText.c_str()), 1023);
    EXPECT_EQ(out[1023], '\0');
    EXPECT_EQ(out[1024], 'Z') << "nothing written past 1024 bytes";
    EXPECT_EQ(std::string(out), longText.substr(0, 1023));

    // Refill the buffer, or the terminator left by the first call would satisfy the checks below.
    std::memset(out, 'Z', sizeof out);
    // The width pads on the left, so the digit lies beyond the cut and only spaces remain.
    EXPECT_EQ(wsprintfA(out, "%99999d", 1), 1023) << "a huge width is cut, not overrun";
    EXPECT_EQ(out[0], ' ');
    EXPECT_EQ(out[1023], '\0');
    EXPECT_EQ(out[1024], 'Z');

    // A null destination answers 0 instead of a length.
    EXPECT_EQ(wsprintfA(nullptr, "%d", 1), 0);
}

}  // namespace
