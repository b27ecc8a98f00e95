// A transaction that rolls back unless it was committed, so that every early return and
// every error path leaves the database as it was.
#pragma once

#include <expected>
#include <string>

#include "db/connection.h"

namespace sorvane::db {

class Transaction {
public:
    // Deferred takes the write lock at the first write; Immediate takes it at once, which a
    // transaction that reads before it writes needs so that it never has to upgrade a read
    // lock, an upgrade SQLite may refuse with "database is locked" without waiting.
    enum class Kind { Deferred, Immediate };

    static std::expected<Transaction, std::string> begin(Connection& connection, Kind kind = Kind::Deferred);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    std::expected<void, std::string> commit();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}

    Connection* connection_;
    bool open_ = true;
};

}  // namespace sorvane::db
