#include "platform/printing/CupsPrintSystem.h"

#include <cups/cups.h>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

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

// As CUPS's own tools word a server that can't be reached ("lpstat: Unable to connect to
// server: ...").
std::string UnableToConnect(const std::string& why)
{
    return "Unable to connect to server: " + why;
}

// The server as CUPS_SERVER names it: a socket's path, or host and port.
std::string ServerName()
{
    const std::string server = cupsServer();
    return server.empty() || server[0] == '/' ? server : server + ":" + std::to_string(ippPort());
}

// Why the server can't be reached now. libcups leaves errno at "Bad file descriptor" after a
// failed connect, so the server's first address is tried once more here, within the same bound.
std::string WhyNoConnection()
{
    const std::string port = std::to_string(ippPort());
    http_addrlist_t* addresses = httpAddrGetList(cupsServer(), AF_UNSPEC, port.c_str());
    if (!addresses)
        return LastErrorText();
    int error = ETIMEDOUT;
    const int fd = socket(httpAddrFamily(&addresses->addr), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
    } else {
        if (connect(fd, &addresses->addr.addr, static_cast<socklen_t>(httpAddrLength(&addresses->addr))) ==
            0) {
            error = 0;
        } else if (errno != EINPROGRESS) {
            error = errno;
        } else {
            pollfd wait = {fd, POLLOUT, 0};
            socklen_t length = sizeof error;
            if (poll(&wait, 1, CupsPrintSystem::ConnectTimeoutMs) > 0)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        close(fd);
    }
    httpAddrFreeList(addresses);
    // It answers now: it was away a moment ago.
    return error ? std::strerror(error) : "the server was not reachable a moment ago";
}

// One conversation with the print server on a connection of its own: made within the connect
// bound, every wait for the server within the request bound, then a failure with a clear text.
class Connection
{
public:
    Connection()
    {
        const auto start = std::chrono::steady_clock::now();
        FHttp = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             CupsPrintSystem::ConnectTimeoutMs, nullptr);
        if (!FHttp) {
            const auto spent = std::chrono::steady_clock::now() - start;
            throw EPrinter(
                UnableToConnect(spent >= std::chrono::milliseconds(CupsPrintSystem::ConnectTimeoutMs)
                                    ? std::strerror(ETIMEDOUT)
                                    : WhyNoConnection()));
        }
        httpSetTimeout(FHttp, CupsPrintSystem::RequestTimeoutSeconds, &Connection::GiveUp, this);
    }
    ~Connection() { httpClose(FHttp); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    http_t* Http() const { return FHttp; }

    // The response to the request (which is freed), or EPrinter with the server's words. A status
    // in `accepted` is an answer too.
    ipp_t* Do(ipp_t* request, const std::string& resource, std::initializer_list<ipp_status_t> accepted = {})
    {
        ipp_t* response = cupsDoRequest(FHttp, request, resource.c_str());
        const ipp_status_t status = cupsLastError();
        if (response && !Failed(status))
            return response;
        for (const ipp_status_t ok : accepted)
            if (response && status == ok)
                return response;
        const std::string text = ErrorText();
        ippDelete(response);
        throw EPrinter(text);
    }

    // What went wrong with the last request on this connection.
    std::string ErrorText() const
    {
        if (FTimedOut)
            return "The print server " + ServerName() + " did not answer within " +
                   std::to_string(CupsPrintSystem::RequestTimeoutSeconds) + " seconds.";
        // No answer at all: libcups leaves the last error of the request before.
        if (!Failed(cupsLastError()))
            return std::strerror(httpError(FHttp) ? httpError(FHttp) : EIO);
        if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            return UnableToConnect(LastErrorText());
        return LastErrorText();
    }

private:
    http_t* FHttp = nullptr;
    bool FTimedOut = false;

    // Called when the server has not answered within the bound: give up the request.
    static int GiveUp(http_t*, void* self)
    {
        static_cast<Connection*>(self)->FTimedOut = true;
        return 0;
    }
};

ipp_t* NewRequest(ipp_op_t operation)
{
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

std::string PrinterUri(const std::string& printerName)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", printerName.c_str());
    return uri;
}

// A queue of the print server as the printer list needs it.
struct Queue
{
    std::string Name;
    std::string DeviceUri;
    std::optional<std::string> Model;
};

std::string EntryOf(const Queue& queue)
{
    return MakePrinterEntry(queue.Name, queue.Model, queue.DeviceUri);
}

std::string TextOf(ipp_attribute_t* attribute)
{
    const char* text = ippGetString(attribute, 0, nullptr);
    return text ? text : "";
}

void ReadQueueAttribute(ipp_attribute_t* attribute, Queue& queue)
{
    const char* name = ippGetName(attribute);
    if (!std::strcmp(name, "printer-name"))
        queue.Name = TextOf(attribute);
    else if (!std::strcmp(name, "device-uri"))
        queue.DeviceUri = TextOf(attribute);
    else if (!std::strcmp(name, "printer-make-and-model") && !TextOf(attribute).empty())
        queue.Model = TextOf(attribute);
}

// The server's queues (printers and classes) in its order, which is by name.
std::vector<Queue> ListQueues(Connection& connection)
{
    ipp_t* request = NewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "device-uri", "printer-make-and-model"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    // A server without queues answers "not found".
    ipp_t* response = connection.Do(request, "/", {IPP_STATUS_ERROR_NOT_FOUND});
    std::vector<Queue> queues;
    Queue queue;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || !ippGetName(attribute)) {
            if (!queue.Name.empty())
                queues.push_back(queue);
            queue = Queue();
            continue;
        }
        ReadQueueAttribute(attribute, queue);
    }
    if (!queue.Name.empty())
        queues.push_back(queue);
    ippDelete(response);
    return queues;
}

const Queue* FindQueue(const std::vector<Queue>& queues, const std::string& name)
{
    // CUPS matches destination names without regard to case.
    for (const Queue& queue : queues)
        if (strcasecmp(queue.Name.c_str(), name.c_str()) == 0)
            return &queue;
    return nullptr;
}

// The lines of lpoptions text, each with its own end.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

// An lpoptions line cut as CUPS reads it: its keyword ("Dest", "Default", ...) and the
// destination name after it, with where the keyword stands.
struct OptionsLine
{
    std::size_t KeywordAt = 0;
    std::size_t KeywordLength = 0;
    std::string Keyword;
    std::string Destination;
};

OptionsLine CutLine(const std::string& line)
{
    static const char* const blanks = " \t\r\n";
    OptionsLine cut;
    cut.KeywordAt = std::min(line.find_first_not_of(blanks), line.size());
    const std::size_t keywordEnd = std::min(line.find_first_of(blanks, cut.KeywordAt), line.size());
    cut.KeywordLength = keywordEnd - cut.KeywordAt;
    cut.Keyword = line.substr(cut.KeywordAt, cut.KeywordLength);
    const std::size_t nameAt = std::min(line.find_first_not_of(blanks, keywordEnd), line.size());
    const std::size_t nameEnd = std::min(line.find_first_of(blanks, nameAt), line.size());
    cut.Destination = line.substr(nameAt, nameEnd - nameAt);
    return cut;
}

bool Is(const std::string& keyword, const char* wanted)
{
    return strcasecmp(keyword.c_str(), wanted) == 0;
}

// The destination of the first "Default" line of an lpoptions file; empty without one.
std::string OptionsDefault(const std::string& path)
{
    std::string text;
    if (ReadWholeFile(path, text) != TReadResult::Read)
        return "";
    for (const std::string& line : Lines(text)) {
        const OptionsLine cut = CutLine(line);
        if (Is(cut.Keyword, "default") && !cut.Destination.empty())
            return cut.Destination;
    }
    return "";
}

// The default's queue name as CUPS finds it, without its instance; empty when nothing names one.
std::string DefaultQueueName(Connection& connection)
{
    std::string name;
    const char* lpdest = std::getenv("LPDEST");
    const char* printer = std::getenv("PRINTER");
    if (lpdest && *lpdest)
        name = lpdest;
    else if (printer && *printer && std::strcmp(printer, "lp") != 0)
        name = printer;
    if (name.empty())
        name = OptionsDefault(CupsPrintSystem::UserOptionsPath());
    if (name.empty()) {
        const char* root = std::getenv("CUPS_SERVERROOT");
        name = OptionsDefault(std::string(root && *root ? root : "/etc/cups") + "/lpoptions");
    }
    if (name.empty()) {
        ipp_t* response =
            connection.Do(NewRequest(IPP_OP_CUPS_GET_DEFAULT), "/", {IPP_STATUS_ERROR_NOT_FOUND});
        if (ipp_attribute_t* found = ippFindAttribute(response, "printer-name", IPP_TAG_NAME))
            name = TextOf(found);
        ippDelete(response);
    }
    return name.substr(0, name.find('/'));
}

bool IsFolder(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UnableToWrite(const std::string& path, int error)
{
    return "Unable to write to " + path + ": " + std::strerror(error);
}

// The user's lpoptions switched to another default: what was there (the bytes, or no file, and
// whether its folder was there) comes back when the switch ends, whatever was read or written
// in between.
class OptionsSwitch : public DefaultPrinterSwitch
{
public:
    OptionsSwitch(std::string path, const std::string& queue)
        : FPath(std::move(path)), FFolder(FolderOf(FPath))
    {
        FFolderExisted = IsFolder(FFolder);
        const TReadResult read = ReadWholeFile(FPath, FBytes);
        if (read == TReadResult::Failed)
            throw EPrinter("Unable to read " + FPath + ": " + std::strerror(errno ? errno : EIO));
        FFileExisted = read == TReadResult::Read;
        if (!FFolderExisted && mkdir(FFolder.c_str(), 0700) != 0)
            throw EPrinter(UnableToWrite(FPath, errno));
        int error = 0;
        if (!WriteWholeFile(FPath, CupsPrintSystem::WithDefault(FBytes, queue), &error)) {
            if (!FFolderExisted)
                rmdir(FFolder.c_str());
            throw EPrinter(UnableToWrite(FPath, error));
        }
    }
    OptionsSwitch(const OptionsSwitch&) = delete;
    OptionsSwitch& operator=(const OptionsSwitch&) = delete;

    ~OptionsSwitch() override
    {
        try {
            Restore();
        } catch (const Exception& error) {
            std::fprintf(stderr, "brannick: %s\n", error.Message().c_str());
        }
    }

    void Restore() override
    {
        if (std::exchange(FRestored, true))
            return;
        int error = 0;
        if (FFileExisted) {
            if (!WriteWholeFile(FPath, FBytes, &error))
                throw EPrinter(UnableToWrite(FPath, error));
            return;
        }
        if (unlink(FPath.c_str()) != 0 && errno != ENOENT)
            throw EPrinter(UnableToWrite(FPath, errno));
        if (!FFolderExisted)
            rmdir(FFolder.c_str());
    }

private:
    std::string FPath;
    std::string FFolder;
    bool FFolderExisted = false;
    bool FFileExisted = false;
    std::string FBytes;
    bool FRestored = false;
};

class CupsRawJob : public RawJob
{
public:
    CupsRawJob(std::unique_ptr<Connection> connection, std::string printerName, int jobId)
        : FConnection(std::move(connection)), FPrinterName(std::move(printerName)), FJobId(jobId)
    {
    }
    CupsRawJob(const CupsRawJob&) = delete;
    CupsRawJob& operator=(const CupsRawJob&) = delete;

    ~CupsRawJob() override
    {
        if (!FDone)
            Cancel();
    }

    void Write(const char* data, std::size_t count) override
    {
        if (FDone)
            throw EPrinter("Printer is not currently printing");
        if (count == 0)
            return;
        if (cupsWriteRequestData(FConnection->Http(), data, count) != HTTP_STATUS_CONTINUE)
            Fail();
    }

    void Finish() override
    {
        if (FDone)
            throw EPrinter("Printer is not currently printing");
        // A document the server never answered for is not printed, whatever the last error says.
        if (Failed(cupsFinishDocument(FConnection->Http(), FPrinterName.c_str())) ||
            httpGetStatus(FConnection->Http()) != HTTP_STATUS_OK)
            Fail();
        FDone = true;
    }

    // The document start is part of making the job: a failure there cancels it as well.
    void Start()
    {
        if (cupsStartDocument(FConnection->Http(), FPrinterName.c_str(), FJobId, nullptr, CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE)
            Fail();
    }

private:
    std::unique_ptr<Connection> FConnection;
    std::string FPrinterName;
    int FJobId;
    bool FDone = false;

    [[noreturn]] void Fail()
    {
        std::string text = FConnection->ErrorText();
        Cancel();
        throw EPrinter(text);
    }

    // On a fresh connection: the job's own one may be stuck in the middle of the document. A
    // server that can't be reached keeps the job; there is nothing more to do about it here.
    void Cancel()
    {
        FDone = true;
        FConnection.reset();
        try {
            Connection fresh;
            cupsCancelJob2(fresh.Http(), FPrinterName.c_str(), FJobId, 0);
        } catch (const EPrinter&) {
        }
    }
};

}  // namespace

bool CupsPrintSystem::EnumPrinters(std::vector<PrinterRecord>& records)
{
    std::vector<Queue> queues;
    try {
        Connection connection;
        queues = ListQueues(connection);
    } catch (const EPrinter&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FDrivers.clear();
    for (const Queue& queue : queues) {
        records.push_back({queue.Name, queue.DeviceUri});
        FDrivers[queue.Name] = queue.Model;
    }
    return true;
}

std::optional<std::string> CupsPrintSystem::ReadDriver(const std::string& printerName)
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        const auto listed = FDrivers.find(printerName);
        if (listed != FDrivers.end())
            return listed->second;
    }
    try {
        Connection connection;
        ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     PrinterUri(printerName).c_str());
        ipp_t* response = connection.Do(request, "/");
        Queue queue;
        if (ipp_attribute_t* model = ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT))
            ReadQueueAttribute(model, queue);
        ippDelete(response);
        return queue.Model;
    } catch (const EPrinter&) {
        return std::nullopt;
    }
}

std::string CupsPrintSystem::GetDefaultPrinterEntry()
{
    Connection connection;
    const std::vector<Queue> queues = ListQueues(connection);
    const Queue* queue = FindQueue(queues, DefaultQueueName(connection));
    return queue ? EntryOf(*queue) : ",,,";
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

std::string CupsPrintSystem::WithDefault(const std::string& lpoptions, const std::string& queue)
{
    std::string text;
    bool found = false;
    for (std::string line : Lines(lpoptions)) {
        const OptionsLine cut = CutLine(line);
        const bool isDefault = Is(cut.Keyword, "default");
        if (isDefault || Is(cut.Keyword, "dest")) {
            const bool chosen = !found && strcasecmp(cut.Destination.c_str(), queue.c_str()) == 0;
            found = found || chosen;
            if (chosen != isDefault)
                line.replace(cut.KeywordAt, cut.KeywordLength, chosen ? "Default" : "Dest");
        }
        text += line;
    }
    if (!found) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += "Default " + queue + "\n";
    }
    return text;
}

std::unique_ptr<DefaultPrinterSwitch> CupsPrintSystem::SwitchDefaultPrinter(const std::string& entry)
{
    std::vector<Queue> queues;
    {
        Connection connection;
        queues = ListQueues(connection);
    }
    for (const Queue& queue : queues)
        if (EntryOf(queue) == entry)
            return std::make_unique<OptionsSwitch>(UserOptionsPath(), queue.Name);
    // No queue has this entry: there is nothing to make the default, and the job names its queue.
    return std::make_unique<DefaultPrinterSwitch>();
}

int CupsPrintSystem::QueryPassThroughSupport(const std::string& printerName)
{
    // A queue that can't be asked (the server is down, the queue is gone) is a failure with the
    // print server's own words, not a printer without raw support. A queue that is not accepting
    // jobs says so itself when the job is made.
    Connection connection;
    ipp_t* request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(printerName).c_str());
    static const char* const wanted[] = {"document-format-supported"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, wanted);
    ipp_t* response = connection.Do(request, "/");
    ipp_attribute_t* formats = ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE);
    const int support = formats && ippContainsString(formats, CUPS_FORMAT_RAW) ? 1 : 0;
    ippDelete(response);
    return support;
}

std::unique_ptr<RawJob> CupsPrintSystem::StartRawJob(const std::string& printerName, const std::string& title)
{
    // The job streams on its connection, so nothing else asked of the server can end up inside
    // the document.
    auto connection = std::make_unique<Connection>();
    ipp_t* request = NewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(printerName).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ipp_t* response = connection->Do(request, "/printers/" + printerName);
    ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
    const int jobId = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    if (jobId <= 0)
        throw EPrinter(LastErrorText());

    auto job = std::make_unique<CupsRawJob>(std::move(connection), printerName, jobId);
    job->Start();
    return job;
}
