// The loaded Whisper model, kept between runs by whoever owns it: loading the large model takes
// seconds and about 574 MB, so the transcription worker keeps one loaded while files wait.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

struct whisper_context;

namespace sorvane::ai {

class WhisperModel {
public:
    WhisperModel();
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;
    WhisperModel(WhisperModel&&) noexcept = default;
    WhisperModel& operator=(WhisperModel&&) noexcept = default;

    // The model of `path`, loaded on first use (CPU only, no flash attention, no DTW) and
    // kept; a model of another path replaces it. Error: "Cannot load whisper.cpp model: {}".
    std::expected<whisper_context*, std::string> get(const std::filesystem::path& path);

    bool loaded() const { return context_ != nullptr; }

    // Frees the model; the next get() loads it again.
    void release();

private:
    struct Free {
        void operator()(whisper_context* context) const;
    };
    std::unique_ptr<whisper_context, Free> context_;
    std::filesystem::path path_;
};

}  // namespace sorvane::ai
