// A fresh database with files, sound events and transcript segments written by the test, for
// the search tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "db/init_db.h"
#include "support/temp_dir.h"

namespace sorvane::test {

class SearchLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::init_db(folder.path() / "sorvane.db");
        ASSERT_TRUE(opened) << opened.error();
        pool.emplace(std::move(*opened));
    }

    void sql(const std::string& text) {
        auto connection = pool->get();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->execute_batch(text);
        ASSERT_TRUE(done) << text << ": " << done.error();
    }

    std::int64_t add_file(const std::string& name) {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status) "
            "VALUES (?1, ?2, ?3, 600.0, 'wav', 'ready')",
            "/audio/" + name, name, "hash-" + name);
        EXPECT_TRUE(inserted) << inserted.error();
        return (*connection)->last_insert_rowid();
    }

    void add_event(std::int64_t file_id, double start, const std::string& category, double confidence) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
            file_id, start, start + 0.96, category, confidence);
        ASSERT_TRUE(inserted) << inserted.error();
    }

    void add_segment(std::int64_t file_id, int index, double start, const std::string& text) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (?1, ?2, ?3, ?4, ?5)",
            file_id, index, start, start + 4.0, text);
        ASSERT_TRUE(inserted) << inserted.error();
    }

    TempDir folder;
    std::optional<db::DbPool> pool;
};

}  // namespace sorvane::test
