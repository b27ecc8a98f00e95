// The shell's bridges against a real web view (run under Xvfb): events emitted from worker
// threads and command answers given on worker threads reach the page on the main thread, and a
// page of another origin gets neither.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatcher.h"
#include "platform/command_bridge.h"
#include "platform/gobject_ptr.h"
#include "platform/listener_registry.h"
#include "platform/main_thread.h"
#include "platform/media_server.h"
#include "platform/page_events.h"
#include "platform/shell_commands.h"

namespace sorvane::platform {
namespace {

constexpr const char* page = R"(<!doctype html><script>
  window.got = [];
  window.__sorvane_event = (name, payload) => got.push([name, payload]);
  window.answers = [];
  window.fetched = [];
  window.call = (cmd, args) => window.webkit.messageHandlers.sorvane.postMessage({cmd, args})
      .then(value => answers.push({ok: value}), error => answers.push({error: error.message ?? error}));
</script>)";

// Runs the main loop until `done` holds, or fails the test after a minute: the limit only turns
// a hang into a failure, and a web view on a loaded machine can take many seconds to load.
template <typename Done>
void pump_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page did not get there in time";
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class ShellWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)"; }

    void SetUp() override {
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        window_ = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        events_ = std::make_shared<PageEvents>();
        shell_commands_ = std::make_unique<ShellCommands>(events_->listeners(), GTK_WINDOW(window_), "0.1.2");
        auto media = MediaServer::start([](const std::filesystem::path&) { return false; });
        ASSERT_TRUE(media) << media.error();
        media_.emplace(std::move(*media));
    }

    void TearDown() override {
        bridge_.reset();
        events_->detach();
        gtk_widget_destroy(window_);
        g_object_unref(view_);
    }

    void load(app::Shell::Invoke invoke, const char* base_uri = "sorvane://app/") {
        bridge_ = std::make_unique<CommandBridge>(view_, std::move(invoke), *shell_commands_, media_->answers());
        bool loaded = false;
        auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
        };
        auto handler = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), &loaded);
        webkit_web_view_load_html(view_, page, base_uri);
        pump_until([&] { return loaded; });
        g_signal_handler_disconnect(view_, handler);
        events_->attach(view_);
    }

    nlohmann::json evaluate(const char* script) {
        struct Result {
            bool done = false;
            std::string json;
        } result;
        auto on_done = +[](GObject* view, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GObjectPtr<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, nullptr));
            GCharPtr json(value ? jsc_value_to_json(value.get(), 0) : nullptr);
            out->json = json ? json.get() : "null";
            out->done = true;
        };
        webkit_web_view_evaluate_javascript(view_, script, -1, nullptr, nullptr, nullptr, on_done, &result);
        pump_until([&] { return result.done; });
        return nlohmann::json::parse(result.json);
    }

    void wait_for_count(const char* array, std::size_t count) {
        auto script = std::string("window.") + array + ".length";
        pump_until([&] { return evaluate(script.c_str()).get<std::size_t>() >= count; });
    }

    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::shared_ptr<PageEvents> events_;
    std::unique_ptr<ShellCommands> shell_commands_;
    std::optional<MediaServer> media_;
    std::unique_ptr<CommandBridge> bridge_;
};

TEST_F(ShellWindow, EventsFromAWorkerReachThePageInOrderOnlyWhenListenedTo) {
    load([](app::Call) { return app::Dispatch::NotHandled; });
    events_->listeners().listen("indexing-progress");

    std::thread worker([events = events_] {
        events->emit("indexing-started", "7");
        events->emit("indexing-progress", R"({"file_id":7,"progress":0.5})");
        events->emit("indexing-progress", "{not json");
        events->emit("indexing-progress", R"({"file_id":7,"progress":1.0})");
    });
    worker.join();
    // A marker through the same queue: once it is there, everything before it was handled.
    events_->listeners().listen("marker");
    events_->emit("marker", "null");
    wait_for_count("got", 3);

    EXPECT_EQ(evaluate("window.got"), nlohmann::json::parse(R"([
        ["indexing-progress", {"file_id": 7, "progress": 0.5}],
        ["indexing-progress", {"file_id": 7, "progress": 1.0}],
        ["marker", null]])"));
}

TEST_F(ShellWindow, AnswersGivenOnWorkerThreadsSettleThePagesCalls) {
    std::vector<std::thread> workers;
    load([&workers](app::Call call) {
        if (call.name == "forgotten") {
            // Dropped unsettled on another thread: the page must not wait for ever.
            workers.emplace_back([call = std::move(call)] {});
        } else if (call.name == "later") {
            workers.emplace_back([call = std::move(call)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                call.responder.resolve(R"({"answer":42})");
                call.responder.reject("a second settlement is ignored");
            });
        } else if (call.name == "refused") {
            workers.emplace_back([call = std::move(call)] { call.responder.reject("Whisper inference failed: x"); });
        } else {
            return app::Dispatch::NotHandled;
        }
        return app::Dispatch::Handled;
    });

    evaluate("call('later', {}), 0");
    wait_for_count("answers", 1);
    evaluate("call('refused', {}), 0");
    wait_for_count("answers", 2);
    evaluate("call('forgotten', {}), 0");
    wait_for_count("answers", 3);
    evaluate("call('get_everything', {}), 0");
    wait_for_count("answers", 4);
    for (auto& worker : workers) worker.join();

    // A result reaches the page as its JSON text, which the page parses itself.
    EXPECT_EQ(evaluate("window.answers"), nlohmann::json::parse(R"([
        {"ok": "{\"answer\":42}"},
        {"error": "Whisper inference failed: x"},
        {"error": "the command ended without an answer"},
        {"error": "Command get_everything not found"}])"));
}

// A long answer is not handed over through the reply: the reply names it, and the page fetches
// it once from the player stream, whole, whatever characters it holds.
TEST_F(ShellWindow, ALongAnswerIsFetchedOnceByTheNameTheReplyGives) {
    std::string text = "[";
    for (int i = 0; text.size() < 700'000; ++i) text += "\"שלום " + std::to_string(i) + " 😀\",";
    text.back() = ']';
    std::thread worker;
    load([&](app::Call call) {
        worker = std::thread([call = std::move(call), &text] { call.responder.resolve(text); });
        return app::Dispatch::Handled;
    });
    evaluate(("window.__SORVANE_MEDIA_BASE__ = '" + media_->base_url() + "', 0").c_str());
    evaluate("call('get_everything', {}), 0");
    wait_for_count("answers", 1);
    worker.join();
    const auto held = evaluate("window.answers[0].ok");
    ASSERT_TRUE(held.is_object() && held.contains("answer")) << held;

    constexpr const char* fetch_it = R"(fetch(__SORVANE_MEDIA_BASE__ + 'answers/' + answers[0].ok.answer)
        .then(r => r.ok ? r.text() : 'HTTP ' + r.status).then(t => fetched.push(t), e => fetched.push(String(e))), 0)";
    evaluate(fetch_it);
    wait_for_count("fetched", 1);
    EXPECT_EQ(evaluate("window.fetched[0]").get<std::string>(), text);
    evaluate(fetch_it);
    wait_for_count("fetched", 2);
    EXPECT_EQ(evaluate("window.fetched[1]"), "HTTP 404");
}

// A script string may hold half of a surrogate pair, which no UTF-8 text can: such a message is
// refused with a text that says so, and a whole pair goes through.
TEST_F(ShellWindow, AMessageWithALoneSurrogateIsRefusedWithItsOwnText) {
    std::vector<nlohmann::json> queries;
    load([&queries](app::Call call) {
        queries.push_back(std::get<nlohmann::json>(call.payload)["query"]);
        call.responder.resolve("null");
        return app::Dispatch::Handled;
    });
    evaluate(R"(call('free_text_search', {query: 'a\ud800b'}), call('free_text_search', {query: '\udc00'}),
                call('free_text_search', {query: 'x\\ud800 \ud83d\ude00'}), 0)");
    wait_for_count("answers", 3);
    const auto refusal = nlohmann::json{{"error", lone_surrogate_refused}};
    EXPECT_EQ(evaluate("window.answers"), nlohmann::json::array({refusal, refusal, {{"ok", "null"}}}));
    EXPECT_EQ(queries, std::vector<nlohmann::json>{"x\\ud800 \U0001F600"});
}

// Navigation away from the application is refused, so this is the last line: a page that is
// not the application gets no command run and no event, whatever it is sent.
TEST_F(ShellWindow, APageOfAnotherOriginGetsNoCommandAndNoEvent) {
    for (const char* base : {"https://evil.example/", "sorvane://app.example/", "sorvane://user@app/"}) {
        SCOPED_TRACE(base);
        std::vector<std::string> invoked;
        load(
            [&invoked](app::Call call) {
                invoked.push_back(call.name);
                call.responder.resolve("null");
                return app::Dispatch::Handled;
            },
            base);
        events_->listeners().listen("indexing-progress");

        evaluate("call('get_files', {}), call('plugin:dialog|open', {}), 0");
        wait_for_count("answers", 2);
        const auto refusal = nlohmann::json{{"error", foreign_origin_refused}};
        EXPECT_EQ(evaluate("window.answers"), nlohmann::json::array({refusal, refusal}));
        EXPECT_TRUE(invoked.empty());

        events_->emit("indexing-progress", R"({"file_id":7,"progress":0.5})");
        // Posted after the event, so once it has run the event has been handled; a script
        // sent to the page before this test's own would have run before it too.
        bool handled = false;
        post_to_main_thread([&handled] { handled = true; });
        pump_until([&] { return handled; });
        EXPECT_EQ(evaluate("window.got"), nlohmann::json::array());

        bridge_.reset();
        events_->detach();
    }
}

// The system dialog falls back to GTK's own chooser under Xvfb: the test plays the user.
GtkFileChooser* open_chooser() {
    GtkFileChooser* chooser = nullptr;
    pump_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                chooser = GTK_FILE_CHOOSER(item->data);
        g_list_free(windows);
        return chooser != nullptr;
    });
    return chooser;
}

TEST_F(ShellWindow, TheOpenDialogAnswersWithTheChosenPathsOrNull) {
    load([](app::Call) { return app::Dispatch::NotHandled; });
    auto folder = std::filesystem::temp_directory_path() / ("shell-dialog-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto chosen = folder / "שיר one.wav";
    std::ofstream(chosen) << "RIFF";

    evaluate(R"(call('plugin:dialog|open', {filters: [{name: 'Audio', extensions: ['wav', 'mp3']}]}), 0)");
    GtkFileChooser* chooser = open_chooser();
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Audio");
    g_slist_free(filters);
    gtk_file_chooser_select_filename(chooser, chosen.c_str());
    pump_until([&] {
        GCharPtr selected(gtk_file_chooser_get_filename(chooser));
        return selected != nullptr;
    });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    wait_for_count("answers", 1);

    evaluate("call('plugin:dialog|open', {multiple: true}), 0");
    gtk_dialog_response(GTK_DIALOG(open_chooser()), GTK_RESPONSE_CANCEL);
    wait_for_count("answers", 2);

    EXPECT_EQ(evaluate("window.answers"),
              nlohmann::json::array({{{"ok", nlohmann::json(chosen.string()).dump()}}, {{"ok", "null"}}}));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sorvane::platform
