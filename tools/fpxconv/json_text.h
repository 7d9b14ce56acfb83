// JSON text for fpxconv's reports: any bytes (a file name need not be UTF-8)
// as one valid JSON string.
#ifndef FPXCONV_JSON_TEXT_H
#define FPXCONV_JSON_TEXT_H

#include <string>
#include <string_view>

// bytes as a quoted JSON string: quotes, backslashes and control characters
// escaped, well-formed UTF-8 kept as it is, and every maximal ill-formed
// sequence (a stray continuation byte, a truncated, overlong or surrogate
// sequence, a value past U+10FFFF) replaced by one U+FFFD.
std::string JsonString(std::string_view bytes);

#endif
