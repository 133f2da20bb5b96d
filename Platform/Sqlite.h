#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/Error.h"

struct sqlite3;
struct sqlite3_stmt;

// A typed layer over the system's SQLite: connections that run statement texts with positional ("?") or named
// (":name") arguments and hand back rows whose columns are read by name, and a pool that serialises writes on
// one connection and runs reads on their own connections. Callers never see the C API.
namespace platform {

// A failure reported by SQLite (domain "SQLite", code the extended result code) or by this layer (a missing
// argument, SQLITE_RANGE). The description is SQLite's message, which names the table or column involved.
class SqliteError : public Error {
public:
    static constexpr const char* kDomain = "SQLite";

    SqliteError(int resultCode, std::string message);

    int resultCode() const { return static_cast<int>(code()); }
    // The primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT, ...).
    int primaryResultCode() const { return resultCode() & 0xff; }
};

// Dates are stored as text "yyyy-MM-dd HH:mm:ss.SSS" in UTC; that text is part of the file formats built on
// this layer.
namespace sqlite_date {
std::string format(Date date);
// Reads "yyyy-MM-dd HH:mm:ss" with or without a fraction of one to nine digits; anything else gives none.
std::optional<Date> parse(std::string_view text);
}  // namespace sqlite_date

// One value bound to a statement or read from a row. A date binds as its text form.
class SqliteValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

    SqliteValue() = default;
    SqliteValue(std::nullopt_t) {}
    SqliteValue(std::nullptr_t) {}
    template <class Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>) SqliteValue(Integer value)
        : storage_(static_cast<std::int64_t>(value)) {}
    SqliteValue(bool value) : storage_(static_cast<std::int64_t>(value ? 1 : 0)) {}
    SqliteValue(double value) : storage_(value) {}
    SqliteValue(std::string value) : storage_(std::move(value)) {}
    SqliteValue(const char* value) : storage_(std::string(value)) {}
    SqliteValue(Bytes value) : storage_(std::move(value)) {}
    SqliteValue(Date value) : storage_(sqlite_date::format(value)) {}
    // An absent optional binds NULL.
    template <class T>
    SqliteValue(const std::optional<T>& value) {
        if (value) *this = SqliteValue(*value);
    }

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }

    bool operator==(const SqliteValue&) const = default;

private:
    Storage storage_;
};

// Named arguments by name without the colon; positional arguments in order.
using SqliteNamedArguments = std::map<std::string, SqliteValue, std::less<>>;
using SqlitePositionalArguments = std::vector<SqliteValue>;

// The arguments of one statement: none, positional or named. A statement's parameters must all be given:
// a positional list of another length, or a named parameter without a value, fails with SQLITE_RANGE.
class SqliteArguments {
public:
    SqliteArguments() = default;
    SqliteArguments(SqlitePositionalArguments positional) : arguments_(std::move(positional)) {}
    SqliteArguments(SqliteNamedArguments named) : arguments_(std::move(named)) {}

    const SqlitePositionalArguments* positional() const { return std::get_if<SqlitePositionalArguments>(&arguments_); }
    const SqliteNamedArguments* named() const { return std::get_if<SqliteNamedArguments>(&arguments_); }

private:
    std::variant<std::monostate, SqlitePositionalArguments, SqliteNamedArguments> arguments_;
};

// One fetched row, copied out of SQLite. Reading a column that the row does not have, or whose value is NULL
// or of another storage class, gives none: integers are not read as text and texts are not parsed as numbers.
class SqliteRow {
public:
    SqliteRow(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<SqliteValue> values);

    const SqliteValue* value(std::string_view column) const;
    const SqliteValue* value(std::size_t index) const;

    std::optional<std::string> text(std::string_view column) const;
    std::optional<std::int64_t> integer(std::string_view column) const;
    std::optional<std::int64_t> integer(std::size_t index) const;
    // A REAL value, or an INTEGER one widened.
    std::optional<double> real(std::string_view column) const;
    // A BLOB; a TEXT value reads as its UTF-8 bytes.
    std::optional<Bytes> bytes(std::string_view column) const;
    // A TEXT value in the date form above.
    std::optional<Date> date(std::string_view column) const;

    bool isNull(std::string_view column) const;
    const std::vector<std::string>& columnNames() const { return *columnNames_; }

private:
    std::shared_ptr<const std::vector<std::string>> columnNames_;
    std::vector<SqliteValue> values_;
};

// One connection to a database file. Not thread-safe: a pool hands each connection to one block at a time.
// Prepared statements are cached by their text for the life of the connection.
class SqliteConnection {
public:
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    // Runs one statement to its end.
    void execute(std::string_view sql, const SqliteArguments& arguments = {});
    // Runs a text of several statements, without arguments.
    void executeScript(const std::string& sql);
    std::vector<SqliteRow> fetchAll(std::string_view sql, const SqliteArguments& arguments = {});
    std::optional<SqliteRow> fetchOne(std::string_view sql, const SqliteArguments& arguments = {});

    // The rows changed by the last statement.
    std::int64_t changes() const;
    // Keeps the write-ahead-log and shared-memory files when the last connection closes
    // (SQLITE_FCNTL_PERSIST_WAL on the main database).
    void setPersistentWriteAheadLog(bool persistent);

    const std::filesystem::path& path() const { return path_; }

private:
    friend class SqlitePool;
    enum class Access { readWrite, readOnly };
    SqliteConnection(std::filesystem::path path, Access access, std::chrono::milliseconds busyTimeout);

    struct CachedStatement;
    sqlite3_stmt* prepared(std::string_view sql);
    void bind(sqlite3_stmt* statement, const SqliteArguments& arguments);
    // Steps the bound statement; each row goes to onRow. Resets the statement on every path.
    void run(sqlite3_stmt* statement, const std::function<void(sqlite3_stmt*)>& onRow);
    [[noreturn]] void fail(int resultCode) const;

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

struct SqliteConfiguration {
    // Runs on every new connection before its first use, outside any transaction, once the file is in
    // write-ahead-log mode; a throw fails the opening of that connection. It runs again when SQLite answers busy
    // without waiting (another process setting up the same new file), so it must be safe to repeat.
    std::function<void(SqliteConnection&)> prepareConnection;
    // How long a statement waits for another process's lock before it fails with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{10000};
    // Reader connections made at most; a read waits for a free one beyond that. With none, reads run on the
    // writer connection, one block at a time with the writes, each in a deferred transaction (so a block of
    // such a pool must not start another of its blocks): a caller that keeps what it read until
    // `PRAGMA data_version` moves needs its reads and writes on one connection, since that number moves with
    // every other connection's commits.
    std::size_t maximumReaderCount = 4;
};

// A database file in write-ahead-log mode with `synchronous` FULL. Writes run one at a time on the writer
// connection, each block in one `BEGIN IMMEDIATE` transaction that commits when the block returns and rolls
// back when it throws. Reads run on reader connections (made when needed, kept for reuse), each block in one
// transaction, so it sees one state of the file even while another block or process writes. Thread-safe.
class SqlitePool {
public:
    // Opens the file, making it with mode 0600 when missing. A symbolic link at the path is refused. Throws
    // SqliteError (the writer's opening, the journal mode, the preparation step).
    static std::shared_ptr<SqlitePool> open(const std::filesystem::path& path, SqliteConfiguration configuration);

    ~SqlitePool();
    SqlitePool(const SqlitePool&) = delete;
    SqlitePool& operator=(const SqlitePool&) = delete;

    template <class Block>
    auto read(Block&& block) -> std::invoke_result_t<Block&, SqliteConnection&> {
        return withConnection<Block>(false, std::forward<Block>(block));
    }
    template <class Block>
    auto write(Block&& block) -> std::invoke_result_t<Block&, SqliteConnection&> {
        return withConnection<Block>(true, std::forward<Block>(block));
    }

    const std::filesystem::path& path() const { return path_; }

private:
    SqlitePool(std::filesystem::path path, SqliteConfiguration configuration);

    template <class Block>
    auto withConnection(bool write, Block&& block) -> std::invoke_result_t<Block&, SqliteConnection&> {
        using Result = std::invoke_result_t<Block&, SqliteConnection&>;
        if constexpr (std::is_void_v<Result>) {
            runTransaction(write, [&](SqliteConnection& connection) { block(connection); });
        } else {
            std::optional<Result> result;
            runTransaction(write, [&](SqliteConnection& connection) { result.emplace(block(connection)); });
            return std::move(*result);
        }
    }
    void runTransaction(bool write, const std::function<void(SqliteConnection&)>& body);
    std::unique_ptr<SqliteConnection> makeConnection(SqliteConnection::Access access);
    bool readsOnWriter() const { return configuration_.maximumReaderCount == 0; }
    std::unique_ptr<SqliteConnection> takeReader();
    void returnReader(std::unique_ptr<SqliteConnection> reader);

    const std::filesystem::path path_;
    const SqliteConfiguration configuration_;

    std::mutex writerMutex_;
    std::unique_ptr<SqliteConnection> writer_;

    std::mutex readersMutex_;
    std::condition_variable readerReturned_;
    std::vector<std::unique_ptr<SqliteConnection>> idleReaders_;
    std::size_t readerCount_ = 0;
};

}  // namespace platform
