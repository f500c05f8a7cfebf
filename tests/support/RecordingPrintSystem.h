#pragma once

// A stand-in print system: printers as the test scripts them, and a record of every call. It puts
// itself in place of CUPS while it lives:
//
//     RecordingPrintSystem prints;
//     prints.AddPrinter("Banco 1", "LPT1:", "TERMO.DRV");
//     prints.SetDefaultEntry("Ufficio,PSCRIPT,FILE:");
//     ... press "&Stampa" ...
//     QCOMPARE(prints.Calls(), (QStringList{"get-default", "set-default Banco 1,TERMO,LPT1:", ...}));
//     QCOMPARE(prints.Jobs().at(0).Bytes, QByteArray("^XA...^XZ"));
//
// Calls() holds one line per call, in order (texts as bytes, shown as Latin-1):
//     "enum"                  "driver <name>"          "get-default"      "set-default <entry>"
// (a switch's end records "set-default" with the entry it replaced)
//     "support <name>"        "start <name> title=<title>"                 "write <count>"
//     "finish <name>"         "cancel <name>"
// A printer that is not scripted (or was removed) answers the support query with 0 and refuses
// a job with CUPS's text "The printer or class does not exist.".

#include <QByteArray>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/printing/PrintSystem.h"

class RecordingPrintSystem : public PrintSystem
{
public:
    struct Job
    {
        std::string Printer;
        std::string Title;
        QByteArray Bytes;
        bool Finished = false;
        bool Cancelled = false;
    };

    RecordingPrintSystem();
    ~RecordingPrintSystem() override;
    RecordingPrintSystem(const RecordingPrintSystem&) = delete;
    RecordingPrintSystem& operator=(const RecordingPrintSystem&) = delete;

    // A printer in enumeration order. driver: the driver text, nullopt for none. support: the
    // answer to the support query (0 or less: no raw data).
    void AddPrinter(const std::string& name, const std::string& port,
                    const std::optional<std::string>& driver = std::nullopt, int support = 1);
    // A printer whose driver read raises ERegistryException "Invalid data type for 'Driver'".
    void AddPrinterWithBadDriver(const std::string& name, const std::string& port);
    // Gone from the print system (after the list was filled): no support, no job.
    void RemovePrinter(const std::string& name);
    void FailEnumeration(bool fail = true) { FEnumerationFails = fail; }
    // The entry GetDefaultPrinterEntry gives until the next switch or its end; ",,," at first.
    void SetDefaultEntry(const std::string& entry) { FDefaultEntry = entry; }
    const std::string& DefaultEntry() const { return FDefaultEntry; }
    // The next job's start, write or finish raises EPrinter with this text (once).
    void FailNextStart(const std::string& text) { FFailStart = text; }
    void FailNextWrite(const std::string& text) { FFailWrite = text; }
    void FailNextFinish(const std::string& text) { FFailFinish = text; }
    // The next default read or switch raises EPrinter with this text (once).
    void FailNextDefaultRead(const std::string& text) { FFailDefaultRead = text; }
    void FailNextSwitch(const std::string& text) { FFailSwitch = text; }
    // The next restore of a switched default raises this text and puts nothing back.
    void FailNextRestore(const std::string& text) { FFailRestore = text; }
    // Jobs' writes wait until ReleaseJobs: a job that takes its time. WaitUntilHeld is true once a
    // write waits (false after timeoutMs).
    void HoldJobs();
    void ReleaseJobs();
    bool WaitUntilHeld(int timeoutMs);

    QStringList Calls() const;
    void ClearCalls();
    // Every set-default entry, in order.
    const std::vector<std::string>& DefaultWrites() const { return FDefaultWrites; }
    const std::vector<Job>& Jobs() const { return FJobs; }

    bool EnumPrinters(std::vector<PrinterRecord>& records) override;
    std::optional<std::string> ReadDriver(const std::string& printerName) override;
    std::string GetDefaultPrinterEntry() override;
    std::unique_ptr<DefaultPrinterSwitch> SwitchDefaultPrinter(const std::string& entry) override;
    int QueryPassThroughSupport(const std::string& printerName) override;
    std::unique_ptr<RawJob> StartRawJob(const std::string& printerName, const std::string& title) override;

private:
    struct Scripted
    {
        std::string Name;
        std::string Port;
        std::optional<std::string> Driver;
        bool DriverRaises = false;
        int Support = 1;
        bool Removed = false;
    };
    class RecordedJob;
    class RecordedSwitch;

    std::vector<Scripted> FPrinters;
    bool FEnumerationFails = false;
    std::string FDefaultEntry = ",,,";
    std::optional<std::string> FFailStart, FFailWrite, FFailFinish, FFailDefaultRead, FFailSwitch,
        FFailRestore;
    mutable std::mutex FMutex;
    std::condition_variable FHoldChanged;
    bool FHolding = false;
    bool FHeld = false;
    QStringList FCalls;
    std::vector<std::string> FDefaultWrites;
    std::vector<Job> FJobs;

    void Record(const std::string& line);
    // A default write, as the switch and its end make them.
    void Write(const std::string& entry);
    static void RaiseIfScripted(std::optional<std::string>& failure);
    void WaitWhileHolding();
    const Scripted* Find(const std::string& name) const;
};
