/*
 * Turns an FFmpeg error code into its message text through av_strerror.
 */
#include "audio/ffmpeg_handles.h"

namespace sorvane::audio {

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace sorvane::audio
