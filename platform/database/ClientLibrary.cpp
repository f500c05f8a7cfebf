#include "platform/database/ClientLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/core/Exceptions.h"

namespace {

// The operators know this text from the Windows program, whatever the library is called here.
const char* const NotFoundMessage =
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this functionality";

template <typename Function>
bool Resolve(void* module, const char* symbol, Function& entry)
{
    entry = reinterpret_cast<Function>(dlsym(module, symbol));
    return entry != nullptr;
}

bool ResolveAll(void* module, ClientLibrary& table)
{
    // Every entry, so that a library lacking any of them is refused here and not half-way
    // through a query.
    return Resolve(module, "isc_attach_database", table.isc_attach_database) &&
           Resolve(module, "isc_detach_database", table.isc_detach_database) &&
           Resolve(module, "isc_database_info", table.isc_database_info) &&
           Resolve(module, "isc_create_database", table.isc_create_database) &&
           Resolve(module, "isc_dsql_execute_immediate", table.isc_dsql_execute_immediate) &&
           Resolve(module, "isc_start_multiple", table.isc_start_multiple) &&
           Resolve(module, "isc_commit_transaction", table.isc_commit_transaction) &&
           Resolve(module, "isc_rollback_transaction", table.isc_rollback_transaction) &&
           Resolve(module, "isc_dsql_allocate_statement", table.isc_dsql_allocate_statement) &&
           Resolve(module, "isc_dsql_prepare", table.isc_dsql_prepare) &&
           Resolve(module, "isc_dsql_describe", table.isc_dsql_describe) &&
           Resolve(module, "isc_dsql_execute", table.isc_dsql_execute) &&
           Resolve(module, "isc_dsql_fetch", table.isc_dsql_fetch) &&
           Resolve(module, "isc_dsql_free_statement", table.isc_dsql_free_statement) &&
           Resolve(module, "isc_open_blob2", table.isc_open_blob2) &&
           Resolve(module, "isc_get_segment", table.isc_get_segment) &&
           Resolve(module, "isc_close_blob", table.isc_close_blob) &&
           Resolve(module, "isc_decode_sql_date", table.isc_decode_sql_date) &&
           Resolve(module, "isc_decode_sql_time", table.isc_decode_sql_time) &&
           Resolve(module, "isc_decode_timestamp", table.isc_decode_timestamp) &&
           Resolve(module, "fb_interpret", table.fb_interpret) &&
           Resolve(module, "isc_vax_integer", table.isc_vax_integer);
}

}  // namespace

std::string ClientLibraryName()
{
    const char* name = std::getenv("BRANNICK_CLIENT_LIBRARY");
    return name != nullptr && *name != '\0' ? name : "libfbclient.so.2";
}

namespace {

// The embedded engine keeps its lock files in /tmp/firebird, which the Debian server package makes
// its own: an operator who is not in its group could open no local archive. Unless told
// otherwise, the engine gets a folder of this user's.
void UsePrivateLockFolder()
{
    const char* given = std::getenv("FIREBIRD_LOCK");
    if (given != nullptr && *given != '\0')
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && *runtime != '\0'
                                   ? std::string(runtime) + "/firebird"
                                   : "/tmp/firebird-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat info
    {
    };
    // Only a folder of this user's, never one somebody else put there.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return;
    setenv("FIREBIRD_LOCK", folder.c_str(), 0);
}

}  // namespace

const ClientLibrary& LoadClientLibrary()
{
    static std::mutex mutex;
    static ClientLibrary table;
    static bool loaded = false;

    std::lock_guard lock(mutex);
    if (loaded)
        return table;

    UsePrivateLockFolder();
    void* module = dlopen(ClientLibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        throw EIBClientError(NotFoundMessage);
    ClientLibrary candidate;
    if (!ResolveAll(module, candidate)) {
        dlclose(module);
        throw EIBClientError(NotFoundMessage);
    }
    // The library stays loaded for the rest of the process: the engine keeps threads of its own.
    table = candidate;
    loaded = true;
    return table;
}

std::string StatusText(const ClientLibrary& library, const ISC_STATUS* status)
{
    std::string text;
    const ISC_STATUS* cursor = status;
    char line[1024];
    while (library.fb_interpret(line, sizeof line, &cursor) > 0) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    if (text.empty())
        text = "Unknown database error";
    return text;
}
