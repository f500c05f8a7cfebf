// libFuzzer target for UncToServerPath: random folders (raw bytes, or bytes mapped mostly onto
// backslashes, letters, dots and "$" so that \\host\share\ forms come up often) and random server
// folders. Message boxes go to the fuzz stand-in for Dialogs (FuzzDialogs.cpp), which shows nothing.
// Checks for every folder:
// - no crash, no read out of bounds (the sanitizers watch);
// - ArchiveFolder and ServerFolder are unchanged;
// - NamedShare only ever goes from false to true;
// - the result is true exactly when the warning was shown, once, in the plain message box, and then
//   NamedShare is true and ServerFolder is empty; no other box is ever shown;
// - a named share with a ServerFolder gives <something>:ServerFolder with one final backslash, or
//   one final slash for a folder in Linux form (beginning with "/").
// For a folder that begins with two backslashes (or is shorter than two characters) the answer is
// also checked against the conversion's rules, and folders that are no network folder count as a
// named share whose name is what follows the host up to the next backslash or the end.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive_connection.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzDialogs.h"

namespace {

const std::string kWarningStart =
    "Attenzione: il disco con gli archivi è stato condiviso in rete con un nome - ";
const std::string kWarningEnd =
    " - e non con la lettera che lo identifica. Si consiglia di correggere la condivisione oppure "
    "di correggere manualmente la sezione Percorso Nel Server nel file Dati.ini accanto al database";

// A server folder as the conversion ends it: a slash for a Linux folder, else a backslash.
std::string WithSeparator(const std::string& serverFolder)
{
    const char separator = serverFolder.front() == '/' ? '/' : '\\';
    return serverFolder.back() == separator ? serverFolder : serverFolder + separator;
}

// A folder with the characters that matter coming up often.
std::string DenseFolder(const std::string& bytes)
{
    static const char alphabet[] = {'\\', '\\', '\\', 'S', 'd', 'D', '1', '.', '$', ':', 'a'};
    std::string folder;
    for (unsigned char c : bytes)
        folder += (c & 0x80) ? static_cast<char>(c & 0x7F) : alphabet[c % sizeof alphabet];
    return folder;
}

struct Expected
{
    bool Known = false;  // the folder begins with two backslashes or is shorter than two characters
    bool DriveLetter = false;
    std::string Host;
    std::string Share;
    std::string Below;  // what follows the share and its backslash
};

Expected ExpectedFor(const std::string& folder)
{
    Expected expected;
    const bool twoBackslashes = folder.starts_with("\\\\");
    if (!twoBackslashes && folder.size() >= 2)
        return expected;
    expected.Known = true;
    const std::string afterLead = folder.size() > 2 ? folder.substr(2) : "";
    const std::size_t hostEnd = afterLead.find('\\');
    expected.Host = afterLead.substr(0, hostEnd);
    const std::string afterHost = hostEnd == std::string::npos ? "" : afterLead.substr(hostEnd + 1);
    const std::size_t shareEnd = afterHost.find('\\');
    expected.Share = afterHost.substr(0, shareEnd);
    expected.Below = shareEnd == std::string::npos ? "" : afterHost.substr(shareEnd + 1);
    // A network folder: \\host\share\ with both names non-empty, and no
    // two backslashes in a row after the leading pair.
    const bool wellFormed = twoBackslashes && !expected.Host.empty() && hostEnd != std::string::npos &&
                            !expected.Share.empty() && shareEnd != std::string::npos &&
                            folder.find("\\\\", 2) == std::string::npos;
    expected.DriveLetter = wellFormed && expected.Share.size() == 1;
    return expected;
}

void CheckOne(const std::string& folderIn, const std::string& serverFolderIn, bool namedShareBefore)
{
    const std::string archiveFolder = folderIn;
    const std::string serverFolder = serverFolderIn;
    std::string converted = "\x01<before>";
    bool namedShare = namedShareBefore;
    ClearFuzzShownBoxes();

    const bool result = UncToServerPath(archiveFolder, serverFolder, converted, namedShare);

    Check(archiveFolder == folderIn, "ArchiveFolder changed");
    Check(serverFolder == serverFolderIn, "ServerFolder changed");
    Check(!namedShareBefore || namedShare, "NamedShare went back to false");
    const auto& boxes = FuzzShownBoxes();
    if (result) {
        Check(namedShare, "warning without NamedShare");
        Check(serverFolder.empty(), "warning with a server folder set");
        Check(boxes.size() == 1 && boxes[0].kind == FuzzShownBox::Message, "not one plain message box");
        const std::string& text = boxes[0].text;
        Check(text.size() >= kWarningStart.size() + kWarningEnd.size() && text.starts_with(kWarningStart) &&
                  text.ends_with(kWarningEnd),
              "wrong warning text");
    } else {
        Check(boxes.empty(), "a box without the warning result");
        if (namedShare && !namedShareBefore) {
            Check(!serverFolder.empty(), "named share without a server folder and no warning");
            const std::string tail = ":" + WithSeparator(serverFolder);
            Check(converted.ends_with(tail), "named share not converted to host:ServerFolder\\");
        }
    }

    const Expected expected = ExpectedFor(folderIn);
    if (!expected.Known) {
        // Not \\host\share at all: taken for a named share, whatever its name.
        Check(namedShare, "a folder that is no network folder taken for a drive-letter share");
        return;
    }
    if (expected.DriveLetter) {
        Check(!result, "drive-letter share gave the warning");
        Check(namedShare == namedShareBefore, "drive-letter share touched NamedShare");
        Check(converted == expected.Host + ":" + expected.Share + ":\\" + expected.Below,
              "drive-letter share converted wrongly");
        return;
    }
    Check(namedShare, "named share without NamedShare");
    if (serverFolder.empty()) {
        Check(result, "named share without server folder gave no warning");
        Check(FuzzShownBoxes()[0].text == kWarningStart + expected.Share + kWarningEnd,
              "the warning names another share");
    } else {
        Check(!result, "named share with a server folder gave the warning");
        const std::string want = expected.Host + ":" + WithSeparator(serverFolder);
        Check(converted == want, "named share converted wrongly");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const bool dense = fdp.ConsumeBool();
    const bool namedShareBefore = fdp.ConsumeBool();
    std::string serverFolder;
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
        case 0:
            break;
        case 1:
            serverFolder = fdp.ConsumeBool() ? "E:\\Dati\\" : "/srv/archivi";
            break;
        default:
            serverFolder = fdp.ConsumeRandomLengthString(32);
            break;
    }
    std::string folder = fdp.ConsumeRemainingBytesAsString();
    if (dense)
        folder = DenseFolder(folder);

    CheckOne(folder, serverFolder, namedShareBefore);
    // The same folder with the leading pair the archive search looks for.
    CheckOne("\\\\" + folder, serverFolder, namedShareBefore);
    return 0;
}
