// One SQLite connection, opened the one way every part of the program opens the database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/statement.h"

struct sqlite3;

namespace sorvane::db {

inline constexpr int busy_timeout_ms = 5000;

class Connection {
public:
    // Read-write, created when missing, URI file names, no-mutex (each connection is used by
    // one thread at a time), extended result codes and a 5,000 ms busy time-out.
    static std::expected<Connection, std::string> open(const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of the text in order and stops at the first that fails.
    std::expected<void, std::string> execute_batch(std::string_view sql);

    // One statement; text after it is refused rather than silently dropped.
    std::expected<Statement, std::string> prepare(std::string_view sql);

    // Prepares one statement, binds the arguments to ?1, ?2, ... and runs it to the end.
    // Returns the number of rows it changed.
    template <typename... Args>
    std::expected<std::int64_t, std::string> execute(std::string_view sql, const Args&... args) {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = statement->bind_all(args...); !bound) return std::unexpected(bound.error());
        if (auto done = statement->run(); !done) return std::unexpected(done.error());
        return changes();
    }

    // Whether the last failure on this connection was SQLite's busy error, "database is locked".
    bool last_error_is_busy() const;

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;

private:
    explicit Connection(sqlite3* handle) : handle_(handle) {}

    sqlite3* handle_ = nullptr;
};

}  // namespace sorvane::db
