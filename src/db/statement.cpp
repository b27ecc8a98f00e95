/*
 * Wraps a sqlite3_stmt that the Statement owns and finalizes, together with a borrowed connection
 * pointer that is used only to fetch error messages. Every bind and step turns a non-success code
 * into that connection's current error text. A caller binds, steps or runs, and then resets to run
 * the statement again. Each column read first checks the value's storage class, so a mismatch is
 * reported rather than converted.
 */
#include "db/statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

namespace sorvane::db {

namespace {

std::string_view type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

}  // namespace

// The source is left with a null handle, so its destructor's sqlite3_finalize does nothing,
// because SQLite ignores a null statement.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), handle_(std::exchange(other.handle_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement this object already holds is finalized first, or it would leak. The
        // self-move check stops it from finalizing the very handle it is about to keep.
        sqlite3_finalize(handle_);
        connection_ = other.connection_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(handle_); }

std::expected<void, std::string> Statement::check_bind(int code) const {
    if (code == SQLITE_OK) return {};
    return std::unexpected(std::string(sqlite3_errmsg(connection_)));
}

std::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(handle_, index, value));
}

std::expected<void, std::string> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(handle_, index, value));
}

std::expected<void, std::string> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may die right after the
    // call. The explicit size means the text need not end in a null.
    return check_bind(sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, std::string> Statement::bind(int index, std::nullptr_t) {
    return check_bind(sqlite3_bind_null(handle_, index));
}

std::expected<bool, std::string> Statement::step() {
    switch (sqlite3_step(handle_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    // Any other code, such as SQLITE_BUSY or a constraint failure, becomes an error.
    default: return std::unexpected(std::string(sqlite3_errmsg(connection_)));
    }
}

// Loops over step and discards rows. It stops at the first error, so a failure on a later row is
// still reported.
std::expected<void, std::string> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

void Statement::reset() { sqlite3_reset(handle_); }

// Builds messages such as "Invalid column type Text at index: 2, name: confidence". A null column
// name prints as empty.
std::string Statement::wrong_type(int index, int found) const {
    const char* name = sqlite3_column_name(handle_, index);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(found), index, name ? name : "");
}

template <>
std::expected<std::int64_t, std::string> Statement::column(int index) const {
    const int type = sqlite3_column_type(handle_, index);
    if (type != SQLITE_INTEGER) return std::unexpected(wrong_type(index, type));
    return sqlite3_column_int64(handle_, index);
}

template <>
std::expected<double, std::string> Statement::column(int index) const {
    const int type = sqlite3_column_type(handle_, index);
    // A stored integer is accepted here, so 3 is read as 3.0. Text and blob are rejected.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(wrong_type(index, type));
    return sqlite3_column_double(handle_, index);
}

template <>
std::expected<std::string, std::string> Statement::column(int index) const {
    const int type = sqlite3_column_type(handle_, index);
    if (type != SQLITE_TEXT) return std::unexpected(wrong_type(index, type));
    // The text pointer first, then its length: that order is the one SQLite documents.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle_, index));
    // A null text pointer yields an empty string instead of constructing a std::string from null.
    return std::string(text ? text : "", text ? size : 0);
}

template <>
std::expected<std::optional<std::int64_t>, std::string> Statement::column(int index) const {
    // NULL is checked before delegating, so an optional read still fails on a non-NULL value of
    // the wrong type.
    if (sqlite3_column_type(handle_, index) == SQLITE_NULL) return std::nullopt;
    return column<std::int64_t>(index);
}

template <>
std::expected<std::optional<double>, std::string> Statement::column(int index) const {
    if (sqlite3_column_type(handle_, index) == SQLITE_NULL) return std::nullopt;
    return column<double>(index);
}

template <>
std::expected<std::optional<std::string>, std::string> Statement::column(int index) const {
    if (sqlite3_column_type(handle_, index) == SQLITE_NULL) return std::nullopt;
    return column<std::string>(index);
}

}  // namespace sorvane::db
