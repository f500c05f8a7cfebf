#include "platform/settings/IniFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/files/SmbMounts.h"

// The reader and writer follow what GetPrivateProfileStringA and WritePrivateProfileStringA do with
// a file, so that a "dati.ini" the Windows program wrote reads the same here and one written here
// still reads the same there:
// - a line is ended by CR LF, LF or a lone CR; a write keeps every line as it was, its own line
//   ending included, and ends the lines it adds the way the file's first line ends (CR LF in a new
//   file);
// - blanks (spaces, tabs) before and after section names, key names and values don't count;
// - a line whose first non-blank character is ";" is a comment; "[" starts a section header only
//   when a "]" follows on the same line (the last one ends the name);
// - names are compared without regard to letter case, Windows-1252 letters included;
// - only the first section of a name counts, and in it the first key of a name;
// - a value enclosed in a matching pair of double or single quotes is read without them, and a
//   value reaches the program cut to 2047 characters (the class library's 2048-byte buffer);
// - a UTF-8 byte-order mark at the start is read past, and a write keeps it there.
// Bytes are bytes: nothing is converted on the way in or out.
// The file's name is found as Windows finds it, without regard to the letter case of A-Z: when
// the name itself is missing, the one file whose name differs only in case, with several the first
// in byte order. A new file gets the name as given.

namespace {

constexpr std::size_t MaxValueLength = 2047;
constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

std::string_view TrimLeft(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view Trim(std::string_view text)
{
    text = TrimLeft(text);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One line of the file: its text [Begin, End) and where the next one starts (after its line ending).
struct TLine
{
    std::size_t Begin;
    std::size_t End;
    std::size_t Next;
};

std::vector<TLine> SplitLines(const std::string& text)
{
    std::vector<TLine> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin;
        while (end < text.size() && !IsLineBreak(text[end]))
            ++end;
        std::size_t next = end;
        if (next < text.size())
            next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        lines.push_back({begin, end, next});
        begin = next;
    }
    return lines;
}

// The line ending of the file's first line; CR LF when it has none, as the Windows program writes.
std::string LineEndingOf(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            return "\n";
        if (text[i] == '\r')
            return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
    }
    return "\r\n";
}

enum class TLineKind { Other, Section, Key };

struct TParsedLine
{
    TLineKind Kind = TLineKind::Other;
    std::string_view Name;
    std::string_view Value;
};

TParsedLine ParseLine(std::string_view line)
{
    TParsedLine parsed;
    line = TrimLeft(line);
    if (line.empty() || line.front() == ';')
        return parsed;
    if (line.front() == '[') {
        const std::size_t close = line.rfind(']');
        if (close != std::string_view::npos) {
            parsed.Kind = TLineKind::Section;
            parsed.Name = Trim(line.substr(1, close - 1));
            return parsed;
        }
        // "[" without "]": no header; the line may still set a key, as on Windows.
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return parsed;
    parsed.Kind = TLineKind::Key;
    parsed.Name = Trim(line.substr(0, equals));
    parsed.Value = Trim(line.substr(equals + 1));
    return parsed;
}

// Where a key stands in the text: the first section of the name, the key's first line in it, and
// the section's last key line (where a new key goes). npos where there is none.
struct TPlace
{
    static constexpr std::size_t None = static_cast<std::size_t>(-1);
    std::size_t Header = None;
    std::size_t Key = None;
    std::size_t LastKey = None;
    std::string_view Value;
};

TPlace FindKey(const std::string& text, const std::vector<TLine>& lines, std::string_view section,
               std::string_view ident)
{
    section = Trim(section);
    ident = Trim(ident);
    TPlace place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TParsedLine parsed =
            ParseLine(std::string_view(text).substr(lines[i].Begin, lines[i].End - lines[i].Begin));
        if (parsed.Kind == TLineKind::Section) {
            if (place.Header != TPlace::None)
                break;  // the first section of the name has ended
            if (SameTextCp1252(parsed.Name, section))
                place.Header = i;
        } else if (parsed.Kind == TLineKind::Key && place.Header != TPlace::None) {
            if (place.Key == TPlace::None && SameTextCp1252(parsed.Name, ident)) {
                place.Key = i;
                place.Value = parsed.Value;
            }
            place.LastKey = i;
        }
    }
    return place;
}

// The file that answers to path: itself, else the first name in byte order in its folder that
// matches it without regard to letter case, else path (a new file).
std::string FileOfAnyCase(const std::string& path)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return path;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return path;
    std::optional<std::string> first;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view other = entry->d_name;
        // std::string compares bytes as unsigned: byte order.
        if (SameText(other, name) && (!first || other < *first))
            first = std::string(other);
    }
    closedir(dir);
    return first ? (slash == std::string::npos ? *first : folder + *first) : path;
}

// The path to open for a settings file name: a network name through its SMB mount. A network name
// on no mount can't be reached: opened as it is, it would name a file in the working folder.
std::optional<std::string> LocalPath(const std::string& fileName)
{
    std::string path = LocalPathOfNetworkForm(fileName);
    if (path.empty() || path.starts_with("\\\\"))
        return std::nullopt;
    return FileOfAnyCase(path);
}

// Whether a key can be written so that it reads back: a line break would end the line early, an
// equals sign in the key would end the key, and a key line that begins with ";" or "[" would read
// as a comment or a header.
bool CanBeWritten(const std::string& section, const std::string& ident, const std::string& value)
{
    for (const std::string* text : {&section, &ident, &value})
        for (char c : *text)
            if (IsLineBreak(c))
                return false;
    if (ident.find('=') != std::string::npos)
        return false;
    const std::string_view key = TrimLeft(ident);
    return key.empty() || (key.front() != ';' && key.front() != '[');
}

// The file's text with the key set: its own line changed, or a line added after the section's last
// key line, or the section added at the end of the file. Every other byte stays as it was.
std::string WithValue(const std::string& text, const std::string& section, const std::string& ident,
                      const std::string& value)
{
    const std::vector<TLine> lines = SplitLines(text);
    const TPlace place = FindKey(text, lines, section, ident);
    const std::string eol = LineEndingOf(text);
    const std::string keyLine = ident + "=" + value;
    std::string result = text;
    if (place.Key != TPlace::None) {
        const TLine& line = lines[place.Key];
        result.replace(line.Begin, line.End - line.Begin, keyLine);
    } else if (place.Header != TPlace::None) {
        const TLine& after = lines[place.LastKey != TPlace::None ? place.LastKey : place.Header];
        if (after.Next == after.End)  // the file's last line, without a line ending
            result.insert(after.Next, eol + keyLine + eol);
        else
            result.insert(after.Next, keyLine + eol);
    } else {
        if (!result.empty() && !IsLineBreak(result.back()))
            result += eol;
        result += "[" + section + "]" + eol + keyLine + eol;
    }
    return result;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const
{
    try {
        const std::optional<std::string> path = LocalPath(FFileName);
        if (!path)
            return defaultValue;
        std::string text;
        if (ReadWholeFile(*path, text) != TReadResult::Read)
            return defaultValue;
        if (text.starts_with(Utf8Mark))
            text.erase(0, Utf8Mark.size());
        const TPlace place = FindKey(text, SplitLines(text), section, ident);
        if (place.Key == TPlace::None)
            return defaultValue;
        std::string_view value = place.Value;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value.substr(0, MaxValueLength));
    } catch (...) {
        // Out of memory on a huge file, say: a read never fails.
        return defaultValue;
    }
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    const std::string failure = "Unable to write to " + FFileName;
    bool written = false;
    try {
        const std::optional<std::string> path = LocalPath(FFileName);
        if (path && CanBeWritten(section, ident, value)) {
            std::string text;
            // A file that exists but can't be read would lose its other lines: no write then.
            if (ReadWholeFile(*path, text) != TReadResult::Failed) {
                const bool marked = text.starts_with(Utf8Mark);
                if (marked)
                    text.erase(0, Utf8Mark.size());
                const std::string changed = WithValue(text, section, ident, value);
                written = WriteWholeFile(*path, marked ? std::string(Utf8Mark) + changed : changed);
            }
        }
    } catch (...) {
        written = false;
    }
    if (!written)
        throw EIniFileException(failure);
}
