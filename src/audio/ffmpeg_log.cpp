#include "audio/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

#include "log/library_logs.h"

namespace sorvane::audio {

namespace {

// FFmpeg writes a line in pieces and ends it with a line break; each thread assembles its own.
void on_ffmpeg_log(void* context, int level, const char* format, va_list arguments) {
    // The in-memory log takes every level, so debug records come too: a few per file. Trace
    // records do not: demuxers write several per packet (some 50,000 for ten minutes of AAC in
    // MP4), which would push every other line out of the 500-line log and format a line per
    // packet on the decoding path.
    if (level > AV_LOG_DEBUG || level < AV_LOG_PANIC) return;
    thread_local std::string pending;
    thread_local int print_prefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &print_prefix);
    pending += piece;
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    const log::Level ours = level <= AV_LOG_ERROR     ? log::Level::Error
                            : level <= AV_LOG_WARNING ? log::Level::Warn
                            : level <= AV_LOG_INFO    ? log::Level::Info
                                                      : log::Level::Debug;
    log::forward_library_record(ours, "ffmpeg", pending);
    pending.clear();
}

}  // namespace

void forward_ffmpeg_log() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(on_ffmpeg_log); });
}

}  // namespace sorvane::audio
