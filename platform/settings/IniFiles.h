#pragma once

// Settings files in the syntax of the Windows private-profile functions: section and key names
// without regard to letter case, blanks around names and values ignored, a value read with the
// empty default cut to 2047 characters. A write changes only the key's own line (or adds it at the
// end of its section, creating file and section when missing) and keeps every other line and the
// file's line endings, and a UTF-8 byte-order mark at the start. A write Windows would refuse (a
// read-only file, a folder that takes no new file) is refused, and a failed write changes nothing
// (platform/core/Files.h). The file's name is found without regard to letter case.
// A file named in the network form \\host\share\... is reached through the SMB mount it lies on.

#include <string>

class TIniFile
{
public:
    // Keeps the name only: the file is not touched, and a missing file is no error.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    // Never fails: a missing file, section or key, or an unreadable file, gives the default.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const;
    // Raises EIniFileException "Unable to write to " followed by the file's full name.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);

private:
    std::string FFileName;
};
