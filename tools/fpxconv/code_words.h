// Words for the filter's result codes, for messages to people.
#ifndef FPXCONV_CODE_WORDS_H
#define FPXCONV_CODE_WORDS_H

#include <cstdint>

// Words for a filter result code (never null).
const char* DescribeCode(int32_t code);

#endif
