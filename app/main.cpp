#include <csignal>

#include "app/Brannick.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv)
{
    // Under a file size limit a write past it fails (and is refused, the old file whole) instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    TApplication Application(argc, argv);
    return Brannick(Application);
}
