/*
 * Tests model downloading and the model folder against a loopback HTTP server scripted per test.
 * This covers the progress events a download sends, download_file and download_file_with_progress,
 * and the ensure operations that fetch each model once into the data folder's models directory. It
 * also covers the source address rules, the class map parser and check_models_status. Log lines
 * are captured for the whole process by a global test environment, so tests can assert on text the
 * code under test logs. Many download tests also list the destination folder afterwards, so a
 * temporary or partial file left behind fails them. The ensure tests point the model host at the
 * loopback server through ModelHostOverride.
 */
#include <stdlib.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "ai/download_progress.h"
#include "ai/model_manager.h"
#include "commands/check_models_status.h"
#include "log/log_buffer.h"
#include "support/captured_log.h"
#include "support/error_of.h"
#include "support/loopback_http_server.h"
#include "support/model_host_override.h"
#include "support/temp_dir.h"

namespace sorvane::ai {
namespace {

namespace fs = std::filesystem;
using test::AfterPartialBody;
using test::BodyFraming;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;
using test::ModelHostOverride;
using test::error_of;
using test::TempDir;
using testing::HasSubstr;

// The published class map, whose path comes from a preprocessor definition; it is both parsed
// directly and served by loopback servers as the real map.
const fs::path published_class_map = SORVANE_PUBLISHED_CLASS_MAP;

// The process's log lines; the logging is installed on the first call.
std::vector<std::string> log_lines() { return log::snapshot_log_lines(*test::captured_log()); }

// Installs the logging before the first test, so that every test's lines are kept.
class LoggingEnvironment : public testing::Environment {
public:
    void SetUp() override { log_lines(); }
};
// Registering during static initialisation makes the environment run before any test; the pointer
// is kept only so the call can sit at namespace scope, and gtest takes ownership of the
// environment.
testing::Environment* const logging_environment = testing::AddGlobalTestEnvironment(new LoggingEnvironment);

// Searches every line captured since the process started, lines of earlier tests included.
bool logged(std::string_view text) {
    const auto lines = log_lines();
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps line ends and every byte as written; a file that cannot be opened reads as
    // an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every entry of a folder by name, temporary files included.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder, so a check on entries also requires the
    // folder to exist; sorting lets ElementsAre compare in a fixed order.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    // Letters cycle a to z, so a body pieced together out of order or with a gap seldom matches.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}

struct Event {
    std::string model;
    float progress;
    std::uint64_t downloaded;
    std::uint64_t total;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{" << event.model << ", " << event.progress << ", " << event.downloaded << ", " << event.total << "}";
}

// The application as the downloads see it: keeps every event, and lets a test wait for one.
class RecordingApp : public util::EventSink {
public:
    // Called from the download's thread; the lock guards both lists, and the notification wakes
    // wait_for_events.
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        names_.emplace_back(event);
        payloads_.push_back(std::move(payload_json));
        changed_.notify_all();
    }

    std::vector<std::string> payloads() const {
        std::lock_guard lock(mutex_);
        return payloads_;
    }

    // at() throws on a missing key, so a payload lacking a field fails the test rather than giving
    // a default.
    std::vector<Event> events() const {
        std::vector<Event> events;
        for (const auto& payload : payloads()) {
            const auto json = nlohmann::json::parse(payload);
            events.push_back({json.at("model"), json.at("progress"), json.at("downloaded_bytes"), json.at("total_bytes")});
        }
        return events;
    }

    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

    // Waits up to 30 seconds for at least count events and returns false on timeout, so a caller
    // can assert on it instead of hanging.
    bool wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return payloads_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
    std::vector<std::string> payloads_;
};

// The progress rules every download keeps: a first event at 0 carrying the announced length,
// steps of at least 0.01 that stay at or below 0.99, and one final event at 1.0.
void expect_progress_rules(const std::vector<Event>& events, std::uint64_t body_size, std::uint64_t announced) {
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (Event{events.front().model, 0.0F, 0, announced}));
    // The finish event's total is the byte count actually received, even when the start announced
    // 0.
    EXPECT_EQ(events.back(), (Event{events.front().model, 1.0F, body_size, body_size}));
    float previous = -1.0F;
    std::uint64_t previous_bytes = 0;
    // Only the events between the first and the last follow the step rules, and their byte counts
    // must rise each time.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const Event& event = events[i];
        EXPECT_EQ(event.total, announced);
        EXPECT_GT(event.downloaded, previous_bytes);
        // Without an announced length, progress stays at 0.5 and events are spaced by bytes
        // instead of by fraction.
        if (announced > 0) {
            EXPECT_LE(event.progress, 0.99F);
            EXPECT_GE(event.progress - previous, 0.01F);
        } else {
            EXPECT_EQ(event.progress, 0.5F);
            EXPECT_GE(event.downloaded - previous_bytes, DownloadProgressEvents::unannounced_step_bytes);
        }
        previous = event.progress;
        previous_bytes = event.downloaded;
    }
}

// ---------------------------------------------------------------------------------------
// The progress events on their own, piece by piece.

TEST(DownloadProgressEvents, OnePieceWithAnnouncedLengthGivesThreeEventsAtThirtyTwoBitWidth) {
    RecordingApp app;
    DownloadProgressEvents events("yamnet", app);
    // received(1000) reaches 1000 / 1000 = 1.0 but is held at 0.99, leaving 1.0 to finish().
    events.start(1000);
    events.received(1000);
    events.finish();

    EXPECT_THAT(app.names(), testing::Each(std::string(model_download_progress_event)));
    EXPECT_THAT(app.payloads(),
                testing::ElementsAre(R"({"model":"yamnet","progress":0.0,"downloaded_bytes":0,"total_bytes":1000})",
                                     R"({"model":"yamnet","progress":0.99,"downloaded_bytes":1000,"total_bytes":1000})",
                                     R"({"model":"yamnet","progress":1.0,"downloaded_bytes":1000,"total_bytes":1000})"));
}

TEST(DownloadProgressEvents, StepsAreMeasuredInThirtyTwoBitFloats) {
    // With 64-bit arithmetic these steps would come at other byte counts, and more often.
    RecordingApp app;
    DownloadProgressEvents events("minilm", app);
    events.start(100);
    // Every byte count is reported. The expected list keeps only the counts where the 32-bit
    // progress had risen at least 0.01 past the last event, giving gaps of 1 and 2 bytes. 100
    // appears once, as the finish event at 1.0.
    for (std::uint64_t downloaded = 1; downloaded <= 100; ++downloaded) events.received(downloaded);
    events.finish();

    std::vector<std::uint64_t> event_bytes;
    for (const Event& event : app.events()) event_bytes.push_back(event.downloaded);
    EXPECT_THAT(event_bytes, testing::ElementsAre(0, 1, 2, 3, 4, 5, 7, 9, 11, 13, 14, 15, 17, 18, 20, 22, 23, 25, 27,
                                                  29, 30, 32, 33, 35, 36, 38, 40, 42, 43, 45, 46, 48, 49, 51, 53, 54,
                                                  56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 79, 81, 83, 85, 87,
                                                  89, 91, 93, 95, 97, 99, 100));
    expect_progress_rules(app.events(), 100, 100);
}

TEST(DownloadProgressEvents, WithoutAnnouncedLengthEveryEventButTheLastSaysHalf) {
    RecordingApp app;
    DownloadProgressEvents events("tokenizer", app);
    events.start(0);
    // Twenty calls, 10,000 bytes apart. Events at 70,000 and 140,000 put unannounced_step_bytes
    // above 60,000 and at most 70,000. The last 60,000 bytes then fall short of a step, so only
    // finish() reports 200,000, now also as the total.
    for (std::uint64_t downloaded = 10'000; downloaded <= 200'000; downloaded += 10'000) events.received(downloaded);
    events.finish();

    EXPECT_THAT(app.events(), testing::ElementsAre(Event{"tokenizer", 0.0F, 0, 0}, Event{"tokenizer", 0.5F, 70'000, 0},
                                                   Event{"tokenizer", 0.5F, 140'000, 0},
                                                   Event{"tokenizer", 1.0F, 200'000, 200'000}));
}

// ---------------------------------------------------------------------------------------
// Downloads against the loopback server.

class Download : public testing::Test {
protected:
    // Each test gets a fresh temporary folder, so entries() sees only what that test's downloads
    // left.
    fs::path destination() const { return folder_.path() / "model.bin"; }
    const fs::path& folder() const { return folder_.path(); }

    TempDir folder_;
    RecordingApp app_;
};

TEST_F(Download, StreamsABodySentInPiecesAndReportsThrottledProgress) {
    const std::string body = body_of(300'000);
    LoopbackHttpServer server([&](const RecordedRequest&) {
        // 300,000 bytes in 7,000-byte pieces is 43 writes 2 ms apart, enough for many throttled
        // progress events.
        return ScriptedReply{.body = body, .piece_size = 7'000, .pause = std::chrono::milliseconds(2)};
    });

    const auto fetched = download_file_with_progress(server.base_url() + "/m.onnx", destination(), yamnet_file, app_);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(read_file(destination()), body);
    EXPECT_THAT(entries(folder()), testing::ElementsAre("model.bin"));
    expect_progress_rules(app_.events(), body.size(), body.size());
    EXPECT_EQ(app_.events().front().model, "yamnet");
}

TEST_F(Download, BodyWithoutAnnouncedLength) {
    const std::string body = body_of(250'000);
    for (const BodyFraming framing : {BodyFraming::CloseDelimited, BodyFraming::Chunked}) {
        SCOPED_TRACE(static_cast<int>(framing));
        // A recorder per framing keeps each pass's events apart, and the file is removed so the
        // next pass starts from an empty folder.
        RecordingApp app;
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return ScriptedReply{.body = body, .framing = framing, .piece_size = 20'000,
                                 .pause = std::chrono::milliseconds(1)};
        });

        // Neither framing states a length, so the start event announces 0 and the rules for
        // unannounced bodies apply.
        const auto fetched = download_file_with_progress(server.base_url() + "/t.json", destination(), tokenizer_file, app);
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(read_file(destination()), body);
        expect_progress_rules(app.events(), body.size(), 0);
        fs::remove(destination());
    }
}

TEST_F(Download, StatusOutsideSuccessFailsWithItsReasonPhraseAndCreatesNoFile) {
    struct Case {
        int status;
        std::string_view text;
    };
    for (const Case& c : {Case{404, "404 Not Found"}, Case{503, "503 Service Unavailable"},
                          Case{599, "599 <unknown status code>"}}) {
        SCOPED_TRACE(c.status);
        LoopbackHttpServer server([&](const RecordedRequest&) { return ScriptedReply{.status = c.status, .body = "no"}; });
        const std::string url = server.base_url() + "/missing.onnx";
        const std::string expected = fmt::format("HTTP {} downloading {}", c.text, url);

        const auto streamed = download_file_with_progress(url, destination(), minilm_file, app_);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error(), expected);
        const auto plain = download_file(url, destination());
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error(), expected);

        // Both calls log under their own function's name, and neither leaves a file.
        EXPECT_THAT(entries(folder()), testing::IsEmpty());
        EXPECT_TRUE(logged(fmt::format("download_file_with_progress: HTTP {} for {}", c.text, url)));
        EXPECT_TRUE(logged(fmt::format("download_file: HTTP {} for {}", c.text, url)));
    }
    // Across all three statuses the progress download sent no event, not even the starting one.
    EXPECT_THAT(app_.payloads(), testing::IsEmpty());
}

TEST_F(Download, BodyCutOffMidwayLeavesNoFileAndKeepsTheOldOne) {
    for (const BodyFraming framing : {BodyFraming::ContentLength, BodyFraming::Chunked}) {
        SCOPED_TRACE(static_cast<int>(framing));
        LoopbackHttpServer server([&](const RecordedRequest&) {
            // Only 50,000 of the 100,000 bytes go out, which a stated length and unfinished
            // chunked framing both let the client notice.
            return ScriptedReply{.body = body_of(100'000), .framing = framing, .piece_size = 10'000,
                                 .send_only = 50'000};
        });
        const std::string url = server.base_url() + "/cut";

        EXPECT_FALSE(download_file_with_progress(url, destination(), minilm_file, app_));
        EXPECT_FALSE(download_file(url, destination()));
        EXPECT_THAT(entries(folder()), testing::IsEmpty());

        // A file already in place stays as it was.
        folder_.write("model.bin", "earlier");
        // The earlier file surviving shows a download writes elsewhere first and replaces the
        // destination only when it succeeds.
        EXPECT_FALSE(download_file_with_progress(url, destination(), minilm_file, app_));
        EXPECT_FALSE(download_file(url, destination()));
        EXPECT_THAT(entries(folder()), testing::ElementsAre("model.bin"));
        EXPECT_EQ(read_file(destination()), "earlier");
        fs::remove(destination());
    }
}

TEST_F(Download, StalledTransferFailsWithTheClientsErrorAndLeavesNoFile) {
    LoopbackHttpServer server([&](const RecordedRequest&) {
        // One byte, then nothing: curl measures speed over a few seconds, and a larger first
        // burst would only make the test wait longer.
        return ScriptedReply{.body = body_of(100'000), .send_only = 1, .after_partial_body = AfterPartialBody::Stall};
    });
    // At least 1 byte per second over 1 second; after the first byte nothing more comes, so the
    // limit trips.
    const util::StallLimit stall{.min_bytes_per_second = 1, .period = std::chrono::seconds(1)};

    const auto streamed = download_file_with_progress(server.base_url() + "/slow", destination(), yamnet_file, app_, stall);
    ASSERT_FALSE(streamed);
    EXPECT_THAT(streamed.error(), HasSubstr("too slow"));
    const auto plain = download_file(server.base_url() + "/slow", destination(), stall);
    ASSERT_FALSE(plain);
    EXPECT_THAT(plain.error(), HasSubstr("too slow"));
    EXPECT_THAT(entries(folder()), testing::IsEmpty());
}

TEST_F(Download, AStopRequestAbandonsATransferThatHangsAndLeavesNoFile) {
    std::stop_source stop;
    LoopbackHttpServer server([&](const RecordedRequest&) {
        stop.request_stop();  // while the client waits for the answer
        return ScriptedReply{.body = body_of(100'000), .send_only = 1'000, .after_partial_body = AfterPartialBody::Stall};
    });
    const std::string url = server.base_url() + "/hangs";

    const auto streamed = download_file_with_progress(url, destination(), yamnet_file, app_, {}, stop.get_token());
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), util::transfer_stopped_error);
    // The handler holds stop by reference, so this fresh source is the one the second request
    // stops while the client waits; the old source was already stopped before the call.
    stop = std::stop_source();
    const auto plain = download_file(url, destination(), {}, stop.get_token());
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), util::transfer_stopped_error);
    EXPECT_THAT(entries(folder()), testing::IsEmpty());
}

TEST_F(Download, RedirectToPlainHttpIsRefused) {
    LoopbackHttpServer server([](const RecordedRequest& request) {
        // Only the redirect target serves a body, so a client that followed the redirect would
        // succeed and write it.
        if (request.path == "/moved") return ScriptedReply{.body = "swapped"};
        return ScriptedReply{.status = 302, .headers = {{"Location", "/moved"}}};
    });

    const std::string said(util::redirect_not_https_error);
    EXPECT_EQ(error_of(download_file_with_progress(server.base_url() + "/model", destination(), yamnet_file, app_)), said);
    EXPECT_EQ(error_of(download_file(server.base_url() + "/model", destination())), said);
    EXPECT_THAT(entries(folder()), testing::IsEmpty());
    // Every request is for /model, so /moved was never asked for.
    for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.path, "/model");
}

TEST_F(Download, EmptyBodyMakesAnEmptyFile) {
    // A default reply serves an empty body, which still makes a file plus a start and finish event
    // at 0 bytes.
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{}; });
    ASSERT_TRUE(download_file_with_progress(server.base_url() + "/empty", destination(), minilm_file, app_));
    EXPECT_TRUE(fs::exists(destination()));
    EXPECT_EQ(fs::file_size(destination()), 0u);
    EXPECT_THAT(app_.events(), testing::ElementsAre(Event{"minilm", 0.0F, 0, 0}, Event{"minilm", 1.0F, 0, 0}));
}

TEST_F(Download, UnwritableDestinationFailsWithTheFileSystemsText) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{.body = "data"}; });
    const fs::path inside_missing_folder = folder() / "missing" / "model.bin";

    const auto streamed = download_file_with_progress(server.base_url() + "/m", inside_missing_folder, yamnet_file, app_);
    ASSERT_FALSE(streamed);
    // The text is the operating system's message for the missing parent folder; only the plain
    // call's log line is checked.
    EXPECT_EQ(streamed.error(), "No such file or directory");
    const auto plain = download_file(server.base_url() + "/m", inside_missing_folder);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "No such file or directory");
    EXPECT_TRUE(logged("download_file: write failed: No such file or directory"));
}

// ---------------------------------------------------------------------------------------
// The ensure operations, with the model host pointed at the loopback server.

class EnsureModels : public testing::Test {
protected:
    fs::path models() const { return data_dir_.path() / "models"; }
    std::size_t requests_for(std::string_view path) const {
        return std::ranges::count(server_.requests(), path, &RecordedRequest::path);
    }

    // Maps a requested path back to its model file; any path that is none of the four models is
    // taken as the class map.
    static const ModelFile* file_at(std::string_view path) {
        for (const ModelFile* file : {&yamnet_file, &minilm_file, &tokenizer_file, &whisper_file})
            if (file->path == path) return file;
        return &class_map_file;
    }
    // What the server sends for a file: a text naming it, as long as the file's least download.
    static std::string served(const ModelFile& file) {
        std::string body = "model from " + std::string(file.path);
        // Padding with dots up to min_download_bytes lets the body pass the least size a model
        // file must reach.
        body.resize(std::max<std::size_t>(body.size(), file.min_download_bytes), '.');
        return body;
    }

    TempDir data_dir_;
    RecordingApp app_;
    // Read once per test, so the served map equals the text the tests compare against.
    std::string class_map_ = read_file(published_class_map);
    std::atomic<bool> slow_{false};
    std::atomic<bool> html_{false};  // a captive portal's answer for every model
    // Declared after class_map_, slow_ and html_, which the handler reads, and before host_, which
    // needs its address, since members are built in that order. The class map and the Whisper
    // model ignore html_. Other models arrive 4 bytes a piece so progress takes many steps, and
    // slow_ adds 5 ms per piece.
    LoopbackHttpServer server_{[this](const RecordedRequest& request) -> ScriptedReply {
        const std::chrono::milliseconds pause(slow_ ? 5 : 0);
        if (request.path == class_map_file.path) return {.body = class_map_, .piece_size = 1'000, .pause = pause};
        if (request.path == whisper_file.path) return {.body = served(whisper_file), .piece_size = 65'536};
        if (html_) return {.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = "<html>Sign in</html>"};
        return {.body = served(*file_at(request.path)), .piece_size = 4, .pause = pause};
    }};
    ModelHostOverride host_{server_.base_url()};
};

TEST_F(EnsureModels, ClassMapIsFetchedOnceAndParsed) {
    ASSERT_FALSE(class_map_.empty()) << published_class_map;
    const auto names = ensure_class_map(data_dir_.path());
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(names->size(), 521u);
    EXPECT_TRUE(logged("Downloading YAMNet class map\u2026"));
    EXPECT_EQ(read_file(models() / "yamnet_class_map.csv"), class_map_);

    // The second call reads the saved file: still one request, and a class map fetch sends no
    // progress event.
    const auto again = ensure_class_map(data_dir_.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *names);
    EXPECT_EQ(requests_for(class_map_file.path), 1u);
    EXPECT_THAT(app_.payloads(), testing::IsEmpty());
}

TEST_F(EnsureModels, ConcurrentClassMapCallsNeverReadAHalfWrittenFile) {
    slow_ = true;
    auto first = std::async(std::launch::async, [&] { return ensure_class_map(data_dir_.path()); });
    // The second call starts while the first one's body is still arriving.
    while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // After the first request arrives, 20 ms more is about four 1,000-byte pieces at 5 ms each, so
    // the body is only partly received.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto second = ensure_class_map(data_dir_.path());
    const auto first_names = first.get();

    ASSERT_TRUE(first_names) << first_names.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first_names->size(), 521u);
    EXPECT_EQ(*second, *first_names);
    // A single entry also shows neither call left a temporary file behind.
    EXPECT_THAT(entries(models()), testing::ElementsAre("yamnet_class_map.csv"));
}

TEST_F(EnsureModels, PresenceFilesAreFetchedWithTheirKeysAndThenLeftAlone) {
    struct Case {
        const ModelFile& file;
        std::expected<fs::path, std::string> (*ensure)(const fs::path&, util::EventSink&, std::stop_token);
        std::string_view before;
        std::string_view after;
    };
    for (const Case& c : {Case{minilm_file, ensure_minilm_model, "Downloading MiniLM model (~120MB)\u2026",
                               "MiniLM downloaded to"},
                          Case{tokenizer_file, ensure_minilm_tokenizer, "Downloading MiniLM tokenizer\u2026",
                               "Tokenizer downloaded to"},
                          Case{yamnet_file, ensure_yamnet_model, "Downloading YAMNet model\u2026",
                               "YAMNet downloaded to"}}) {
        SCOPED_TRACE(c.file.file_name);
        RecordingApp app;
        // A recorder per model makes events().front() that model's start event.
        const auto path = c.ensure(data_dir_.path(), app, {});
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, models() / c.file.file_name);
        EXPECT_EQ(read_file(*path), served(c.file));
        EXPECT_TRUE(logged(c.before));
        EXPECT_TRUE(logged(fmt::format("{} \"{}\"", c.after, path->string())));
        ASSERT_FALSE(app.events().empty());
        EXPECT_EQ(app.events().front().model, c.file.download_key);

        ASSERT_TRUE(c.ensure(data_dir_.path(), app, {}));
        EXPECT_EQ(requests_for(c.file.path), 1u);
    }
}

TEST_F(EnsureModels, YamnetModelOfUpTo200MiBIsUsedAndALargerOneReplaced) {
    fs::create_directories(models());
    const fs::path path = models() / "yamnet.onnx";
    {
        std::ofstream(path).put('x');
    }
    // yamnet_max_bytes is the largest size still accepted: at it no request is made, one byte more
    // and the file is fetched again.
    fs::resize_file(path, yamnet_max_bytes);  // sparse: nothing is written
    ASSERT_TRUE(ensure_yamnet_model(data_dir_.path(), app_));
    EXPECT_EQ(fs::file_size(path), yamnet_max_bytes);
    EXPECT_EQ(requests_for(yamnet_file.path), 0u);

    fs::resize_file(path, yamnet_max_bytes + 1);
    const auto replaced = ensure_yamnet_model(data_dir_.path(), app_);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(logged("yamnet.onnx is 200MB \u2014 looks wrong, re-downloading"));
    EXPECT_EQ(read_file(path), served(yamnet_file));
}

TEST_F(EnsureModels, WhisperModelBelow500MiBIsFetchedAgain) {
    const fs::path path = models() / "ggml-large-v3-turbo-q5_0.bin";
    const auto fetched = ensure_whisper_model(data_dir_.path(), app_);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, path);
    EXPECT_EQ(read_file(path), served(whisper_file));
    EXPECT_TRUE(logged("[INFO] sorvane_lib::ai::model_manager: Downloading Whisper large-v3-turbo-q5_0 GGUF (~574MB)\u2026"));
    EXPECT_TRUE(logged(fmt::format("Whisper GGUF downloaded to \"{}\"", path.string())));
    ASSERT_FALSE(app_.events().empty());
    EXPECT_EQ(app_.events().front().model, "whisper");

    // At exactly whisper_min_bytes the file is kept, so the request count stays at 1.
    fs::resize_file(path, whisper_min_bytes);  // sparse: nothing is written
    ASSERT_TRUE(ensure_whisper_model(data_dir_.path(), app_));
    EXPECT_EQ(fs::file_size(path), whisper_min_bytes);
    EXPECT_EQ(requests_for(whisper_file.path), 1u);

    // One byte under whisper_min_bytes counts as too small; the log shows it as 499MB, whole
    // megabytes rounded down.
    fs::resize_file(path, whisper_min_bytes - 1);
    ASSERT_TRUE(ensure_whisper_model(data_dir_.path(), app_));
    EXPECT_TRUE(logged("[WARN] sorvane_lib::ai::model_manager: ggml-large-v3-turbo-q5_0.bin is 499MB \u2014 too small, "
                       "re-downloading"));
    EXPECT_EQ(requests_for(whisper_file.path), 2u);
    EXPECT_EQ(read_file(path), served(whisper_file));
}

TEST_F(EnsureModels, AnHtmlPageInPlaceOfAModelIsRefusedAndNothingIsKept) {
    html_ = true;
    // The Whisper model and the class map are served normally even with html_ set, so only these
    // three are tried.
    for (auto ensure : {ensure_yamnet_model, ensure_minilm_model, ensure_minilm_tokenizer}) {
        const auto path = ensure(data_dir_.path(), app_, {});
        ASSERT_FALSE(path);
        EXPECT_THAT(path.error(), testing::HasSubstr("is text/html, not"));
    }
    // entries() needs the models folder, so this also shows the ensure calls created it and kept
    // nothing in it.
    EXPECT_THAT(entries(models()), testing::IsEmpty());
    // Once the answer is the file, the next attempt keeps it.
    html_ = false;
    EXPECT_TRUE(ensure_yamnet_model(data_dir_.path(), app_));
}

TEST(DownloadRefusal, AnswersPlainlyNotTheFileLeaveTheDestinationAsItWas) {
    struct Case {
        const char* what;
        const ModelFile& file;
        ScriptedReply reply;
        const char* error;
    };
    const std::string small(1000, 'x');
    // The media type is matched regardless of case, as the lower-cased XHTML type in the error
    // shows. The Whisper cases are refused for size, with or without an announced length.
    const Case cases[] = {
        {"plain text for a model", minilm_file, {.headers = {{"Content-Type", "text/plain"}}, .body = small},
         "is text/plain, not minilm.onnx"},
        {"XHTML for the tokenizer", tokenizer_file,
         {.headers = {{"Content-Type", "Application/XHTML+XML"}}, .body = small}, "is application/xhtml+xml"},
        {"a Whisper model of 1000 bytes", whisper_file, {.body = small}, "1000 bytes, too small"},
        {"the same without an announced length", whisper_file,
         {.body = small, .framing = BodyFraming::Chunked}, "1000 bytes, too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        // The file already in place must stay untouched after each refusal.
        folder.write("model", "earlier");
        RecordingApp app;
        LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
        const auto fetched = download_file_with_progress(server.base_url() + "/m", folder.path() / "model", c.file, app);
        ASSERT_FALSE(fetched);
        EXPECT_THAT(fetched.error(), testing::HasSubstr(c.error));
        EXPECT_THAT(entries(folder.path()), testing::ElementsAre("model"));
        EXPECT_EQ(read_file(folder.path() / "model"), "earlier");
    }
    // A JSON tokenizer and a CSV class map are text, and are kept.
    TempDir folder;
    RecordingApp app;
    LoopbackHttpServer server([](const RecordedRequest&) {
        return ScriptedReply{.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = "{}"};
    });
    EXPECT_TRUE(download_file_with_progress(server.base_url() + "/t", folder.path() / "t.json", tokenizer_file, app));
    EXPECT_TRUE(download_file(server.base_url() + "/c", folder.path() / "c.csv"));
    LoopbackHttpServer portal([](const RecordedRequest&) {
        return ScriptedReply{.headers = {{"Content-Type", "text/html"}}, .body = "<html></html>"};
    });
    // download_file names the class map in its refusal, so it judges a plain download's answer as
    // the class map.
    const auto page = download_file(portal.base_url() + "/c", folder.path() / "portal.csv");
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error(), testing::HasSubstr("is text/html, not yamnet_class_map.csv"));
}

TEST(ModelFolder, LeftoversOfCutOffDownloadsAreRemovedAndNothingElse) {
    TempDir models;
    for (const char* name : {"ggml-large-v3-turbo-q5_0.bin.partial-a1B2c3", "yamnet.onnx.partial-XyZ123",
                             "yamnet.onnx", "minilm_tokenizer.json", "notes.partial"})
        models.write(name, "bytes");
    fs::create_directories(models.path() / "kept.partial-folder");
    // Both removed files end in '.partial-' and a tag; 'notes.partial' lacks the dash and
    // 'kept.partial-folder' is a folder, and both stay.
    remove_partial_leftovers(models.path());
    EXPECT_THAT(entries(models.path()),
                testing::UnorderedElementsAre("yamnet.onnx", "minilm_tokenizer.json", "notes.partial", "kept.partial-folder"));
    EXPECT_TRUE(logged("Removed an unfinished download: \"" +
                       (models.path() / "yamnet.onnx.partial-XyZ123").string() + "\""));
    remove_partial_leftovers(models.path() / "no-such-folder");  // nothing to do, no failure
}

TEST(ModelFolder, AFileThatCannotBeLoadedIsMovedAsideWithItsCause) {
    TempDir models;
    models.write("yamnet.onnx", "<html>");
    models.write("yamnet.onnx.bad", "an earlier bad one");
    // The file moves to its name plus '.bad', replacing an older one there, and the cause appears
    // in the warning.
    set_aside_unloadable(models.path() / "yamnet.onnx", "protobuf parsing failed");
    EXPECT_THAT(entries(models.path()), testing::ElementsAre("yamnet.onnx.bad"));
    EXPECT_EQ(read_file(models.path() / "yamnet.onnx.bad"), "<html>");
    EXPECT_TRUE(logged("[WARN] sorvane_lib::ai::model_manager: \"" + (models.path() / "yamnet.onnx").string() +
                       "\" cannot be loaded (protobuf parsing failed); moved aside to"));
}

TEST_F(EnsureModels, ModelsStatusNeverCountsAFileStillArriving) {
    slow_ = true;
    EXPECT_EQ((commands::check_models_status(models()).minilm), false);
    auto download = std::async(std::launch::async, [&] { return ensure_minilm_model(data_dir_.path(), app_); });
    // The start event plus two progress events means the body is partly written, 4 bytes every 5
    // ms.
    ASSERT_TRUE(app_.wait_for_events(3));  // the body is arriving
    EXPECT_FALSE(commands::check_models_status(models()).minilm);
    ASSERT_TRUE(download.get());
    EXPECT_TRUE(commands::check_models_status(models()).minilm);
}

TEST_F(EnsureModels, ModelsFolderThatCannotBeCreatedIsTheError) {
    // A file named models stands where the folder must be created.
    data_dir_.write("models", "a file in the way");
    const auto names = ensure_class_map(data_dir_.path());
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), "Not a directory");
    EXPECT_FALSE(ensure_yamnet_model(data_dir_.path(), app_));
    EXPECT_EQ(error_of(ensure_whisper_model(data_dir_.path(), app_)), "Not a directory");
    // Every call fails before any request reaches the server.
    EXPECT_TRUE(server_.requests().empty());
}

// ---------------------------------------------------------------------------------------
// Source addresses.

TEST(ModelSourceUrl, DefaultsAreHttpsAndTheVariableReplacesTheHost) {
    ::unsetenv(model_base_url_variable);
    // With the variable cleared, every default source is https and ends with the file's path.
    for (const ModelFile* file : {&class_map_file, &yamnet_file, &minilm_file, &tokenizer_file, &whisper_file}) {
        const auto url = model_source_url(*file);
        ASSERT_TRUE(url) << url.error();
        EXPECT_TRUE(url->starts_with("https://")) << *url;
        EXPECT_TRUE(url->ends_with(file->path)) << *url;
    }
    // The repository whisper.cpp's own download script names.
    EXPECT_EQ(*model_source_url(whisper_file),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin");

    struct Case {
        std::string base;
        std::optional<std::string> url;
    };
    for (const Case& c : {Case{"https://mirror.example/models/", "https://mirror.example/models" + std::string(minilm_file.path)},
                          Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080" + std::string(minilm_file.path)},
                          Case{"http://localhost", "http://localhost" + std::string(minilm_file.path)},
                          Case{"http://mirror.example", std::nullopt},
                          Case{"http://127.0.0.1@mirror.example", std::nullopt},
                          Case{"http://127.0.0.1:80@evil.example", std::nullopt},
                          Case{"http://localhost:x@evil.example/", std::nullopt},
                          Case{"ftp://mirror.example", std::nullopt}}) {
        SCOPED_TRACE(c.base);
        ModelHostOverride host(c.base);
        const auto url = model_source_url(minilm_file);
        if (c.url) {
            ASSERT_TRUE(url) << url.error();
            EXPECT_EQ(*url, *c.url);
        } else {
            ASSERT_FALSE(url);
            EXPECT_THAT(url.error(), HasSubstr("SORVANE_MODEL_BASE_URL must be an https address"));
        }
    }
}

// ---------------------------------------------------------------------------------------
// The class map.

TEST(ParseClassMap, ThePublishedMapHas521NamesWithQuotedCommasKept) {
    // The second name has a comma inside quotes, kept whole.
    const auto names = parse_class_map(published_class_map);
    ASSERT_TRUE(names) << names.error();
    ASSERT_EQ(names->size(), 521u);
    EXPECT_EQ(names->front(), "Speech");
    EXPECT_EQ((*names)[1], "Child speech, kid speaking");
    EXPECT_EQ(names->back(), "Field recording");
}

// A map in the published layout, "index,/m/<index>,<name>" under a header, with the names
// given and "Class <index>" for the others.
std::string class_map_with(const std::map<std::size_t, std::string>& names, std::string_view line_end = "\n",
                           std::size_t rows = class_map_class_count) {
    std::string text = fmt::format("index,mid,display_name{}", line_end);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto named = names.find(i);
        text += fmt::format("{},/m/0{},{}{}", i, i, named != names.end() ? named->second : fmt::format("Class {}", i),
                            line_end);
    }
    return text;
}

TEST(ParseClassMap, LineEndsQuotesAndBlankLines) {
    struct Case {
        std::string text;
        std::string first_name;
    };
    std::string blank_lines = class_map_with({{0, "Speech"}});
    // Two empty lines before row 1 must be skipped, not counted as rows.
    blank_lines.insert(blank_lines.find("1,/m/"), "\n\n");
    const std::vector<Case> cases{
        {class_map_with({{0, "Speech"}}, "\r\n"), "Speech"},
        {class_map_with({{0, "\"Child speech, kid speaking\""}}), "Child speech, kid speaking"},
        {class_map_with({{0, "  \"\"Say \"\"hi\"\" \"\"  "}}), "Say \"\"hi\"\" "},
        {blank_lines, "Speech"},
    };
    const TempDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        folder.write("map.csv", c.text);
        const auto names = parse_class_map(folder.path() / "map.csv");
        ASSERT_TRUE(names) << names.error();
        ASSERT_EQ(names->size(), 521u);
        EXPECT_EQ(names->front(), c.first_name);
        EXPECT_EQ(names->back(), "Class 520");
    }
}

// What mirrors, proxies and captive portals answer in place of the class map.
struct NotAClassMap {
    const char* what;
    std::string text;
    const char* why;
};

std::vector<NotAClassMap> not_class_maps() {
    const std::string published = read_file(published_class_map);
    std::string reordered = "mid,index,display_name\n";
    std::string two_columns = "index,display_name\n";
    for (std::size_t i = 0; i < 521; ++i) {
        reordered += fmt::format("/m/0{},{},Class {}\n", i, i, i);
        two_columns += fmt::format("{},Class {}\n", i, i);
    }
    std::string huge = "index,mid,display_name\n";
    // Far past the 262144-byte limit; the error names the size, not the row count, so size is
    // judged first.
    for (std::size_t i = 0; i < 100'000; ++i) huge += fmt::format("{},/m/0{},Class {}\n", i, i, i);
    return {
        {"gzip-encoded", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\xcc\x4b\x49\xad", 15),
         "it is not UTF-8 text"},
        {"a windows-1255 portal page", "<html><body>\xf9\xec\xe5\xed</body></html>", "it is not UTF-8 text"},
        {"a plain-text message", "Service temporarily unavailable", "it holds 0 classes, not 521"},
        {"an HTML page", "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body>Sign in, then go on</body></html>\n",
         "line 2 is not the row \"0,<mid>,<display name>\""},
        {"two columns", two_columns, "line 2 is not the row \"0,<mid>,<display name>\""},
        {"reordered columns", reordered, "line 2 is not the row \"0,<mid>,<display name>\""},
        {"10 rows", class_map_with({}, "\n", 10), "it holds 10 classes, not 521"},
        {"522 rows", class_map_with({}, "\n", 522), "it holds more than 521 classes"},
        {"cut at 40 %", published.substr(0, published.size() * 2 / 5), "classes, not 521"},
        {"no header", published.substr(published.find('\n') + 1), "line 2 is not the row \"0,<mid>,<display name>\""},
        {"an empty name", class_map_with({{7, " \"\" "}}), "line 9 is not the row \"7,<mid>,<display name>\""},
        {"100,000 rows", huge, "more than 262144 bytes long"},
    };
}

TEST(ParseClassMap, AnythingButTheClassMapIsRefusedNamingTheFileAndWhy) {
    const TempDir folder;
    for (const NotAClassMap& c : not_class_maps()) {
        SCOPED_TRACE(c.what);
        folder.write("yamnet_class_map.csv", c.text);
        const auto names = parse_class_map(folder.path() / "yamnet_class_map.csv");
        ASSERT_FALSE(names);
        EXPECT_THAT(names.error(), testing::StartsWith("yamnet_class_map.csv is not the YAMNet class map: "));
        EXPECT_THAT(names.error(), HasSubstr(c.why));
    }
}

TEST(ParseClassMap, AFileThatCannotBeReadIsTheFileSystemsError) {
    const TempDir folder;
    const auto missing = parse_class_map(folder.path() / "absent.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    const auto folder_itself = parse_class_map(folder.path());
    ASSERT_FALSE(folder_itself);
    EXPECT_EQ(folder_itself.error(), "Is a directory");
}

// Each answer of a misbehaving mirror ends in a named failure, with nothing kept as the class
// map; the next call asks again and, once the mirror is mended, gets the map.
TEST(EnsureClassMap, AMirrorAnswerThatIsNotTheClassMapIsSetAsideAndFetchedAgain) {
    const auto cases = not_class_maps();
    const std::string published = read_file(published_class_map);
    // Atomic because the server's handler reads it on its own thread.
    std::atomic<std::size_t> serving = 0;  // the case served; past the end, the real map
    LoopbackHttpServer server([&](const RecordedRequest&) -> ScriptedReply {
        if (serving >= cases.size()) return {.body = published};
        // Served as mirrors do: without a type, or as plain text, or compressed unasked.
        const std::string_view what = cases[serving].what;
        if (what == "gzip-encoded") return {.headers = {{"Content-Encoding", "gzip"}}, .body = cases[serving].text};
        if (what == "a plain-text message")
            return {.headers = {{"Content-Type", "text/plain"}}, .body = cases[serving].text};
        return {.body = cases[serving].text};
    });
    ModelHostOverride host(server.base_url());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // A fresh data folder per case, so nothing from an earlier case is on disk.
        const TempDir data_dir;
        serving = i;
        const auto refused = ensure_class_map(data_dir.path());
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(), HasSubstr(cases[i].why));
        EXPECT_FALSE(fs::exists(data_dir.path() / "models" / "yamnet_class_map.csv"));
        const std::size_t asked = server.requests().size();

        serving = cases.size();
        const auto names = ensure_class_map(data_dir.path());
        ASSERT_TRUE(names) << names.error();
        EXPECT_EQ(names->size(), 521u);
        // Exactly one more request shows the refused answer was not kept and the good map was then
        // fetched and parsed.
        EXPECT_EQ(server.requests().size(), asked + 1);
    }
}

TEST(EnsureClassMap, AMapInPlaceThatIsNotTheClassMapIsSetAsideWithItsCause) {
    const TempDir data_dir;
    fs::create_directories(data_dir.path() / "models");
    const fs::path path = data_dir.path() / "models" / "yamnet_class_map.csv";
    data_dir.write("models/yamnet_class_map.csv", class_map_with({}, "\n", 10));
    // The server answers only 503, yet no request arrives: the bad local file is judged and set
    // aside without fetching.
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{.status = 503}; });
    ModelHostOverride host(server.base_url());

    const auto refused = ensure_class_map(data_dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "yamnet_class_map.csv is not the YAMNet class map: it holds 10 classes, not 521");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(path));
    // The '.bad' file holds the rejected text exactly as it was.
    EXPECT_EQ(read_file(data_dir.path() / "models" / "yamnet_class_map.csv.bad"), class_map_with({}, "\n", 10));
    EXPECT_TRUE(logged("yamnet_class_map.csv\" cannot be loaded (yamnet_class_map.csv is not the YAMNet class map: it "
                       "holds 10 classes, not 521); moved aside to"));
}

// ---------------------------------------------------------------------------------------
// check_models_status.

TEST(CheckModelsStatus, ReportsEachFileByPresence) {
    const TempDir models;
    const auto as_json = [&] {
        util::JsonWriter json;
        write_json(json, commands::check_models_status(models.path()));
        return std::move(json).take();
    };
    EXPECT_EQ(as_json(), R"({"yamnet":false,"minilm":false,"tokenizer":false,"whisper":false})");

    models.write("ggml-large-v3-turbo-q5_0.bin", "small, but present");
    // Presence alone counts: a folder with the tokenizer's name and a Whisper file far below its
    // minimum both report true, while a partial download reports nothing.
    fs::create_directory(models.path() / "minilm_tokenizer.json");  // a folder counts too
    models.write("yamnet.onnx.partial-abc123", "a download in progress");
    EXPECT_EQ(as_json(), R"({"yamnet":false,"minilm":false,"tokenizer":true,"whisper":true})");
}

}  // namespace
}  // namespace sorvane::ai
