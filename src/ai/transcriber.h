// The speech recogniser: one audio file to timed transcript segments with whisper.cpp, chunk by
// chunk, asking before every chunk whether to go on and reporting progress after it. It touches
// no database and emits nothing itself; the caller's two callbacks do. Log target
// "sorvane_lib::ai::transcriber".
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/transcription_chunks.h"
#include "ai/whisper_model.h"
#include "ai/whisper_segments.h"

namespace sorvane::ai {

inline constexpr std::string_view transcriber_log_target = "sorvane_lib::ai::transcriber";
inline constexpr std::string_view whisper_model_file_name = "ggml-large-v3-turbo-q5_0.bin";
// What a run reports when the recogniser names no language.
inline constexpr std::string_view fallback_transcript_language = "he";
// A positive number here replaces the thread count of one per physical core: on a machine busy
// with other work, fewer threads that do not wait on each other go faster.
inline constexpr const char* whisper_threads_variable = "SORVANE_WHISPER_THREADS";

struct WhisperTranscript {
    std::vector<WhisperSegment> segments;
    std::string language;
};

using IsCancelled = std::function<bool()>;
using OnProgress = std::function<void(float)>;

// Runs the recogniser on models_dir/ggml-large-v3-turbo-q5_0.bin (loaded into `model` unless it
// is there already; it stays there) over every chunk of plan_chunks (speech_segments absent: the
// whole file), with beam search of 5 on one thread per physical core (or SORVANE_WHISPER_THREADS),
// in `language` ("auto" lets the recogniser choose). The audio is decoded as it is needed, twice
// at most: once to count the samples the plan needs, then window by window while the chunks
// run, so that memory holds one window whatever the file's length.
// Progress: 0.05 before the audio is counted, then after chunk i of N chunk_progress(i, N), then 1.0.
// is_cancelled is asked as the audio is counted, before every chunk and, while one runs, after
// its encoder and every decoding step (many times a second, from whisper.cpp's threads: it must
// be cheap and safe to call from any thread): a yes ends the run at once with what the chunks
// before gave. Every segment ends by the end of the audio its window holds. The language is the
// one the first chunk ran in.
// Errors: "Invalid model path", "Invalid language code" (anything is_transcription_language
// refuses), "Cannot load whisper.cpp model: {}", the decoder's own text, "Cannot create whisper
// state: {}", "Whisper inference failed: {}", "Cannot get segment text: {}"; a failed run
// returns nothing else.
std::expected<WhisperTranscript, std::string> transcribe(WhisperModel& model, const std::filesystem::path& models_dir,
                                                         const std::filesystem::path& audio_path,
                                                         const std::optional<std::vector<TimeSpan>>& speech_segments,
                                                         std::string_view language, const IsCancelled& is_cancelled,
                                                         const OnProgress& on_progress);

// The same with a model of its own, freed when the run ends.
std::expected<WhisperTranscript, std::string> transcribe(const std::filesystem::path& models_dir,
                                                         const std::filesystem::path& audio_path,
                                                         const std::optional<std::vector<TimeSpan>>& speech_segments,
                                                         std::string_view language, const IsCancelled& is_cancelled,
                                                         const OnProgress& on_progress);

// "auto", or a language code the recogniser knows ("he", "en", "yue", ...); not its names
// ("hebrew"), not a text holding a NUL.
bool is_transcription_language(std::string_view code);

// The code a stored or asked-for language stands for: a code as it is, and a language's English
// name in any case ("hebrew", "Hebrew": what earlier versions stored) as its code ("he").
// None for anything else, a text holding a NUL among it.
std::optional<std::string> transcription_language_code(std::string_view text);

// The refusal of a code is_transcription_language does not take: "Unknown language code \"{}\"",
// the code with every byte that is not printable ASCII written as \xHH, so that the text
// reaches the page whole (a NUL would cut it) and shows what was sent.
std::string language_refusal(std::string_view code);

}  // namespace sorvane::ai
