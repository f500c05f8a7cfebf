/*
 * Maps text one unit at a time through a single table, read by index when decoding and searched by
 * value when encoding, so every byte string survives the round trip.
 */
#include "platform/core/Cp1252.h"

#include <array>

namespace {

// 0x80-0x9F of Windows-1252; the unassigned 0x81, 0x8D, 0x8F, 0x90 and 0x9D keep their value.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string DecodeCp1252(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Where char is signed, 0xE8 would otherwise be negative, miss the range test and come out
        // as U+FFE8.
        const auto c = static_cast<unsigned char>(byte);
        text.push_back(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : char16_t(c));
    }
    return text;
}

std::string EncodeCp1252(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t u : text) {
        // Stays for a unit that nothing below matches; a surrogate pair gives two of them.
        char out = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out = static_cast<char>(u);
        } else {
            // U+2019 sits at index 18 and gives 0x92; U+0080 is not in the table and stays "?".
            for (std::size_t i = 0; i < kHigh.size(); ++i)
                if (kHigh[i] == u)
                    out = static_cast<char>(0x80 + i);
        }
        bytes.push_back(out);
    }
    return bytes;
}
