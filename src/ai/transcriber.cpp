/*
 * Runs whisper.cpp over one audio file in two decoding passes. count_samples first decodes through
 * a SampleCounter to learn how many samples the chunk plan needs. plan_chunks turns that count
 * into chunks, and a WindowFeed decodes the file again and hands each chunk's window to run_chunk,
 * which calls whisper_full_with_state and passes the segments to a SegmentCollector. One
 * StopQuestion is shared by the counter, the chunk loop and whisper.cpp's abort callback, so a
 * cancel seen anywhere stays seen for the rest of the run. A whisper_state is made for each run,
 * while the model context comes from the caller's WhisperModel and outlives it.
 */
#include "ai/transcriber.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "ai/physical_cores.h"
#include "ai/transcription_progress.h"
#include "ai/window_feed.h"
#include "audio/audio_path.h"
#include "audio/decode.h"
#include "log/log.h"
#include "util/utf8.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = transcriber_log_target;

// Deleter so that the whisper_state from whisper_init_state is freed with whisper_free_state on
// every return path of transcribe, the early error returns after it is made included.
struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using State = std::unique_ptr<whisper_state, StateFree>;

// whisper.cpp's abort callback, called between the computations of its encoder and decoder
// (from its own threads; scripts/patches/ makes the encoder's ask too): a yes from
// is_cancelled there ends the chunk under way, and is kept.
class StopQuestion {
public:
    // Holds a reference, so the IsCancelled given to transcribe must outlive this object; both
    // live for the one call.
    explicit StopQuestion(const IsCancelled& is_cancelled) : is_cancelled_(is_cancelled) {}

    // The mutex keeps two whisper.cpp threads from calling is_cancelled at once. Once stopped_ is
    // true, is_cancelled is not called again and the answer stays yes, so every later check in
    // transcribe sees the same stop.
    bool ask() {
        std::lock_guard lock(mutex_);
        if (!stopped_.load() && is_cancelled_()) stopped_.store(true);
        return stopped_.load();
    }

    // Reads the kept answer without asking is_cancelled again, for checks made after a call that
    // may itself have asked.
    bool stopped() const { return stopped_.load(); }

    // Static trampoline with the plain function signature whisper.cpp takes; data is the
    // StopQuestion that chunk_params puts in abort_callback_user_data.
    static bool abort_callback(void* data) { return static_cast<StopQuestion*>(data)->ask(); }

private:
    const IsCancelled& is_cancelled_;
    std::mutex mutex_;
    std::atomic<bool> stopped_{false};
};

// Decodes the file only to count its samples, and stops counting at `enough`: a run of speech
// segments needs to know no more than whether the audio reaches past their last end. A long
// file takes a while to count, so the stop is asked as the samples come.
class SampleCounter : public audio::SampleSink {
public:
    SampleCounter(std::uint64_t enough, StopQuestion& stop) : enough_(enough), stop_(stop) {}
    // Keeps the length the decoder announces; transcribe uses it only when counting was cut short.
    void announce(double duration_sec) override { announced_sec_ = duration_sec; }
    // An error is how the sink makes stream_audio_16k_mono stop early; count_samples tells these
    // two planned stops from a real decoding failure through reached_enough and stopped.
    std::expected<void, std::string> write(std::span<const float> samples) override {
        if (stop_.ask()) return std::unexpected(std::string("stopped while counting"));
        count_ += samples.size();
        // A whole block is counted before the check, so count_ may pass enough_: with enough_ 100
        // and blocks of 64 samples, counting stops at 128.
        if (count_ >= enough_) return std::unexpected(std::string("counted enough samples"));
        return {};
    }
    std::uint64_t count() const { return count_; }
    bool reached_enough() const { return count_ >= enough_; }
    double announced_sec() const { return announced_sec_; }

private:
    std::uint64_t enough_;
    StopQuestion& stop_;
    std::uint64_t count_ = 0;
    double announced_sec_ = 0.0;
};

// The samples the chunk plan needs: all of them for the whole file, for speech segments up
// to the last one's end. A count cut short there stands for the whole length, as the plan
// cuts nothing at or beyond it. A count the stop ended is no count: the caller looks at stop.
std::expected<SampleCounter, std::string> count_samples(const fs::path& audio_path,
                                                        const std::optional<std::vector<TimeSpan>>& speech_segments,
                                                        StopQuestion& stop) {
    // Without segments the limit is never reached, so the whole file is counted. With segments,
    // enough starts at 1, so an empty list stops after the first block; segments ending at 2.5 s
    // and 4.0 s give enough 64,000.
    std::uint64_t enough = std::numeric_limits<std::uint64_t>::max();
    if (speech_segments) {
        enough = 1;
        for (const TimeSpan& segment : *speech_segments) enough = std::max(enough, seconds_to_sample(segment.end_sec));
    }
    SampleCounter counter(enough, stop);
    auto decoded = audio::stream_audio_16k_mono(audio_path, counter);
    // The counter's own early stops also come back as decoding errors, so a decoding error is
    // passed up only when neither of them explains it.
    if (!decoded && !counter.reached_enough() && !stop.stopped()) return std::unexpected(decoded.error());
    return counter;
}

// Turns a nonzero return of whisper_full_with_state into words for the error text; -8 and -9 share
// one text, and any other code, a positive one included, gives "unknown failure".
std::string_view failure_in_words(int code) {
    switch (code) {
        case -2: return "cannot compute the log-mel spectrogram";
        case -3: return "cannot detect the language";
        case -4: return "too many decoders";
        case -5: return "audio context too large";
        case -6: return "encoding failed";
        case -7: return "cannot allocate the decoder's cache";
        case -8:
        case -9: return "decoding failed";
        default: return "unknown failure";
    }
}

// Built fresh for each chunk. The pointer stored in params.language must stay valid and terminated
// through the whisper_full_with_state call, which is why transcribe passes its own std::string
// language_code. The abort callback ties every chunk to the shared StopQuestion.
whisper_full_params chunk_params(std::string_view language, int threads, StopQuestion& stop) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = 5;
    params.beam_search.patience = 1.0f;
    params.n_threads = threads;
    params.language = language.data();  // a std::string's, so terminated
    params.translate = false;
    params.print_special = false;
    params.print_progress = false;
    params.token_timestamps = true;
    params.suppress_blank = true;
    params.abort_callback = &StopQuestion::abort_callback;
    params.abort_callback_user_data = &stop;
    return params;
}

// Logging only: speech_sec adds up the segment lengths as stored, so overlapping or reversed
// segments are counted as they are given.
void log_plan(const std::optional<std::vector<TimeSpan>>& speech_segments, std::size_t chunk_count,
              double total_sec) {
    if (speech_segments) {
        double speech_sec = 0.0;
        for (const auto& segment : *speech_segments) speech_sec += segment.end_sec - segment.start_sec;
        log::info(target, fmt::format("whisper.cpp: {} speech segments ({:.0f}s speech out of {:.0f}s total)",
                                      speech_segments->size(), speech_sec, total_sec));
    } else {
        log::info(target, fmt::format("whisper.cpp: {} chunks to process (full file, {:.0f}s)", chunk_count, total_sec));
    }
}

// The variable counts only when its whole text parses as a positive int: "8" gives 8, while "8x",
// "0", "-2" or an out-of-range number fall back to one thread per physical core.
int recogniser_threads(std::size_t physical_cores) {
    if (const char* configured = std::getenv(whisper_threads_variable)) {
        int threads = 0;
        const std::string_view text = configured;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
        if (error == std::errc() && end == text.data() + text.size() && threads > 0) return threads;
    }
    return static_cast<int>(physical_cores);
}

}  // namespace

// The NUL check comes first because the code reaches whisper_lang_id as a C string, where "he\0x"
// would read as "he". Then the code must round-trip: whisper_lang_str of its id must equal it
// exactly, so a name that maps to an id is refused.
bool is_transcription_language(std::string_view code) {
    if (code == "auto") return true;
    if (code.find('\0') != std::string_view::npos) return false;
    // whisper_lang_id also takes the languages' English names ("hebrew"); only the codes are
    // the recogniser's answer and the stored form.
    const std::string text(code);
    const int id = whisper_lang_id(text.c_str());
    const char* canonical = id >= 0 ? whisper_lang_str(id) : nullptr;
    return canonical != nullptr && text == canonical;
}

// A code passes unchanged. Anything else is lowercased in ASCII only and looked up as a name, and
// the code of the resulting id is checked once more, so "Hebrew" comes back as "he" only if that
// code passes is_transcription_language.
std::optional<std::string> transcription_language_code(std::string_view text) {
    if (is_transcription_language(text)) return std::string(text);
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string name(text);
    std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const int id = whisper_lang_id(name.c_str());
    if (id < 0) return std::nullopt;
    const char* code = whisper_lang_str(id);
    if (code == nullptr || !is_transcription_language(code)) return std::nullopt;
    return std::string(code);
}

// Backslash and the double quote are escaped as well, so the quoted code cannot close its own
// quotes in the message; the bytes h, e, 0x00 show as he\x00.
std::string language_refusal(std::string_view code) {
    std::string shown;
    for (const char c : code) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"')
            shown += c;
        else
            shown += fmt::format("\\x{:02X}", byte);
    }
    return fmt::format("Unknown language code \"{}\"", shown);
}

std::expected<WhisperTranscript, std::string> transcribe(WhisperModel& model, const fs::path& models_dir,
                                                         const fs::path& audio_path,
                                                         const std::optional<std::vector<TimeSpan>>& speech_segments,
                                                         std::string_view language, const IsCancelled& is_cancelled,
                                                         const OnProgress& on_progress) {
    const fs::path model_path = models_dir / whisper_model_file_name;
    if (model.loaded())
        log::info(target, fmt::format("transcribe(): whisper.cpp model kept loaded from {}", audio::debug_quoted(model_path)));
    else
        log::info(target, fmt::format("transcribe(): loading whisper.cpp model from {}", audio::debug_quoted(model_path)));
    const std::size_t physical_cores = physical_core_count();
    const int threads = recogniser_threads(physical_cores);
    log::info(target, fmt::format("Whisper backend: whisper.cpp | model: large-v3-turbo-q5_0 | threads: {} | "
                                  "physical_cores: {}",
                                  threads, physical_cores));
    // Both checks come before model.get, so a bad path or a bad language never loads the model.
    if (!util::is_valid_utf8(model_path.string())) return std::unexpected(std::string("Invalid model path"));
    if (!is_transcription_language(language)) return std::unexpected(std::string("Invalid language code"));
    // An owned copy: chunk_params keeps its data() pointer in params.language, which must be
    // terminated, and a string_view need not be.
    const std::string language_code(language);

    auto context = model.get(model_path);
    if (!context) return std::unexpected(context.error());

    // Progress shows before the audio is counted, which for a long file takes a decoding of
    // its own.
    on_progress(transcription_start_progress);

    // Starts with the fallback language, so a run cancelled before any chunk, or one whose
    // language is never read back, still reports a language.
    WhisperTranscript transcript{{}, std::string(fallback_transcript_language)};
    StopQuestion stop(is_cancelled);
    auto counted = count_samples(audio_path, speech_segments, stop);
    if (!counted) return std::unexpected(counted.error());
    // A cancel while counting is no error: the run returns the empty transcript and still reports
    // the end progress.
    if (stop.stopped()) {
        log::info(target, "Transcription cancelled while the audio was being measured");
        on_progress(transcription_end_progress);
        return transcript;
    }
    const std::uint64_t sample_count = counted->count();
    // 480,000 samples at 16,000 per second give 30 s.
    const double counted_sec = static_cast<double>(sample_count) / static_cast<double>(whisper_sample_rate);
    // A count cut short knows the length only as the file announces it.
    const double total_sec = counted->reached_enough() ? std::max(counted->announced_sec(), counted_sec) : counted_sec;

    const std::vector<TranscriptionChunk> chunks = plan_chunks(sample_count, speech_segments);
    log_plan(speech_segments, chunks.size(), total_sec);

    // One state serves every chunk of the run; the segments read after each
    // whisper_full_with_state call are read from it.
    State state(whisper_init_state(*context));
    if (!state) return std::unexpected(std::string("Cannot create whisper state: whisper_init_state failed"));

    SegmentCollector collector;
    const std::size_t total = chunks.size();
    // WindowFeed calls this once a chunk's window is filled. Returning false stops the run without
    // an error, and an unexpected string fails it.
    auto run_chunk = [&](std::size_t index, std::span<const float> window) -> std::expected<bool, std::string> {
        const std::size_t i = index + 1;
        if (stop.ask()) {
            log::info(target, fmt::format("Transcription cancelled at chunk {}/{}", i, total));
            return false;
        }
        log::info(target, fmt::format("Processing chunk {}/{}", i, total));
        const TranscriptionChunk& chunk = chunks[index];
        // The window is at most whisper_chunk_samples (480,000) long, so its size fits the int
        // that whisper.cpp takes.
        const int code = whisper_full_with_state(*context, state.get(), chunk_params(language_code, threads, stop),
                                                 window.data(), static_cast<int>(window.size()));
        // A stop asked for during the chunk: what it decoded so far is dropped with it.
        if (stop.stopped()) {
            log::info(target, fmt::format("Transcription cancelled at chunk {}/{}", i, total));
            return false;
        }
        if (code != 0)
            return std::unexpected(fmt::format("Whisper inference failed: {} (code {})", failure_in_words(code), code));

        // The end of the chunk's real audio in file seconds, so the collector can place segments
        // in the file and keep them inside that audio; a chunk at 60 s holding 12 s of audio ends
        // at 72 s.
        const double audio_end = chunk.offset_sec + chunk_audio_sec(chunk);
        const int count = whisper_full_n_segments_from_state(state.get());
        for (int j = 0; j < count; ++j) {
            const char* text = whisper_full_get_segment_text_from_state(state.get(), j);
            // A segment with no text fails the whole run instead of being skipped.
            if (text == nullptr)
                return std::unexpected(fmt::format("Cannot get segment text: segment {} of chunk {} has none", j, i));
            collector.add(whisper_full_get_segment_t0_from_state(state.get(), j),
                          whisper_full_get_segment_t1_from_state(state.get(), j), text, chunk.offset_sec, audio_end);
        }
        // The language is read only after the first chunk; if whisper_lang_str gives null for the
        // id, the fallback stays.
        if (i == 1) {
            if (const char* detected = whisper_lang_str(whisper_full_lang_id_from_state(state.get()))) {
                transcript.language = detected;
                log::info(target, fmt::format("Detected language: {}", transcript.language));
            }
        }
        on_progress(chunk_progress(i, total));
        return true;
    };

    WindowFeed feed(chunks, run_chunk);
    // Each pass decodes the file from its start, and NeedsRewind asks for another pass. The
    // decoder's result is looked at only while the feed is still Feeding; once the feed has left
    // that state during the pass, its own state tells how the pass ended.
    while (feed.state() == WindowFeed::State::Feeding || feed.state() == WindowFeed::State::NeedsRewind) {
        feed.start_pass();
        auto decoded = audio::stream_audio_16k_mono(audio_path, feed);
        if (feed.state() == WindowFeed::State::Feeding) {
            if (!decoded) return std::unexpected(decoded.error());
            feed.finish_pass();
        }
    }
    // A failure recorded by the feed, such as an error returned by run_chunk, ends the run here,
    // before the end progress is reported.
    if (feed.state() == WindowFeed::State::Failed) return std::unexpected(feed.error());
    on_progress(transcription_end_progress);
    // finish is called on an rvalue, so collector is not used after this line.
    transcript.segments = std::move(collector).finish();
    return transcript;
}

std::expected<WhisperTranscript, std::string> transcribe(const fs::path& models_dir, const fs::path& audio_path,
                                                         const std::optional<std::vector<TimeSpan>>& speech_segments,
                                                         std::string_view language, const IsCancelled& is_cancelled,
                                                         const OnProgress& on_progress) {
    // The local model is destroyed when this call returns, which frees the context loaded for this
    // one run.
    WhisperModel model;
    return transcribe(model, models_dir, audio_path, speech_segments, language, is_cancelled, on_progress);
}

}  // namespace sorvane::ai
