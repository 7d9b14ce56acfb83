// The bounded text copy every fixed text field of the setup record goes
// through.
#include <cstring>

#include "context/filter_setup.h"

void CopyText(char* field, int32_t size, const char* text)
{
    size_t length = 0;

    if (!field || size <= 0)
        return;
    if (!text) {
        field[0] = '\0';
        return;
    }
    length = std::strlen(text);
    if (length > (size_t)size - 1)
        length = (size_t)size - 1;
    // The source may be the field itself or overlap it.
    std::memmove(field, text, length);
    field[length] = '\0';
}
