/*
 * Wraps one raw SQLite handle. open sets its flags, extended result codes and busy time-out. The
 * move members pass the handle on and leave null behind, so only one Connection closes each
 * handle. Every failure comes back as SQLite's own message text.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace sorvane::db {

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path) {
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // SQLite hands back a handle even when opening fails; it carries the message and must be
    // closed all the same.
    Connection connection(handle);
    if (code != SQLITE_OK) {
        return std::unexpected(std::string(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code)));
    }
    // With extended codes switched on, last_error_is_busy must mask off the low byte to find the
    // primary busy code.
    sqlite3_extended_result_codes(handle, 1);
    // A statement meeting a locked database retries for up to 5,000 ms before failing with busy.
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    return connection;
}

Connection::Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The handle this object held is closed before the other's is taken; closing a null handle
        // does nothing, so a moved-from target is fine.
        sqlite3_close_v2(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Connection::~Connection() { sqlite3_close_v2(handle_); }

std::expected<void, std::string> Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    // An empty text runs no statement and succeeds, which the pool's check on a borrowed
    // connection relies on.
    if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    // With no message from sqlite3_exec, the connection's last error message is used instead.
    std::string error = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    return std::unexpected(std::move(error));
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    // Passing the byte length lets the view be unterminated; tail is set just past the first
    // statement.
    const int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
    if (code != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(handle_)));
    Statement statement(handle_, handle);
    // Blank or comment-only text prepares with SQLITE_OK but yields a null handle.
    if (!handle) return std::unexpected(std::string("no SQL statement given"));
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    // For "SELECT 1; ;" the rest holds only spaces and semicolons and passes; for "SELECT 1;
    // SELECT 2" it is refused.
    const bool only_blanks = std::ranges::all_of(rest, [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';'; });
    if (!only_blanks) return std::unexpected(std::string("more than one SQL statement given"));
    return statement;
}

// The low byte of an extended code is its primary code, so the busy variants such as
// SQLITE_BUSY_SNAPSHOT count too.
bool Connection::last_error_is_busy() const { return (sqlite3_extended_errcode(handle_) & 0xff) == SQLITE_BUSY; }

std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

}  // namespace sorvane::db
