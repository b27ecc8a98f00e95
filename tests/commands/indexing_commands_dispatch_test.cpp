// The indexing commands as the interface reaches them: through the dispatcher, with their
// argument and managed state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

class IndexingCommandsDispatch : public ::testing::Test {
protected:
    IndexingCommandsDispatch() {
        auto pool = db::init_db(platform::database_file(folder.path()));
        if (!pool) throw std::runtime_error(pool.error());
        auto [queue, receiver] = util::make_channel<core::IndexingJob>(core::indexing_queue_capacity);
        jobs.emplace(std::move(receiver));
        state = std::make_shared<AppState>(AppState{
            .pool = std::move(*pool),
            .log_buffer = log::LogBuffer::create(),
            .indexing_queue = std::move(queue),
            .app = std::make_shared<test::NoEvents>(),
            .data_dir = folder.path(),
            .tasks = tasks,
        });
    }

    test::Settled call(std::string name, CallPayload payload) {
        auto [responder, settled] = test::recording_responder();
        EXPECT_EQ(invoke_handler(Call{std::move(name), std::move(payload), responder}, state), Dispatch::Handled);
        return settled.get();
    }

    void sql(const std::string& text) {
        auto connection = state->pool.get();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->execute_batch(text);
        ASSERT_TRUE(done) << done.error();
    }

    std::string status_of_file_1() {
        auto connection = state->pool.get();
        EXPECT_TRUE(connection);
        auto statement = (*connection)->prepare("SELECT indexing_status FROM files WHERE id = 1");
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->column<std::string>(0).value_or("<unreadable>");
    }

    test::TempDir folder;
    util::ThreadPool tasks{2};  // before the state: a finished task may drop the state's last reference
    std::optional<util::Receiver<core::IndexingJob>> jobs;
    std::shared_ptr<AppState> state;

    void SetUp() override {
        sql("INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, indexing_status) "
            "VALUES (1, '/audio/walk.m4a', 'walk.m4a', 'h1', 30.0, 'm4a', 'pending');");
    }
};

TEST_F(IndexingCommandsDispatch, StartIndexingAnswersNullAndQueuesTheFile) {
    auto settled = call("start_indexing", json{{"fileId", 1}});
    ASSERT_TRUE(settled.ok) << settled.json;
    EXPECT_EQ(settled.json, "null");
    auto job = jobs->try_recv();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->file_id, 1);
    EXPECT_EQ(job->file_path, "/audio/walk.m4a");

    settled = call("start_indexing", json{{"fileId", 2}});
    EXPECT_FALSE(settled.ok);
    EXPECT_EQ(settled.json, R"("Query returned no rows")");
}

TEST_F(IndexingCommandsDispatch, CancelIndexingAnswersNullAndMarksTheFile) {
    auto settled = call("cancel_indexing", json{{"fileId", 1}});
    ASSERT_TRUE(settled.ok) << settled.json;
    EXPECT_EQ(settled.json, "null");
    EXPECT_EQ(status_of_file_1(), "cancelled");
}

TEST_F(IndexingCommandsDispatch, EventSummaryIsAListOfTexts) {
    sql("INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) VALUES "
        "(1, 0.0, 0.96, 'Speech', 0, 0.8), (1, 0.48, 1.44, 'Speech', 0, 0.6), (1, 0.0, 0.96, 'Wind', 277, 0.35);");
    auto settled = call("get_audio_events_debug", json{{"fileId", 1}});
    ASSERT_TRUE(settled.ok) << settled.json;
    EXPECT_EQ(settled.json, "[\"Speech (\u00d72, max 80%)\",\"Wind (\u00d71, max 35%)\"]");
}

}  // namespace
}  // namespace sorvane::app
