#include "platform/database/IBDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"

namespace {

// The value of the first Params line that begins with key ("user_name="); none without one.
std::optional<std::string> ParamValue(const std::vector<std::string>& params, const std::string& key)
{
    for (const std::string& line : params)
        if (StartsWithText(line, key))
            return line.substr(key.size());
    return std::nullopt;
}

// True when the Linux client library reads the name as a database on a server or as an absolute
// path without a colon. Anything else (\\server\share\..., a drive letter path, a bare file name or alias) it
// would take for a file in the working directory, where the embedded engine would create it.
bool NameReachesADatabase(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (name.starts_with("\\\\"))
        return false;
    // A local path with a colon the client would split into a host and a path.
    if (name.starts_with("/"))
        return name.find(':') == std::string::npos;
    for (const char* scheme : {"inet://", "inet4://", "inet6://"})
        if (StartsWithText(name, scheme))
            return name.size() > std::string(scheme).size();
    // host:path, host/port:path or [ipv6]/port:path. A one-character host is a drive letter.
    std::size_t hostEnd = 0;
    if (name.starts_with("[")) {
        hostEnd = name.find(']');
        if (hostEnd == std::string::npos)
            return false;
    }
    const std::size_t colon = name.find(':', hostEnd);
    if (colon == std::string::npos || colon + 1 == name.size())
        return false;
    const std::string host = name.substr(0, std::min(colon, name.find('/')));
    return host.size() > 1 && host.find('\\') == std::string::npos;
}

void CheckName(const std::string& name)
{
    if (!NameReachesADatabase(name))
        throw EDatabaseError("Database name not supported on this computer: " + name);
}

// How long the client waits for a server to answer the connection, in seconds.
constexpr int kConnectTimeout = 15;

void AddDpbItem(std::string& dpb, char item, const std::optional<std::string>& value, const char* what)
{
    if (!value)
        return;
    if (value->size() > 255)
        throw EDatabaseError(std::string("The ") + what + " is too long");
    dpb += item;
    dpb += static_cast<char>(value->size());
    dpb += *value;
}

// A number as the client reads it: four bytes, least significant first.
void AddDpbNumber(std::string& dpb, char item, int value)
{
    dpb += item;
    dpb += static_cast<char>(4);
    for (int shift = 0; shift < 32; shift += 8)
        dpb += static_cast<char>((static_cast<unsigned>(value) >> shift) & 0xFF);
}

// The parameter block opened with the connect timeout.
std::string NewDpb()
{
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AddDpbNumber(dpb, isc_dpb_connect_timeout, kConnectTimeout);
    return dpb;
}

std::string Unquoted(const std::string& text, char quote)
{
    std::string result;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        result += text[i];
        if (text[i] == quote && text[i + 1] == quote)
            ++i;
    }
    return result;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A clause's value: between double or single quotes with the quote written twice inside, or a
// bare word, as the statement's parser reads it.
std::string ClauseValue(const std::string& text)
{
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return Unquoted(text, text.front());
    return text;
}

// The parameters the client takes from a CREATE DATABASE statement with these clauses, and the
// connect timeout, which no clause can carry: USER, PASSWORD and PAGE_SIZE [=] n, one a line.
std::string CreateDpb(const std::vector<std::string>& params, int dialect)
{
    std::string dpb = NewDpb();
    dpb += static_cast<char>(isc_dpb_overwrite);
    dpb += static_cast<char>(1);
    dpb += static_cast<char>(0);
    AddDpbNumber(dpb, isc_dpb_sql_dialect, dialect);
    for (const std::string& param : params) {
        const std::string line = Trimmed(param);
        const std::size_t end = std::min(line.find_first_of(" =\t"), line.size());
        const std::string keyword = line.substr(0, end);
        std::string value = Trimmed(line.substr(end));
        if (SameText(keyword, "PAGE_SIZE")) {
            if (value.starts_with("="))
                value = Trimmed(value.substr(1));
            if (value.empty() || value.size() > 6 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw EDatabaseError("Invalid page size in CREATE DATABASE: " + value);
            AddDpbNumber(dpb, isc_dpb_page_size, std::stoi(value));
        } else if (SameText(keyword, "USER") && !value.empty()) {
            AddDpbItem(dpb, isc_dpb_user_name, ClauseValue(value), "user name");
        } else if (SameText(keyword, "PASSWORD") && !value.empty()) {
            AddDpbItem(dpb, isc_dpb_password, ClauseValue(value), "password");
        } else if (!line.empty()) {
            throw EDatabaseError("Clause not supported in CREATE DATABASE: " + keyword);
        }
    }
    return dpb;
}

// Whether anything at all lies under a local name; a name that can't be looked at counts as
// taken, so that nothing there is ever removed.
bool NameTaken(const std::string& name)
{
    struct stat info
    {
    };
    return lstat(name.c_str(), &info) == 0 || errno != ENOENT;
}

// Whether a failed create had made its file: it failed writing it (a full disk, the file size
// limit, an I/O error). Only then is the file under the name its own; a create that failed
// otherwise (the name taken meanwhile, by another workstation say, answers "File exists") made
// nothing.
bool CreateMadeItsFile(const ISC_STATUS* status)
{
    for (const ISC_STATUS* cursor = status; *cursor != isc_arg_end;) {
        const ISC_STATUS kind = *cursor++;
        if (kind == isc_arg_unix) {
            const ISC_STATUS error = *cursor;
            if (error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO)
                return true;
        }
        // A counted string takes two values, its length and its address; every other kind one.
        cursor += kind == isc_arg_cstring ? 2 : 1;
    }
    return false;
}

// What a failed create left under a name that was free before: the engine leaves a partial file
// when, say, the disk fills up, and every later create of that name would fail.
void RemoveLeftover(const std::string& name, const ISC_STATUS* status)
{
    struct stat info
    {
    };
    if (CreateMadeItsFile(status) && lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        unlink(name.c_str());
}

// Passwords from the attach lines and the create clauses, so that no error text repeats one.
std::vector<std::string> Passwords(const std::vector<std::string>& params)
{
    std::vector<std::string> passwords;
    for (const std::string& line : params) {
        if (StartsWithText(line, "password=")) {
            passwords.push_back(line.substr(9));
        } else if (StartsWithText(line, "PASSWORD ")) {
            const std::string clause = line.substr(9);
            passwords.push_back(clause);
            if (clause.size() >= 2 && clause.front() == '"' && clause.back() == '"') {
                passwords.push_back(clause.substr(1, clause.size() - 2));
                passwords.push_back(Unquoted(clause, '"'));
            }
        }
    }
    return passwords;
}

std::string WithoutPasswords(std::string text, const std::vector<std::string>& passwords)
{
    for (const std::string& password : passwords) {
        if (password.empty())
            continue;
        for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
            text.replace(at, password.size(), "***");
    }
    return text;
}

}  // namespace

struct TIBDatabase::Private
{
    const ClientLibrary* Library = nullptr;
    isc_db_handle Handle = 0;
    std::string DatabaseName;
    std::vector<std::string> Params;
    bool LoginPrompt = true;
    int SQLDialect = 3;
    TIBTransaction* DefaultTransaction = nullptr;
    TNotifyList BeforeDisconnect;

    [[noreturn]] void RaiseStatus(const ISC_STATUS* status) const
    {
        throw EIBInterBaseError(WithoutPasswords(StatusText(*Library, status), Passwords(Params)));
    }
};

TIBDatabase::TIBDatabase() : TIBDatabase(LoadClientLibrary()) {}

TIBDatabase::TIBDatabase(const ClientLibrary& library) : d(new Private)
{
    d->Library = &library;
}

TIBDatabase::~TIBDatabase()
{
    if (d->Handle != 0) {
        try {
            d->BeforeDisconnect.Run();
        } catch (...) {
        }
        ISC_STATUS_ARRAY status;
        d->Library->isc_detach_database(status, &d->Handle);
    }
    delete d;
}

bool TIBDatabase::Connected() const
{
    return d->Handle != 0;
}

void TIBDatabase::SetConnected(bool value)
{
    if (value == Connected())
        return;
    ISC_STATUS_ARRAY status;
    if (value) {
        CheckName(d->DatabaseName);
        std::string dpb = NewDpb();
        AddDpbItem(dpb, isc_dpb_user_name, ParamValue(d->Params, "user_name="), "user name");
        AddDpbItem(dpb, isc_dpb_password, ParamValue(d->Params, "password="), "password");
        isc_db_handle handle = 0;
        if (d->Library->isc_attach_database(status, 0, d->DatabaseName.c_str(), &handle,
                                            static_cast<short>(dpb.size()), dpb.data()) != 0)
            d->RaiseStatus(status);
        d->Handle = handle;
        return;
    }
    d->BeforeDisconnect.Run();
    // The client detaches from a server that is gone without complaint; what fails here is an
    // attachment still in use (open transactions), which stays attached.
    if (d->Library->isc_detach_database(status, &d->Handle) != 0)
        d->RaiseStatus(status);
    d->Handle = 0;
}

const std::string& TIBDatabase::DatabaseName() const
{
    return d->DatabaseName;
}

void TIBDatabase::SetDatabaseName(const std::string& name)
{
    if (Connected())
        throw EDatabaseError("Cannot perform this operation on an open database");
    d->DatabaseName = name;
}

std::vector<std::string>& TIBDatabase::Params()
{
    return d->Params;
}
const std::vector<std::string>& TIBDatabase::Params() const
{
    return d->Params;
}

bool TIBDatabase::LoginPrompt() const
{
    return d->LoginPrompt;
}
void TIBDatabase::SetLoginPrompt(bool value)
{
    d->LoginPrompt = value;
}

int TIBDatabase::SQLDialect() const
{
    return d->SQLDialect;
}
void TIBDatabase::SetSQLDialect(int value)
{
    d->SQLDialect = value;
}

void TIBDatabase::CreateDatabase()
{
    if (Connected())
        throw EDatabaseError("Cannot perform this operation on an open database");
    CheckName(d->DatabaseName);
    // The client runs a CREATE DATABASE statement with no way to bound its wait; the same create
    // goes through the parameter block, where the connect timeout fits.
    const std::string dpb = CreateDpb(d->Params, d->SQLDialect);
    if (dpb.size() > 0x7FFF)
        throw EDatabaseError("The CREATE DATABASE parameters are too long");

    // Only a local name can be looked at, before and after.
    const bool Local = d->DatabaseName.starts_with("/");
    const bool TakenBefore = !Local || NameTaken(d->DatabaseName);

    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    if (d->Library->isc_create_database(status, 0, d->DatabaseName.c_str(), &handle,
                                        static_cast<short>(dpb.size()), dpb.data(), 0) != 0) {
        if (!TakenBefore)
            RemoveLeftover(d->DatabaseName, status);
        d->RaiseStatus(status);
    }
    d->Handle = handle;
}

TIBTransaction* TIBDatabase::DefaultTransaction() const
{
    return d->DefaultTransaction;
}
void TIBDatabase::SetDefaultTransaction(TIBTransaction* transaction)
{
    d->DefaultTransaction = transaction;
}

const ClientLibrary& TIBDatabase::Library() const
{
    return *d->Library;
}

isc_db_handle* TIBDatabase::Handle()
{
    return &d->Handle;
}

TNotifyList& TIBDatabase::BeforeDisconnect()
{
    return d->BeforeDisconnect;
}
