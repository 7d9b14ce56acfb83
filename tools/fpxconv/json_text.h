// JSON string literals for fpxconv's machine-readable output (--json,
// --report): any bytes in, a quoted and escaped string out.
#ifndef FPXCONV_JSON_TEXT_H
#define FPXCONV_JSON_TEXT_H

#include <string>
#include <string_view>

// bytes as a JSON string, quotes included: '"', '\\' and control characters
// escaped, valid UTF-8 kept as it is, each byte of an invalid sequence
// replaced by U+FFFD (file names are bytes, JSON text is Unicode).
std::string JsonString(std::string_view bytes);

#endif
