// What reading an audio file's header may cost, in bytes read.
//
// Readers walk whatever follows the audio data in search of further chunks (FFmpeg's WAV
// reader 8 bytes at a time), and a recording pre-allocated and cut short by a power loss leaves
// gigabytes of zeros there, or a header that claims them. The limit is far above what the header
// of any real file needs (the index of a 10-hour M4A is a few MB); past it a reader takes the
// file to end there and keeps what it has found.
#pragma once

#include <cstdint>

namespace sorvane::audio {

constexpr std::int64_t header_read_limit = std::int64_t{64} << 20;

}  // namespace sorvane::audio
