// SQLite, loaded by the first call into it rather than linked: gatewick, which a browser starts for every connection,
// opens no store to decline a request, and linked, the library is mapped and relocated at every start all the same.
// The SQLite functions this code base calls (through Sqlite.cpp) are defined here under their own names and forward
// to the library's, looked up once each. Like libcrypto it is not optional: every store is built on it, so a process
// that cannot load it, or finds a function missing, says why on standard error and ends with status 127
// (SharedLibrary.h). Only the header is used at build time.
#include <sqlite3.h>

#include "Platform/SharedLibrary.h"

namespace {

constexpr const char* kSqliteLibraryName = "libsqlite3";

// The library, configured before anything else calls into it: no connection sets page-cache room aside. By
// default each connection's first read allocates room for twenty pages at once (about 87 KB), which it keeps
// for its whole life however small its database; without it a page is allocated as it is read, up to the same
// cache size. When something else in the process has set SQLite up already, its settings stay.
void* loadedSqliteLibrary() {
    void* const library = platform::shared_library::openRequired("libsqlite3.so.0", kSqliteLibraryName);
    const auto configure = platform::shared_library::bindRequired<int (*)(int, ...)>(library, kSqliteLibraryName,
                                                                                     "sqlite3_config");
    configure(SQLITE_CONFIG_PAGECACHE, static_cast<void*>(nullptr), 0, 0);
    return library;
}

void* sqliteLibrary() {
    static void* const library = loadedSqliteLibrary();
    return library;
}

// The library's function called name; ends the process when it has none.
template <typename Function>
Function sqliteFunction(const char* name) {
    return platform::shared_library::bindRequired<Function>(sqliteLibrary(), kSqliteLibraryName, name);
}

}  // namespace

#define QUARNEL_FORWARD_TO_SQLITE(name, parameters, arguments) \
    QUARNEL_FORWARD_TO_LIBRARY(sqliteFunction, name, parameters, arguments)

// Connections.
QUARNEL_FORWARD_TO_SQLITE(sqlite3_open_v2, (const char* filename, sqlite3** db, int flags, const char* vfs),
                          (filename, db, flags, vfs))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_close_v2, (sqlite3 * db), (db))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_busy_timeout, (sqlite3 * db, int milliseconds), (db, milliseconds))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_file_control, (sqlite3 * db, const char* name, int operation, void* argument),
                          (db, name, operation, argument))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_exec,
                          (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**),
                           void* callbackArgument, char** message),
                          (db, sql, callback, callbackArgument, message))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_changes64, (sqlite3 * db), (db))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_free, (void* memory), (memory))

// Errors.
QUARNEL_FORWARD_TO_SQLITE(sqlite3_errmsg, (sqlite3 * db), (db))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_errstr, (int code), (code))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_extended_errcode, (sqlite3 * db), (db))

// Statements and their arguments.
QUARNEL_FORWARD_TO_SQLITE(sqlite3_prepare_v3,
                          (sqlite3 * db, const char* sql, int length, unsigned int flags, sqlite3_stmt** statement,
                           const char** tail),
                          (db, sql, length, flags, statement, tail))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_finalize, (sqlite3_stmt * statement), (statement))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_step, (sqlite3_stmt * statement), (statement))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_reset, (sqlite3_stmt * statement), (statement))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_clear_bindings, (sqlite3_stmt * statement), (statement))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_parameter_count, (sqlite3_stmt * statement), (statement))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_parameter_name, (sqlite3_stmt * statement, int index), (statement, index))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_null, (sqlite3_stmt * statement, int index), (statement, index))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_int64, (sqlite3_stmt * statement, int index, sqlite3_int64 value),
                          (statement, index, value))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_double, (sqlite3_stmt * statement, int index, double value),
                          (statement, index, value))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_text64,
                          (sqlite3_stmt * statement, int index, const char* text, sqlite3_uint64 length,
                           void (*release)(void*), unsigned char encoding),
                          (statement, index, text, length, release, encoding))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_bind_blob64,
                          (sqlite3_stmt * statement, int index, const void* bytes, sqlite3_uint64 length,
                           void (*release)(void*)),
                          (statement, index, bytes, length, release))

// Rows.
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_count, (sqlite3_stmt * statement), (statement))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_name, (sqlite3_stmt * statement, int column), (statement, column))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_type, (sqlite3_stmt * statement, int column), (statement, column))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_int64, (sqlite3_stmt * statement, int column), (statement, column))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_double, (sqlite3_stmt * statement, int column), (statement, column))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_text, (sqlite3_stmt * statement, int column), (statement, column))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_blob, (sqlite3_stmt * statement, int column), (statement, column))
QUARNEL_FORWARD_TO_SQLITE(sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column))

#undef QUARNEL_FORWARD_TO_SQLITE
