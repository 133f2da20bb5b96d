/*
 * Runs SQL through SQLite's C interface and turns its result codes into SqliteError exceptions. A
 * transaction on the pool borrows a connection, which takes the statement from its cache by text,
 * binds the arguments, steps through the rows and copies their columns into values that outlive
 * the statement. The pool keeps one writer behind a mutex and makes readers on demand up to the
 * configured maximum, lending each to one transaction at a time. The writer must come first,
 * because it puts the file into write-ahead logging before a reader opens it.
 */
#include "Platform/Sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/ThreadChecks.h"

namespace platform {

namespace {

std::string resultText(int resultCode) {
    return sqlite3_errstr(resultCode);
}

// Empty text is refused, so a fraction that is a lone "." does not pass in sqlite_date::parse.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The type is asked for before the value is fetched, since SQLite's accessors may convert a column
// in place. Text and blobs are copied because SQLite's pointers hold only until the statement is
// stepped or reset.
SqliteValue columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return SqliteValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return SqliteValue(sqlite3_column_double(statement, column));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // The length is asked for after the text, as fetching the text may convert it to UTF-8
            // and change its size. Passing the length also keeps zero bytes inside the text.
            return SqliteValue(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            // SQLite gives a null pointer for a zero-length blob, which becomes empty Bytes rather
            // than a null value.
            return SqliteValue(data ? Bytes(data, data + length) : Bytes());
        }
        default:
            return SqliteValue();
    }
}

// The index counts from 1, as SQLite's parameters do. SQLITE_TRANSIENT has SQLite copy text and
// blobs during the call, so the value need not live until the statement runs.
int bindValue(sqlite3_stmt* statement, int index, const SqliteValue& value) {
    return std::visit(
        [&](const auto& stored) -> int {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return sqlite3_bind_int64(statement, index, stored);
            } else if constexpr (std::is_same_v<T, double>) {
                return sqlite3_bind_double(statement, index, stored);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return sqlite3_bind_text64(statement, index, stored.data(), stored.size(), SQLITE_TRANSIENT,
                                           SQLITE_UTF8);
            } else {
                // A zero-length blob stays a blob, not NULL.
                static const std::uint8_t empty = 0;
                return sqlite3_bind_blob64(statement, index, stored.empty() ? &empty : stored.data(), stored.size(),
                                           SQLITE_TRANSIENT);
            }
        },
        value.storage());
}

}  // namespace

// An empty message is replaced by SQLite's own text for the code, so callers with nothing to add
// pass "".
SqliteError::SqliteError(int resultCode, std::string message)
    : Error(kDomain, resultCode, message.empty() ? resultText(resultCode) : std::move(message)) {}

// --- Dates ---

std::string sqlite_date::format(Date date) {
    return formatUtc(date, "%Y-%m-%d %H:%M:%S.%f");
}

std::optional<Date> sqlite_date::parse(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss, then an optional fraction.
    constexpr std::size_t kWholeSeconds = 19;
    if (text.size() < kWholeSeconds) return std::nullopt;
    const std::string_view whole = text.substr(0, kWholeSeconds);
    for (std::size_t index = 0; index < kWholeSeconds; ++index) {
        const char c = whole[index];
        // The separator that belongs at this position, or 0 where a digit must stand.
        const char expected = index == 4 || index == 7 ? '-' : index == 10 ? ' ' : index == 13 || index == 16 ? ':' : 0;
        if (expected ? c != expected : !std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    const std::string_view fraction = text.substr(kWholeSeconds);
    // The limit of 10 counts the dot, so one to nine digits may follow it: ".5" and ".123456789"
    // pass, "." and ".1234567890" do not.
    if (!fraction.empty() && (fraction[0] != '.' || fraction.size() > 10 || !allDigits(fraction.substr(1)))) {
        return std::nullopt;
    }
    // The same calendar rules as every other date we read.
    std::string iso(whole);
    // "2024-05-06 07:08:09.5" becomes "2024-05-06T07:08:09.5Z"; the shape is checked by now, and
    // the ISO parser decides whether such a day and time exist.
    iso[10] = 'T';
    iso += fraction;
    iso += 'Z';
    return iso8601::parse(iso);
}

// --- Rows ---

SqliteRow::SqliteRow(std::shared_ptr<const std::vector<std::string>> columnNames, std::vector<SqliteValue> values)
    : columnNames_(std::move(columnNames)), values_(std::move(values)) {}

// Names are compared exactly, case included, and the first of two columns with the same name wins.
// The pointer leads into this row and must not outlive it.
const SqliteValue* SqliteRow::value(std::string_view column) const {
    for (std::size_t index = 0; index < columnNames_->size(); ++index) {
        if ((*columnNames_)[index] == column) return &values_[index];
    }
    return nullptr;
}

const SqliteValue* SqliteRow::value(std::size_t index) const {
    return index < values_.size() ? &values_[index] : nullptr;
}

// Nothing is converted: a number, a blob or a null gives no text, just as a missing column does.
std::optional<std::string> SqliteRow::text(std::string_view column) const {
    const SqliteValue* found = value(column);
    if (!found) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->storage())) return *text;
    return std::nullopt;
}

namespace {
// A real is not rounded to an integer; it gives nothing.
std::optional<std::int64_t> integerOf(const SqliteValue* value) {
    if (!value) return std::nullopt;
    if (const auto* integer = std::get_if<std::int64_t>(&value->storage())) return *integer;
    return std::nullopt;
}
}  // namespace

std::optional<std::int64_t> SqliteRow::integer(std::string_view column) const {
    return integerOf(value(column));
}
std::optional<std::int64_t> SqliteRow::integer(std::size_t index) const {
    return integerOf(value(index));
}

// Integers are accepted too, so a stored 3 reads as 3.0. Beyond 2^53 in size an integer may lose
// its lowest digits this way.
std::optional<double> SqliteRow::real(std::string_view column) const {
    const SqliteValue* found = value(column);
    if (!found) return std::nullopt;
    if (const auto* real = std::get_if<double>(&found->storage())) return *real;
    if (const auto* integer = std::get_if<std::int64_t>(&found->storage())) return static_cast<double>(*integer);
    return std::nullopt;
}

// Text is given as its raw bytes, with no decoding.
std::optional<Bytes> SqliteRow::bytes(std::string_view column) const {
    const SqliteValue* found = value(column);
    if (!found) return std::nullopt;
    if (const auto* bytes = std::get_if<Bytes>(&found->storage())) return *bytes;
    if (const auto* text = std::get_if<std::string>(&found->storage())) return Bytes(text->begin(), text->end());
    return std::nullopt;
}

// Dates are stored as text, so a number in the column gives nothing, as does text that
// sqlite_date::parse refuses.
std::optional<Date> SqliteRow::date(std::string_view column) const {
    auto stored = text(column);
    return stored ? sqlite_date::parse(*stored) : std::nullopt;
}

// A column the row does not have counts as null, so this cannot tell a misspelt name from a stored
// NULL.
bool SqliteRow::isNull(std::string_view column) const {
    const SqliteValue* found = value(column);
    return !found || found->isNull();
}

// --- Connections ---

SqliteConnection::SqliteConnection(std::filesystem::path path, Access access, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)) {
    // Readers open the file for writing too: a read-only connection cannot rebuild the shared-memory index that
    // another process's writes may leave stale. They refuse writes through query_only instead.
    // Opening reads the file and may wait on another process's lock: never on the main queue.
    assertBlockingAllowed();
    // Without SQLITE_OPEN_CREATE a missing file is an error; SqlitePool::open makes it beforehand.
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so two threads must not use one
    // connection at once, which the pool's lending sees to.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int opened = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (opened != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. Its message has to be copied
        // before the handle is closed, and the handle must be closed all the same.
        std::string message = db_ ? sqlite3_errmsg(db_) : resultText(opened);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(opened, std::move(message));
    }
    // From here on errors carry extended codes, so a test for a kind of error has to look at the
    // primary code, as retryWhileBusy does.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
    if (access == Access::readOnly) {
        try {
            execute("PRAGMA query_only=1");
        } catch (...) {
            // The destructor does not run for a constructor that throws.
            for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
            sqlite3_close_v2(db_);
            throw;
        }
    }
}

SqliteConnection::~SqliteConnection() {
    // Statements go before the connection: sqlite3_close_v2 keeps the database open for as long as
    // an unfinalized statement remains.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
}

// The message is that of the connection's latest call, so this must come straight after the call
// that failed, before another one replaces it.
void SqliteConnection::fail(int resultCode) const {
    throw SqliteError(resultCode, sqlite3_errmsg(db_));
}

// Statements are kept by their exact text until the connection closes, and the connection owns
// them. Values that vary belong in the arguments: written into the text, each would add another
// statement to the cache.
sqlite3_stmt* SqliteConnection::prepared(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int result =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (result != SQLITE_OK) fail(result);
    // Text that is empty or holds just a comment prepares without an error but yields no
    // statement.
    if (!statement) throw SqliteError(SQLITE_MISUSE, "The statement text holds no statement");
    statements_.emplace(std::string(sql), statement);
    return statement;
}

void SqliteConnection::bind(sqlite3_stmt* statement, const SqliteArguments& arguments) {
    // A parameter left unbound would read as NULL, so both forms below insist on a value for every
    // parameter of the statement.
    sqlite3_clear_bindings(statement);
    const int count = sqlite3_bind_parameter_count(statement);
    if (const auto* positional = arguments.positional()) {
        if (static_cast<std::size_t>(count) != positional->size()) {
            throw SqliteError(SQLITE_RANGE, "The statement takes " + std::to_string(count) + " arguments, " +
                                                std::to_string(positional->size()) + " were given");
        }
        for (int index = 1; index <= count; ++index) {
            // Parameters count from 1 and the vector from 0.
            if (int result = bindValue(statement, index, (*positional)[static_cast<std::size_t>(index - 1)]);
                result != SQLITE_OK) {
                fail(result);
            }
        }
        return;
    }
    const auto* named = arguments.named();
    // The loop follows the statement's parameters, so a name in the arguments that the statement
    // does not use is passed over. A statement without parameters runs with no arguments at all.
    for (int index = 1; index <= count; ++index) {
        const char* name = sqlite3_bind_parameter_name(statement, index);
        // Named parameters must be written with a colon; a bare "?" has no name, and "@id" or
        // "$id" is refused.
        if (!named || !name || name[0] != ':') {
            throw SqliteError(SQLITE_RANGE, "The statement's argument " + std::to_string(index) + " has no value");
        }
        // SQLite's name includes the colon, so ":id" is looked up as "id".
        auto found = named->find(std::string_view(name + 1));
        if (found == named->end()) {
            throw SqliteError(SQLITE_RANGE, std::string("The statement's argument ") + name + " has no value");
        }
        if (int result = bindValue(statement, index, found->second); result != SQLITE_OK) fail(result);
    }
}

void SqliteConnection::run(sqlite3_stmt* statement, const std::function<void(sqlite3_stmt*)>& onRow) {
    // Runs on return and on a throw alike. An unreset statement would hold its read open and could
    // not be bound again from the cache; clearing the bindings frees the copies SQLite made. On
    // failure the message is already in the exception before the reset happens.
    struct Reset {
        sqlite3_stmt* statement;
        ~Reset() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{statement};
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE) return;
        if (step != SQLITE_ROW) fail(step);
        if (onRow) onRow(statement);
    }
}

void SqliteConnection::execute(std::string_view sql, const SqliteArguments& arguments) {
    sqlite3_stmt* statement = prepared(sql);
    bind(statement, arguments);
    run(statement, nullptr);
}

// Unlike prepared(), this runs all the statements in the text, takes no arguments and caches
// nothing. Outside a transaction, statements before the one that fails keep their effect.
void SqliteConnection::executeScript(const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
        std::string text = message ? message : resultText(result);
        // SQLite allocated the message, so SQLite's own function must free it, after the copy is
        // taken.
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(db_), std::move(text));
    }
}

std::vector<SqliteRow> SqliteConnection::fetchAll(std::string_view sql, const SqliteArguments& arguments) {
    sqlite3_stmt* statement = prepared(sql);
    bind(statement, arguments);
    std::vector<SqliteRow> rows;
    std::shared_ptr<std::vector<std::string>> names;
    run(statement, [&](sqlite3_stmt* row) {
        const int count = sqlite3_column_count(row);
        // The names are read once, at the first row, and shared by all rows of the result.
        if (!names) {
            names = std::make_shared<std::vector<std::string>>();
            for (int column = 0; column < count; ++column) names->emplace_back(sqlite3_column_name(row, column));
        }
        std::vector<SqliteValue> values;
        values.reserve(static_cast<std::size_t>(count));
        for (int column = 0; column < count; ++column) values.push_back(columnValue(row, column));
        rows.emplace_back(names, std::move(values));
    });
    return rows;
}

// The query runs to its end and the rows after the first are dropped, so a query that may match
// many rows is cheaper with LIMIT 1.
std::optional<SqliteRow> SqliteConnection::fetchOne(std::string_view sql, const SqliteArguments& arguments) {
    auto rows = fetchAll(sql, arguments);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// Counts the rows of the latest finished INSERT, UPDATE or DELETE on this connection; a SELECT in
// between leaves the number as it was.
std::int64_t SqliteConnection::changes() const {
    return sqlite3_changes64(db_);
}

void SqliteConnection::setPersistentWriteAheadLog(bool persistent) {
    // The file control takes a pointer to an int: 1 keeps the log file when the last connection
    // closes, 0 lets SQLite delete it.
    int value = persistent ? 1 : 0;
    if (int result = sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &value); result != SQLITE_OK) {
        throw SqliteError(result, "");
    }
}

// --- Pool ---

std::shared_ptr<SqlitePool> SqlitePool::open(const std::filesystem::path& path, SqliteConfiguration configuration) {
    // A new file is made by us first, so that it never exists with a wider mode (SQLite gives its log and
    // shared-memory files the database's mode). An existing file is left to SQLite: closing a descriptor of it
    // would drop every POSIX lock this process's connections hold on it. A link is refused either way (here by
    // O_EXCL, then by SQLITE_OPEN_NOFOLLOW).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        throw SqliteError(SQLITE_CANTOPEN, "The database file cannot be made: " + std::string(std::strerror(errno)));
    }
    std::shared_ptr<SqlitePool> pool(new SqlitePool(path, std::move(configuration)));
    // Made before the pool is handed out, so no reader can open the file ahead of the switch to
    // write-ahead logging.
    pool->writer_ = pool->makeConnection(SqliteConnection::Access::readWrite);
    return pool;
}

SqlitePool::SqlitePool(std::filesystem::path path, SqliteConfiguration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration)) {}

SqlitePool::~SqlitePool() = default;

namespace {

// SQLite answers busy at once, without waiting, where waiting could deadlock: two connections that each read and
// then both want to write, as two processes setting up a new database's log and tables at the same time do. The one
// answered so tries again, for as long as it would have waited for a lock. `step` must be safe to run again.
template <class Step>
void retryWhileBusy(std::chrono::milliseconds timeout, const Step& step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms each. The deadline is looked at after a
    // failed try, so the step runs at least once even with a timeout of zero.
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        try {
            step();
            return;
        } catch (const SqliteError& error) {
            // Comparing the primary code also catches extended ones such as SQLITE_BUSY_SNAPSHOT.
            // Other errors pass through at once.
            if (error.primaryResultCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

std::unique_ptr<SqliteConnection> SqlitePool::makeConnection(SqliteConnection::Access access) {
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(path_, access, configuration_.busyTimeout));
    // This setting belongs to the connection and not to the file, so readers and the writer each
    // need it.
    connection->execute("PRAGMA synchronous=FULL");
    // The journal mode is the file's: the writer, made first, sets it for every later connection.
    if (access == SqliteConnection::Access::readWrite) {
        retryWhileBusy(configuration_.busyTimeout, [&] {
            auto mode = connection->fetchOne("PRAGMA journal_mode=WAL");
            if (!mode || mode->text("journal_mode") != "wal") {
                throw SqliteError(SQLITE_ERROR, "The database cannot use a write-ahead log");
            }
        });
    }
    if (configuration_.prepareConnection) {
        // Called for the writer and for each new reader, and again after a busy answer, so the
        // callback must bear repeating. On a reader query_only is already set, and writes in it
        // fail.
        retryWhileBusy(configuration_.busyTimeout, [&] { configuration_.prepareConnection(*connection); });
    }
    return connection;
}

// Lends an idle reader if there is one, makes one while below the maximum, and otherwise waits for
// one to come back.
std::unique_ptr<SqliteConnection> SqlitePool::takeReader() {
    std::unique_lock lock(readersMutex_);
    readerReturned_.wait(lock,
                         [&] { return !idleReaders_.empty() || readerCount_ < configuration_.maximumReaderCount; });
    if (!idleReaders_.empty()) {
        auto reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
        return reader;
    }
    // The place is taken before the lock is released, so other threads cannot exceed the maximum
    // while this one opens its connection, which may be slow, without holding them up.
    ++readerCount_;
    lock.unlock();
    try {
        return makeConnection(SqliteConnection::Access::readOnly);
    } catch (...) {
        lock.lock();
        // The connection was not made, so its place is given back and a waiting thread is woken to
        // try in its turn.
        --readerCount_;
        readerReturned_.notify_one();
        throw;
    }
}

void SqlitePool::returnReader(std::unique_ptr<SqliteConnection> reader) {
    {
        // readerCount_ stays as it is, since it counts idle readers as well as lent ones. The lock
        // ends before the notification, so the woken thread need not wait for it.
        std::lock_guard lock(readersMutex_);
        idleReaders_.push_back(std::move(reader));
    }
    readerReturned_.notify_one();
}

// Runs the body between BEGIN and COMMIT. The body's exception reaches the caller after the
// rollback, and the connection is free again by then.
void SqlitePool::runTransaction(bool write, const std::function<void(SqliteConnection&)>& body) {
    const auto transaction = [&](SqliteConnection& connection, const char* begin) {
        // Outside the try block, because a BEGIN that fails leaves nothing to roll back.
        connection.execute(begin);
        try {
            body(connection);
            connection.execute("COMMIT");
        } catch (...) {
            // Whatever the block did is undone; a failed COMMIT leaves the transaction open, so this also ends it.
            sqlite3_exec(connection.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    };
    if (write || readsOnWriter()) {
        // Held for the whole transaction, so writes through this pool run one after another.
        std::lock_guard lock(writerMutex_);
        // BEGIN IMMEDIATE takes the database's write lock at once, so waiting for another process
        // happens here and not midway, where a transaction that has already read could be refused
        // as busy. BEGIN DEFERRED takes no lock until the first statement needs one.
        transaction(*writer_, write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
        return;
    }
    auto reader = takeReader();
    struct Return {
        SqlitePool& pool;
        std::unique_ptr<SqliteConnection>& reader;
        // The reader goes back even when the body throws. By then the transaction has been
        // committed or rolled back, so the next borrower can begin its own.
        ~Return() { pool.returnReader(std::move(reader)); }
    } giveBack{*this, reader};
    transaction(*reader, "BEGIN DEFERRED");
}

}  // namespace platform
