/*
 * Tests Connection, Statement and Transaction against private in-memory SQLite databases. Column
 * reads must accept only the storage class asked for, with optional types also accepting NULL.
 * Other tests cover binding of every value kind and prepare refusing missing tables, several
 * statements or blank SQL. They also check that a batch stops at its first error and that a
 * transaction rolls back when it leaves scope uncommitted.
 */
#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "support/temp_dir.h"

namespace sorvane::db {
namespace {

// Each ":memory:" connection gets its own empty database, so tests share nothing.
Connection open_memory() {
    auto connection = Connection::open(":memory:");
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
}

// Prepares and steps once, then returns the statement still positioned on its first row for column
// reads.
Statement single_row(Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << statement.error();
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    return std::move(*statement);
}

struct ReadCase {
    std::string name;
    std::string value_sql;
    // The value read back as text, or "error: " and the error text.
    std::function<std::string(const Statement&)> read;
    std::string expected;
};

// Renders the read as text so every case compares strings; doubles go through std::to_string with
// six decimals, so 2.5 becomes "2.500000".
template <typename T>
std::function<std::string(const Statement&)> read_as() {
    return [](const Statement& statement) -> std::string {
        auto value = statement.column<T>(0);
        if (!value) return "error: " + value.error();
        if constexpr (std::is_same_v<T, std::string>) return *value;
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) return value->value_or("<null>");
        else if constexpr (std::is_same_v<T, std::optional<double>> || std::is_same_v<T, std::optional<std::int64_t>>) {
            // An empty optional number shows as "<null>", matching the optional text case.
            return *value ? std::to_string(**value) : std::string("<null>");
        } else return std::to_string(*value);
    };
}

class ColumnRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ColumnRead, ReadsOnlyTheStorageClassAsked) {
    Connection connection = open_memory();
    Statement statement = single_row(connection, "SELECT " + GetParam().value_sql + " AS v");
    EXPECT_EQ(GetParam().read(statement), GetParam().expected);
}

std::string Err(const std::string& text) { return "error: " + text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnRead,
    ::testing::Values(
        ReadCase{"IntegerAsInteger", "42", read_as<std::int64_t>(), "42"},
        ReadCase{"RealAsReal", "2.5", read_as<double>(), "2.500000"},
        ReadCase{"IntegerAsReal", "3", read_as<double>(), "3.000000"},
        ReadCase{"TextAsText", "'שלום'", read_as<std::string>(), "שלום"},
        ReadCase{"TextAsReal", "'abc'", read_as<double>(), Err("Invalid column type Text at index: 0, name: v")},
        ReadCase{"NumericTextAsReal", "'1.5'", read_as<double>(), Err("Invalid column type Text at index: 0, name: v")},
        ReadCase{"TextAsInteger", "'7'", read_as<std::int64_t>(), Err("Invalid column type Text at index: 0, name: v")},
        ReadCase{"RealAsInteger", "2.5", read_as<std::int64_t>(), Err("Invalid column type Real at index: 0, name: v")},
        ReadCase{"IntegerAsText", "7", read_as<std::string>(), Err("Invalid column type Integer at index: 0, name: v")},
        ReadCase{"BlobAsText", "X'41'", read_as<std::string>(), Err("Invalid column type Blob at index: 0, name: v")},
        ReadCase{"NullAsText", "NULL", read_as<std::string>(), Err("Invalid column type Null at index: 0, name: v")},
        ReadCase{"NullAsReal", "NULL", read_as<double>(), Err("Invalid column type Null at index: 0, name: v")},
        ReadCase{"NullAsOptionalText", "NULL", read_as<std::optional<std::string>>(), "<null>"},
        ReadCase{"NullAsOptionalReal", "NULL", read_as<std::optional<double>>(), "<null>"},
        ReadCase{"NullAsOptionalInteger", "NULL", read_as<std::optional<std::int64_t>>(), "<null>"},
        ReadCase{"TextAsOptionalText", "'he'", read_as<std::optional<std::string>>(), "he"},
        ReadCase{"TextAsOptionalReal", "'x'", read_as<std::optional<double>>(),
                 Err("Invalid column type Text at index: 0, name: v")}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(Statement, BindsEveryKindAndKeepsTextLiteral) {
    Connection connection = open_memory();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT);"));
    // Bound as a parameter, this text must come back literally, and the table must survive;
    // with_nul is 3 bytes long, checking that binding keeps bytes past the embedded NUL.
    const std::string hostile = "x'); DROP TABLE t; --";
    const std::string with_nul("a\0b", 3);
    // ?2 and ?4 are reused in the second row, so six values fill eight slots; the result is the
    // number of rows inserted, 2.
    auto inserted = connection.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4), (?5, ?2, ?6, ?4)", 7, 0.5, hostile,
                                       std::optional<std::string>{}, std::int64_t{-1}, with_nul);
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(*inserted, 2);

    // Descending order puts the row with 7 before the row with -1.
    auto statement = connection.prepare("SELECT i, r, s, n FROM t ORDER BY i DESC");
    ASSERT_TRUE(statement);
    ASSERT_EQ(statement->step(), true);
    EXPECT_EQ(statement->column<std::int64_t>(0), 7);
    EXPECT_EQ(statement->column<double>(1), 0.5);
    EXPECT_EQ(statement->column<std::string>(2), hostile);
    EXPECT_EQ(statement->column<std::optional<std::string>>(3), std::nullopt);
    ASSERT_EQ(statement->step(), true);
    EXPECT_EQ(statement->column<std::string>(2), with_nul);
    // step() gives false once the rows are used up.
    EXPECT_EQ(statement->step(), false);
}

TEST(Statement, BindingOutOfRangeIsAnError) {
    Connection connection = open_memory();
    auto statement = connection.prepare("SELECT ?1");
    ASSERT_TRUE(statement);
    // Two values for a statement with one parameter fail on the second binding.
    EXPECT_EQ(statement->bind_all(1, 2), std::unexpected(std::string("column index out of range")));
}

TEST(Connection, PrepareRefusesWhatItWouldNotRun) {
    Connection connection = open_memory();
    EXPECT_EQ(connection.prepare("SELECT * FROM missing").error(), "no such table: missing");
    EXPECT_EQ(connection.prepare("SELECT 1; SELECT 2").error(), "more than one SQL statement given");
    EXPECT_EQ(connection.prepare("  ").error(), "no SQL statement given");
    // Whitespace after the final semicolon does not count as a second statement.
    EXPECT_TRUE(connection.prepare("SELECT 1;  "));
}

TEST(Connection, BatchStopsAtTheFirstFailure) {
    Connection connection = open_memory();
    auto done = connection.execute_batch("CREATE TABLE a (x); INSERT INTO nowhere VALUES (1); CREATE TABLE b (x);");
    EXPECT_EQ(done, std::unexpected(std::string("no such table: nowhere")));
    // Table a stays after the failure, so statements run before the failing one are not undone.
    EXPECT_TRUE(connection.prepare("SELECT * FROM a"));
    EXPECT_FALSE(connection.prepare("SELECT * FROM b"));
}

TEST(Connection, OpenFailureCarriesSqliteText) {
    test::TempDir folder;
    EXPECT_EQ(Connection::open(folder.path() / "missing" / "x.db").error(), "unable to open database file");
}

std::int64_t count_rows(Connection& connection) {
    auto statement = connection.prepare("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(statement && statement->step());
    // A failed read shows as -1 instead of a plausible count.
    return statement->column<std::int64_t>(0).value_or(-1);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    Connection connection = open_memory();
    ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (x);"));
    {
        // Leaving this scope without commit rolls the insert back, so the count below is 0.
        auto transaction = Transaction::begin(connection);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(count_rows(connection), 0);
    {
        auto transaction = Transaction::begin(connection, Transaction::Kind::Immediate);
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(transaction->commit());
    }
    EXPECT_EQ(count_rows(connection), 1);
    // The connection is out of the transaction again: a new one can begin.
    EXPECT_TRUE(Transaction::begin(connection));
}

}  // namespace
}  // namespace sorvane::db
