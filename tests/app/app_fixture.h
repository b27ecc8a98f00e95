// A managed state over a fresh database in a temporary folder, and a responder that records
// how a call was settled.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "ai/model_manager.h"
#include "app/dispatcher.h"
#include "app/state.h"
#include "db/data_dir.h"
#include "db/init_db.h"
#include "support/temp_dir.h"

namespace sorvane::test {

struct Settled {
    bool ok;
    std::string json;
};

// A responder and the future of its one settlement.
inline std::pair<app::Responder, std::future<Settled>> recording_responder() {
    auto promise = std::make_shared<std::promise<Settled>>();
    auto future = promise->get_future();
    app::Responder responder([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); });
    return {std::move(responder), std::move(future)};
}

class NoEvents : public util::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

inline std::expected<ai::WhisperTranscript, std::string> refusing_recogniser(
    ai::WhisperModel&, const std::filesystem::path&, const std::filesystem::path&, const std::optional<std::vector<ai::TimeSpan>>&,
    std::string_view, const ai::IsCancelled&, const ai::OnProgress&) {
    return std::unexpected(std::string("no recogniser in this test"));
}

// A managed state over a fresh database in a temporary folder. The indexing queue's receiving
// end is kept, so that a test can see what was queued.
class TestApp {
public:
    // The transcription worker runs `transcribe` (by default a recogniser that refuses, for
    // tests that never get that far).
    explicit TestApp(std::shared_ptr<util::EventSink> handle = std::make_shared<NoEvents>(),
                     core::Transcribe transcribe = refusing_recogniser) {
        auto pool = db::init_db(db::database_file(folder.path()));
        if (!pool) throw std::runtime_error(pool.error());
        auto [queue, receiver] = util::make_channel<core::IndexingJob>(core::indexing_queue_capacity);
        jobs.emplace(std::move(receiver));
        // A Whisper model file that passes the size test (sparse: nothing is written), so that
        // no job reaches for the network.
        std::filesystem::create_directories(db::models_dir(folder.path()));
        const auto model = db::models_dir(folder.path()) / ai::whisper_model_file_name;
        std::ofstream(model).put('x');
        std::filesystem::resize_file(model, ai::whisper_min_bytes);
        auto worker = std::make_shared<core::TranscriptionWorker>(handle, *pool, folder.path(), std::move(transcribe));
        state = std::make_shared<app::AppState>(app::AppState{
            .pool = std::move(*pool),
            .log_buffer = log::LogBuffer::create(),
            .indexing_queue = std::move(queue),
            .embeddings = std::make_shared<ai::EmbeddingsState>(),
            .app = std::move(handle),
            .data_dir = folder.path(),
            .tasks = tasks,
            .library_writes = library_writes,
            .blocking = blocking,
            .transcription = std::move(worker),
        });
    }

    // Dispatches and waits for the settlement; nullopt when the name was not handled.
    std::optional<Settled> call(std::string name, app::CallPayload payload) {
        auto [responder, settled] = recording_responder();
        if (app::invoke_handler(app::Call{std::move(name), std::move(payload), responder}, state) ==
            app::Dispatch::NotHandled)
            return std::nullopt;
        return settled.get();
    }

    // A call the dispatcher must know, settled.
    Settled settle(std::string name, app::CallPayload payload) {
        auto settled = call(std::move(name), std::move(payload));
        EXPECT_TRUE(settled);
        return settled.value_or(Settled{false, "not handled"});
    }

    // Runs SQL on the state's database, failing the test when it fails.
    void sql(const std::string& text) {
        auto connection = state->pool.get();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->execute_batch(text);
        ASSERT_TRUE(done) << done.error();
    }

    TempDir folder;
    util::BlockingPool blocking;  // before the tasks, which may wait on it while they finish
    util::ThreadPool tasks{2};  // before the state: a finished task may drop the state's last reference
    util::ThreadPool library_writes{1};
    std::optional<util::Receiver<core::IndexingJob>> jobs;
    std::shared_ptr<app::AppState> state;
};

}  // namespace sorvane::test
