#include "ai/whisper_model.h"

#include <whisper.h>

#include <system_error>

#include <fmt/format.h>

#include "ai/model_manager.h"
#include "audio/audio_path.h"

namespace sorvane::ai {

namespace fs = std::filesystem;

WhisperModel::WhisperModel() = default;
WhisperModel::~WhisperModel() = default;

void WhisperModel::Free::operator()(whisper_context* context) const { whisper_free(context); }

// whisper.cpp says why a load failed only in its log (forwarded to ours); the error names what
// can be told from here.
std::expected<whisper_context*, std::string> WhisperModel::get(const fs::path& path) {
    if (context_ && path_ == path) return context_.get();
    release();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_mem_size = 134'217'728;
    context_.reset(whisper_init_from_file_with_params_no_state(path.c_str(), params));
    if (context_) {
        path_ = path;
        return context_.get();
    }
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::unexpected(fmt::format("Cannot load whisper.cpp model: {} is not a file", audio::debug_quoted(path)));
    // Loaded again, the same file would fail every later transcription: aside, it is fetched
    // again by the next one.
    const std::string cause = "damaged or not a whisper.cpp model";
    set_aside_unloadable(path, cause);
    return std::unexpected(fmt::format("Cannot load whisper.cpp model: {} is {} (see the log); it was moved aside "
                                       "and is fetched again at the next transcription",
                                       audio::debug_quoted(path), cause));
}

void WhisperModel::release() {
    context_.reset();
    path_.clear();
}

}  // namespace sorvane::ai
