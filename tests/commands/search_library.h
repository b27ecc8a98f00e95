// A fresh database with files, sound events and transcript segments written by the test, for
// the search tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/pooled_database.h"

namespace sorvane::test {

// Builds on PooledDatabaseTest, which supplies pool. Each helper takes a connection for a single
// insert and fails the test if the insert or the connection fails.
class SearchLibrary : public PooledDatabaseTest {
protected:
    // Every file is 600 s long, 'wav' and 'ready'. The name becomes the path suffix and the hash,
    // and the new row id is returned.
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

    // Every event lasts 0.96 s from its start and gets category_id 0.
    void add_event(std::int64_t file_id, double start, const std::string& category, double confidence) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
            file_id, start, start + 0.96, category, confidence);
        ASSERT_TRUE(inserted) << inserted.error();
    }

    // Every segment lasts 4 s from its start, and index is stored as segment_index.
    void add_segment(std::int64_t file_id, int index, double start, const std::string& text) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (?1, ?2, ?3, ?4, ?5)",
            file_id, index, start, start + 4.0, text);
        ASSERT_TRUE(inserted) << inserted.error();
    }

};

}  // namespace sorvane::test
