#include "audio/media_input.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/avstring.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "audio/ffmpeg_log.h"
#include "audio/header_limit.h"
#include "util/regular_file.h"

namespace sorvane::audio {

namespace {

constexpr int read_buffer_size = 65536;

// The demuxers of WAV/AIFF, Ogg, Matroska/WebM, MP4/M4A, CAF, MP3, FLAC, raw ADTS AAC, ASF
// (WMA) and AMR.
constexpr const char* supported_containers = "wav,aiff,ogg,matroska,webm,mov,mp4,m4a,caf,mp3,flac,aac,asf,amr";

}  // namespace

struct MediaInput::Callbacks {
    // Past the header's limit the file seems to end there: FFmpeg stops walking and keeps
    // what it has found.
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* source = static_cast<Source*>(opaque);
        std::size_t wanted = static_cast<std::size_t>(size);
        if (source->header_bytes_left) {
            if (*source->header_bytes_left <= 0) return AVERROR_EOF;
            wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, *source->header_bytes_left));
        }
        errno = 0;
        const std::size_t got = std::fread(buffer, 1, wanted, source->file.get());
        if (source->header_bytes_left) *source->header_bytes_left -= static_cast<std::int64_t>(got);
        if (got > 0) return static_cast<int>(got);
        if (std::ferror(source->file.get())) return AVERROR(errno != 0 ? errno : EIO);
        return AVERROR_EOF;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* source = static_cast<Source*>(opaque);
        if (whence & AVSEEK_SIZE) return source->size;
        if (fseeko(source->file.get(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
        return ftello(source->file.get());
    }
};

void MediaInput::IoContextFree::operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
}

std::expected<MediaInput, std::string> MediaInput::open(const std::filesystem::path& path) {
    forward_ffmpeg_log();
    MediaInput input;
    // Unbuffered: FFmpeg's buffer is the only one needed.
    auto file = util::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    struct stat info{};
    if (::fstat(fileno(file->get()), &info) != 0) return std::unexpected(util::os_error_text(errno));
    input.source_ = std::make_unique<Source>(
        Source{.file = std::move(*file), .size = static_cast<std::int64_t>(info.st_size), .header_bytes_left = header_read_limit});

    auto* buffer = static_cast<unsigned char*>(av_malloc(read_buffer_size));
    if (buffer == nullptr) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    input.io_.reset(avio_alloc_context(buffer, read_buffer_size, 0, input.source_.get(), Callbacks::read, nullptr,
                                       Callbacks::seek));
    if (!input.io_) {
        av_free(buffer);
        return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    }

    // Probed here rather than inside avformat_open_input, so that a file FFmpeg takes for a
    // container we do not accept is named as such instead of failing as an invalid argument.
    const AVInputFormat* container = nullptr;
    if (int probed = av_probe_input_buffer2(input.io_.get(), &container, path.c_str(), nullptr, 0, 0); probed < 0)
        return std::unexpected(av_error_text(probed));
    if (av_match_list(container->name, supported_containers, ',') <= 0)
        return std::unexpected(fmt::format("Unsupported container format: {}", container->long_name));

    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    format->pb = input.io_.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", supported_containers, 0);
    // Nothing may be opened beside the file itself.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The name serves only as the hint: with our own I/O FFmpeg opens nothing by it.
    const int opened = avformat_open_input(&format, path.c_str(), container, &options);
    av_dict_free(&options);
    if (opened < 0) return std::unexpected(av_error_text(opened));  // FFmpeg has freed the context
    input.format_.reset(format);
    input.repair_misread_pcm();
    input.source_->header_bytes_left.reset();
    return input;
}

void MediaInput::repair_misread_pcm() {
    if (std::string_view(format_->iformat->name) != "wav") return;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* stream = format_->streams[i];
        AVCodecParameters* parameters = stream->codecpar;
        // FFmpeg 5.1 takes integer PCM with 24 valid bits in 32-bit containers (a common
        // WAVE_FORMAT_EXTENSIBLE layout) for 24-bit floats and decodes it to near-silence. The
        // samples are left-justified integers, which 32-bit PCM reads at the right scale; the
        // duration was counted at 3 bytes a sample where there are 4.
        if (parameters->codec_id == AV_CODEC_ID_PCM_F24LE && parameters->codec_tag == 0x0001 &&
            parameters->block_align == 4 * parameters->ch_layout.nb_channels) {
            parameters->codec_id = AV_CODEC_ID_PCM_S32LE;
            parameters->bits_per_coded_sample = 32;
            if (stream->duration != AV_NOPTS_VALUE) stream->duration = stream->duration * 3 / 4;
        }
    }
}

void MediaInput::find_stream_info() {
    source_->header_bytes_left = header_read_limit;
    avformat_find_stream_info(format_.get(), nullptr);
    source_->header_bytes_left.reset();
}

AVStream* MediaInput::first_audio_stream() const {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* stream = format_->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE)
            return stream;
    }
    return nullptr;
}

double MediaInput::duration_sec(const AVStream& stream) const {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.den > 0)
        return static_cast<double>(stream.duration) * static_cast<double>(stream.time_base.num) /
               static_cast<double>(stream.time_base.den);
    // Matroska gives the whole segment's duration and none per stream.
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        return static_cast<double>(format_->duration) / static_cast<double>(AV_TIME_BASE);
    return 0.0;
}

}  // namespace sorvane::audio
