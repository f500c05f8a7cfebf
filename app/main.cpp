#include "app/Brannick.h"
#include "platform/ui/Application.h"

int main(int argc, char** argv)
{
    TApplication Application(argc, argv);
    return Brannick(Application);
}
