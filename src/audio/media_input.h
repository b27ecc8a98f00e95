// An audio file opened for FFmpeg: our own file handle under a 64 KiB read buffer, the
// container probed with the file's name as the hint.
//
// FFmpeg is handed the opened file, never the path: a path is then only ever a file, whatever
// it looks like ("concat:…", "http://…"). The probe accepts only the containers that the
// application supports, so a playlist or another indirect format cannot make FFmpeg open
// further files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "audio/ffmpeg_handles.h"
#include "util/regular_file.h"

namespace sorvane::audio {

class MediaInput {
public:
    // An I/O error when the file cannot be opened, FFmpeg's error when no supported container
    // is recognised.
    static std::expected<MediaInput, std::string> open(const std::filesystem::path& path);

    AVFormatContext* format() const { return format_.get(); }

    // Reads as far as FFmpeg needs to learn each stream's rate and channels where the
    // container's header does not give them (MP3, FLAC, raw ADTS). Its failure leaves the
    // streams as the header gave them. Like the opening, it reads at most header_read_limit
    // bytes (see audio/header_limit.h); the packets read after it are not limited.
    void find_stream_info();

    // The first stream that holds audio of a known codec, or none.
    AVStream* first_audio_stream() const;

    // The stream's own duration (its duration in its time base), else the container's; 0.0
    // when neither is known. Never a count of packets.
    double duration_sec(const AVStream& stream) const;

private:
    struct IoContextFree {
        void operator()(AVIOContext* io) const;
    };

    // What FFmpeg reads through. The size is asked for once: FFmpeg asks for it at every
    // chunk it walks.
    struct Source {
        util::FilePtr file;
        std::int64_t size = 0;
        // Bytes the header may still read; none while the packets are read.
        std::optional<std::int64_t> header_bytes_left;
    };

    struct Callbacks;

    MediaInput() = default;

    void repair_misread_pcm();

    // Declared in this order so that they are released the other way round. The source is
    // held by pointer: FFmpeg keeps its address.
    std::unique_ptr<Source> source_;
    std::unique_ptr<AVIOContext, IoContextFree> io_;
    FormatContextPtr format_;
};

}  // namespace sorvane::audio
