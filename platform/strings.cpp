// wsprintfA: the small printf of user32 (%s %d %i %u %x %X %c %%, flags '-',
// '0' and '#', width, precision, 'l' and 'h' prefixes). Output is cut at 1023
// characters plus NUL, the 1024-byte buffer limit that Windows documents.
#include "w32_private.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr size_t kMaxOutput = 1023;   // characters, the NUL makes 1024 bytes
constexpr int kMaxField = 1024;       // widths and precisions beyond this are cut

// Appends to a fixed buffer, dropping everything past kMaxOutput.
struct Output {
    char* out;
    size_t length = 0;

    void Put(char c)
    {
        if (length < kMaxOutput)
            out[length++] = c;
    }
    void Repeat(char c, int count)
    {
        for (int i = 0; i < count && length < kMaxOutput; ++i)
            out[length++] = c;
    }
    void Write(const char* text, size_t n)
    {
        for (size_t i = 0; i < n && length < kMaxOutput; ++i)
            out[length++] = text[i];
    }
};

// Reads a decimal field width or precision, capped at kMaxField.
int ReadNumber(const char*& p)
{
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < kMaxField)
            value = value * 10 + (*p - '0');
        ++p;
    }
    return value < kMaxField ? value : kMaxField;
}

// Writes body (with sign or prefix) padded to width: blanks on the left,
// blanks on the right with '-', zeros between prefix and digits with '0'.
void PutField(Output& output, const char* prefix, const char* body, size_t bodyLength, int width,
              bool left, bool zero)
{
    size_t prefixLength = std::strlen(prefix);
    int pad = width - static_cast<int>(prefixLength + bodyLength);
    if (pad < 0)
        pad = 0;
    if (!left && !zero)
        output.Repeat(' ', pad);
    output.Write(prefix, prefixLength);
    if (!left && zero)
        output.Repeat('0', pad);
    output.Write(body, bodyLength);
    if (left)
        output.Repeat(' ', pad);
}

}  // namespace

// Formats into out (at most 1024 bytes are written) and answers the length of
// the text, the NUL not counted. 'l' means the 32-bit LONG of Win32 and 'h' a
// 16-bit value; a null %s argument prints "(null)"; an unknown conversion
// prints its character. No buffer answers 0.
int wsprintfA(LPSTR out, LPCSTR format, ...)
{
    if (!out)
        return 0;
    Output output{out};
    if (!format) {
        out[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            output.Put(*p++);
            continue;
        }
        ++p;
        bool left = false, zero = false, alternate = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else if (*p == '#')
                alternate = true;
            else
                break;
        }
        int width = ReadNumber(p);
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = ReadNumber(p);
        }
        bool shortValue = false;
        if (*p == 'l') {
            ++p;
        } else if (*p == 'h') {
            shortValue = true;
            ++p;
        }
        char conversion = *p;
        if (!conversion)
            break;
        ++p;

        char digits[kMaxField + 16];
        switch (conversion) {
        case 's': {
            const char* text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            size_t n = std::strlen(text);
            if (precision >= 0 && static_cast<size_t>(precision) < n)
                n = static_cast<size_t>(precision);
            PutField(output, "", text, n, width, left, zero);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            PutField(output, "", &c, 1, width, left, zero);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            int raw = va_arg(args, int);
            bool isSigned = conversion == 'd' || conversion == 'i';
            uint32_t magnitude;
            const char* prefix = "";
            if (isSigned) {
                int32_t value = shortValue ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
                magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
                if (value < 0)
                    prefix = "-";
            } else {
                magnitude = shortValue ? static_cast<uint16_t>(raw) : static_cast<uint32_t>(raw);
                if (alternate && magnitude != 0 && conversion != 'u')
                    prefix = conversion == 'x' ? "0x" : "0X";
            }
            unsigned base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
            const char* symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[16];
            size_t n = 0;
            do {
                reversed[n++] = symbols[magnitude % base];
                magnitude /= base;
            } while (magnitude);
            // A precision asks for at least that many digits.
            size_t length = 0;
            while (precision > 0 && length + n < static_cast<size_t>(precision))
                digits[length++] = '0';
            while (n)
                digits[length++] = reversed[--n];
            PutField(output, prefix, digits, length, width, left, zero && precision < 0);
            break;
        }
        default:
            output.Put(conversion);
            break;
        }
    }
    va_end(args);
    out[output.length] = '\0';
    return static_cast<int>(output.length);
}
