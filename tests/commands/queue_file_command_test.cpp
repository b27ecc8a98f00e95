// queue_file as the interface reaches it: through the dispatcher, as a task, with its
// arguments and managed state.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "support/pcm_wav.h"
#include "support/recording_app.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

using test::Emitted;
using test::RecordingApp;

class QueueFileCommand : public ::testing::Test {
protected:
    test::Settled call(CallPayload payload) {
        auto settled = app.call("queue_file", std::move(payload));
        EXPECT_TRUE(settled);
        return settled.value_or(test::Settled{false, "not handled"});
    }

    std::shared_ptr<RecordingApp> events = std::make_shared<RecordingApp>();
    test::TestApp app{events};
};

TEST_F(QueueFileCommand, AddsTheFileAndAnswersWithItsRecord) {
    const auto path = (app.folder.path() / "voice memo.wav").string();
    test::write_pcm_wav(path, 16000, 1, 4000);

    auto settled = call(json{{"path", path}, {"ignored", true}});
    ASSERT_TRUE(settled.ok) << settled.json;
    // The record's keys in the order of its fields.
    EXPECT_EQ(settled.json, fmt::format(R"({{"id":1,"file_path":{},"file_name":"voice memo.wav","duration_sec":0.25,)"
                                        R"("file_size_bytes":8044,"format":"wav","indexing_status":"pending",)"
                                        R"("indexing_progress":0.0,"transcription_status":"none",)"
                                        R"("transcription_language":"he"}})",
                                        json(path).dump()));
    EXPECT_EQ(events->events(), (std::vector<Emitted>{{"file-queued", "1"}}));
    auto job = app.jobs->try_recv();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->file_id, 1);
    EXPECT_EQ(job->file_path, path);
}

TEST_F(QueueFileCommand, RejectsWithTheArgumentsOrTheBodysError) {
    app.folder.write("notes.mp3", "plain text, not a sound");
    struct Case {
        CallPayload payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {json::object(), "invalid args `path` for command `queue_file`: command queue_file missing required key path"},
        {json{{"filePath", "a.wav"}},
         "invalid args `path` for command `queue_file`: command queue_file missing required key path"},
        {json{{"path", 5}}, "invalid args `path` for command `queue_file`: invalid type: integer `5`, expected a string"},
        {json{{"path", nullptr}}, "invalid args `path` for command `queue_file`: invalid type: null, expected a string"},
        {std::vector<std::uint8_t>{1},
         "invalid args `path` for command `queue_file`: command queue_file expected a value for key path but the IPC "
         "call used a bytes payload"},
        {json{{"path", (app.folder.path() / "notes.mp3").string()}}, "Not a supported audio file: notes.mp3"},
    };
    for (const auto& c : cases) {
        auto settled = call(c.payload);
        EXPECT_FALSE(settled.ok) << c.error;
        EXPECT_EQ(json::parse(settled.json), c.error);
    }
    EXPECT_TRUE(events->events().empty());
    EXPECT_FALSE(app.jobs->try_recv());
}

// While the indexing worker takes no jobs (its model is still being fetched, or cannot be, with
// no network) a drop of hundreds of files is still added in full: once a queue_file waited for
// room in the indexing queue, and the rest of the drop never came, holding a task thread each.
TEST_F(QueueFileCommand, ADropOfHundredsIsAddedWhileNothingIsBeingIndexed) {
    constexpr int dropped = 600;
    std::vector<std::future<test::Settled>> answers;
    for (int n = 0; n < dropped; ++n) {
        const auto path = app.folder.path() / fmt::format("take {}.wav", n);
        test::write_pcm_wav(path, 16000, 1, 1000 + n);
        auto [responder, settled] = test::recording_responder();
        ASSERT_EQ(invoke_handler(Call{"queue_file", json{{"path", path.string()}}, responder}, app.state),
                  Dispatch::Handled);
        answers.push_back(std::move(settled));
    }
    for (int n = 0; n < dropped; ++n) {
        ASSERT_EQ(answers[n].wait_for(std::chrono::seconds(30)), std::future_status::ready) << "file " << n;
        EXPECT_TRUE(answers[n].get().ok) << "file " << n;
    }
    int queued = 0;
    while (app.jobs->try_recv()) ++queued;
    EXPECT_EQ(queued, dropped);
}

}  // namespace
}  // namespace sorvane::app
