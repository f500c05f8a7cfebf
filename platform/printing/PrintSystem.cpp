/*
 * Hands out one print system for the program: a CUPS object made on the first call, or the
 * override, which is only pointed to and must outlive its use.
 */
#include "platform/printing/PrintSystem.h"

#include "platform/printing/CupsPrintSystem.h"

namespace {

PrintSystem* TheOverride = nullptr;

}  // namespace

PrintSystem& ThePrintSystem()
{
    static CupsPrintSystem cups;
    return TheOverride ? *TheOverride : cups;
}

void SetPrintSystem(PrintSystem* system)
{
    TheOverride = system;
}

std::string MakePrinterEntry(const std::string& printerName, const std::optional<std::string>& driverText,
                             const std::string& portName)
{
    // Without a dot, find gives npos and substr keeps the whole text.
    std::string driver = driverText ? driverText->substr(0, driverText->find('.')) : std::string();
    return printerName.substr(0, 255) + "," + driver + "," + portName;
}
