#include "platform/printing/CupsPrintSystem.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"

namespace {

bool Failed(ipp_status_t status)
{
    return status > IPP_STATUS_OK_CONFLICTING;
}

std::string LastErrorText()
{
    const char* text = cupsLastErrorString();
    return text && *text ? text : ippErrorString(cupsLastError());
}

// A list of destinations that frees itself.
struct Dests
{
    cups_dest_t* List = nullptr;
    int Count = 0;
    Dests() = default;
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
    ~Dests() { cupsFreeDests(Count, List); }
};

struct OneDest
{
    cups_dest_t* Dest;
    explicit OneDest(cups_dest_t* dest) : Dest(dest) {}
    OneDest(const OneDest&) = delete;
    OneDest& operator=(const OneDest&) = delete;
    ~OneDest()
    {
        if (Dest)
            cupsFreeDests(1, Dest);
    }
};

std::string OptionOf(const cups_dest_t& dest, const char* name)
{
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value ? value : "";
}

std::optional<std::string> DriverOf(const cups_dest_t& dest)
{
    std::string model = OptionOf(dest, "printer-make-and-model");
    if (model.empty())
        return std::nullopt;
    return model;
}

std::string EntryOf(const cups_dest_t& dest)
{
    return MakePrinterEntry(dest.name, DriverOf(dest), OptionOf(dest, "device-uri"));
}

std::string PrinterUri(const std::string& printerName)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", printerName.c_str());
    return uri;
}

bool FolderExists(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

class CupsRawJob : public RawJob
{
public:
    CupsRawJob(http_t* http, std::string printerName, int jobId)
        : FHttp(http), FPrinterName(std::move(printerName)), FJobId(jobId)
    {
    }
    CupsRawJob(const CupsRawJob&) = delete;
    CupsRawJob& operator=(const CupsRawJob&) = delete;

    ~CupsRawJob() override
    {
        if (!FDone)
            Cancel();
        if (FHttp)
            httpClose(FHttp);
    }

    void Write(const char* data, std::size_t count) override
    {
        if (FDone)
            throw EPrinter("Printer is not currently printing");
        if (count == 0)
            return;
        if (cupsWriteRequestData(FHttp, data, count) != HTTP_STATUS_CONTINUE)
            Fail();
    }

    void Finish() override
    {
        if (FDone)
            throw EPrinter("Printer is not currently printing");
        if (Failed(cupsFinishDocument(FHttp, FPrinterName.c_str())))
            Fail();
        FDone = true;
    }

    // The document start is part of making the job: a failure there cancels it as well.
    void Start()
    {
        if (cupsStartDocument(FHttp, FPrinterName.c_str(), FJobId, nullptr, CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE)
            Fail();
    }

private:
    http_t* FHttp;
    std::string FPrinterName;
    int FJobId;
    bool FDone = false;

    [[noreturn]] void Fail()
    {
        std::string text = LastErrorText();
        Cancel();
        throw EPrinter(text);
    }

    // On a fresh connection: the job's own one may be stuck in the middle of the document.
    void Cancel()
    {
        FDone = true;
        httpClose(FHttp);
        FHttp = nullptr;
        cupsCancelJob2(CUPS_HTTP_DEFAULT, FPrinterName.c_str(), FJobId, 0);
    }
};

}  // namespace

bool CupsPrintSystem::EnumPrinters(std::vector<PrinterRecord>& records)
{
    Dests dests;
    dests.Count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests.List);
    if (dests.Count == 0) {
        // An empty list is no failure; a server that can't be reached is.
        ipp_status_t status = cupsLastError();
        return !Failed(status) || status == IPP_STATUS_ERROR_NOT_FOUND;
    }
    for (int i = 0; i < dests.Count; ++i) {
        const cups_dest_t& dest = dests.List[i];
        if (dest.instance)
            continue;
        records.push_back({dest.name, OptionOf(dest, "device-uri")});
    }
    return true;
}

std::optional<std::string> CupsPrintSystem::ReadDriver(const std::string& printerName)
{
    OneDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.c_str(), nullptr));
    if (!dest.Dest)
        return std::nullopt;
    return DriverOf(*dest.Dest);
}

std::string CupsPrintSystem::GetDefaultPrinterEntry()
{
    OneDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    if (!dest.Dest)
        return ",,,";
    return EntryOf(*dest.Dest);
}

std::string CupsPrintSystem::UserOptionsPath()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : "";
    }
    return std::string(home) + "/.cups/lpoptions";
}

void CupsPrintSystem::SetDefaultPrinterEntry(const std::string& entry)
{
    if (!FSaved) {
        SavedOptions saved;
        saved.Entry = GetDefaultPrinterEntry();
        std::string path = UserOptionsPath();
        saved.FolderExisted = FolderExists(FolderOf(path));
        saved.FileExisted = ReadWholeFile(path, saved.Bytes) == TReadResult::Read;
        FSaved = std::move(saved);
    }
    if (entry == FSaved->Entry) {
        RestoreSavedOptions();
        FSaved.reset();
        return;
    }

    Dests dests;
    dests.Count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests.List);
    cups_dest_t* chosen = nullptr;
    for (int i = 0; i < dests.Count && !chosen; ++i)
        if (!dests.List[i].instance && EntryOf(dests.List[i]) == entry)
            chosen = &dests.List[i];
    // Like a profile write, this never fails: the job goes to its printer by name anyway.
    if (!chosen)
        return;
    for (int i = 0; i < dests.Count; ++i)
        dests.List[i].is_default = &dests.List[i] == chosen;
    cupsSetDests2(CUPS_HTTP_DEFAULT, dests.Count, dests.List);
}

void CupsPrintSystem::RestoreSavedOptions()
{
    std::string path = UserOptionsPath();
    if (FSaved->FileExisted) {
        std::string now;
        if (ReadWholeFile(path, now) != TReadResult::Read || now != FSaved->Bytes) {
            mkdir(FolderOf(path).c_str(), 0700);
            WriteWholeFile(path, FSaved->Bytes);
        }
        return;
    }
    unlink(path.c_str());
    if (!FSaved->FolderExisted)
        rmdir(FolderOf(path).c_str());
}

int CupsPrintSystem::QueryPassThroughSupport(const std::string& printerName)
{
    // A queue that can't be asked (the server is down, the queue is gone) is a failure with the
    // print server's own words, not a printer without raw support. A queue that is not accepting
    // jobs says so itself when the job is made.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(printerName).c_str());
    static const char* const wanted[] = {"document-format-supported"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response || Failed(cupsLastError())) {
        // As CUPS's own tools word a server that can't be reached.
        const std::string text = cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE
                                     ? "Unable to connect to server: " + LastErrorText()
                                     : LastErrorText();
        ippDelete(response);
        throw EPrinter(text);
    }
    ipp_attribute_t* formats = ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE);
    const int support = formats && ippContainsString(formats, CUPS_FORMAT_RAW) ? 1 : 0;
    ippDelete(response);
    return support;
}

std::unique_ptr<RawJob> CupsPrintSystem::StartRawJob(const std::string& printerName, const std::string& title)
{
    // The job streams on a connection of its own, so that anything else asked of the server while
    // it is open (the default connection is shared) can't end up inside the document.
    http_t* http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    // As CUPS's own tools word it ("lpadmin: Unable to connect to server: ...").
    if (!http)
        throw EPrinter(std::string("Unable to connect to server: ") + std::strerror(errno));

    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    std::string uri = PrinterUri(printerName);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ipp_t* response = cupsDoRequest(http, request, ("/printers/" + printerName).c_str());
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    int jobId = id ? ippGetInteger(id, 0) : 0;
    bool failed = !response || Failed(cupsLastError()) || jobId <= 0;
    std::string text = failed ? LastErrorText() : "";
    ippDelete(response);
    if (failed) {
        httpClose(http);
        throw EPrinter(text);
    }

    auto job = std::make_unique<CupsRawJob>(http, printerName, jobId);
    job->Start();
    return job;
}
