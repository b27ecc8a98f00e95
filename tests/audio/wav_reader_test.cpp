#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/decode.h"
#include "audio/wav_decode.h"
#include "audio_test_support.h"
#include "support/temp_dir.h"

namespace sorvane::audio {
namespace {

using test::fixture;

std::string le16(unsigned value) { return {char(value & 0xFF), char(value >> 8 & 0xFF)}; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

// A plain WAV file: a PCM or float fmt chunk and a data chunk whose announced size may differ
// from the bytes that follow it.
std::string wav_file(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, const std::string& data,
                     std::uint32_t announced) {
    const unsigned block = channels * bits / 8;
    const std::string fmt = "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * block) +
                            le16(block) + le16(bits);
    const std::string body = "WAVE" + fmt + "data" + le32(announced) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string wav_file(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, const std::string& data) {
    return wav_file(tag, channels, rate, bits, data, static_cast<std::uint32_t>(data.size()));
}

std::vector<float> read_all(const std::filesystem::path& path) {
    auto reader = WavReader::open(path);
    EXPECT_TRUE(reader) << (reader ? "" : reader.error());
    if (!reader) return {};
    std::vector<float> samples(16);
    samples.resize(reader->read(samples));
    return samples;
}

TEST(WavReader, ScalesIntegersByTheirBitDepth) {
    sorvane::test::TempDir dir;
    dir.write("s16.wav", wav_file(1, 1, 8000, 16, le16(0x8000) + le16(0x4000) + le16(0x7FFF)));
    EXPECT_EQ(read_all(dir.path() / "s16.wav"), (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768.0f}));
    // 4,194,304 in 24 bits is half of full scale.
    dir.write("s24.wav", wav_file(1, 1, 8000, 24, std::string("\x00\x00\x40", 3) + std::string("\x00\x00\x80", 3)));
    EXPECT_EQ(read_all(dir.path() / "s24.wav"), (std::vector<float>{0.5f, -1.0f}));
    // 8-bit samples are unsigned around 128.
    dir.write("u8.wav", wav_file(1, 1, 8000, 8, std::string("\x00\x80\xC0", 3)));
    EXPECT_EQ(read_all(dir.path() / "u8.wav"), (std::vector<float>{-1.0f, 0.0f, 0.5f}));
    float value = -0.375f;
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    dir.write("f32.wav", wav_file(3, 1, 8000, 32, bytes));
    EXPECT_EQ(read_all(dir.path() / "f32.wav"), (std::vector<float>{-0.375f}));
}

// Full scale is 1.0 inclusive. A 32-bit sample holds more bits than a float keeps: one of
// 2^31 - 64 or more rounds to 2^31 before the division and reads as exactly 1.0, as FFmpeg
// reads it. The reader follows FFmpeg there, since it only stands in where FFmpeg cannot read a
// file and the two must agree; samples under 1.0 would take a conversion of their own.
TEST(WavReader, The32BitSamplesNearestFullScaleReadAsOneAsFFmpegReadsThem) {
    sorvane::test::TempDir dir;
    const std::string data = le32(0x7FFFFFFF) + le32(0x7FFFFFC0) + le32(0x7FFFFFBF) + le32(0x80000000) + le32(1);
    dir.write("s32_full_scale.wav", wav_file(1, 1, 16000, 32, data));
    const auto samples = read_all(dir.path() / "s32_full_scale.wav");
    EXPECT_EQ(samples, (std::vector<float>{1.0f, 1.0f, std::nextafter(1.0f, 0.0f), -1.0f, 0x1p-31f}));
    // At 16 kHz mono FFmpeg's samples come out as it converts them.
    auto ffmpeg = decode_media_file(dir.path() / "s32_full_scale.wav");
    ASSERT_TRUE(ffmpeg) << ffmpeg.error();
    EXPECT_EQ(*ffmpeg, samples);
}

TEST(WavReader, ReadsHeadersFFmpegAndTheReaderShare) {
    auto u8 = WavReader::open(fixture("pcm_u8.wav"));
    ASSERT_TRUE(u8);
    EXPECT_EQ(u8->header().bits_per_sample, 8);
    EXPECT_EQ(u8->header().channels, 1);
    EXPECT_EQ(u8->header().sample_rate, 22050u);

    auto extensible = WavReader::open(fixture("extensible_s24in32_stereo.wav"));
    ASSERT_TRUE(extensible);
    EXPECT_EQ(extensible->header().bits_per_sample, 24);
    EXPECT_EQ(extensible->header().bytes_per_sample, 4);
    EXPECT_EQ(extensible->header().channels, 2);
    EXPECT_EQ(extensible->header().sample_format, WavSampleFormat::Integer);
}

TEST(WavReader, RefusesWhatIsNoWavFile) {
    sorvane::test::TempDir dir;
    dir.write("zero_channels.wav", wav_file(1, 0, 8000, 16, ""));
    dir.write("zero_rate.wav", wav_file(1, 1, 0, 16, le16(1)));
    dir.write("unknown_tag.wav", wav_file(0x55, 1, 8000, 16, le16(1)));
    dir.write("no_fmt.wav", "RIFF" + le32(12) + "WAVEdata" + le32(0));
    for (const char* name : {"zero_channels.wav", "zero_rate.wav", "unknown_tag.wav", "no_fmt.wav"})
        EXPECT_FALSE(WavReader::open(dir.path() / name)) << name;
    auto text = WavReader::open(fixture("not_audio.wav"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Invalid WAV file: no RIFF/WAVE header");
    auto missing = WavReader::open(dir.path() / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The fall-back must give what FFmpeg gives wherever both read a file: same samples, same
// down-mix, same resampler.
TEST(WavFallback, MatchesFFmpegSampleForSample) {
    for (const char* name : {"pcm_u8.wav", "pcm_s16_16k_mono.wav", "pcm_s16_16k_stereo.wav", "pcm_s24_48k.wav",
                             "pcm_s32.wav", "float32_48k.wav", "extensible_s24in32_stereo.wav",
                             "tone_stereo_44k.wav", "data_before_fmt.wav", "truncated.wav", "empty.wav"}) {
        auto ours = decode_wav_file(fixture(name));
        auto ffmpeg = decode_media_file(fixture(name));
        ASSERT_TRUE(ours) << name << ": " << ours.error();
        ASSERT_TRUE(ffmpeg) << name << ": " << ffmpeg.error();
        EXPECT_EQ(*ours, *ffmpeg) << name;
    }
}

TEST(WavFallback, AFileOfWhichNoSampleCanBeReadIsAnError) {
    // 64-bit floats: the reader takes floats of 32 bits only.
    auto doubles = decode_wav_file(fixture("float64.wav"));
    ASSERT_FALSE(doubles);
    EXPECT_EQ(doubles.error(), "Unsupported WAV sample format: 64-bit float in 8 bytes");

    // Samples announced, none there.
    sorvane::test::TempDir dir;
    dir.write("cut.wav", wav_file(1, 1, 8000, 16, "", 2000));
    auto cut = decode_wav_file(dir.path() / "cut.wav");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Unsupported WAV file: none of its 1000 samples could be read");

    // Announcing none is no fault: an empty result.
    auto empty = decode_wav_file(fixture("empty.wav"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(WavFallback, AnAnnouncedSizeReservesNothing) {
    // A data chunk that claims nearly 4 GiB and holds 16,000 samples at 16 kHz.
    sorvane::test::TempDir dir;
    std::string data;
    for (int n = 0; n < 16000; ++n) data += le16(static_cast<unsigned>(n % 200) * 100);
    dir.write("huge_claim.wav", wav_file(1, 1, 16000, 16, data, 0xFFFFFFF0u));
    auto decoded = decode_wav_file(dir.path() / "huge_claim.wav");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->size(), 16000u);
}

// A header's channel count sizes nothing: 65,535 channels in a 131 KB file once took 4 GB. Counts
// no recording uses are refused; the highest one accepted reads with a small buffer.
TEST(WavFallback, ChannelCountsNoRecordingUsesAreRefused) {
    sorvane::test::TempDir dir;
    for (unsigned channels : {513u, 8192u, 65535u}) {
        const std::string name = std::to_string(channels) + "_channels.wav";
        dir.write(name, wav_file(1, channels, 16000, 8, std::string(2 * channels, '\x80')));
        auto decoded = load_audio_16k_mono(dir.path() / name);
        ASSERT_FALSE(decoded) << channels;
        EXPECT_EQ(WavReader::open(dir.path() / name).error(), "Invalid WAV file: " + std::to_string(channels) + " channels");
    }

    // 512 channels, 100 frames: frame f holds 128 + f in every channel, so each mono sample
    // shows that whole frames were read and mixed, across several reads.
    std::string data;
    for (unsigned frame = 0; frame < 100; ++frame) data += std::string(512, static_cast<char>(128 + frame));
    dir.write("512_channels.wav", wav_file(1, 512, 16000, 8, data));
    auto decoded = decode_wav_file(dir.path() / "512_channels.wav");
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), 100u);
    for (unsigned frame = 0; frame < 100; ++frame) EXPECT_EQ((*decoded)[frame], static_cast<float>(frame) / 128.0f);
}

}  // namespace
}  // namespace sorvane::audio
