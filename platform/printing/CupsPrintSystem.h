#pragma once

// The print system over CUPS: destinations of the configured server (CUPS_SERVER, client.conf or
// the local scheduler), the user's default from ~/.cups/lpoptions, raw jobs of one document.

#include <optional>
#include <string>

#include "platform/printing/PrintSystem.h"

class CupsPrintSystem : public PrintSystem
{
public:
    // Instances ("name/instance" in lpoptions) are left out: they are option sets of a queue
    // listed on its own, and a job goes to the queue.
    bool EnumPrinters(std::vector<PrinterRecord>& records) override;
    std::optional<std::string> ReadDriver(const std::string& printerName) override;

    std::string GetDefaultPrinterEntry() override;
    // The first change keeps the user's lpoptions as they are; writing back the entry that was the
    // default then puts those bytes back (or removes the file when there was none), whatever the
    // default came from: lpoptions, the server, LPDEST/PRINTER, or nothing.
    void SetDefaultPrinterEntry(const std::string& entry) override;

    // 0 also when the printer can't be asked (server down, queue gone).
    int QueryPassThroughSupport(const std::string& printerName) override;
    std::unique_ptr<RawJob> StartRawJob(const std::string& printerName, const std::string& title) override;

    // Where cupsSetDests2 keeps the user's defaults.
    static std::string UserOptionsPath();

private:
    struct SavedOptions
    {
        std::string Entry;  // the default entry before the first change
        bool FileExisted = false;
        std::string Bytes;
        bool FolderExisted = false;
    };
    std::optional<SavedOptions> FSaved;

    void RestoreSavedOptions();
};
