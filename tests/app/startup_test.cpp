// Start-up finds its data folder through GLib, which reads XDG_DATA_HOME once per process, and
// logs through the process-wide logging: this program sets both up before any test runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <mutex>

#include "ai/model_manager.h"
#include "ai/whisper_log.h"
#include "app/run.h"
#include "app/setup.h"
#include "app_fixture.h"
#include "db/sqlite_log.h"
#include "log/setup.h"
#include "support/loopback_http_server.h"
#include "support/recording_app.h"

namespace sorvane::app {
namespace {

std::filesystem::path data_home;
std::shared_ptr<log::LogBuffer> log_buffer;

std::filesystem::path data_folder() { return data_home / "Sorvane"; }

class Startup : public ::testing::Test {
protected:
    util::ThreadPool tasks{1};
    util::ThreadPool library_writes{1};
    util::BlockingPool blocking;
    void SetUp() override { std::filesystem::remove_all(data_folder()); }
};

TEST_F(Startup, FirstStartCreatesTheDatabaseAndLogsItsSteps) {
    std::size_t before = snapshot_log_lines(*log_buffer).size();
    auto startup = setup(log_buffer, std::make_shared<test::NoEvents>(), tasks, library_writes, blocking);
    ASSERT_TRUE(startup) << startup.error();
    EXPECT_TRUE(std::filesystem::exists(data_folder() / "sorvane.db"));
    EXPECT_EQ(startup->state->data_dir, data_folder());
    EXPECT_TRUE(startup->recovered.transcriptions.empty());

    auto lines = snapshot_log_lines(*log_buffer);
    std::vector<std::string> steps;
    for (std::size_t i = before; i < lines.size(); ++i)
        if (lines[i].starts_with("[INFO] sorvane_lib: setup: ")) steps.push_back(lines[i]);
    std::string db = (data_folder() / "sorvane.db").string();
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "[INFO] sorvane_lib: setup: start",
                         "[INFO] sorvane_lib: setup: db_path = " + db,
                         "[INFO] sorvane_lib: setup: db init OK",
                         "[INFO] sorvane_lib: setup: data_dir = " + data_folder().string(),
                     }));
}

TEST_F(Startup, HandsBackUnfinishedTranscriptions) {
    {
        auto pool = db::init_db(data_folder() / "sorvane.db");
        ASSERT_TRUE(pool);
        auto connection = pool->get();
        ASSERT_TRUE((*connection)->execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status, "
            "transcription_status, transcription_language) VALUES ('/a.wav', 'a.wav', 'h', 1.0, 'wav', 'ready', "
            "'processing', NULL)"));
    }
    auto startup = setup(log_buffer, std::make_shared<test::NoEvents>(), tasks, library_writes, blocking);
    ASSERT_TRUE(startup) << startup.error();
    ASSERT_EQ(startup->recovered.transcriptions.size(), 1u);
    EXPECT_EQ(startup->recovered.transcriptions[0].language, "he");
}

TEST_F(Startup, DatabaseThatCannotBeOpenedEndsStartUp) {
    std::filesystem::create_directories(data_folder());
    std::ofstream(data_folder() / "sorvane.db") << "this is not a database, it is a text file of some length......";
    auto startup = setup(log_buffer, std::make_shared<test::NoEvents>(), tasks, library_writes, blocking);
    ASSERT_FALSE(startup);
    EXPECT_TRUE(startup.error().starts_with("Failed to initialize database: ")) << startup.error();
}

// A shell without a window: runs setup, then the calls it was given, in order, then closes.
class ScriptedShell : public Shell {
public:
    std::vector<Call> calls;
    std::vector<Dispatch> dispatched;
    std::optional<AppContext> context;
    std::shared_ptr<util::EventSink> events = std::make_shared<test::NoEvents>();
    std::function<void()> before_closing = [] {};

    std::shared_ptr<util::EventSink> handle() override { return events; }
    std::expected<void, std::string> run(const AppContext& app_context, SetupStep setup_step, Invoke invoke) override {
        context = app_context;
        if (auto ready = setup_step(); !ready) return ready;
        for (auto& call : calls) dispatched.push_back(invoke(std::move(call)));
        before_closing();
        return {};
    }
};

TEST_F(Startup, RunSetsUpBeforeTheFirstCall) {
    ScriptedShell shell;
    auto [responder, settled] = test::recording_responder();
    shell.calls.push_back(Call{"get_files", nlohmann::json::object(), responder});
    shell.calls.push_back(Call{"get_audio_events", nlohmann::json::object(), responder});
    ASSERT_TRUE(run(log_buffer, shell));
    EXPECT_EQ(settled.get().json, "[]");
    EXPECT_EQ(shell.dispatched, (std::vector<Dispatch>{Dispatch::Handled, Dispatch::NotHandled}));
    EXPECT_EQ(shell.context->window.label, "main");
    EXPECT_EQ(shell.context->window.width, 1200);
    // With the default deployment settings no update can ever be applied.
    EXPECT_EQ(shell.context->updater.endpoint, "https://sorvane.app/releases/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_TRUE(shell.context->updater.pubkey.empty());
}

TEST_F(Startup, ClosingWhileTheModelDownloadsStopsEverythingStartUpLaunchedBeforeRunReturns) {
    // The head and a little of the body, then silence: the download would hang for a minute.
    test::LoopbackHttpServer hanging_host([](const test::RecordedRequest&) {
        return std::optional(test::ScriptedReply{.body = std::string(100'000, 'm'), .send_only = 1'000,
                                                 .after_partial_body = test::AfterPartialBody::Stall});
    });
    const std::string usual_host = std::getenv(ai::model_base_url_variable);
    setenv(ai::model_base_url_variable, hanging_host.base_url().c_str(), 1);
    auto app = std::make_shared<test::RecordingApp>();
    ScriptedShell shell;
    shell.events = app;
    shell.before_closing = [&] { ASSERT_TRUE(app->wait_for("model-download-progress", 1)); };
    const std::size_t lines_before = snapshot_log_lines(*log_buffer).size();

    ASSERT_TRUE(run(log_buffer, shell));
    setenv(ai::model_base_url_variable, usual_host.c_str(), 1);

    EXPECT_EQ(app.use_count(), 2) << "only the test and the shell still hold the application";
    EXPECT_TRUE(std::filesystem::is_empty(data_folder() / "models")) << "the half-downloaded model is gone";
    auto lines = snapshot_log_lines(*log_buffer);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    EXPECT_THAT(lines, testing::Contains("[INFO] sorvane_lib: Indexing worker stopped before it was ready"));
    EXPECT_THAT(lines, testing::Not(testing::Contains(testing::HasSubstr("failed to start"))));
    for (const auto& e : app->events()) EXPECT_EQ(e.event, "model-download-progress");
}

// The window closes while a worker is stuck in the file system (here: opening a FIFO nobody
// writes to, as on a hung network mount). Waiting for it would keep the process alive for
// ever; it ends within the bound instead, with the status of a normal close.
TEST_F(Startup, ClosingTheWindowEndsTheProcessWithinTheBoundWhenAThreadIsStuck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto fifo = data_home / "never written";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            auto app = std::make_shared<test::RecordingApp>();
            std::promise<void> stuck;
            std::once_flag once;
            // The indexing worker finds no model and reports it: that report gets stuck.
            app->hook = [&](const test::Emitted& e) {
                if (e.event != "indexing-worker-error") return;
                std::call_once(once, [&] { stuck.set_value(); });
                ::open(fifo.c_str(), O_RDONLY);
            };
            ScriptedShell shell;
            shell.events = app;
            shell.before_closing = [&] { stuck.get_future().wait(); };
            (void)run(log_buffer, shell);
            std::_Exit(3);  // not reached: the teardown never ends
        },
        ::testing::ExitedWithCode(0), "background work did not stop within 5000 ms");
    std::filesystem::remove(fifo);
}

TEST_F(Startup, RunReturnsTheSetupFailure) {
    std::filesystem::create_directories(data_folder() / "sorvane.db");  // a folder where the file should be
    ScriptedShell shell;
    auto result = run(log_buffer, shell);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to initialize database: ")) << result.error();
}

TEST(LargeStackThread, GivesTheStackAskedForAndReportsFailures) {
    std::size_t stack = 0;
    auto ran = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(stack, 8u * 1024 * 1024);

    auto failed = run_on_thread_with_stack(1 << 20, [] { throw std::runtime_error("no configuration"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no configuration");
}

}  // namespace
}  // namespace sorvane::app

int main(int argc, char** argv) {
    sorvane::test::TempDir home;
    // run() starts the indexing worker, which finds no model here: it must fail at once, on a
    // host that answers 404, without reaching for the network.
    sorvane::test::LoopbackHttpServer model_host(
        [](const sorvane::test::RecordedRequest&) { return std::optional(sorvane::test::ScriptedReply{.status = 404}); });
    setenv("SORVANE_MODEL_BASE_URL", model_host.base_url().c_str(), 1);
    sorvane::app::data_home = home.path();
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    sorvane::app::log_buffer = sorvane::log::LogBuffer::create();
    sorvane::log::install_logging(sorvane::app::log_buffer);
    sorvane::db::forward_sqlite_log();
    sorvane::ai::forward_whisper_log();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
