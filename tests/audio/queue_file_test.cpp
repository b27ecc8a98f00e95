/*
 * Checks queue_file, which probes an audio file, finds or stores its row in the files table by
 * content hash, announces it as "file-queued" and sends an IndexingJob into a channel. The
 * QueueFile fixture owns a temporary folder, a database pool inside it, both ends of the job
 * channel, a RecordingApp that records emitted events, and the reads object. Each test goes
 * through add(), then checks the returned record, the stored columns, the events and the drained
 * jobs. Tests on a one-connection pool with a short check-out timeout show that an add waiting on
 * a full queue holds no connection.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/hash.h"
#include "commands/queue_file.h"
#include "db/init_db.h"
#include "db/sql_helpers.h"
#include "support/pcm_wav.h"
#include "support/recording_app.h"
#include "support/short_timeout_db.h"
#include "support/temp_dir.h"
#include "util/eventually.h"
#include "util/path_text.h"

namespace sorvane::commands {
namespace {

using db::testing::count;
using db::testing::scalar;
using Events = std::vector<test::Emitted>;
using test::RecordingApp;

// Holds both ends of the job channel. The receiver is optional so a test can reset it to close the
// channel, as a worker that has ended would.
struct IndexingQueue {
    core::IndexingQueueHandle handle;
    std::optional<util::Receiver<core::IndexingJob>> jobs;
};

// Capacity defaults to the one the code uses. A capacity of 1 lets a test fill the queue with a
// single job, so that the next send waits.
IndexingQueue make_queue(std::size_t capacity = core::indexing_queue_capacity) {
    auto [handle, jobs] = util::make_channel<core::IndexingJob>(capacity);
    return {std::move(handle), std::move(jobs)};
}

class QueueFile : public ::testing::Test {
protected:
    // The pool is built from a database file inside folder. This works only because folder is
    // declared before pool, and members are initialised in the order they are declared.
    QueueFile() : pool(opened(db::init_db(folder.path() / "sorvane.db"))) {}
    // A pool of `pool_size` connections whose check-outs give up after a short time.
    explicit QueueFile(std::size_t pool_size)
        : pool(opened(test::init_db_with_short_timeout(folder.path() / "sorvane.db", pool_size))) {}

    // A pool that fails to open throws with its error text, so the fixture's construction fails
    // rather than a test running with no database.
    static db::DbPool opened(std::expected<db::DbPool, std::string> pool) {
        if (!pool) throw std::runtime_error(pool.error());
        return std::move(*pool);
    }

    // The defaults, 8000 frames of 16-bit mono at 16 kHz, give 0.5 s: 16000 data bytes plus a
    // 44-byte header, 16044 bytes in all.
    std::string wav(const std::string& name, std::uint32_t frames = 8000, std::uint32_t rate = 16000,
                    std::uint16_t channels = 1) {
        const auto path = folder.path() / name;
        test::write_pcm_wav(path, rate, channels, frames);
        return path.string();
    }

    // Every add shares the fixture's pool, queue handle, app and reads, so rows, events and jobs
    // from earlier adds are visible to later checks.
    std::expected<core::FileRecord, std::string> add(const std::string& path) {
        return queue_file(path, pool, queue.handle, app, reads);
    }

    // Drains without blocking until try_recv finds nothing. The jobs it takes are gone, so a later
    // call sees only jobs sent after it. It needs the receiver to be present.
    std::vector<core::IndexingJob> queued_jobs() {
        std::vector<core::IndexingJob> jobs;
        while (auto job = queue.jobs->try_recv()) jobs.push_back(std::move(*job));
        return jobs;
    }

    // Takes a pooled connection of its own. Under the one-connection fixture it must not run while
    // another connection is held.
    std::int64_t rows() {
        auto connection = pool.get();
        return count(**connection, "SELECT COUNT(*) FROM files");
    }

    // The column name and id are pasted into the SQL, so the query reads exactly one cell of the
    // row with that id.
    template <typename T>
    T column(std::int64_t id, const std::string& name) {
        auto connection = pool.get();
        return scalar<T>(**connection, "SELECT " + name + " FROM files WHERE id = " + std::to_string(id));
    }

    // Opening a FIFO for reading waits until a writer appears, which makes it a file that must be
    // refused rather than probed.
    std::string make_fifo(const std::string& name) {
        const auto path = folder.path() / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path.string();
    }

    std::string link_to(const std::string& target, const std::string& name) {
        const auto path = folder.path() / name;
        std::filesystem::create_symlink(target, path);
        return path.string();
    }

    // Nothing stored, announced or queued, for the cases that must fail before anything is
    // written.
    void expect_nothing_happened() {
        EXPECT_EQ(rows(), 0);
        EXPECT_TRUE(app.events().empty());
        EXPECT_TRUE(queued_jobs().empty());
    }

    test::TempDir folder;
    db::DbPool pool;
    // The tests reassign this to replace both channel ends at once, giving a fresh or smaller
    // queue.
    IndexingQueue queue = make_queue();
    RecordingApp app;
    util::OutsideReads reads;
};

// What queue_file returns for a file: pending at zero progress, no transcription, language "he".
// It returns this even when the stored row says otherwise, as the repeated add below shows.
void expect_fresh_record(const core::FileRecord& record) {
    EXPECT_EQ(record.indexing_status, "pending");
    EXPECT_EQ(record.indexing_progress, 0.0);
    EXPECT_EQ(record.transcription_status, "none");
    EXPECT_EQ(record.transcription_language, "he");
}

TEST_F(QueueFile, StoresANewFileAsPendingAnnouncesAndQueuesIt) {
    const auto path = wav("interview.wav", 8000);
    auto record = add(path);
    ASSERT_TRUE(record) << record.error();
    EXPECT_GT(record->id, 0);
    EXPECT_EQ(record->file_path, path);
    EXPECT_EQ(record->file_name, "interview.wav");
    // 8000 frames at 16 kHz is 0.5 s, and 8000 two-byte samples plus the 44-byte header make the
    // 16044 bytes checked below.
    EXPECT_EQ(record->duration_sec, 0.5);
    EXPECT_EQ(record->file_size_bytes, 44 + 16000);
    EXPECT_EQ(record->format, "wav");
    expect_fresh_record(*record);

    const auto id = record->id;
    EXPECT_EQ(column<std::string>(id, "file_path"), path);
    EXPECT_EQ(column<std::string>(id, "file_name"), "interview.wav");
    EXPECT_EQ(column<std::string>(id, "file_hash"), *audio::hash_file_sha256(path));
    EXPECT_EQ(column<double>(id, "duration_sec"), 0.5);
    EXPECT_EQ(column<std::int64_t>(id, "sample_rate"), 16000);
    EXPECT_EQ(column<std::int64_t>(id, "channels"), 1);
    EXPECT_EQ(column<std::int64_t>(id, "file_size_bytes"), 16044);
    EXPECT_EQ(column<std::string>(id, "format"), "wav");
    EXPECT_EQ(column<std::string>(id, "indexing_status"), "pending");
    EXPECT_EQ(column<std::string>(id, "transcription_status"), "none");
    EXPECT_EQ(column<std::string>(id, "transcription_language"), "he");

    // The event's payload is the row id written as text.
    EXPECT_EQ(app.events(), (Events{{"file-queued", std::to_string(id)}}));
    const auto jobs = queued_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file_id, id);
    EXPECT_EQ(jobs[0].file_path, path);
}

TEST_F(QueueFile, StoresTheProbedRateAndChannels) {
    auto record = add(wav("Stereo Take.WAV", 22050, 44100, 2));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->file_name, "Stereo Take.WAV");
    EXPECT_EQ(record->duration_sec, 0.5);
    EXPECT_EQ(record->format, "wav");
    EXPECT_EQ(column<std::int64_t>(record->id, "sample_rate"), 44100);
    EXPECT_EQ(column<std::int64_t>(record->id, "channels"), 2);
}

// The row was marked ready and 'en' by hand. An unchanged file added again must keep those values,
// yet still be announced and queued a second time.
TEST_F(QueueFile, TheSameFileTwiceKeepsOneUntouchedRow) {
    const auto path = wav("memo.wav");
    auto first = add(path);
    ASSERT_TRUE(first) << first.error();
    {
        auto connection = pool.get();
        ASSERT_TRUE((*connection)->execute("UPDATE files SET indexing_status = 'ready', indexing_progress = 1.0, "
                                           "transcription_status = 'ready', transcription_language = 'en'"));
    }

    auto second = add(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, first->id);
    expect_fresh_record(*second);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(column<std::string>(first->id, "indexing_status"), "ready");
    EXPECT_EQ(column<std::string>(first->id, "transcription_language"), "en");

    const auto id_json = std::to_string(first->id);
    EXPECT_EQ(app.events(), (Events{{"file-queued", id_json}, {"file-queued", id_json}}));
    EXPECT_EQ(queued_jobs().size(), 2u);
}

// A byte-for-byte copy has the same hash. The row keeps the first path, while the record and the
// job carry the path just added.
TEST_F(QueueFile, ACopyElsewhereReusesTheStoredRowAndQueuesTheNewPath) {
    const auto original = wav("take.wav");
    std::filesystem::create_directory(folder.path() / "backup");
    const auto copy = (folder.path() / "backup" / "take copy.wav").string();
    std::filesystem::copy_file(original, copy);

    auto first = add(original);
    auto second = add(copy);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->file_path, copy);
    EXPECT_EQ(second->file_name, "take copy.wav");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(column<std::string>(first->id, "file_path"), original);

    const auto jobs = queued_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].file_id, first->id);
    EXPECT_EQ(jobs[1].file_path, copy);
}

// A recording replaced by another under the same name: the row must describe the new content,
// and nothing found in the old content may stay with it.
TEST_F(QueueFile, NewContentUnderAStoredPathBringsItsRowUpToDate) {
    const auto path = wav("rewritten.wav", 8000);
    auto first = add(path);
    ASSERT_TRUE(first) << first.error();
    const auto id = first->id;
    const auto old_hash = column<std::string>(id, "file_hash");
    {
        auto connection = pool.get();
        ASSERT_TRUE((*connection)->execute_batch(
            "UPDATE files SET indexing_status = 'ready', indexing_progress = 1.0, indexed_at = '2026-01-01', "
            "transcription_status = 'ready', transcription_language = 'en';"
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "  VALUES (1, 0.0, 0.96, 'Speech', 0, 0.9);"
            "INSERT INTO speech_segments (file_id, start_sec, end_sec, confidence) VALUES (1, 0.0, 0.5, 0.9);"
            "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
            "  VALUES (1, 0, 0.0, 0.5, 'words of the old take');"));
    }
    // The batch above writes its findings for file_id 1, so the test relies on this row being id
    // 1.
    ASSERT_EQ(id, 1);

    // Arguments are rate, channels, frames: 16000 stereo frames at 8 kHz make 2.0 s and 16000 × 2
    // × 2 = 64000 data bytes.
    test::write_pcm_wav(path, 8000, 2, 16000);  // 2 s, stereo, another rate
    auto second = add(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, id);
    expect_fresh_record(*second);
    EXPECT_EQ(second->duration_sec, 2.0);
    EXPECT_EQ(rows(), 1);

    EXPECT_EQ(column<std::string>(id, "file_hash"), *audio::hash_file_sha256(path));
    EXPECT_EQ(column<double>(id, "duration_sec"), 2.0);
    EXPECT_EQ(column<std::int64_t>(id, "sample_rate"), 8000);
    EXPECT_EQ(column<std::int64_t>(id, "channels"), 2);
    EXPECT_EQ(column<std::int64_t>(id, "file_size_bytes"), 44 + 64000);
    EXPECT_EQ(column<std::string>(id, "format"), "wav");
    EXPECT_EQ(column<std::string>(id, "indexing_status"), "pending");
    EXPECT_EQ(column<double>(id, "indexing_progress"), 0.0);
    EXPECT_EQ(column<std::string>(id, "transcription_status"), "none");
    EXPECT_EQ(column<std::string>(id, "transcription_language"), "en");  // the user's choice stays
    {
        auto connection = pool.get();
        EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM files WHERE indexed_at IS NULL"), 1);
        EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM audio_events"), 0);
        EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM speech_segments"), 0);
        EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM transcriptions"), 0);
        // The old transcript's text contained "take"; no match shows the full-text index kept
        // nothing of it either.
        EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM transcriptions_fts WHERE transcriptions_fts MATCH 'take'"), 0);
    }
    const auto jobs = queued_jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].file_id, id);

    // The old content under a new name is a file of its own now, not the stale row.
    const auto old_take = wav("old take.wav", 8000);
    // Written with the same defaults as the first take, so its bytes and hash equal the old
    // content's hash.
    ASSERT_EQ(*audio::hash_file_sha256(old_take), old_hash);
    auto third = add(old_take);
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(third->id, id);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(column<std::string>(third->id, "file_hash"), old_hash);
}

// A path whose new content is already stored under another path: that row's id, both rows
// untouched (the content's hash can be held by one row only).
TEST_F(QueueFile, NewContentAtAStoredPathThatIsStoredElsewhereReusesThatRow) {
    const auto first_path = wav("first.wav", 8000);
    const auto second_path = wav("second.wav", 12000);
    auto first = add(first_path);
    auto second = add(second_path);
    ASSERT_TRUE(first && second);
    const auto first_hash = column<std::string>(first->id, "file_hash");

    // The first path now holds the second file's bytes, a hash already owned by the second row.
    std::filesystem::copy_file(second_path, first_path, std::filesystem::copy_options::overwrite_existing);
    auto again = add(first_path);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->id, second->id);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(column<std::string>(first->id, "file_hash"), first_hash);
    EXPECT_EQ(column<std::string>(second->id, "file_path"), second_path);
}

// A trigger makes deleting transcriptions abort. The update that clears old findings therefore
// fails, and all of it is undone: hash, duration and audio_events stay as they were.
TEST_F(QueueFile, AFailingUpdateOfNewContentLeavesTheOldRowAndItsFindings) {
    const auto path = wav("kept.wav", 8000);
    auto first = add(path);
    ASSERT_TRUE(first) << first.error();
    const auto old_hash = column<std::string>(first->id, "file_hash");
    {
        auto connection = pool.get();
        ASSERT_TRUE((*connection)->execute_batch(
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "  VALUES (1, 0.0, 0.96, 'Speech', 0, 0.9);"
            "CREATE TRIGGER refuse_transcript_delete BEFORE DELETE ON transcriptions "
            "BEGIN SELECT RAISE(ABORT, 'transcripts are locked'); END;"
            "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) "
            "  VALUES (1, 0, 0.0, 0.5, 'old words');"));
    }
    (void)queued_jobs();

    // 16000 frames make the file 1 s long, so its hash differs from the stored one and the update
    // path is taken.
    wav("kept.wav", 16000);
    auto second = add(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "transcripts are locked");
    EXPECT_EQ(column<std::string>(first->id, "file_hash"), old_hash);
    EXPECT_EQ(column<double>(first->id, "duration_sec"), 0.5);
    auto connection = pool.get();
    EXPECT_EQ(count(**connection, "SELECT COUNT(*) FROM audio_events"), 1);
    EXPECT_TRUE(queued_jobs().empty());
}

TEST_F(QueueFile, RefusesWhatIsNotAudioAndStoresNothing) {
    folder.write("page.mp3", "<!DOCTYPE html><html></html>");
    folder.write("tag.mp3", "ID3");
    folder.write("empty.wav", "");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(folder.path() / "page.mp3").string(), "Not a supported audio file: page.mp3"},
        {(folder.path() / "tag.mp3").string(), "Not a supported audio file: tag.mp3"},
        {(folder.path() / "empty.wav").string(), "Not a supported audio file: empty.wav"},
        {(folder.path() / "missing.wav").string(), "No such file or directory (os error 2)"},
        {folder.path().string(), "Is a directory (os error 21)"},
        // Whose open or first read waits for a writer or a device: refused, not waited on.
        {make_fifo("pipe.wav"), "Not a regular file: pipe.wav"},
        {"/dev/zero", "Not a regular file: zero"},
        // A link to a FIFO is the FIFO.
        {link_to(make_fifo("other pipe.mp3"), "link.mp3"), "Not a regular file: link.mp3"},
    };
    for (const auto& c : cases) {
        auto record = add(c.path);
        ASSERT_FALSE(record) << c.path;
        EXPECT_EQ(record.error(), c.error);
    }
    expect_nothing_happened();
}

// A name in a legacy code page: the page refers to it by its file URI, and the row, the job and
// the record keep that text, which names the file again wherever it is read.
TEST_F(QueueFile, ANameThatIsNotUtf8IsAddedByItsFileUri) {
    const std::string bytes_name = "\xE9\xF9\xF8 \xE4\xF7\xEC\xE8\xE4.wav";  // "שיר הקלטה" in Windows-1255
    test::write_pcm_wav(folder.path() / bytes_name, 16000, 1, 8000);
    // A name whose bytes are not UTF-8 becomes a file URI with each such byte percent-encoded, as
    // the check below shows.
    const std::string uri = util::path_to_text(folder.path() / bytes_name);
    ASSERT_TRUE(uri.starts_with("file:///")) << uri;
    EXPECT_TRUE(uri.ends_with("/%E9%F9%F8%20%E4%F7%EC%E8%E4.wav")) << uri;

    auto record = add(uri);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->file_path, uri);
    // The record's name is "unknown" when the name cannot be shown as text, while file_path keeps
    // the URI.
    EXPECT_EQ(record->file_name, "unknown");
    EXPECT_EQ(record->duration_sec, 0.5);
    EXPECT_EQ(column<std::string>(record->id, "file_path"), uri);
    EXPECT_EQ(column<std::string>(record->id, "file_hash"), *audio::hash_file_sha256(folder.path() / bytes_name));
    const auto jobs = queued_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file_path, uri);
    // path_from_text turns the URI back into the original bytes, so the job still names the file
    // on disk.
    EXPECT_EQ(util::path_from_text(jobs[0].file_path), folder.path() / bytes_name);

    // The same file sent as a URI although its name is UTF-8 is kept as the plain path.
    const auto plain = wav("שיר.wav");
    auto by_uri = add("file://" + plain);
    ASSERT_TRUE(by_uri) << by_uri.error();
    EXPECT_EQ(by_uri->file_path, plain);
}

TEST_F(QueueFile, AFileThatDoesNotProbeStoresNothing) {
    using namespace std::string_literals;
    // A RIFF/WAVE header followed only by junk: no fmt or data chunk, so probing fails and nothing
    // may be written.
    folder.write("broken.wav", "RIFF\x04\0\0\0WAVEjunkjunkjunk"s);
    auto record = add((folder.path() / "broken.wav").string());
    ASSERT_FALSE(record);
    EXPECT_FALSE(record.error().empty());
    expect_nothing_happened();
}

// The trigger aborts every insert into files, and its message must come back as the add's error.
TEST_F(QueueFile, AFailingInsertLeavesNothingBehind) {
    {
        auto connection = pool.get();
        ASSERT_TRUE((*connection)->execute_batch(
            "CREATE TRIGGER refuse_files BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'no room for files'); END;"));
    }
    auto record = add(wav("refused.wav"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "no room for files");
    expect_nothing_happened();
}

// Adds of one file that overlap must agree on one row and one id.
TEST_F(QueueFile, OverlappingAddsOfOneFileShareOneRow) {
    const auto path = wav("popular.wav");
    std::vector<std::future<std::expected<core::FileRecord, std::string>>> adds;
    // Four threads add the same path at the same time, each capturing the fixture by reference.
    // All four must get one id, while each add still queues its own job.
    for (int i = 0; i < 4; ++i) adds.push_back(std::async(std::launch::async, [&] { return add(path); }));
    std::vector<std::int64_t> ids;
    for (auto& pending : adds) {
        auto record = pending.get();
        ASSERT_TRUE(record) << record.error();
        ids.push_back(record->id);
    }
    EXPECT_EQ(rows(), 1);
    for (const auto id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_EQ(queued_jobs().size(), 4u);
}

// Resetting the receiver closes the channel. The row and the event come before the send, so both
// remain, and only the job is lost.
TEST_F(QueueFile, AClosedQueueIsAnErrorAndLeavesThePendingRow) {
    queue.jobs.reset();  // the indexing worker has ended
    auto record = add(wav("late.wav"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "channel closed");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(app.events().size(), 1u);

    // A later add, once a worker serves the queue again, finds the row and queues it.
    queue = make_queue();
    // The same unchanged file now finds its row and only queues it, so the row count stays at one.
    auto again = add((folder.path() / "late.wav").string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(queued_jobs().size(), 1u);
}

class QueueFileOneConnection : public QueueFile {
protected:
    QueueFileOneConnection() : QueueFile(1) {}
};

TEST_F(QueueFileOneConnection, AFullQueueIsWaitedOnWithoutHoldingAConnection) {
    // Capacity 1 plus the job sent next fills the queue, so the add's send must wait.
    queue = make_queue(1);
    ASSERT_TRUE(queue.handle.send(core::IndexingJob{.file_id = 99, .file_path = "earlier.wav"}));

    const auto path = wav("waiting.wav");
    auto pending = std::async(std::launch::async, [&] { return add(path); });
    // The event is emitted before the job is sent, so once it appears the add has reached, or is
    // about to reach, its blocked send.
    EXPECT_TRUE(util::testing::eventually([&] { return app.events().size() == 1; }));
    util::testing::let_other_thread_reach_its_wait();
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        // Getting the only connection succeeds only if the add released it before waiting on the
        // queue.
        auto connection = pool.get();  // the one connection is free while the add waits
        EXPECT_TRUE(connection) << connection.error();
    }

    // Taken whatever happened above, so that the add ends and the test cannot hang.
    EXPECT_EQ(queue.jobs->recv()->file_id, 99);
    auto record = pending.get();
    ASSERT_TRUE(record) << record.error();
    const auto jobs = queued_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].file_id, record->id);
}

TEST_F(QueueFileOneConnection, NoConnectionWithinTheTimeOutStoresNothing) {
    const auto path = wav("busy.wav");
    std::expected<core::FileRecord, std::string> record;
    {
        // Holding the pool's only connection makes the add's check-out wait out its short timeout,
        // so it fails before storing anything.
        auto held = pool.get();
        ASSERT_TRUE(held);
        record = add(path);
    }
    ASSERT_FALSE(record);
    EXPECT_TRUE(record.error().starts_with("timed out waiting for connection")) << record.error();
    expect_nothing_happened();
}

}  // namespace
}  // namespace sorvane::commands
