/*
 * Turns one download's byte counts into progress events, each one JSON object sent through the
 * event sink. start always emits 0. received emits only once progress has grown by 0.01 since the
 * last event, or, with no announced length, by unannounced_step_bytes at a fixed 0.5. finish emits
 * 1.0.
 */
#include "ai/download_progress.h"

#include <algorithm>

namespace sorvane::ai {

void write_json(util::JsonWriter& json, const ModelDownloadProgress& payload) {
    json.begin_object();
    json.key("model").value(payload.model);
    json.key("progress").value(payload.progress);
    json.key("downloaded_bytes").value(payload.downloaded_bytes);
    json.key("total_bytes").value(payload.total_bytes);
    json.end_object();
}

void DownloadProgressEvents::start(std::uint64_t total) {
    total_ = total;
    emit(0.0F, total_);
}

void DownloadProgressEvents::received(std::uint64_t downloaded) {
    downloaded_ = downloaded;
    if (total_ > 0) {
        // Below 1.0 until the file is in place: only the final event says "done".
        const float progress = std::min(static_cast<float>(downloaded) / static_cast<float>(total_), 0.99F);
        // last_progress_ starts at -1, so the first piece always emits. With a total of 1000: 5
        // bytes gives 0.005, which is emitted; 12 bytes gives 0.012, which is 0.007 later and is
        // not emitted.
        if (progress - last_progress_ >= 0.01F) {
            last_progress_ = progress;
            bytes_at_last_event_ = downloaded;
            emit(progress, total_);
        }
    } else if (downloaded - bytes_at_last_event_ >= unannounced_step_bytes) {
        bytes_at_last_event_ = downloaded;
        emit(0.5F, 0);
    }
}

// With no announced length, the bytes received so far stand as the total.
void DownloadProgressEvents::finish() { emit(1.0F, total_ > 0 ? total_ : downloaded_); }

void DownloadProgressEvents::emit(float progress, std::uint64_t total_bytes) {
    util::JsonWriter json;
    write_json(json, ModelDownloadProgress{key_, progress, downloaded_, total_bytes});
    app_.emit(model_download_progress_event, std::move(json).take());
}

}  // namespace sorvane::ai
