// The decoding of one file as a process of its own, for decode_bench to time like for like
// against the ffmpeg command line: the file decoded to 16 kHz mono and written as raw 32-bit
// floats, as `ffmpeg -i FILE -ac 1 -ar 16000 -f f32le -y OUTPUT` writes them.
//
// Not a test: nothing here passes or fails.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "audio/decode.h"

namespace {

constexpr const char* usage = R"(Usage: decode_file FILE OUTPUT

Decodes FILE to 16 kHz mono and writes the samples to OUTPUT (/dev/null, say) as raw
little-endian 32-bit floats.
)";

class FileSink : public sorvane::audio::SampleSink {
public:
    explicit FileSink(std::FILE* file) : file_(file) {}

    void announce(double) override {}

    std::expected<void, std::string> write(std::span<const float> samples) override {
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), file_) != samples.size())
            return std::unexpected(std::string("cannot write the output: ") + std::strerror(errno));
        return {};
    }

private:
    std::FILE* file_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> output(std::fopen(argv[2], "wb"), std::fclose);
    if (!output) {
        std::fprintf(stderr, "decode_file: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    FileSink sink(output.get());
    if (auto decoded = sorvane::audio::stream_audio_16k_mono(argv[1], sink); !decoded) {
        std::fprintf(stderr, "decode_file: %s: %s\n", argv[1], decoded.error().c_str());
        return 1;
    }
    if (std::fclose(output.release()) != 0) {
        std::fprintf(stderr, "decode_file: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
