#pragma once

// The print system over CUPS: the queues of the configured server (CUPS_SERVER, client.conf or
// the local scheduler), the user's default from ~/.cups/lpoptions, raw jobs of one document.
// Every call talks to the server on a connection of its own, bounded in time, so that a server
// that has gone away and come back is reached afresh and one that hangs can't hold the program.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/printing/PrintSystem.h"

class CupsPrintSystem : public PrintSystem
{
public:
    // How long a connection may take to be made, and the server to answer a request.
    static constexpr int ConnectTimeoutMs = 10000;
    static constexpr int RequestTimeoutSeconds = 30;

    // The server's queues. Printers the network announces without a queue on the server are left
    // out: there is nothing to send a job to.
    bool EnumPrinters(std::vector<PrinterRecord>& records) override;
    // From the enumeration when it listed the printer, else asked of the server.
    std::optional<std::string> ReadDriver(const std::string& printerName) override;

    // As CUPS finds it: LPDEST or PRINTER, the user's lpoptions, the system's lpoptions, the
    // server's default; ",,," when that names no queue of the server.
    std::string GetDefaultPrinterEntry() override;
    // Keeps the user's lpoptions as they are (or their absence, and that of their folder), writes
    // them with the chosen queue as the default, and puts the kept bytes back when the switch
    // ends. An entry of no queue switches nothing.
    std::unique_ptr<DefaultPrinterSwitch> SwitchDefaultPrinter(const std::string& entry) override;

    // Raises EPrinter with the server's words when the printer can't be asked.
    int QueryPassThroughSupport(const std::string& printerName) override;
    std::unique_ptr<RawJob> StartRawJob(const std::string& printerName, const std::string& title) override;

    // The user's printer defaults.
    static std::string UserOptionsPath();
    // lpoptions text with `queue` as the one default: a "Default" line becomes a "Dest" line (its
    // options kept), the queue's own "Dest" line becomes its "Default" line or one is added;
    // every other byte stays.
    static std::string WithDefault(const std::string& lpoptions, const std::string& queue);

private:
    std::mutex FMutex;
    std::map<std::string, std::optional<std::string>> FDrivers;
};
