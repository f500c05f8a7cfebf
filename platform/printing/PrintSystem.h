#pragma once

// What the program takes from the print system: the installed printers, each printer's driver
// text, the default printer, whether a printer takes raw data, and raw jobs. The real one is CUPS;
// tests put a recording stand-in in its place with SetPrintSystem.

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One installed printer as the enumeration gives it (a CUPS destination: its name and device URI).
struct PrinterRecord
{
    std::string PrinterName;
    std::string PortName;
};

// A raw job that has been started. Destroying a job that was not finished cancels it, so that no
// half-made job stays in the queue.
class RawJob
{
public:
    virtual ~RawJob() = default;
    // Raises EPrinter with the print system's own error text when the data is refused.
    virtual void Write(const char* data, std::size_t count) = 0;
    // Ends the document. Raises EPrinter with the print system's text when the job is refused.
    virtual void Finish() = 0;
};

// The user's default printer switched for one job. Restore puts back exactly what the switch
// replaced, once, and raises EPrinter when it can't. A switch destroyed before that restores all
// the same (an error is on its way then already: a failed restore goes to standard error). This
// base class is the switch that changed nothing.
class DefaultPrinterSwitch
{
public:
    virtual ~DefaultPrinterSwitch() = default;
    virtual void Restore() {}
};

// Its calls come from one thread at a time, not always the GUI thread: a job is sent from a
// thread of its own.
class PrintSystem
{
public:
    virtual ~PrintSystem() = default;

    // The printers in enumeration order; false when the enumeration fails (the print server
    // can't be reached or does not answer, for one).
    virtual bool EnumPrinters(std::vector<PrinterRecord>& records) = 0;
    // The printer's driver text (CUPS: "printer-make-and-model"); nullopt when the printer has
    // none to give. May raise.
    virtual std::optional<std::string> ReadDriver(const std::string& printerName) = 0;

    // The default printer's entry, built as the printer list builds entries; ",,," when there is
    // no default printer. Raises EPrinter with the print server's words when the default can't be
    // read (the server is down or does not answer).
    virtual std::string GetDefaultPrinterEntry() = 0;
    // Makes the printer of this entry the user's default until the switch it gives back is
    // destroyed, which puts back exactly what the switch replaced. Raises EPrinter, with nothing
    // changed, when the default can't be switched.
    virtual std::unique_ptr<DefaultPrinterSwitch> SwitchDefaultPrinter(const std::string& entry) = 0;

    // The support query for raw pass-through data: above 0 when the printer accepts it.
    virtual int QueryPassThroughSupport(const std::string& printerName) = 0;
    // Starts a raw job with the given title. Raises EPrinter with the print system's text.
    virtual std::unique_ptr<RawJob> StartRawJob(const std::string& printerName, const std::string& title) = 0;
};

// The program's print system: CUPS unless a test has set another one.
PrintSystem& ThePrintSystem();
// nullptr puts CUPS back.
void SetPrintSystem(PrintSystem* system);

// A printer entry: the printer's name cut to 255 characters, ",", the driver text up to its first
// "." (empty when there is none), ",", the port.
std::string MakePrinterEntry(const std::string& printerName, const std::optional<std::string>& driverText,
                             const std::string& portName);
