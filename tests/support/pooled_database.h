// A test over a fresh, migrated database in a temporary folder, reached through a pool whose
// check-out gives up quickly (short_timeout_db.h), and a way to run SQL of the test's own on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/short_timeout_db.h"
#include "support/temp_dir.h"

namespace sorvane::test {

class PooledDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = init_db_with_short_timeout(db_path);
        ASSERT_TRUE(opened) << opened.error();
        pool.emplace(std::move(*opened));
    }

    // Runs SQL of the test's own on a connection of the pool.
    void sql(const std::string& text) {
        auto connection = pool->get();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->execute_batch(text);
        ASSERT_TRUE(done) << text << ": " << done.error();
    }

    TempDir folder;
    std::filesystem::path db_path = folder.path() / "sorvane.db";
    std::optional<db::DbPool> pool;
};

}  // namespace sorvane::test
