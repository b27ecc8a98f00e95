// The search commands as the interface reaches them: through the dispatcher, with their
// arguments read from JSON and their results written as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/embeddings.h"
#include "app/app_fixture.h"
#include "commands/command_library.h"
#include "support/test_data.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

// SetUp writes file 7, 'ready', with two sound events and one Hebrew transcript segment. Each test
// runs commands through app.settle against these rows.
class SearchCommandsDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        auto connection = app.state->pool.get();
        ASSERT_TRUE(connection) << connection.error();
        // One execute_batch runs all three INSERTs, and a failure stops the test before any
        // command is called.
        auto done = (*connection)->execute_batch(
            "INSERT INTO files (id, file_path, file_name, file_hash, duration_sec, format, indexing_status) VALUES "
            "(7, '/audio/night.wav', 'night.wav', 'h7', 60.0, 'wav', 'ready');"
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) VALUES "
            "(7, 1.5, 2.46, 'Baby cry, infant cry', 20, 0.75), (7, 3.0, 3.96, 'Speech', 0, 0.5);"
            "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES "
            "(7, 0, 3.0, 6.5, 'לילה טוב');");
        ASSERT_TRUE(done) << done.error();
    }

    test::Settled call(std::string name, CallPayload payload) { return app.settle(std::move(name), std::move(payload)); }

    test::TestApp app;
};

TEST_F(SearchCommandsDispatch, GetCommandsAnswersTheDocumentAsOneString) {
    // The unknown key is ignored. The answer is a single JSON string holding the whole command
    // library document.
    auto settled = call("get_commands", json{{"ignored", 1}});
    ASSERT_TRUE(settled.ok);
    const auto text = json::parse(settled.json);
    ASSERT_TRUE(text.is_string());
    EXPECT_EQ(text.get<std::string>(), commands::command_library_document());
}

TEST_F(SearchCommandsDispatch, CommandSearchWritesItsHitsAsRecordsWithTheNumberFound) {
    // File 8 does not exist. Only the 'Baby cry, infant cry' event at 0.75 matches, because Speech
    // is not in the query's classes. The query's id and name are carried onto the hit, which is
    // marked "approximate".
    auto settled = call("execute_command_search",
                        json::parse(R"({"fileIds": [7, 8], "eventQueries": [
                            {"command_id": "B1", "command_name": "תינוק בוכה",
                             "yamnet_classes": ["Baby cry, infant cry", "Crying, sobbing"], "confidence_threshold": 0.5}]})"));
    ASSERT_TRUE(settled.ok) << settled.json;
    // The JSON is compared as exact text, so the key order of each record and of the envelope is
    // part of the expectation.
    EXPECT_EQ(settled.json,
              R"({"results":[{"file_id":7,"file_name":"night.wav","start_sec":1.5,"end_sec":2.46,)"
              R"("category":"Baby cry, infant cry","confidence":0.75,"result_type":"approximate","command_id":"B1",)"
              R"("command_name":"תינוק בוכה"}],"total_found":1,"files_cut":[]})");
}

TEST_F(SearchCommandsDispatch, CommandSearchRefusesQueriesItCannotRead) {
    // The cases are a missing eventQueries key, a query given as three array values instead of
    // four fields, an object without command_name, and a file id given as a string. Each error
    // names the argument and the command.
    const std::vector<std::pair<json, std::string>> cases = {
        {json{{"fileIds", {7}}},
         "invalid args `eventQueries` for command `execute_command_search`: command execute_command_search missing "
         "required key eventQueries"},
        {json{{"eventQueries", {{"B1", "Baby", {"Speech"}}}}, {"fileIds", {7}}},
         "invalid args `eventQueries` for command `execute_command_search`: invalid length 3, expected struct "
         "EventCommandQuery with 4 elements"},
        {json{{"eventQueries", {{{"command_id", "B1"}}}}, {"fileIds", {7}}},
         "invalid args `eventQueries` for command `execute_command_search`: missing field `command_name`"},
        {json{{"eventQueries", json::array()}, {"fileIds", {"7"}}},
         "invalid args `fileIds` for command `execute_command_search`: invalid type: string \"7\", expected i64"},
    };
    for (const auto& [payload, error] : cases) {
        auto settled = call("execute_command_search", payload);
        EXPECT_FALSE(settled.ok) << payload;
        EXPECT_EQ(json::parse(settled.json), error);
    }
}

TEST_F(SearchCommandsDispatch, FreeTextSearchRunsAsATaskAndWritesItsResponse) {
    // "טוב" occurs in the segment's text, giving an "exact" hit with confidence 1.0 over the
    // segment's 3.0 to 6.5 s and the segment text as its category. This test loads no class
    // embeddings, and matched_classes is empty.
    auto settled = call("free_text_search", json{{"query", "טוב"}, {"fileIds", {7}}});
    ASSERT_TRUE(settled.ok) << settled.json;
    EXPECT_EQ(settled.json,
              R"({"results":[{"file_id":7,"file_name":"night.wav","start_sec":3.0,"end_sec":6.5,"category":"לילה טוב",)"
              R"("confidence":1.0,"result_type":"exact","command_id":"transcription","command_name":"טוב"}],)"
              R"("matched_classes":[],"total_found":1,"files_cut":[],"shortened_query":null})");

    // Without fileIds the command is refused at argument reading, with the key and the command
    // named.
    settled = call("free_text_search", json{{"query", "x"}});
    EXPECT_EQ(json::parse(settled.json),
              "invalid args `fileIds` for command `free_text_search`: command free_text_search missing required key fileIds");
}

TEST_F(SearchCommandsDispatch, FreeTextSearchMatchesSoundClassesOnceTheEmbeddingsAreLoaded) {
    // Loads the small sentence model and tokenizer from the test data; any failure stops the test
    // with the loader's text.
    auto loaded = ai::load_minilm(test::test_data("minilm/sentence.onnx"), test::test_data("tokenizer/tokenizer.json"));
    ASSERT_TRUE(loaded) << loaded.error().text;
    auto session = std::make_shared<ai::LockedSession>(std::move(loaded->session));
    auto tokenizer = std::make_shared<const ai::Tokenizer>(std::move(loaded->tokenizer));
    // The query's own vector for one class (cosine 1) and none for the other (cosine 0).
    auto crying = ai::embed_text(session->session, *tokenizer, "crying baby");
    ASSERT_TRUE(crying) << crying.error();
    auto classes = std::make_shared<const ai::ClassEmbeddings>(
        ai::ClassEmbeddings{{"Speech", ai::zero_embedding()}, {"Baby cry, infant cry", *crying}});
    *app.state->embeddings->write() = ai::Embedder{session, tokenizer, classes};

    // Only 'Baby cry, infant cry' matches, so its event at 1.5 s with confidence 0.75 comes back
    // under command_id "free_text" and the query as its name.
    auto settled = call("free_text_search", json{{"query", "crying baby"}, {"fileIds", {7}}});
    ASSERT_TRUE(settled.ok) << settled.json;
    EXPECT_EQ(settled.json,
              R"({"results":[{"file_id":7,"file_name":"night.wav","start_sec":1.5,"end_sec":2.46,)"
              R"("category":"Baby cry, infant cry","confidence":0.75,"result_type":"approximate",)"
              R"("command_id":"free_text","command_name":"crying baby"}],)"
              R"("matched_classes":["Baby cry, infant cry"],"total_found":1,"files_cut":[],"shortened_query":null})");
}

}  // namespace
}  // namespace sorvane::app
