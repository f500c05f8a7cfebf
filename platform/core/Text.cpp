/*
 * Compares and quotes short texts byte by byte; the comparisons share one template that takes the
 * folding function as a compile-time argument, so the process locale plays no part.
 */
#include "platform/core/Text.h"

#include <algorithm>

namespace {

unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Lower case in Windows-1252, as the Windows ANSI comparison folds it.
unsigned char FoldCp1252(unsigned char c)
{
    // 0xD7 is the multiplication sign, no letter: adding 32 would make it equal to the division
    // sign, 0xF7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    // These capitals lie 16 or 96 below their small letters, not 32.
    switch (c) {
        case 0x8A:
            return 0x9A;  // Š
        case 0x8C:
            return 0x9C;  // Œ
        case 0x8E:
            return 0x9E;  // Ž
        case 0x9F:
            return 0xFF;  // Ÿ
        default:
            return FoldAscii(c);
    }
}

template <unsigned char (*Fold)(unsigned char)>
bool Same(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return Fold(static_cast<unsigned char>(x)) == Fold(static_cast<unsigned char>(y));
    });
}

}  // namespace

bool SameText(std::string_view a, std::string_view b)
{
    return Same<FoldAscii>(a, b);
}

bool StartsWithText(std::string_view text, std::string_view prefix)
{
    // An empty prefix matches every text, an empty one included.
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool SameTextCp1252(std::string_view a, std::string_view b)
{
    return Same<FoldCp1252>(a, b);
}

std::string Quoted(std::string_view text, char quote)
{
    std::string result(1, quote);
    for (const char c : text) {
        result += c;
        // With a single quote, O'Brien becomes 'O''Brien'.
        if (c == quote)
            result += quote;
    }
    return result + quote;
}
