#include "audio/probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <fstream>
#include <string>

#include "audio/audio_path.h"
#include "audio/header_limit.h"
#include "audio_test_support.h"
#include "support/pcm_wav.h"
#include "support/temp_dir.h"

namespace sorvane::audio {
namespace {

using test::fixture;

TEST(Probe, ReadsRateChannelsDurationAndFormat) {
    const struct {
        const char* name;
        std::uint32_t rate;
        unsigned channels;
        const char* format;
        double seconds;
        double tolerance;
    } cases[] = {
        // FFmpeg learns MP3's, FLAC's and raw ADTS's rate and channels only by reading frames.
        {"mp3.mp3", 44100, 2, "mp3", 3.03, 0.01},
        {"flac.flac", 44100, 2, "flac", 3.0, 1e-9},
        {"aac_adts.aac", 44100, 2, "aac", 3.0, 0.1},  // estimated from the bit rate
        {"aac.m4a", 44100, 2, "m4a", 3.0, 1e-9},
        {"vorbis.ogg", 44100, 2, "ogg", 3.0, 1e-9},
        // Matroska gives the segment's duration only.
        {"vorbis.webm", 44100, 2, "webm", 3.0, 0.01},
        {"flac.mka", 44100, 2, "mka", 3.0, 0.01},
        {"pcm.caf", 44100, 2, "caf", 3.0, 1e-9},
        {"pcm.aiff", 44100, 2, "aiff", 3.0, 1e-9},
        {"wmav2.wma", 44100, 2, "wma", 3.0, 0.1},
        {"amr_nb.amr", 8000, 1, "amr", 3.0, 0.15},  // estimated from the bit rate
        {"pcm_s16_16k_stereo.wav", 16000, 2, "wav", 2.0, 1e-9},
        {"extensible_s24in32_stereo.wav", 44100, 2, "wav", 3.0, 1e-9},
        {"empty.wav", 44100, 1, "wav", 0.0, 0.0},
        // A track without a stated rate or channel count: read from its frames.
        {"aac_no_audio_settings.mka", 22050, 2, "mka", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        auto probe = probe_audio(fixture(c.name));
        ASSERT_TRUE(probe) << c.name << ": " << probe.error();
        EXPECT_EQ(probe->sample_rate, c.rate) << c.name;
        EXPECT_EQ(probe->channels, c.channels) << c.name;
        EXPECT_EQ(probe->format, c.format) << c.name;
        EXPECT_NEAR(probe->duration_sec, c.seconds, c.tolerance) << c.name;
    }
}

TEST(Probe, FallsBackToTheWavHeaderForWavFilesOnly) {
    auto log = test::captured_log();
    auto upper = probe_audio(fixture("extension_size_0.WAV"));
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(upper->format, "wav");
    EXPECT_EQ(upper->sample_rate, 22050u);
    EXPECT_EQ(upper->channels, 1);
    auto speech = WavReader::open(fixture("speech_en.wav"));
    ASSERT_TRUE(speech);
    EXPECT_DOUBLE_EQ(upper->duration_sec, static_cast<double>(speech->sample_count()) / 22050.0);
    const auto lines = log->snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARN] sorvane_lib::audio: FFmpeg could not probe the WAV file (No audio track found in "
                        "file), trying the plain WAV reader"),
              lines.end());

    auto wave = probe_audio(fixture("extension_size_0.wave"));
    ASSERT_FALSE(wave);
    EXPECT_EQ(wave.error(), "No audio track found in file");
    auto text = probe_audio(fixture("not_audio.wav"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Invalid WAV file: no RIFF/WAVE header");
    auto missing = probe_audio(fixture("missing.mp3"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Bytes read by this thread so far, as the kernel counts them.
std::int64_t bytes_read_by_this_thread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/thread-self/io";
    return 0;
}

// A pre-allocated recording cut short by a power loss: zeros after its audio, or a header that
// claims them. The probe reads only so much of them, on every reader, and tells what the header
// says. The files are sparse: the zeros take no room on the disc.
TEST(Probe, ReadsABoundedPartOfTheZerosThatFollowTheAudio) {
    const sorvane::test::TempDir dir;
    const std::uint32_t frames = 2 * 16000;
    const std::string audio = sorvane::test::pcm_wav_header(16000, 1, frames) + std::string(frames * 2, '\x10');
    std::string data_size_4gb;
    sorvane::test::put_le(data_size_4gb, 4'000'000'000u, 4);
    const std::string claims_4gb = std::string(audio).replace(40, 4, data_size_4gb);
    // The data chunk first and no fmt chunk: FFmpeg refuses it, the plain WAV reader walks on.
    std::string no_format = audio.substr(0, 12) + audio.substr(36);

    const struct {
        const char* name;
        std::string head;
        std::uintmax_t size;
        std::expected<double, std::string> seconds;
    } cases[] = {
        {"padded.wav", audio, std::uintmax_t{256} << 20, 2.0},
        {"claims_4gb.wav", claims_4gb, std::uintmax_t{5} << 30, 4'000'000'000.0 / 32000.0},
        {"no_format.wav", no_format, std::uintmax_t{256} << 20, std::unexpected("Invalid WAV file: no fmt chunk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.name;
        dir.write(c.name, c.head);
        std::filesystem::resize_file(path, c.size);

        const std::int64_t before = bytes_read_by_this_thread();
        auto probe = probe_audio(path);
        EXPECT_LT(bytes_read_by_this_thread() - before, 3 * header_read_limit);
        ASSERT_EQ(probe.has_value(), c.seconds.has_value()) << (probe ? "" : probe.error());
        if (probe) EXPECT_DOUBLE_EQ(probe->duration_sec, *c.seconds);
        else EXPECT_EQ(probe.error(), c.seconds.error());
    }
}

TEST(AudioPath, TellsWavFilesAndFormatsByExtension) {
    for (const char* name : {"a.wav", "B.WAV", "c.WaV", "dir.x/e.wav"}) EXPECT_TRUE(has_wav_extension(name)) << name;
    for (const char* name : {"a.wave", "wav", ".wav", "a.wav.mp3", "a.wa", "a."}) EXPECT_FALSE(has_wav_extension(name)) << name;

    EXPECT_EQ(format_from_extension("TRACK.MP3"), "mp3");
    EXPECT_EQ(format_from_extension("noextension"), "unknown");
    EXPECT_EQ(format_from_extension("name."), "");
    EXPECT_EQ(format_from_extension("Aufnahme.ÄÖÜ"), "äöü");
    EXPECT_EQ(format_from_extension("bad.\xff\xfe"), "unknown");
}

TEST(AudioPath, QuotesPathsAsTheLogShowsThem) {
    EXPECT_EQ(debug_quoted("C:\\Music\\\"live\".mp3"), "\"C:\\\\Music\\\\\\\"live\\\".mp3\"");
    EXPECT_EQ(debug_quoted("שיר\n.wav"), "\"שיר\\n.wav\"");
    EXPECT_EQ(debug_quoted("bad\xff.wav"), "\"bad\\xff.wav\"");
}

}  // namespace
}  // namespace sorvane::audio
