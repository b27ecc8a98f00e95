/*
 * Drives the embeddings worker against a loopback HTTP server standing in for the model host, and
 * checks four results: what the worker emits through a RecordingApp, what it publishes into the
 * shared EmbeddingsState, what it writes under the data folder, and what it logs. model_host
 * serves the sentence model, tokenizer and class map from test data and answers 404 to anything
 * else. ModelHostOverride points the worker at the server for as long as it is in scope. The tests
 * cover a first start that downloads and a later one that reads the cache, failures that end in
 * "embeddings-error", a stop during a download, waiting for a RetrySignal, and files that load but
 * are refused, renamed with a ".bad" suffix and fetched again.
 */
#include "core/embeddings_worker.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "ai/model_manager.h"
#include "log/log_buffer.h"
#include "support/captured_log.h"
#include "support/loopback_http_server.h"
#include "support/model_host_override.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace sorvane::core {
namespace {

namespace fs = std::filesystem;
using test::Emitted;
using testing::Contains;
using testing::HasSubstr;

// Resolves a test-data file as folder/name, so the helpers below name the model folder and the
// file separately.
fs::path test_data(const char* folder, const char* name) { return test::test_data(fs::path(folder) / name); }

// The published map, as the test build keeps it.
std::string class_map_csv() { return test::read_text(test_data("yamnet", "yamnet_class_map.csv")); }

// The class names in map order; the published class embeddings must match them one for one. A
// parse failure throws, so the test stops instead of comparing against an empty list.
std::vector<std::string> published_class_names() {
    auto names = ai::parse_class_map(test_data("yamnet", "yamnet_class_map.csv"));
    if (!names) throw std::runtime_error(names.error());
    return *names;
}

// The three files as a model host serves them; anything else is missing.
std::optional<test::ScriptedReply> model_host(const test::RecordedRequest& request) {
    // Matched by path suffix, so whatever prefix the worker puts before the file name is served;
    // the model and tokenizer come from test data, the class map from the same CSV the test reads.
    if (request.path.ends_with("/onnx/model.onnx"))
        return test::ScriptedReply{.body = test::read_text(test_data("minilm", "sentence.onnx"))};
    if (request.path.ends_with("/tokenizer.json"))
        return test::ScriptedReply{.body = test::read_text(test_data("tokenizer", "tokenizer.json"))};
    if (request.path.ends_with("/yamnet_class_map.csv")) return test::ScriptedReply{.body = class_map_csv()};
    // Any other path gets 404 "missing", so a request for a file the worker should not need fails
    // that step visibly.
    return test::ScriptedReply{.status = 404, .body = "missing"};
}

// Every captured log line so far; tests look for one exact line among them.
std::vector<std::string> log_lines() { return log::snapshot_log_lines(*test::captured_log()); }

class EmbeddingsWorker : public testing::Test {
protected:
    EmbeddingsWorker() { log_lines(); }

    // Runs the worker on the test thread until it returns; with no retry signal passed, a failure
    // ends the call instead of waiting, which the failure test relies on to read events straight
    // after.
    void run(std::stop_token stop = {}) { embeddings_worker(app, data_dir, state, blocking, std::move(stop)); }

    // A fresh temporary folder per test; data_dir under it does not exist yet, so a first start
    // must create it.
    test::TempDir folder;
    fs::path data_dir = folder.path() / "data";
    std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
    // The worker publishes the loaded embedder here; read() gives an optional that stays empty
    // until the worker reaches ready.
    std::shared_ptr<ai::EmbeddingsState> state = std::make_shared<ai::EmbeddingsState>();
    util::BlockingPool blocking;
};

TEST_F(EmbeddingsWorker, AFirstStartDownloadsComputesAndPublishesAndALaterOneReadsTheCache) {
    {
        // Server and override live only in this block, so the second start below sees a different
        // host.
        test::LoopbackHttpServer server(model_host);
        test::ModelHostOverride host(server.base_url());
        run();
    }
    auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Emitted{"embeddings-ready", "null"}));
    // The model's progress events come before the tokenizer's; the class map has none.
    std::vector<std::string> downloads;
    // Collapses consecutive progress events into one model name each, so the list shows the order
    // of downloads and not how many progress events each sent.
    for (const auto& e : events)
        if (e.event == "model-download-progress") {
            auto model = nlohmann::json::parse(e.payload).at("model").get<std::string>();
            if (downloads.empty() || downloads.back() != model) downloads.push_back(model);
        }
    EXPECT_EQ(downloads, (std::vector<std::string>{"minilm", "tokenizer"}));
    {
        // The read is held only inside this block, while the embedder is inspected.
        auto embedder = state->read();
        ASSERT_TRUE(embedder->has_value());
        const auto class_names = published_class_names();
        // One class embedding per class-map name, in the same order, with the same names.
        ASSERT_EQ((*embedder)->class_embeddings->size(), class_names.size());
        for (std::size_t i = 0; i < class_names.size(); ++i)
            EXPECT_EQ((*(*embedder)->class_embeddings)[i].name, class_names[i]);
        // The published session and tokenizer must embed a query, giving a vector of
        // embedding_width values.
        auto query = ai::embed_query_locked("dog", *(*embedder)->session, *(*embedder)->tokenizer);
        ASSERT_TRUE(query) << query.error();
        EXPECT_EQ(query->size(), ai::embedding_width);
    }
    // The count in this line is the class map's size, the same size checked against the class
    // embeddings above.
    EXPECT_THAT(log_lines(), Contains("[INFO] sorvane_lib: MiniLM loaded. 521 class embeddings ready."));
    const auto cache = data_dir / "models" / "class_embeddings.json";
    ASSERT_TRUE(fs::exists(cache));
    // Kept to show that the second start reads the cache without rewriting it.
    const auto written = fs::last_write_time(cache);

    // The next start finds every file, asks the network for nothing and reads the cache.
    test::LoopbackHttpServer silent([](const test::RecordedRequest&) {
        // Every request gets a 500, so any network use would fail the second start; the test also
        // checks that no request arrived.
        return std::optional<test::ScriptedReply>(test::ScriptedReply{.status = 500});
    });
    test::ModelHostOverride host(silent.base_url());
    auto second = std::make_shared<test::RecordingApp>();
    auto second_state = std::make_shared<ai::EmbeddingsState>();
    // A fresh app and state over the same data_dir stand for a later start of the program.
    embeddings_worker(second, data_dir, second_state, blocking);
    EXPECT_EQ(second->events(), (std::vector<Emitted>{{"embeddings-ready", "null"}}));
    EXPECT_TRUE(silent.requests().empty());
    EXPECT_TRUE(second_state->read()->has_value());
    EXPECT_EQ(fs::last_write_time(cache), written);
    EXPECT_THAT(log_lines(), Contains("[INFO] sorvane_lib::ai::embeddings: Loading class embeddings from cache…"));
}

TEST_F(EmbeddingsWorker, AFailedStepIsLoggedAndEmittedAndLeavesTheStateEmpty) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* error_start;
    };
    // First case: an empty folder, so the model download meets the server's 404. Second case: a
    // damaged model beside a good tokenizer; its error_start is empty, which any message matches,
    // so only a non-empty message is checked.
    const Case cases[] = {
        {"the model cannot be downloaded", [] {}, "HTTP 404"},
        {"a damaged model file",
         [&] {
             fs::create_directories(data_dir / "models");
             std::ofstream(data_dir / "models" / "minilm.onnx") << "half a model";
             fs::copy_file(test_data("tokenizer", "tokenizer.json"), data_dir / "models" / "minilm_tokenizer.json");
         },
         ""},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty data folder before its prepare step.
        fs::remove_all(data_dir);
        c.prepare();
        // A fresh recorder per case, so events.back() is this case's last event.
        app = std::make_shared<test::RecordingApp>();
        // The server refuses everything, so any step that needs a download fails.
        test::LoopbackHttpServer server([](const test::RecordedRequest&) {
            return std::optional<test::ScriptedReply>(test::ScriptedReply{.status = 404, .body = "gone"});
        });
        test::ModelHostOverride host(server.base_url());
        run();

        auto events = app->events();
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(events.back().event, "embeddings-error") << c.what;
        const auto error = nlohmann::json::parse(events.back().payload);
        ASSERT_TRUE(error.is_string()) << c.what;
        EXPECT_TRUE(error.get<std::string>().starts_with(c.error_start)) << c.what << ": " << error;
        EXPECT_FALSE(error.get<std::string>().empty());
        // The log line carries exactly the error text that was emitted.
        EXPECT_THAT(log_lines(), Contains("[ERROR] sorvane_lib: Embeddings worker failed to start: " +
                                          error.get<std::string>()))
            << c.what;
        // A failed start publishes nothing.
        EXPECT_FALSE(state->read()->has_value()) << c.what;
    }
}

TEST_F(EmbeddingsWorker, AStopEndsItBeforeItsNextStepWithoutAWord) {
    // Requested from inside the server's handler, so the stop is set while the model download is
    // in flight.
    std::stop_source stop;
    // The stop arrives while the model is being downloaded: the tokenizer is never asked for.
    test::LoopbackHttpServer server([&](const test::RecordedRequest& request) {
        if (request.path.ends_with("/onnx/model.onnx")) stop.request_stop();
        return model_host(request);
    });
    test::ModelHostOverride host(server.base_url());
    run(stop.get_token());

    const auto requests = server.requests();
    // Only the model was requested: the worker checked the stop before fetching the tokenizer.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].path, HasSubstr("model.onnx"));
    // A stopped start emits neither ready nor error; only progress events from the interrupted
    // download may appear.
    for (const auto& e : app->events()) EXPECT_EQ(e.event, "model-download-progress");
    EXPECT_FALSE(state->read()->has_value());
}

TEST_F(EmbeddingsWorker, AfterAFailureARetryStartsOverAndAStopEndsTheWait) {
    // Until it is set, every request gets a 503, so each start fails.
    std::atomic<bool> hosted = false;
    test::LoopbackHttpServer server([&](const test::RecordedRequest& request) {
        return hosted ? model_host(request) : std::optional(test::ScriptedReply{.status = 503, .body = "later"});
    });
    test::ModelHostOverride host(server.base_url());
    // One signal shared by both worker threads below.
    util::RetrySignal retry;
    {
        // With &retry passed, the worker waits after its failure instead of returning; the
        // jthread's destructor at the end of this block requests a stop and joins, so the block
        // ends only if the stop ends that wait.
        std::jthread waiting([&](std::stop_token stop) { embeddings_worker(app, data_dir, state, blocking, stop, &retry); });
        ASSERT_TRUE(app->wait_for("embeddings-error", 1));
    }  // the stop ends the worker's wait for a retry
    EXPECT_FALSE(state->read()->has_value());

    std::jthread worker([&](std::stop_token stop) { embeddings_worker(app, data_dir, state, blocking, stop, &retry); });
    // Waits for this worker's own failure, the recorder's second error, before serving the files,
    // so the retry reaches a worker that is already waiting.
    ASSERT_TRUE(app->wait_for("embeddings-error", 2));
    hosted = true;
    // Wakes the waiting worker, which starts over and now finds every file.
    retry.request();
    ASSERT_TRUE(app->wait_for("embeddings-ready", 1));
    // After ready the worker returns by itself; join would hang if it went back to waiting.
    worker.join();
    EXPECT_TRUE(state->read()->has_value());
}

// Files that load but are not what they must be: each is refused before "ready", set aside,
// and fetched again on Retry, which then reaches ready.
TEST_F(EmbeddingsWorker, AFileThatLoadsButFailsOnUseIsSetAsideAndFetchedAgainOnRetry) {
    // A file that once crashed the encoder: its words were split into single bytes.
    auto hostile = nlohmann::json::parse(test::read_text(test_data("tokenizer", "tokenizer.json")));
    hostile["pre_tokenizer"]["replacement"] = "";
    // Its Replace pattern backtracks exponentially: the longer class names exceed the
    // expression engine's retry limit.
    auto slow_pattern = nlohmann::json::parse(test::read_text(test_data("tokenizer", "tokenizer.json")));
    slow_pattern["normalizer"]["normalizers"][1]["pattern"]["Regex"] = "(.|.)*\\d$";
    struct Case {
        const char* what;
        const char* file;
        std::string content;
        const char* error;
    };
    // Each case puts one damaged file in place before the start, so that file is not downloaded on
    // the first run; the other files come from the host.
    const Case cases[] = {
        {"the sound-event model as the sentence model", "minilm.onnx", test::read_text(test_data("yamnet", "rule.onnx")),
         "minilm.onnx is not the sentence-embedding model: "},
        {"a tokenizer that fails on the longer class names", "minilm_tokenizer.json", slow_pattern.dump(),
         "retry-limit-in-match"},
        {"a hostile tokenizer", "minilm_tokenizer.json", hostile.dump(), "Metaspace replacement must be one character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data_dir);
        fs::create_directories(data_dir / "models");
        app = std::make_shared<test::RecordingApp>();
        state = std::make_shared<ai::EmbeddingsState>();
        // Written in binary mode, so the model bytes reach the file unchanged.
        std::ofstream(data_dir / "models" / c.file, std::ios::binary) << c.content;
        test::LoopbackHttpServer server(model_host);
        test::ModelHostOverride host(server.base_url());
        util::RetrySignal retry;
        // Holds the ready flag and error text that the tests read through view().
        util::WorkerState worker_state;
        std::jthread worker([&](std::stop_token stop) {
            embeddings_worker(app, data_dir, state, blocking, stop, &retry, &worker_state);
        });
        ASSERT_TRUE(app->wait_for("embeddings-error", 1));
        ASSERT_TRUE(worker_state.view().error);
        // The error is recorded in worker_state as well as emitted, and names what was wrong with
        // the file.
        EXPECT_THAT(*worker_state.view().error, HasSubstr(c.error));
        // The refused file is set aside under a ".bad" name rather than kept or deleted.
        EXPECT_FALSE(fs::exists(data_dir / "models" / c.file));
        EXPECT_TRUE(fs::exists(data_dir / "models" / (std::string(c.file) + ".bad")));
        EXPECT_FALSE(state->read()->has_value());

        // On retry the set-aside file is missing, so it is fetched from the host and this time
        // passes.
        retry.request();
        ASSERT_TRUE(app->wait_for("embeddings-ready", 1));
        worker.join();
        // A success after a failure clears the recorded error.
        EXPECT_TRUE(worker_state.view().ready);
        EXPECT_FALSE(worker_state.view().error);
        EXPECT_TRUE(state->read()->has_value());
        const auto requests = server.requests();
        // Exactly one request for the refused file, made on the retry; the first run used the copy
        // written at the start. The suffix is chosen by which file the case replaced.
        EXPECT_EQ(std::ranges::count_if(requests, [&](const auto& r) {
                      return r.path.ends_with(c.file == std::string("minilm.onnx") ? "/onnx/model.onnx" : "/tokenizer.json");
                  }),
                  1);
    }
}

}  // namespace
}  // namespace sorvane::core
