#pragma once

// The part of the Firebird client library the database components use, as a table of function
// pointers. The real table is filled with dlsym from libfbclient.so.2 (or the library named by
// BRANNICK_CLIENT_LIBRARY); a test can hand the components a table of its own instead.
// ibase.h is included for its types only: nothing here links against the library.

#include <ibase.h>

#include <string>

struct ClientLibrary
{
    decltype(&::isc_attach_database) isc_attach_database = nullptr;
    decltype(&::isc_detach_database) isc_detach_database = nullptr;
    decltype(&::isc_database_info) isc_database_info = nullptr;
    decltype(&::isc_create_database) isc_create_database = nullptr;
    decltype(&::isc_dsql_execute_immediate) isc_dsql_execute_immediate = nullptr;
    decltype(&::isc_start_multiple) isc_start_multiple = nullptr;
    decltype(&::isc_commit_transaction) isc_commit_transaction = nullptr;
    decltype(&::isc_rollback_transaction) isc_rollback_transaction = nullptr;
    decltype(&::isc_dsql_allocate_statement) isc_dsql_allocate_statement = nullptr;
    decltype(&::isc_dsql_prepare) isc_dsql_prepare = nullptr;
    decltype(&::isc_dsql_describe) isc_dsql_describe = nullptr;
    decltype(&::isc_dsql_execute) isc_dsql_execute = nullptr;
    decltype(&::isc_dsql_fetch) isc_dsql_fetch = nullptr;
    decltype(&::isc_dsql_free_statement) isc_dsql_free_statement = nullptr;
    decltype(&::isc_open_blob2) isc_open_blob2 = nullptr;
    decltype(&::isc_get_segment) isc_get_segment = nullptr;
    decltype(&::isc_close_blob) isc_close_blob = nullptr;
    decltype(&::isc_decode_sql_date) isc_decode_sql_date = nullptr;
    decltype(&::isc_decode_sql_time) isc_decode_sql_time = nullptr;
    decltype(&::isc_decode_timestamp) isc_decode_timestamp = nullptr;
    decltype(&::fb_interpret) fb_interpret = nullptr;
    decltype(&::isc_vax_integer) isc_vax_integer = nullptr;
};

// The client library's name or path: BRANNICK_CLIENT_LIBRARY when set, else "libfbclient.so.2".
std::string ClientLibraryName();

// The loaded library's table, loaded on the first call. Raises EIBClientError with
// "InterBase library gds32.dll not found in the path. Please install InterBase to use this
// functionality" when it can't be loaded (the text the operators know from the Windows program).
const ClientLibrary& LoadClientLibrary();

// The text of a status vector, as the client library words it (one line per message, joined with
// a line break), via fb_interpret.
std::string StatusText(const ClientLibrary& library, const ISC_STATUS* status);
