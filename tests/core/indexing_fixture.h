// What the indexing tests share: a fresh database, an application handle that records its
// events, the rule stand-in and the real model, and 16 kHz mono WAV files of a chosen length.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/model_manager.h"
#include "ai/onnx_session.h"
#include "ai/yamnet.h"
#include "db/init_db.h"
#include "db/pool.h"
#include "support/pcm_wav.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "util/event_sink.h"

namespace sorvane::test {

// The rule stand-in scores digital silence as class 494 at 1.0 and nothing else; naming that
// class "Speech" makes silence a file whose events and speech segments are known exactly.
inline constexpr std::size_t rule_silence_class = 494;

inline std::vector<std::string> stand_in_class_names() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ai::yamnet_class_count; ++i) names.push_back(fmt::format("Class {}", i));
    names[rule_silence_class] = "Speech";
    return names;
}

inline std::filesystem::path rule_model_path() { return test_data("yamnet/rule.onnx"); }

inline std::shared_ptr<ai::YamnetModel> load_rule_model() {
    auto session = ai::OnnxSession::load(rule_model_path());
    if (!session) throw std::runtime_error(session.error());
    return std::make_shared<ai::YamnetModel>(std::move(*session), stand_in_class_names());
}

// The trained model as the test build converts it, with the published class names.
inline std::filesystem::path real_model_path() { return test_data("yamnet/yamnet.onnx"); }

inline std::shared_ptr<ai::YamnetModel> load_real_model() {
    auto session = ai::OnnxSession::load(real_model_path());
    if (!session) throw std::runtime_error(session.error());
    auto names = ai::parse_class_map(test_data("yamnet/yamnet_class_map.csv"));
    if (!names) throw std::runtime_error(names.error());
    return std::make_shared<ai::YamnetModel>(std::move(*session), std::move(*names));
}

// 16-bit PCM, 16 kHz, mono: decoding hands back exactly these samples, each divided by 32768.
inline void write_wav_samples(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
    std::string bytes = pcm_wav_header(16000, 1, static_cast<std::uint32_t>(samples.size()));
    for (std::int16_t sample : samples) put_le(bytes, static_cast<std::uint16_t>(sample), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Digital silence, or a quiet sawtooth.
inline void write_wav(const std::filesystem::path& path, std::uint32_t frames, bool silent = true) {
    std::vector<std::int16_t> samples(frames, 0);
    if (!silent)
        for (std::uint32_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>((i % 200) * 40);
    write_wav_samples(path, samples);
}


// A data folder whose models folder already holds the rule stand-in and a class map of the
// given names, so that the worker downloads nothing.
inline std::filesystem::path data_dir_with_models(const std::filesystem::path& data_dir,
                                                  const std::vector<std::string>& class_names) {
    auto models = data_dir / "models";
    std::filesystem::create_directories(models);
    std::filesystem::copy_file(rule_model_path(), models / "yamnet.onnx");
    std::ofstream map(models / "yamnet_class_map.csv");
    map << "index,mid,display_name\n";
    for (std::size_t i = 0; i < class_names.size(); ++i) map << i << ",/m/" << i << "," << class_names[i] << "\n";
    return data_dir;
}

// One row of audio_events as stored.
struct StoredEvent {
    double start_sec;
    double end_sec;
    std::string category;
    std::int64_t category_id;
    double confidence;

    bool operator==(const StoredEvent&) const = default;
};

inline void PrintTo(const StoredEvent& e, std::ostream* out) {
    *out << e.start_sec << "-" << e.end_sec << " " << e.category << "/" << e.category_id << " " << e.confidence;
}

// The file's stored events, in the order they were written.
inline std::vector<StoredEvent> stored_events(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    auto statement = (*connection)->prepare(
        "SELECT start_sec, end_sec, category, category_id, confidence FROM audio_events WHERE file_id = ?1 "
        "ORDER BY id");
    EXPECT_TRUE(statement->bind(1, file_id));
    std::vector<StoredEvent> events;
    while (*statement->step())
        events.push_back({*statement->column<double>(0), *statement->column<double>(1),
                          *statement->column<std::string>(2), *statement->column<std::int64_t>(3),
                          *statement->column<double>(4)});
    return events;
}

// One row of speech_segments as stored.
struct StoredSegment {
    double start_sec;
    double end_sec;
    double confidence;

    bool operator==(const StoredSegment&) const = default;
};

inline void PrintTo(const StoredSegment& s, std::ostream* out) {
    *out << s.start_sec << "-" << s.end_sec << " " << s.confidence;
}

// The file's stored speech segments, in time order.
inline std::vector<StoredSegment> stored_segments(const db::DbPool& pool, std::int64_t file_id) {
    auto connection = pool.get();
    auto statement = (*connection)->prepare(
        "SELECT start_sec, end_sec, confidence FROM speech_segments WHERE file_id = ?1 ORDER BY start_sec");
    EXPECT_TRUE(statement->bind(1, file_id));
    std::vector<StoredSegment> segments;
    while (*statement->step())
        segments.push_back({*statement->column<double>(0), *statement->column<double>(1), *statement->column<double>(2)});
    return segments;
}

class IndexingDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::init_db(folder.path() / "sorvane.db");
        ASSERT_TRUE(opened) << opened.error();
        pool = std::make_unique<db::DbPool>(std::move(*opened));
    }

    // A 'pending' row for the file, as queue_file leaves it.
    std::int64_t add_file(const std::filesystem::path& path) {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto inserted = (*connection)->execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format) VALUES (?1, ?2, ?1, 1.0, 'wav')",
            path.string(), path.filename().string());
        EXPECT_TRUE(inserted) << inserted.error();
        return (*connection)->last_insert_rowid();
    }

    void execute(const std::string& sql) {
        auto connection = pool->get();
        ASSERT_TRUE(connection);
        auto done = (*connection)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    template <typename T>
    T query(const std::string& sql) {
        auto connection = pool->get();
        EXPECT_TRUE(connection);
        auto statement = (*connection)->prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        auto row = statement->step();
        EXPECT_TRUE(row && *row) << sql;
        auto value = statement->column<T>(0);
        EXPECT_TRUE(value) << value.error();
        return *value;
    }

    TempDir folder;
    std::unique_ptr<db::DbPool> pool;
};

}  // namespace sorvane::test
