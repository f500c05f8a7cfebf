#pragma once

#include <string>
#include <string_view>

// Windows-1252 bytes to UTF-16 text and back. 0x80-0x9F are the code page's own letters and signs
// (not Latin-1 control codes); its five unassigned codes map to the C1 controls of the same value.
std::u16string DecodeCp1252(std::string_view bytes);
// Characters outside the code page become "?".
std::string EncodeCp1252(std::u16string_view text);
