// What the permission tests run as another user (setpriv): one read or one write of a settings
// file through TIniFile, in a process of that user's own.
//   ini_as_user read FILE SECTION KEY            prints the value
//   ini_as_user write FILE SECTION KEY VALUE [FILE_SIZE_LIMIT]
//                                                prints the write error's message, if any
// Exits 0 when the read or write went through, 1 when the write was refused, 2 on bad use.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/settings/IniFiles.h"

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "read" && argc == 5) {
        std::fputs(TIniFile(argv[2]).ReadString(argv[3], argv[4], "").c_str(), stdout);
        return 0;
    }
    if (command != "write" || (argc != 6 && argc != 7))
        return 2;
    if (argc == 7) {
        // Writing past the limit stands for a full disk: it fails with EFBIG instead of SIGXFSZ.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = std::strtoull(argv[6], nullptr, 10);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    try {
        TIniFile ini(argv[2]);
        ini.WriteString(argv[3], argv[4], argv[5]);
    } catch (const EIniFileException& error) {
        std::fputs(error.Message().c_str(), stdout);
        return 1;
    }
    return 0;
}
