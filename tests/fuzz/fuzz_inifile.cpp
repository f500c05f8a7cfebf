// libFuzzer target for TIniFile: a random "dati.ini" (raw bytes, or pieces of INI syntax in random
// order), then random reads and writes of random sections, keys and values, in a folder of its
// own. Checks after every step:
// - a read never fails, and gives the default or at most 2047 characters without a line break;
// - a write that can be represented succeeds; what then reads back is the value as Windows reads
//   it (blanks around it dropped, a matching pair of quotes dropped, cut to 2047), so a plain value
//   of at most 2047 characters reads back exactly as written;
// - every other key of a set of probes reads as before the write;
// - the write changed the file in one place inside one line, or added whole lines there, ended
//   like the file's first line (CR LF in a new file); the permission bits stay; no other file is
//   left in the folder; a UTF-8 byte-order mark at the start stays there;
// - a write that fails raises EIniFileException "Unable to write to <name as given>" and leaves
//   the file's bytes as they were.

#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/settings/IniFiles.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr std::size_t MaxValueLength = 2047;
const std::string kDefault = "\x01<default>";
const std::string kUtf8Mark = "\xEF\xBB\xBF";

// --- The folder the target works in: $FUZZ_TMPDIR (the run script makes one), else /tmp. ---

std::string MakeFolder()
{
    const char* base = std::getenv("FUZZ_TMPDIR");
    std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ini.XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        Broken("no temporary folder");
    return name;
}

const std::string& Folder()
{
    static const std::string folder = MakeFolder();
    return folder;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

void EmptyFolder()
{
    for (const std::string& name : Entries(Folder()))
        unlink((Folder() + "/" + name).c_str());
}

std::optional<std::string> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// --- The private-profile rules the checks need, written again from the design, not shared. ---

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

unsigned char Fold(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c == 0x8A || c == 0x8C || c == 0x8E)
        return c + 0x10;
    return c == 0x9F ? 0xFF : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool HasLineBreak(std::string_view text)
{
    for (char c : text)
        if (IsLineBreak(c))
            return true;
    return false;
}

// A key line must stay one line, its key must end at its first "=", and it must not read as a
// comment or a section header.
bool Representable(const std::string& section, const std::string& key, const std::string& value)
{
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return false;
    if (key.find('=') != std::string::npos)
        return false;
    std::string_view k = key;
    while (!k.empty() && IsBlank(k.front()))
        k.remove_prefix(1);
    return k.empty() || (k.front() != ';' && k.front() != '[');
}

std::string AsRead(const std::string& written)
{
    std::string_view value = Trim(written);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, MaxValueLength));
}

std::string EolOf(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            return "\n";
        if (text[i] == '\r')
            return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
    }
    return "\r\n";
}

// --- What the input is turned into. ---

const std::vector<std::string> kSections = {"CONFIG", "config", " Config\t", "ALTRO",
                                            "",       "[x",     "a]b",       "\xC0\xE0"};
const std::vector<std::string> kKeys = {"Nome Server",
                                        "NOME SERVER",
                                        " nome server\t",
                                        "Alias",
                                        "PercorsoDatabase",
                                        "Percorso Nel Server",
                                        "Lettera Disco Server",
                                        "",
                                        "\xC9t\xE9",
                                        "k[",
                                        "x]"};

std::string Name(FuzzedDataProvider& fdp, const std::vector<std::string>& pool)
{
    const std::size_t pick = fdp.ConsumeIntegralInRange<std::size_t>(0, pool.size() + 1);
    if (pick < pool.size())
        return pool[pick];
    return fdp.ConsumeRandomLengthString(24);
}

std::string Value(FuzzedDataProvider& fdp)
{
    switch (fdp.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            // Around the 2047-character limit, and above it.
            const std::size_t length = fdp.ConsumeIntegralInRange<std::size_t>(2040, 3100);
            return std::string(length, fdp.ConsumeIntegral<char>());
        }
        case 1:
            return "\"" + fdp.ConsumeRandomLengthString(16) + "\"";
        case 2:
            return " " + fdp.ConsumeRandomLengthString(16) + "\t";
        default:
            return fdp.ConsumeRandomLengthString(48);
    }
}

// The file as the operator (or another program) left it: raw bytes, or INI pieces in any order.
std::string FileText(FuzzedDataProvider& fdp)
{
    if (fdp.ConsumeBool())
        return fdp.ConsumeRandomLengthString(4096);
    static const std::vector<std::string> pieces = {
        "[", "]", "=", "\r\n", "\n", "\r", ";", " ", "\t", "\"", "'", std::string(1, '\0'), "\xFF"};
    std::string text;
    const int count = fdp.ConsumeIntegralInRange(0, 120);
    for (int i = 0; i < count && fdp.remaining_bytes() > 0; ++i) {
        switch (fdp.ConsumeIntegralInRange(0, 5)) {
            case 0:
                text += "[" + Name(fdp, kSections) + "]\r\n";
                break;
            case 1:
                text += Name(fdp, kKeys) + "=" + Value(fdp) + "\r\n";
                break;
            case 2:
                text += Name(fdp, kKeys) + "=" + Value(fdp) + "\n";
                break;
            case 3:
                text += fdp.ConsumeRandomLengthString(12);
                break;
            default:
                text += pieces[fdp.ConsumeIntegralInRange<std::size_t>(0, pieces.size() - 1)];
                break;
        }
    }
    return text;
}

struct Probe
{
    std::string Section;
    std::string Key;
    std::string Value;
};

std::vector<Probe> ReadProbes(const TIniFile& ini, const std::string& section, const std::string& key)
{
    // Other keys of the written key's section, the same key in other sections, and a few names
    // that the pools write often (names differing only in case or blanks would probe nothing new).
    std::vector<Probe> probes;
    const std::vector<std::string> sections = {"CONFIG", "ALTRO", "", "a]b", section};
    const std::vector<std::string> keys = {"Nome Server", "Alias", "", "k[", key};
    for (const std::string& s : sections)
        for (const std::string& k : keys)
            probes.push_back({s, k, ini.ReadString(s, k, kDefault)});
    return probes;
}

void CheckRead(const std::string& got)
{
    if (got == kDefault)
        return;
    Check(got.size() <= MaxValueLength, "a value read is longer than 2047 characters");
    Check(!HasLineBreak(got), "a value read holds a line break");
}

// The write changed one stretch inside one line, or only inserted there.
void CheckLocalEdit(const std::string& before, const std::string& after)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::string_view removed = std::string_view(before).substr(prefix, before.size() - prefix - suffix);
    Check(!HasLineBreak(removed), "a write changed more than one line");

    // Lines added end like the file's first line (the changed stretch holds no line break).
    long addedCr = 0;
    long addedLf = 0;
    for (char c : after) {
        addedCr += c == '\r';
        addedLf += c == '\n';
    }
    for (char c : before) {
        addedCr -= c == '\r';
        addedLf -= c == '\n';
    }
    const std::string eol = EolOf(before);
    if (eol == "\r\n")
        Check(addedCr == addedLf, "added lines are not ended by CR LF");
    if (eol == "\n")
        Check(addedCr == 0, "added lines are not ended by LF");
    if (eol == "\r")
        Check(addedLf == 0, "added lines are not ended by CR");
}

void WriteAndCheck(TIniFile& ini, const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value)
{
    const std::optional<std::string> before = FileBytes(path);
    const mode_t modeBefore = ModeOf(path);
    const std::vector<Probe> probes = ReadProbes(ini, section, key);

    bool failed = false;
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileException& error) {
        Check(error.Message() == "Unable to write to " + ini.FileName(), "wrong text of a write error");
        failed = true;
    }
    const std::optional<std::string> after = FileBytes(path);

    if (!Representable(section, key, value))
        Check(failed, "a key that can't be written was written");
    if (failed) {
        Check(after == before, "a failed write changed the file");
        Check(Entries(Folder()).size() == (before ? 1u : 0u), "a failed write left a file behind");
        return;
    }
    Check(Representable(section, key, value), "write failed in a writable folder");
    Check(after.has_value(), "a write left no file");
    Check(Entries(Folder()).size() == 1, "a write left another file in the folder");
    if (before)
        Check(ModeOf(path) == modeBefore, "a write changed the permission bits");
    CheckLocalEdit(before.value_or(""), *after);
    if (before && before->starts_with(kUtf8Mark))
        Check(after->starts_with(kUtf8Mark), "a write lost the UTF-8 mark");

    Check(ini.ReadString(section, key, kDefault) == AsRead(value), "a written value does not read back");
    for (const Probe& probe : probes) {
        if (SameName(probe.Section, section) && SameName(probe.Key, key))
            continue;
        Check(ini.ReadString(probe.Section, probe.Key, kDefault) == probe.Value,
              "a write changed another key");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    EmptyFolder();
    const std::string path = Folder() + "/dati.ini";
    if (fdp.ConsumeBool()) {
        // Saved by an editor that marks UTF-8, or not.
        const std::string mark = fdp.ConsumeBool() ? kUtf8Mark : std::string();
        std::ofstream(path, std::ios::binary) << mark + FileText(fdp);
        chmod(path.c_str(), fdp.ConsumeBool() ? 0644 : 0600);
    }

    TIniFile ini(path);
    const int steps = fdp.ConsumeIntegralInRange(1, 6);
    for (int step = 0; step < steps; ++step) {
        const std::string section = Name(fdp, kSections);
        const std::string key = Name(fdp, kKeys);
        switch (fdp.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1:
            case 2:
                CheckRead(ini.ReadString(section, key, kDefault));
                break;
            case 3: {
                // A folder that is a file, or isn't there: the write fails and changes nothing.
                const std::optional<std::string> before = FileBytes(path);
                TIniFile bad(path + "/dati.ini");
                CheckRead(bad.ReadString(section, key, kDefault));
                bool failed = false;
                try {
                    bad.WriteString(section, key, Value(fdp));
                } catch (const EIniFileException& error) {
                    Check(error.Message() == "Unable to write to " + path + "/dati.ini",
                          "wrong text of a write error");
                    failed = true;
                }
                Check(failed, "a write under a file succeeded");
                Check(FileBytes(path) == before, "a failed write changed the file");
                break;
            }
            case 4: {
                // A network name that no mount serves: read as missing, never written.
                TIniFile network("\\\\NESSUNO\\" + fdp.ConsumeRandomLengthString(8) + "\\dati.ini");
                Check(network.ReadString(section, key, kDefault) == kDefault,
                      "read an unreachable network file");
                break;
            }
            default:
                WriteAndCheck(ini, path, section, key, Value(fdp));
                break;
        }
    }
    return 0;
}
