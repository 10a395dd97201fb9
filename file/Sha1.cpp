/*
 * Writes each byte as two digits, high nibble first, so 0xA5 gives a5.
 */
#include "file/Sha1.h"

std::string hexText(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t k = 0; k < size; ++k) {
        text += digits[bytes[k] >> 4];
        text += digits[bytes[k] & 15];
    }
    return text;
}
