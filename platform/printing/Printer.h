#pragma once

// The printer object: one for the whole program, set to a printer for each job, over the print
// system of PrintSystem.h.

#include <memory>
#include <string>

#include "platform/printing/PrintSystem.h"

constexpr int NEWFRAME = 1;
constexpr int QUERYESCSUPPORT = 8;
constexpr int PASSTHROUGH = 19;

class TPrinter
{
public:
    TPrinter();
    ~TPrinter();

    // Raises EPrinter "Printing in progress" while a document is open.
    void SetPrinter(const std::string& printerName);
    const std::string& PrinterName() const;

    // QUERYESCSUPPORT on the current printer for the escape given: above 0 when supported.
    int QueryEscSupport(int escape);

    // Starts a document (a raw job) with this title on the current printer. Raises EPrinter
    // "Printing in progress" while a document is open, or the print system's error.
    void BeginDoc(const std::string& title);
    // The PASSTHROUGH escape: the block is a 16-bit count, least significant byte first, then
    // that many bytes, which reach the printer unchanged. A failure cancels the document and
    // raises EPrinter.
    void PassThrough(const std::string& block);
    // The NEWFRAME escape: ends the page.
    void NewFrame();
    // Ends the document. A failure cancels it and raises EPrinter.
    void EndDoc();
    bool Printing() const;

private:
    std::string FPrinterName;
    std::unique_ptr<RawJob> FJob;
};

// The program's one printer object, made on first use.
TPrinter& Printer();
