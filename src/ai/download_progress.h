// The "model-download-progress" events of one download: one when the body starts, then at
// steps of at least 0.01 of the announced length (every 64 KiB when none was announced), and
// 1.0 when the file is in place. The step test is done in 32-bit floats, as the interface's
// progress is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util/event_sink.h"
#include "util/json_writer.h"

namespace sorvane::ai {

inline constexpr std::string_view model_download_progress_event = "model-download-progress";

struct ModelDownloadProgress {
    std::string model;  // the download key
    float progress = 0.0F;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;  // as announced; 0 when none was
};

void write_json(util::JsonWriter& json, const ModelDownloadProgress& payload);

class DownloadProgressEvents {
public:
    static constexpr std::uint64_t unannounced_step_bytes = 65'536;

    DownloadProgressEvents(std::string key, util::EventSink& app) : key_(std::move(key)), app_(app) {}

    // The body starts: total is the announced length, 0 for none.
    void start(std::uint64_t total);
    // downloaded: every byte received so far, the latest piece included.
    void received(std::uint64_t downloaded);
    // The whole body is in place.
    void finish();

private:
    void emit(float progress, std::uint64_t total_bytes);

    std::string key_;
    util::EventSink& app_;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
    float last_progress_ = -1.0F;
    std::uint64_t bytes_at_last_event_ = 0;
};

}  // namespace sorvane::ai
