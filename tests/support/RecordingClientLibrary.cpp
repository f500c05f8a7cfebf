/*
 * Stands in for the Firebird client library by filling a table of its entry points with functions
 * that log calls and succeed or fail as the test has scripted. The entries are plain function
 * pointers with no object argument, so those that need state reach the one live instance through
 * Current. Attach and Create append the database name to FAttached and hand out its position as
 * the handle, which Detach uses to find the name again. Scripted failures go through Fail, whose
 * status vector Interpret later turns back into text.
 */
#include "tests/support/RecordingClientLibrary.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace {

// Set by the constructor and cleared by the destructor; null means that no instance is alive.
RecordingClientLibrary* Current = nullptr;

RecordingClientLibrary& Lib()
{
    if (Current == nullptr)
        qFatal("RecordingClientLibrary: table used after its stand-in was destroyed");
    return *Current;
}

QString Text(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// The items of a parameter block: strings as they are, numbers as decimal text.
std::map<char, std::string> DpbItems(const ISC_SCHAR* dpb, short dpbLength)
{
    std::map<char, std::string> items;
    // Byte 0 is the block's version and is skipped. Each item is then a tag byte, a length byte
    // and that many value bytes, so an item at 1 with a 4-byte value puts the next one at 7. A
    // block of length 0 or 1 gives an empty map.
    for (short i = 1; i + 1 < dpbLength;) {
        const char item = dpb[i];
        const auto length = static_cast<unsigned char>(dpb[i + 1]);
        std::string value(dpb + i + 2, length);
        if (item == isc_dpb_connect_timeout || item == isc_dpb_page_size || item == isc_dpb_sql_dialect ||
            item == isc_dpb_overwrite) {
            // Numbers arrive low byte first: the bytes 00 20 00 00 give 0x20 << 8, stored as
            // "8192".
            std::uint32_t number = 0;
            for (std::size_t b = 0; b < value.size(); ++b)
                number |= std::uint32_t(static_cast<unsigned char>(value[b])) << (8 * b);
            value = std::to_string(number);
        }
        // If a tag occurs twice, the later value wins.
        items[item] = value;
        i = static_cast<short>(i + 2 + length);
    }
    return items;
}

// " key=value" for each item that is there.
QString Items(const std::map<char, std::string>& items,
              std::initializer_list<std::pair<char, const char*>> wanted)
{
    QString text;
    // The output follows the order of wanted, not the order in the block, so the logged text does
    // not depend on how the caller arranged its items.
    for (const auto& [item, key] : wanted)
        if (const auto found = items.find(item); found != items.end())
            text += QString(" ") + key + "=" + Text(found->second);
    return text;
}

}  // namespace

// The table's functions; each forwards to the current stand-in.
struct RecordingClientLibrary::Entry
{
    // Logs the call and its timeout before any check, so refused attempts show up too. The order
    // of the checks decides which error is reported when several apply: a handle in use, then the
    // network, then a missing database, then the password.
    static ISC_STATUS Attach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                             isc_db_handle* handle, short dpbLength, const ISC_SCHAR* dpb)
    {
        RecordingClientLibrary& lib = Lib();
        // A name length of 0 means the name is null-terminated; otherwise exactly nameLength bytes
        // are taken.
        const std::string database =
            nameLength == 0 ? std::string(name) : std::string(name, std::size_t(nameLength));
        const std::map<char, std::string> items = DpbItems(dpb, dpbLength);
        const auto given = items.find(isc_dpb_password);
        const std::string password = given == items.end() ? "" : given->second;
        lib.NoteTimeout(items);
        const QString call = "attach " + Text(database) +
                             Items(items, {{isc_dpb_user_name, "user"}, {isc_dpb_password, "password"}});
        lib.FCalls << call;

        if (*handle != 0)
            return lib.Fail(status, "bad parameters on attach or create database");
        if (lib.FDown)
            return lib.Fail(status, "Unable to complete network request to host \"stand-in\".");
        if (lib.FExisting.count(database) == 0)
            return lib.Fail(status, "I/O error during \"open\" operation for file \"" + database +
                                        "\"\n-Error while trying to open file\n-No such file or directory");
        // An empty FPassword accepts any login. When a password is required, a block without one
        // counts as an empty password and is refused.
        if (!lib.FPassword.empty() && password != lib.FPassword)
            return lib.Fail(status,
                            "Your user name and password are not defined. Ask your database administrator "
                            "to set up a Firebird login.");
        // The handle is the list's size after the append: 1 for the first database, 2 for the
        // second. It is never 0, which stands for "not attached".
        lib.FAttached.push_back(database);
        *handle = static_cast<isc_db_handle>(lib.FAttached.size());
        return lib.Succeed(status);
    }

    static ISC_STATUS Detach(ISC_STATUS* status, isc_db_handle* handle)
    {
        RecordingClientLibrary& lib = Lib();
        // Handles run from 1 to the size of FAttached. One outside that range fails without being
        // logged, as there is no name to log.
        if (*handle == 0 || *handle > lib.FAttached.size())
            return lib.Fail(status, "invalid database handle (no active connection)");
        // The entry stays in FAttached after a detach; removing it would shift the positions that
        // other handles refer to.
        lib.FCalls << "detach " + Text(lib.FAttached[*handle - 1]);
        // This failure returns before the handle is zeroed, so the caller still holds its old
        // value.
        if (lib.FDown)
            return lib.Fail(status, "Error writing data to the connection.");
        *handle = 0;
        return lib.Succeed(status);
    }

    static ISC_STATUS Create(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                             isc_db_handle* handle, short dpbLength, const ISC_SCHAR* dpb, short)
    {
        RecordingClientLibrary& lib = Lib();
        const std::string database =
            nameLength == 0 ? std::string(name) : std::string(name, std::size_t(nameLength));
        const std::map<char, std::string> items = DpbItems(dpb, dpbLength);
        lib.NoteTimeout(items);
        lib.FCalls << "create " + Text(database) +
                          Items(items, {{isc_dpb_user_name, "user"},
                                        {isc_dpb_password, "password"},
                                        {isc_dpb_page_size, "page_size"},
                                        {isc_dpb_sql_dialect, "dialect"}});

        const auto overwrite = items.find(isc_dpb_overwrite);
        // DpbItems has already turned the overwrite flag into decimal text, hence the comparison
        // with "0". Leaving the item out is refused just like a non-zero value.
        if (*handle != 0 || overwrite == items.end() || overwrite->second != "0")
            return lib.Fail(status,
                            "the stand-in client library creates only without overwriting, with no handle");
        if (lib.FDown)
            return lib.Fail(status, "Unable to complete network request to host \"stand-in\".");
        // Checked before the permission below, so even CreateSucceeds() does not let an existing
        // database be created again.
        if (lib.FExisting.count(database) != 0)
            return lib.Fail(status, "I/O error during \"open O_CREAT\" operation for file \"" + database +
                                        "\"\n-Error while trying to create file\n-File exists");
        if (!lib.FCreateAll && lib.FCreatable.count(database) == 0)
            return lib.Fail(status, "I/O error during \"open O_CREAT\" operation for file \"" + database +
                                        "\"\n-Error while trying to create file\n-Permission denied");
        // From here on the new database can be attached, and a second create of the same name
        // fails with "File exists".
        lib.FExisting.insert(database);
        lib.FAttached.push_back(database);
        *handle = static_cast<isc_db_handle>(lib.FAttached.size());
        return lib.Succeed(status);
    }

    // Reads back the texts Fail put into the status vector.
    static ISC_LONG Interpret(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** vector)
    {
        // Expects the layout Fail writes: isc_arg_gds, a non-zero code, isc_arg_string, the text
        // pointer. The vector is then moved on by 4 to isc_arg_end, so a caller looping until 0
        // gets the text once and stops. A success vector has 0 in its second slot and yields 0
        // straight away.
        const ISC_STATUS* v = *vector;
        if (size == 0 || v[0] != isc_arg_gds || v[1] == 0 || v[2] != isc_arg_string)
            return 0;
        const char* text = reinterpret_cast<const char*>(static_cast<std::intptr_t>(v[3]));
        std::strncpy(buffer, text, size - 1);
        // strncpy adds no terminator when the text fills the space, so a long text is cut to size
        // - 1 characters and ended here.
        buffer[size - 1] = '\0';
        *vector = v + 4;
        return static_cast<ISC_LONG>(std::strlen(buffer));
    }

    static ISC_LONG VaxInteger(const ISC_SCHAR* bytes, short length)
    {
        // Low byte first: the bytes 2C 01 give 44 + 256 = 300. A length of 0 gives 0.
        ISC_LONG value = 0;
        for (short i = 0; i < length; ++i)
            value |= static_cast<ISC_LONG>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        return value;
    }

    // Everything the script does not cover fails with a text that says so.
    template <typename Function>
    struct Unscripted;
    // Picks the parameter types out of the table entry's own pointer type, so Call has exactly the
    // signature that entry needs. The primary template is left undefined, so an entry that does
    // not return ISC_STATUS and take a status vector first fails to compile.
    template <typename... Rest>
    struct Unscripted<ISC_STATUS (*)(ISC_STATUS*, Rest...)>
    {
        static ISC_STATUS Call(ISC_STATUS* status, Rest...)
        {
            return Lib().Fail(status, "the stand-in client library does not script this call");
        }
    };
    template <typename Function>
    static void Fill(Function& entry)
    {
        entry = &Unscripted<Function>::Call;
    }
};

RecordingClientLibrary::RecordingClientLibrary()
{
    if (Current != nullptr)
        qFatal("RecordingClientLibrary: only one stand-in at a time");
    Current = this;
    Entry::Fill(FTable.isc_database_info);
    Entry::Fill(FTable.isc_dsql_execute_immediate);
    Entry::Fill(FTable.isc_start_multiple);
    Entry::Fill(FTable.isc_commit_transaction);
    Entry::Fill(FTable.isc_rollback_transaction);
    Entry::Fill(FTable.isc_dsql_allocate_statement);
    Entry::Fill(FTable.isc_dsql_prepare);
    Entry::Fill(FTable.isc_dsql_describe);
    Entry::Fill(FTable.isc_dsql_execute);
    Entry::Fill(FTable.isc_dsql_fetch);
    Entry::Fill(FTable.isc_dsql_free_statement);
    Entry::Fill(FTable.isc_open_blob2);
    Entry::Fill(FTable.isc_get_segment);
    Entry::Fill(FTable.isc_close_blob);
    // The decode functions return nothing and have no status vector, so Fill cannot serve them.
    // These do nothing and leave the caller's output as it was.
    FTable.isc_decode_sql_date = [](const ISC_DATE*, void*) {};
    FTable.isc_decode_sql_time = [](const ISC_TIME*, void*) {};
    FTable.isc_decode_timestamp = [](const ISC_TIMESTAMP*, void*) {};
    FTable.isc_attach_database = &Entry::Attach;
    FTable.isc_detach_database = &Entry::Detach;
    FTable.isc_create_database = &Entry::Create;
    FTable.fb_interpret = &Entry::Interpret;
    FTable.isc_vax_integer = &Entry::VaxInteger;
}

RecordingClientLibrary::~RecordingClientLibrary()
{
    // After this, a table call that needs the instance stops in Lib() with a message instead of
    // using a destroyed object.
    Current = nullptr;
}

void RecordingClientLibrary::AttachSucceedsFor(const std::vector<std::string>& names)
{
    FExisting.insert(names.begin(), names.end());
}

void RecordingClientLibrary::CreateSucceeds()
{
    FCreateAll = true;
}

void RecordingClientLibrary::CreateSucceedsFor(const std::vector<std::string>& names)
{
    // Names add up over several calls. They only permit creation; attaching still fails until
    // Create has run.
    FCreatable.insert(names.begin(), names.end());
}

void RecordingClientLibrary::RequirePassword(const std::string& password)
{
    FPassword = password;
}

void RecordingClientLibrary::EverythingFails()
{
    FDown = true;
}

ISC_STATUS RecordingClientLibrary::Fail(ISC_STATUS* status, const std::string& text)
{
    FTexts.push_back(text);
    FErrors << Text(text);
    status[0] = isc_arg_gds;
    status[1] = isc_random;
    status[2] = isc_arg_string;
    // The vector carries only a raw pointer into FTexts, so the text must stay in place, even as
    // more failures are added, for as long as a caller may interpret the vector.
    status[3] = static_cast<ISC_STATUS>(reinterpret_cast<std::intptr_t>(FTexts.back().c_str()));
    status[4] = isc_arg_end;
    // Returns the non-zero error code, which is how the caller sees the failure.
    return status[1];
}

void RecordingClientLibrary::NoteTimeout(const std::map<char, std::string>& items)
{
    const auto timeout = items.find(isc_dpb_connect_timeout);
    // "none" is logged when the item is absent, so FTimeouts gets one entry for each attach or
    // create and stays in step with those calls.
    FTimeouts << (timeout == items.end() ? QString("none") : Text(timeout->second));
}

ISC_STATUS RecordingClientLibrary::Succeed(ISC_STATUS* status)
{
    status[0] = isc_arg_gds;
    // A zero in the second slot marks success, matching the 0 returned.
    status[1] = 0;
    status[2] = isc_arg_end;
    return 0;
}
