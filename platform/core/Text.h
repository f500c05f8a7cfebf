#pragma once

// Small text rules that several layers share.

#include <string>
#include <string_view>

// Names compared without regard to the letter case of A-Z: database field names, parameter keys,
// SMB hosts and shares. Other bytes compare as they are (UTF-8 names stay intact).
bool SameText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);

// Windows-1252 names compared as the Windows ANSI comparison folds them (accented capitals too):
// section and key names of settings files.
bool SameTextCp1252(std::string_view a, std::string_view b);

// The text between two quotes, each quote inside written twice: an SQL string literal ('...')
// or a quoted identifier ("...").
std::string Quoted(std::string_view text, char quote);
