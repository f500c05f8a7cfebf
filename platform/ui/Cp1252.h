#pragma once

#include <QString>
#include <string>
#include <string_view>

// Windows-1252 bytes to text and back. 0x80-0x9F are the code page's own letters and signs
// (not Latin-1 control codes); its five unassigned codes map to the C1 controls of the same value.
QString DecodeCp1252(std::string_view bytes);
// Characters outside the code page become "?".
std::string EncodeCp1252(const QString& text);
