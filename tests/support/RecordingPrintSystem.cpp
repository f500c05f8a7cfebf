/*
 * Answers print requests from scripted printers held in memory and notes the calls in FCalls.
 * StartRawJob adds an entry to FJobs and hands out a RecordedJob that fills it, while
 * SwitchDefaultPrinter hands out a RecordedSwitch that puts the earlier default back. Both objects
 * refer to the print system that made them, so they must end before it does. FMutex guards the
 * call list and the two hold flags, through which one thread can stop a job's write until another
 * releases it.
 */
#include "RecordingPrintSystem.h"

#include <utility>

#include "platform/core/Exceptions.h"

// Finds its entry by index, because a later StartRawJob can grow FJobs and move the entries in
// memory.
class RecordingPrintSystem::RecordedJob : public RawJob
{
public:
    RecordedJob(RecordingPrintSystem& owner, std::size_t index) : FOwner(owner), FIndex(index) {}
    RecordedJob(const RecordedJob&) = delete;
    RecordedJob& operator=(const RecordedJob&) = delete;

    ~RecordedJob() override
    {
        Job& job = FOwner.FJobs[FIndex];
        if (job.Finished || job.Cancelled)
            return;
        job.Cancelled = true;
        FOwner.Record("cancel " + job.Printer);
    }

    void Write(const char* data, std::size_t count) override
    {
        FOwner.Record("write " + std::to_string(count));
        // The call is recorded before the wait, so a held write already shows in Calls(). The
        // scripted failure is looked at afterwards, and a failing write adds no bytes.
        FOwner.WaitWhileHolding();
        RaiseIfScripted(FOwner.FFailWrite);
        FOwner.FJobs[FIndex].Bytes.append(data, static_cast<qsizetype>(count));
    }

    void Finish() override
    {
        Job& job = FOwner.FJobs[FIndex];
        FOwner.Record("finish " + job.Printer);
        RaiseIfScripted(FOwner.FFailFinish);
        job.Finished = true;
    }

private:
    RecordingPrintSystem& FOwner;
    std::size_t FIndex;

    // Like the CUPS job: a failure on the way cancels the job before it raises.
    void RaiseIfScripted(std::optional<std::string>& failure)
    {
        if (!failure)
            return;
        Job& job = FOwner.FJobs[FIndex];
        // Set before the raise, so the destructor does not record a second cancel.
        job.Cancelled = true;
        FOwner.Record("cancel " + job.Printer);
        RecordingPrintSystem::RaiseIfScripted(failure);
    }
};

// The entry it replaced comes back when it ends.
class RecordingPrintSystem::RecordedSwitch : public DefaultPrinterSwitch
{
public:
    RecordedSwitch(RecordingPrintSystem& owner, std::string previous)
        : FOwner(owner), FPrevious(std::move(previous))
    {
    }
    RecordedSwitch(const RecordedSwitch&) = delete;
    RecordedSwitch& operator=(const RecordedSwitch&) = delete;
    ~RecordedSwitch() override
    {
        // An exception leaving a destructor would end the program, so a failed restore is
        // swallowed here.
        try {
            Restore();
        } catch (const Exception&) {
        }
    }
    void Restore() override
    {
        // The flag is set before anything can raise, so the destructor does not retry a restore
        // that failed.
        if (std::exchange(FRestored, true))
            return;
        RaiseIfScripted(FOwner.FFailRestore);
        FOwner.Write(FPrevious);
    }

private:
    RecordingPrintSystem& FOwner;
    std::string FPrevious;
    bool FRestored = false;
};

RecordingPrintSystem::RecordingPrintSystem()
{
    SetPrintSystem(this);
}

RecordingPrintSystem::~RecordingPrintSystem()
{
    SetPrintSystem(nullptr);
}

void RecordingPrintSystem::AddPrinter(const std::string& name, const std::string& port,
                                      const std::optional<std::string>& driver, int support)
{
    FPrinters.push_back({name, port, driver, false, support, false});
}

void RecordingPrintSystem::AddPrinterWithBadDriver(const std::string& name, const std::string& port)
{
    FPrinters.push_back({name, port, std::nullopt, true, 1, false});
}

void RecordingPrintSystem::RemovePrinter(const std::string& name)
{
    // Entries are marked, not erased. A printer added later under the same name is found again,
    // since Find skips removed ones.
    for (Scripted& printer : FPrinters)
        if (printer.Name == name)
            printer.Removed = true;
}

const RecordingPrintSystem::Scripted* RecordingPrintSystem::Find(const std::string& name) const
{
    for (const Scripted& printer : FPrinters)
        if (printer.Name == name && !printer.Removed)
            return &printer;
    return nullptr;
}

// Appends to records without clearing them, and leaves them untouched on failure.
bool RecordingPrintSystem::EnumPrinters(std::vector<PrinterRecord>& records)
{
    Record("enum");
    if (FEnumerationFails)
        return false;
    for (const Scripted& printer : FPrinters)
        if (!printer.Removed)
            records.push_back({printer.Name, printer.Port});
    return true;
}

std::optional<std::string> RecordingPrintSystem::ReadDriver(const std::string& printerName)
{
    Record("driver " + printerName);
    const Scripted* printer = Find(printerName);
    if (!printer)
        return std::nullopt;
    if (printer->DriverRaises)
        throw ERegistryException("Invalid data type for 'Driver'");
    return printer->Driver;
}

std::string RecordingPrintSystem::GetDefaultPrinterEntry()
{
    Record("get-default");
    RaiseIfScripted(FFailDefaultRead);
    return FDefaultEntry;
}

std::unique_ptr<DefaultPrinterSwitch> RecordingPrintSystem::SwitchDefaultPrinter(const std::string& entry)
{
    // Raises before the write, so a failed switch changes and records nothing. From ",,," a switch
    // to "Banco 1,TERMO,LPT1:" and its end add first that text, then ",,," to FDefaultWrites.
    RaiseIfScripted(FFailSwitch);
    std::string previous = FDefaultEntry;
    Write(entry);
    return std::make_unique<RecordedSwitch>(*this, std::move(previous));
}

void RecordingPrintSystem::Write(const std::string& entry)
{
    Record("set-default " + entry);
    FDefaultWrites.push_back(entry);
    FDefaultEntry = entry;
}

void RecordingPrintSystem::RaiseIfScripted(std::optional<std::string>& failure)
{
    if (!failure)
        return;
    // Moving the text out leaves the optional set, so it is reset by hand; otherwise the failure
    // would hit the next call too.
    std::string text = std::move(*failure);
    failure.reset();
    throw EPrinter(text);
}

void RecordingPrintSystem::Record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FCalls << QString::fromLatin1(line);
}

QStringList RecordingPrintSystem::Calls() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FCalls;
}

void RecordingPrintSystem::ClearCalls()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FCalls.clear();
}

void RecordingPrintSystem::HoldJobs()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FHolding = true;
    // Forgets an earlier hold, so WaitUntilHeld answers for a new write only.
    FHeld = false;
}

void RecordingPrintSystem::ReleaseJobs()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FHolding = false;
    FHoldChanged.notify_all();
}

bool RecordingPrintSystem::WaitUntilHeld(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(FMutex);
    return FHoldChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FHeld; });
}

// Sets FHeld to wake WaitUntilHeld, then sleeps until FHolding is cleared. The wait gives up
// FMutex, so ReleaseJobs can take it, but that call must come from a thread other than the writing
// one. Without a hold it passes straight through.
void RecordingPrintSystem::WaitWhileHolding()
{
    std::unique_lock<std::mutex> lock(FMutex);
    FHeld = FHolding;
    FHoldChanged.notify_all();
    FHoldChanged.wait(lock, [this] { return !FHolding; });
}

int RecordingPrintSystem::QueryPassThroughSupport(const std::string& printerName)
{
    Record("support " + printerName);
    const Scripted* printer = Find(printerName);
    return printer ? printer->Support : 0;
}

std::unique_ptr<RawJob> RecordingPrintSystem::StartRawJob(const std::string& printerName,
                                                          const std::string& title)
{
    Record("start " + printerName + " title=" + title);
    // A scripted failure comes before the printer lookup, so it is used up even for an unknown
    // printer. Neither raise adds a job.
    RaiseIfScripted(FFailStart);
    if (!Find(printerName))
        throw EPrinter("The printer or class does not exist.");
    FJobs.push_back({printerName, title, {}, false, false});
    return std::make_unique<RecordedJob>(*this, FJobs.size() - 1);
}
