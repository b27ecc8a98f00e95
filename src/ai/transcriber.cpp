#include "ai/transcriber.h"

#include <whisper.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "ai/physical_cores.h"
#include "ai/transcription_progress.h"
#include "audio/audio_path.h"
#include "audio/decode.h"
#include "log/log.h"
#include "util/utf8.h"

namespace sorvane::ai {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = transcriber_log_target;

struct ContextFree {
    void operator()(whisper_context* context) const { whisper_free(context); }
};
struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using Context = std::unique_ptr<whisper_context, ContextFree>;
using State = std::unique_ptr<whisper_state, StateFree>;

// whisper.cpp says why a load failed only in its log (forwarded to ours); the error names what
// can be told from here.
std::expected<Context, std::string> load_model(const fs::path& path) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_mem_size = 134'217'728;
    Context context(whisper_init_from_file_with_params_no_state(path.c_str(), params));
    if (context) return context;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::unexpected(fmt::format("Cannot load whisper.cpp model: {} is not a file", audio::debug_quoted(path)));
    return std::unexpected(fmt::format("Cannot load whisper.cpp model: {} is damaged or not a whisper.cpp model (see the log)",
                                       audio::debug_quoted(path)));
}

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

whisper_full_params chunk_params(std::string_view language, int threads) {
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
    return params;
}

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

bool is_transcription_language(std::string_view code) {
    if (code == "auto") return true;
    if (code.find('\0') != std::string_view::npos) return false;
    return whisper_lang_id(std::string(code).c_str()) >= 0;
}

std::expected<WhisperTranscript, std::string> transcribe(const fs::path& models_dir, const fs::path& audio_path,
                                                         const std::optional<std::vector<TimeSpan>>& speech_segments,
                                                         std::string_view language, const IsCancelled& is_cancelled,
                                                         const OnProgress& on_progress) {
    const fs::path model_path = models_dir / whisper_model_file_name;
    log::info(target, fmt::format("transcribe(): loading whisper.cpp model from {}", audio::debug_quoted(model_path)));
    const std::size_t physical_cores = physical_core_count();
    const int threads = recogniser_threads(physical_cores);
    log::info(target, fmt::format("Whisper backend: whisper.cpp | model: large-v3-turbo-q5_0 | threads: {} | "
                                  "physical_cores: {}",
                                  threads, physical_cores));
    if (!util::is_valid_utf8(model_path.string())) return std::unexpected(std::string("Invalid model path"));
    const std::string language_code(language);
    if (language_code.find('\0') != std::string::npos) return std::unexpected(std::string("Invalid language code"));

    auto context = load_model(model_path);
    if (!context) return std::unexpected(context.error());

    auto samples = audio::load_audio_16k_mono(audio_path);
    if (!samples) return std::unexpected(samples.error());
    const double total_sec = static_cast<double>(samples->size()) / static_cast<double>(whisper_sample_rate);
    on_progress(transcription_start_progress);

    const std::vector<TranscriptionChunk> chunks = plan_chunks(samples->size(), speech_segments);
    log_plan(speech_segments, chunks.size(), total_sec);

    WhisperTranscript transcript{{}, std::string(fallback_transcript_language)};
    State state(whisper_init_state(context->get()));
    if (!state) return std::unexpected(std::string("Cannot create whisper state: whisper_init_state failed"));

    SegmentCollector collector;
    std::vector<float> window(whisper_chunk_samples);
    const std::size_t total = chunks.size();
    for (std::size_t i = 1; i <= total; ++i) {
        if (is_cancelled()) {
            log::info(target, fmt::format("Transcription cancelled at chunk {}/{}", i, total));
            break;
        }
        log::info(target, fmt::format("Processing chunk {}/{}", i, total));
        const TranscriptionChunk& chunk = chunks[i - 1];
        const auto first = samples->begin() + static_cast<std::ptrdiff_t>(chunk.start_sample);
        const auto last = samples->begin() + static_cast<std::ptrdiff_t>(chunk.end_sample);
        std::fill(std::copy(first, last, window.begin()), window.end(), 0.0f);

        const int code = whisper_full_with_state(context->get(), state.get(), chunk_params(language_code, threads),
                                                 window.data(), static_cast<int>(window.size()));
        if (code != 0)
            return std::unexpected(fmt::format("Whisper inference failed: {} (code {})", failure_in_words(code), code));

        const int count = whisper_full_n_segments_from_state(state.get());
        for (int j = 0; j < count; ++j) {
            const char* text = whisper_full_get_segment_text_from_state(state.get(), j);
            if (text == nullptr)
                return std::unexpected(fmt::format("Cannot get segment text: segment {} of chunk {} has none", j, i));
            collector.add(whisper_full_get_segment_t0_from_state(state.get(), j),
                          whisper_full_get_segment_t1_from_state(state.get(), j), text, chunk.offset_sec);
        }
        if (i == 1) {
            if (const char* detected = whisper_lang_str(whisper_full_lang_id_from_state(state.get()))) {
                transcript.language = detected;
                log::info(target, fmt::format("Detected language: {}", transcript.language));
            }
        }
        on_progress(chunk_progress(i, total));
    }
    on_progress(transcription_end_progress);
    transcript.segments = std::move(collector).finish();
    return transcript;
}

}  // namespace sorvane::ai
