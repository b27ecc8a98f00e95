// FFmpeg's own records go to our log (target "log", field log.target "ffmpeg") instead of
// standard error, like those of the other C libraries: every level but trace.
#pragma once

namespace sorvane::audio {

// Installs the forwarding; idempotent and safe from any thread.
void forward_ffmpeg_log();

}  // namespace sorvane::audio
