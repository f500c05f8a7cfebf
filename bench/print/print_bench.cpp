// How long a whole press takes, from reading the default printer through the switch, the support
// query and the job to the restore and the last byte at the printer, against `lp -o raw` of the
// same bytes to the same queue. Run by bench/run-print, which starts a cupsd of its own
// (CUPS_SERVER) whose default is another queue, and hands over the stand-in printer's folder.
//
//   print_bench QUEUE STANDIN_DIR [RUNS]
//
// The stand-in printer stores each connection as STANDIN_DIR/job-N.bin once it has ended, so the
// file's appearance is the moment the last byte has arrived.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/printing/PrintSystem.h"
#include "platform/printing/Printer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Bounded: a job that never arrives ends the run.
bool WaitForJob(const std::string& dir, int job)
{
    const std::string path = dir + "/job-" + std::to_string(job) + ".bin";
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!Exists(path)) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The printer entry of the queue, as the window's list shows it.
std::string EntryOf(const std::string& queue)
{
    PrintSystem& printers = ThePrintSystem();
    std::vector<PrinterRecord> records;
    if (printers.EnumPrinters(records))
        for (const PrinterRecord& record : records)
            if (record.PrinterName == queue)
                return MakePrinterEntry(queue, printers.ReadDriver(queue), record.PortName);
    throw Exception("no queue " + queue);
}

// The press's work with the print system, as the window does it off its GUI thread; true when
// the default printer was switched (and so restored).
bool PrintWithPrinterObject(const std::string& entry, const std::string& queue, const std::string& label)
{
    PrintSystem& printers = ThePrintSystem();
    std::unique_ptr<DefaultPrinterSwitch> restore;
    if (printers.GetDefaultPrinterEntry() != entry)
        restore = printers.SwitchDefaultPrinter(entry);
    std::string block;
    block += static_cast<char>(label.size() & 0xFF);
    block += static_cast<char>(label.size() >> 8 & 0xFF);
    block += label + '\0';
    TPrinter& printer = Printer();
    printer.SetPrinter(queue);
    if (printer.QueryEscSupport(PASSTHROUGH) <= 0)
        throw Exception("no raw data on " + queue);
    printer.BeginDoc("");
    printer.PassThrough(block);
    printer.NewFrame();
    printer.EndDoc();
    return restore != nullptr;
}

bool PrintWithLp(const std::string& queue, const std::string& label)
{
    int in[2];
    if (pipe(in) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string destination = "-d" + queue;
    const char* argv[] = {"lp", "-s", "-o", "raw", destination.c_str(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "lp", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (spawned != 0) {
        close(in[1]);
        return false;
    }
    bool written = write(in[1], label.data(), label.size()) == static_cast<ssize_t>(label.size());
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s QUEUE STANDIN_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string queue = argv[1];
    const std::string dir = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
    // A label of the size a shipping label has: some ZPL fields and a small graphic.
    std::string label = "^XA\r\n^CI27\r\n^FO40,40^A0N,50,50^FDSpedizioni Citt\\85 \\8A l\\85^FS\r\n";
    while (label.size() < 3000)
        label += "^FO40,120^GFA,64,64,8,FFFFFFFFFFFFFFFF0000000000000000^FS\r\n";
    label += "^XZ\r\n";

    std::vector<double> ours, lp;
    int job = 0;
    int switched = 0;
    try {
        const std::string entry = EntryOf(queue);
        for (int run = 0; run < runs; ++run) {
            // Alternate which goes first, so that neither always finds the server warmer.
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (run + turn) % 2 == 0;
                const auto start = Clock::now();
                if (oursNow) {
                    switched += PrintWithPrinterObject(entry, queue, label) ? 1 : 0;
                } else if (!PrintWithLp(queue, label)) {
                    std::fprintf(stderr, "print_bench: lp failed\n");
                    return 1;
                }
                if (!WaitForJob(dir, ++job)) {
                    std::fprintf(stderr, "print_bench: job %d never reached the printer\n", job);
                    return 1;
                }
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                (oursNow ? ours : lp).push_back(ms);
            }
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "print_bench: %s\n", e.what());
        return 1;
    }

    const double oursMedian = Median(ours), lpMedian = Median(lp);
    std::printf("label of %zu bytes, %d runs each; default switched and restored in %d\n", label.size(), runs,
                switched);
    std::printf("whole press:    median %.2f ms (min %.2f, max %.2f)\n", oursMedian,
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("lp -o raw:      median %.2f ms (min %.2f, max %.2f)\n", lpMedian,
                *std::min_element(lp.begin(), lp.end()), *std::max_element(lp.begin(), lp.end()));
    std::printf("ratio of medians (press / lp): %.3f (target <= 1.2)\n", oursMedian / lpMedian);
    return 0;
}
