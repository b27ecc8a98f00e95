// A prepared statement with typed binds and typed column reads. Reads are strict: a value of
// another storage class is an error naming the column, never a silent conversion (SQLite's own
// accessors turn text into 0), and NULL is accepted only when read as an optional.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sorvane::db {

template <typename T>
concept BindableInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// The types a column can be read as. A real also accepts a stored integer, as SQLite's REAL
// affinity may leave one behind; nothing else converts.
template <typename T>
concept ColumnValue = std::same_as<T, std::int64_t> || std::same_as<T, double> ||
                      std::same_as<T, std::string> || std::same_as<T, std::optional<std::int64_t>> ||
                      std::same_as<T, std::optional<double>> || std::same_as<T, std::optional<std::string>>;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as ?1, ?2, ... in the statement text.
    std::expected<void, std::string> bind(int index, std::int64_t value);
    std::expected<void, std::string> bind(int index, double value);
    std::expected<void, std::string> bind(int index, std::string_view text);
    std::expected<void, std::string> bind(int index, std::nullptr_t);
    std::expected<void, std::string> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    std::expected<void, std::string> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }

    template <BindableInteger I>
    std::expected<void, std::string> bind(int index, I value) {
        return bind(index, static_cast<std::int64_t>(value));
    }

    template <typename T>
    std::expected<void, std::string> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds the arguments to ?1, ?2, ... in order.
    template <typename... Args>
    std::expected<void, std::string> bind_all(const Args&... args) {
        std::expected<void, std::string> result;
        int index = 0;
        // Stops at the first failure: the fold short-circuits on &&.
        (void)((result = bind(++index, args), result.has_value()) && ...);
        return result;
    }

    // true when a row is ready to be read, false when the statement has finished.
    std::expected<bool, std::string> step();

    // Steps to the end, passing over any rows.
    std::expected<void, std::string> run();

    // Makes the statement ready to run again; bindings stay.
    void reset();

    template <ColumnValue T>
    std::expected<T, std::string> column(int index) const;

private:
    friend class Connection;
    Statement(sqlite3* connection, sqlite3_stmt* handle) : connection_(connection), handle_(handle) {}

    std::expected<void, std::string> check_bind(int code) const;
    std::string wrong_type(int index, int found) const;

    sqlite3* connection_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
};

template <> std::expected<std::int64_t, std::string> Statement::column(int index) const;
template <> std::expected<double, std::string> Statement::column(int index) const;
template <> std::expected<std::string, std::string> Statement::column(int index) const;
template <> std::expected<std::optional<std::int64_t>, std::string> Statement::column(int index) const;
template <> std::expected<std::optional<double>, std::string> Statement::column(int index) const;
template <> std::expected<std::optional<std::string>, std::string> Statement::column(int index) const;

}  // namespace sorvane::db
