/*
 * Sends raw documents to the current printer, with FJob as the only state: a job is held exactly
 * while a document is open. BeginDoc fills it, PassThrough writes to it and EndDoc empties it.
 * Calls out of that order raise EPrinter.
 */
#include "platform/printing/Printer.h"

#include "platform/core/Exceptions.h"

namespace {

const char* const PrintingInProgress = "Printing in progress";
const char* const NotPrinting = "Printer is not currently printing";

}  // namespace

TPrinter::TPrinter() = default;

// An open document is cancelled rather than left half-made in the queue.
TPrinter::~TPrinter() = default;

void TPrinter::SetPrinter(const std::string& printerName)
{
    if (FJob)
        throw EPrinter(PrintingInProgress);
    FPrinterName = printerName;
}

const std::string& TPrinter::PrinterName() const
{
    return FPrinterName;
}

int TPrinter::QueryEscSupport(int escape)
{
    switch (escape) {
        case PASSTHROUGH:
            return ThePrintSystem().QueryPassThroughSupport(FPrinterName);
        case QUERYESCSUPPORT:
        case NEWFRAME:
            return 1;
        default:
            return 0;
    }
}

void TPrinter::BeginDoc(const std::string& title)
{
    if (FJob)
        throw EPrinter(PrintingInProgress);
    FJob = ThePrintSystem().StartRawJob(FPrinterName, title);
}

void TPrinter::PassThrough(const std::string& block)
{
    if (!FJob)
        throw EPrinter(NotPrinting);
    if (block.size() < 2)
        return;
    // The casts keep bytes from 0x80 up from being sign-extended: 0x2C 0x01 gives 44 + 256 = 300.
    std::size_t count = static_cast<unsigned char>(block[0]) | static_cast<unsigned char>(block[1]) << 8;
    // A count larger than the data that follows is cut, so Write never reads past the block.
    if (count > block.size() - 2)
        count = block.size() - 2;
    try {
        FJob->Write(block.data() + 2, count);
    } catch (...) {
        // Destroying the job cancels it, and Printing is false again before the caller sees the
        // error.
        FJob.reset();
        throw;
    }
}

void TPrinter::NewFrame()
{
    // Raw data has no pages of its own: the label's commands end it.
}

void TPrinter::EndDoc()
{
    if (!FJob)
        throw EPrinter(NotPrinting);
    // Taken out of FJob first, so that a Finish that raises still leaves no document open; the
    // local job is then destroyed.
    std::unique_ptr<RawJob> job = std::move(FJob);
    job->Finish();
}

bool TPrinter::Printing() const
{
    return FJob != nullptr;
}

TPrinter& Printer()
{
    static TPrinter printer;
    return printer;
}
