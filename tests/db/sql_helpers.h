// Short reads for tests: one value from the first row of a query, with failures reported
// through the test rather than returned.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace sorvane::db::testing {

// Steps once and reads column 0 of the first row as T. On a prepare error, an empty result or a
// type mismatch, it records a non-fatal failure and returns T{}, so the test keeps running.
template <typename T>
T scalar(Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    if (!statement) {
        ADD_FAILURE() << sql << ": " << statement.error();
        return T{};
    }
    auto row = statement->step();
    // A false row means the query returned no rows; an error means the step itself failed; both
    // end the same way.
    if (!row || !*row) {
        ADD_FAILURE() << sql << ": no row";
        return T{};
    }
    auto value = statement->column<T>(0);
    if (!value) {
        ADD_FAILURE() << sql << ": " << value.error();
        return T{};
    }
    return *value;
}

inline std::int64_t count(Connection& connection, std::string_view sql) {
    return scalar<std::int64_t>(connection, sql);
}

inline Connection open_file(const std::filesystem::path& path) {
    auto connection = Connection::open(path);
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
}

inline std::string file_bytes(const std::filesystem::path& path) {
    // Binary mode keeps every byte as stored, so header offsets can be read directly.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace sorvane::db::testing
