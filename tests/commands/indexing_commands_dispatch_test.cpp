// The indexing commands as the interface reaches them: through the dispatcher, with their
// argument and managed state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

// Each test gets a fresh TestApp, and SetUp inserts file 1 with path '/audio/walk.m4a' and status
// 'pending', which the tests below read back.
class IndexingCommandsDispatch : public ::testing::Test {
protected:
    // Runs the named command through app.settle and returns its ok flag together with the answer
    // as JSON text.
    test::Settled call(std::string name, CallPayload payload) { return app.settle(std::move(name), std::move(payload)); }

    void sql(const std::string& text) { app.sql(text); }

    // Reads file 1's status straight from the database through the app's pool; an unreadable row
    // or column yields "<unreadable>", so the mismatch shows up in the assertion.
    std::string status_of_file_1() {
        auto connection = app.state->pool.get();
        EXPECT_TRUE(connection);
        auto statement = (*connection)->prepare("SELECT indexing_status FROM files WHERE id = 1");
        EXPECT_TRUE(statement && statement->step().value_or(false));
        return statement->column<std::string>(0).value_or("<unreadable>");
    }

    test::TestApp app;

    void SetUp() override {
        sql("INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, indexing_status) "
            "VALUES (1, '/audio/walk.m4a', 'walk.m4a', 'h1', 30.0, 'm4a', 'pending');");
    }
};

TEST_F(IndexingCommandsDispatch, StartIndexingAnswersNullAndQueuesTheFile) {
    auto settled = call("start_indexing", json{{"fileId", 1}});
    ASSERT_TRUE(settled.ok) << settled.json;
    EXPECT_EQ(settled.json, "null");
    auto job = app.jobs->try_recv();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->file_id, 1);
    EXPECT_EQ(job->file_path, "/audio/walk.m4a");

    // No file 2 was inserted, so the path lookup finds no row, and the database's error text comes
    // back as a JSON string.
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
    // The two Speech rows, with a best confidence of 0.8, come before the single Wind row; each
    // line gives the count after the multiplication sign and the best confidence as a whole
    // percent.
    EXPECT_EQ(settled.json, "[\"Speech (\u00d72, max 80%)\",\"Wind (\u00d71, max 35%)\"]");
}

}  // namespace
}  // namespace sorvane::app
