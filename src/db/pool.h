// The pool through which every part of the program reaches the database: a few connections
// kept open, lent out one operation at a time, given back when the borrower lets go.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace sorvane::db {

inline constexpr std::string_view pool_timeout_error = "timed out waiting for connection";

// The page cache of each pooled connection, as SQLite's cache_size (negative: KiB). A search
// of a heavy library reads megabytes of index pages (the events of a common class, the
// segments of a common word); SQLite's default of 2 MiB would read them from the file again
// on every search. Filled only as far as pages are read.
inline constexpr std::string_view pooled_cache_size = "PRAGMA cache_size = -16384;";

// Run on every connection the pool opens, with pooled_cache_size.
inline constexpr std::string_view pooled_connection_init =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;";

struct PoolSettings {
    std::size_t max_size = 4;
    std::chrono::milliseconds checkout_timeout{5000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds maintenance_interval{30'000};
};

std::expected<void, std::string> init_pooled_connection(Connection& connection);

class DbPool;
struct PoolState;

// A borrowed connection. It goes back to the pool when this is destroyed, and keeps the pool
// alive until then.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() { return *connection_; }
    Connection* operator->() { return &*connection_; }

private:
    friend class DbPool;
    PooledConnection(std::shared_ptr<PoolState> pool, Connection connection,
                     std::chrono::steady_clock::time_point opened_at);

    std::shared_ptr<PoolState> pool_;
    std::optional<Connection> connection_;
    std::chrono::steady_clock::time_point opened_at_;
};

// A shared handle: copies lend from the same connections. One background thread opens
// connections (at start, to replace closed ones) and runs the maintenance pass; it stops when
// the last copy and the last borrowed connection are gone.
class DbPool {
public:
    // Opens max_size connections and waits up to the check-out time-out for them.
    static std::expected<DbPool, std::string> open(const std::filesystem::path& path, PoolSettings settings = {});

    // An idle connection, or the first one to be returned or opened within the check-out
    // time-out. Fails with "timed out waiting for connection", followed by ": " and the last
    // error met while opening a connection when there is one.
    std::expected<PooledConnection, std::string> get() const;

private:
    explicit DbPool(std::shared_ptr<PoolState> state) : state_(std::move(state)) {}

    std::shared_ptr<PoolState> state_;
};

}  // namespace sorvane::db
