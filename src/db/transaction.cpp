#include "db/transaction.h"

#include <utility>

namespace sorvane::db {

std::expected<Transaction, std::string> Transaction::begin(Connection& connection, Kind kind) {
    auto begun = connection.execute_batch(kind == Kind::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN DEFERRED;");
    if (!begun) return std::unexpected(begun.error());
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
    // A failed rollback leaves nothing to do: SQLite has then already ended the transaction.
    if (open_) (void)connection_->execute_batch("ROLLBACK;");
}

std::expected<void, std::string> Transaction::commit() {
    auto committed = connection_->execute_batch("COMMIT;");
    // A failed COMMIT (say, the database is busy) leaves the transaction open; the destructor
    // then rolls it back rather than leave the connection inside it.
    if (committed) open_ = false;
    return committed;
}

}  // namespace sorvane::db
