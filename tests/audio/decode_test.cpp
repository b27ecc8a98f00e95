#include "audio/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/downmix.h"
#include "audio/resampler.h"
#include "audio_test_support.h"
#include "support/temp_dir.h"

namespace sorvane::audio {
namespace {

using test::fixture;

double seconds_of_wav(const char* name) {
    auto reader = WavReader::open(fixture(name));
    EXPECT_TRUE(reader);
    return static_cast<double>(reader->sample_count()) / reader->header().channels / reader->header().sample_rate;
}

// Every fixture that decodes, with the length of the audio it holds: the 16 kHz output must
// match it to within the resampler's tail and a codec's priming or block padding. A stereo
// stream read as mono would come out twice as long, a wrong rate longer or shorter.
TEST(LoadAudio, EveryFormatAndCodecDecodesToItsLength) {
    const double speech = seconds_of_wav("speech_en.wav");
    const double hebrew = seconds_of_wav("speech_he.wav");
    const struct {
        const char* name;
        double seconds;
    } cases[] = {
        {"speech_en.wav", speech},        {"pcm_u8.wav", speech},
        {"pcm_s16_16k_mono.wav", speech}, {"pcm_s24_48k.wav", speech},
        {"pcm_s32.wav", speech},          {"float32_48k.wav", speech},
        {"float64.wav", speech},          {"adpcm_ima.wav", speech},
        {"adpcm_ms.wav", speech},         {"data_before_fmt.wav", speech},
        {"extension_size_0.WAV", speech}, {"speech_he.wav", hebrew},
        {"speech_he.mp3", hebrew},        {"pcm_s16_16k_stereo.wav", 2.0},
        {"silence.wav", 2.0},             {"tone_stereo_44k.wav", 3.0},
        {"extensible_s24in32_stereo.wav", 3.0}, {"pcm.aiff", 3.0},
        {"pcm.aifc", 3.0},                {"pcm.caf", 3.0},
        {"alac.caf", 3.0},                {"alac.m4a", 3.0},
        {"aac.m4a", 3.0},                 {"aac_adts.aac", 3.0},
        {"aac_no_audio_settings.mka", 3.0}, {"mp3.mp3", 3.0},
        {"flac.flac", 3.0},               {"flac.mka", 3.0},
        {"vorbis.ogg", 3.0},              {"vorbis.webm", 3.0},
        {"truncated.wav", speech / 2},    {"truncated.mp3", 1.5},
        {"wmav2.wma", 3.0},               {"amr_nb.amr", 3.0},
    };
    for (const auto& c : cases) {
        auto samples = load_audio_16k_mono(fixture(c.name));
        ASSERT_TRUE(samples) << c.name << ": " << samples.error();
        EXPECT_NEAR(static_cast<double>(samples->size()) / 16000.0, c.seconds, 0.12) << c.name;
    }
    auto empty = load_audio_16k_mono(fixture("empty.wav"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The tone fixtures hold 440 Hz on the left and 1 kHz on the right, each at 0.5: the mono
// mean carries both at 0.25. A codec, layout or rate read wrongly moves or loses them.
TEST(LoadAudio, TonesComeThroughEveryCodecAtTheirFrequencyAndLevel) {
    for (const char* name : {"tone_stereo_44k.wav", "extensible_s24in32_stereo.wav", "pcm.aiff", "pcm.aifc",
                             "pcm.caf", "alac.caf", "alac.m4a", "aac.m4a", "aac_adts.aac", "aac_no_audio_settings.mka",
                             "mp3.mp3", "flac.flac", "flac.mka", "vorbis.ogg", "vorbis.webm", "wmav2.wma"}) {
        auto samples = load_audio_16k_mono(fixture(name));
        ASSERT_TRUE(samples) << name;
        ASSERT_GE(samples->size(), 40000u) << name;
        // Two seconds from 0.5 s on: whole periods of both tones.
        EXPECT_NEAR(test::amplitude_at(*samples, 440.0, 8000, 32000), 0.25, 0.02) << name;
        EXPECT_NEAR(test::amplitude_at(*samples, 1000.0, 8000, 32000), 0.25, 0.02) << name;
        EXPECT_LT(test::amplitude_at(*samples, 2500.0, 8000, 32000), 0.005) << name;
    }
}

TEST(LoadAudio, A16kHzMonoFileComesBackAsDecoded) {
    auto samples = load_audio_16k_mono(fixture("pcm_s16_16k_mono.wav"));
    ASSERT_TRUE(samples);
    EXPECT_EQ(*samples, test::wav_samples(fixture("pcm_s16_16k_mono.wav")));
}

TEST(LoadAudio, A16kHzStereoFileIsOnlyDownMixed) {
    auto samples = load_audio_16k_mono(fixture("pcm_s16_16k_stereo.wav"));
    ASSERT_TRUE(samples);
    const auto stereo = test::wav_samples(fixture("pcm_s16_16k_stereo.wav"));
    ASSERT_EQ(samples->size(), stereo.size() / 2);
    for (std::size_t n = 0; n < samples->size(); ++n)
        ASSERT_EQ((*samples)[n], (stereo[2 * n] + stereo[2 * n + 1]) / 2.0f) << n;
}

TEST(LoadAudio, DigitalSilenceStaysExactlySilent) {
    auto samples = load_audio_16k_mono(fixture("silence.wav"));
    ASSERT_TRUE(samples);
    ASSERT_FALSE(samples->empty());
    EXPECT_TRUE(std::all_of(samples->begin(), samples->end(), [](float value) { return value == 0.0f; }));
}

TEST(LoadAudio, StreamingGivesExactlyWhatDecodingWholeGives) {
    // The whole file in memory, down-mixed and resampled in one go, against the decoder that
    // passes each packet on as it comes.
    for (const char* name : {"tone_stereo_44k.wav", "pcm_s24_48k.wav", "speech_en.wav"}) {
        auto streamed = load_audio_16k_mono(fixture(name));
        ASSERT_TRUE(streamed) << name;
        auto reader = WavReader::open(fixture(name));
        ASSERT_TRUE(reader);
        const auto whole = downmix_to_mono(test::wav_samples(fixture(name)), reader->header().channels);
        auto resampled = resample_to_16k(whole, reader->header().sample_rate);
        ASSERT_TRUE(resampled);
        EXPECT_EQ(*streamed, *resampled) << name;
    }
}

TEST(LoadAudio, KeepsTheEncodersPrimingSamples) {
    // Gapless trimming off: an MP3 comes out longer than its source by the encoder's delay
    // (1,105 samples at 44.1 kHz for LAME), the WAV it was made from does not.
    auto mp3 = load_audio_16k_mono(fixture("mp3.mp3"));
    auto wav = load_audio_16k_mono(fixture("tone_stereo_44k.wav"));
    ASSERT_TRUE(mp3 && wav);
    EXPECT_GE(mp3->size(), wav->size() + 1105 * 16000 / 44100);
}

struct DecodedPair {
    std::vector<float> damaged;
    std::vector<float> intact;
};

// A fixture decoded as it is and with `count` bytes of garbage from its middle on (damaged
// packets).
DecodedPair decode_damaged_and_intact(const char* name, std::size_t count) {
    std::ifstream source(fixture(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(source)), {});
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), count, '\xA5');
    sorvane::test::TempDir dir;
    dir.write(name, bytes);
    auto damaged = load_audio_16k_mono(dir.path() / name);
    auto intact = load_audio_16k_mono(fixture(name));
    EXPECT_TRUE(damaged) << name << ": " << (damaged ? "" : damaged.error());
    EXPECT_TRUE(intact) << name;
    return {damaged.value_or(std::vector<float>{}), intact.value_or(std::vector<float>{})};
}

TEST(LoadAudio, SkipsADamagedPacketAndGoesOn) {
    // Garbage over two frames in the middle.
    const auto [damaged, intact] = decode_damaged_and_intact("mp3.mp3", 800);
    ASSERT_FALSE(intact.empty());
    // Frames the decoder refuses leave their time as silence; frames the demuxer never finds in
    // the garbage leave no trace in the timestamps of a constant-rate MP3, and are gone.
    EXPECT_LE(damaged.size(), intact.size());
    EXPECT_GT(damaged.size(), intact.size() - 3 * 1152 * 16000 / 44100);
}

// Frames lost in the middle leave silence of their length, so that everything after them keeps
// its time: the damaged file is as long as the intact one, and its last second is the intact
// one's, sample for sample in time. An Ogg page that fails its checksum is lost whole.
TEST(LoadAudio, FillsTheTimeOfLostFramesWithSilence) {
    for (const char* name : {"flac.flac", "reading_16k.ogg"}) {
        const auto [damaged, intact] = decode_damaged_and_intact(name, 3000);
        ASSERT_FALSE(intact.empty()) << name;
        ASSERT_EQ(damaged.size(), intact.size()) << name;

        // At least one lost block of 4,608 frames at 44.1 kHz (1,672 samples at 16 kHz, less
        // the filter's ramps at either side), or one page of Vorbis; neither the tone nor the
        // reading holds digital silence of its own.
        const std::size_t middle = intact.size() / 2;
        std::size_t silent = 0;
        for (std::size_t m = middle - 8000; m < middle + 8000; ++m) silent += damaged[m] == 0.0f ? 1 : 0;
        EXPECT_GT(silent, 1000u) << name;
        for (std::size_t m = intact.size() - 16000; m < intact.size(); ++m)
            ASSERT_NEAR(damaged[m], intact[m], 1e-6) << name << " at " << m;
    }
}

// A jump of the timestamps up to a minute is audio lost and filled; a longer one is taken for a
// broken timestamp, so that a few bytes cannot make hours of silence.
TEST(LoadAudio, FillsATimestampGapOfUpToAMinute) {
    const struct {
        const char* name;
        double seconds;
    } cases[] = {{"flac_jump_30s.mka", 33.0}, {"flac_jump_7200s.mka", 3.0}};
    for (const auto& c : cases) {
        auto samples = load_audio_16k_mono(fixture(c.name));
        ASSERT_TRUE(samples) << c.name << ": " << samples.error();
        EXPECT_NEAR(static_cast<double>(samples->size()) / 16000.0, c.seconds, 0.01) << c.name;
    }
}

// In Ogg Vorbis one frame's timestamp now and then lies late (by 128 samples in this file) and
// the next one's is back in place, while the decoded audio runs on without a break: nothing
// there is lost.
// At 16 kHz mono nothing is resampled, so the whole reading comes out as FFmpeg decodes it,
// sample for sample; ours runs on only by the last block's padding, which FFmpeg trims.
TEST(LoadAudio, OggVorbisComesOutSampleForSampleAsFFmpegDecodesIt) {
    auto samples = load_audio_16k_mono(fixture("reading_16k.ogg"));
    ASSERT_TRUE(samples) << samples.error();
    std::ifstream raw(fixture("reading_16k.ogg.ffmpeg.f32"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
    std::vector<float> ffmpeg(bytes.size() / sizeof(float));
    std::memcpy(ffmpeg.data(), bytes.data(), ffmpeg.size() * sizeof(float));
    ASSERT_GT(ffmpeg.size(), 7 * 16000u);

    ASSERT_GE(samples->size(), ffmpeg.size());
    EXPECT_LT(samples->size() - ffmpeg.size(), 512u);
    const auto differs = std::mismatch(ffmpeg.begin(), ffmpeg.end(), samples->begin()).first;
    EXPECT_EQ(differs - ffmpeg.begin(), std::ssize(ffmpeg)) << "the first sample that differs";
}

TEST(LoadAudio, AWavFileFFmpegCannotReadGoesToTheWavReader) {
    auto log = test::captured_log();
    auto upper = load_audio_16k_mono(fixture("extension_size_0.WAV"));
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(*upper, *load_audio_16k_mono(fixture("speech_en.wav")));
    const auto lines = log->snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARN] sorvane_lib::ai::resampler: FFmpeg could not decode the WAV file (No audio track "
                        "found), trying the plain WAV reader"),
              lines.end());

    // The same bytes under another extension get no second chance.
    auto wave = load_audio_16k_mono(fixture("extension_size_0.wave"));
    ASSERT_FALSE(wave);
    EXPECT_EQ(wave.error(), "No audio track found");
}

TEST(LoadAudio, NamesWhatItCannotDecode) {
    // FFmpeg has no codec for 24-bit floats, and the WAV reader reads no sample of them.
    auto float24 = load_audio_16k_mono(fixture("float24.wav"));
    ASSERT_FALSE(float24);
    EXPECT_EQ(float24.error(), "Unsupported WAV sample format: 24-bit float in 3 bytes");
    // The WAV reader's error after FFmpeg's.
    auto text_wav = load_audio_16k_mono(fixture("not_audio.wav"));
    ASSERT_FALSE(text_wav);
    EXPECT_EQ(text_wav.error(), "Invalid WAV file: no RIFF/WAVE header");
    auto text_mp3 = load_audio_16k_mono(fixture("not_audio.mp3"));
    ASSERT_FALSE(text_mp3);
    EXPECT_FALSE(text_mp3.error().empty());
    auto missing = load_audio_16k_mono(fixture("missing.flac"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(LoadAudio, NeverOpensAPathAsAnythingButAFile) {
    // A name FFmpeg would take for a protocol is a file name like any other.
    sorvane::test::TempDir dir;
    const auto odd = dir.path() / "concat:a.wav|b.wav";
    std::filesystem::copy_file(fixture("pcm_s16_16k_mono.wav"), odd);
    auto decoded = load_audio_16k_mono(odd);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, test::wav_samples(fixture("pcm_s16_16k_mono.wav")));
}

}  // namespace
}  // namespace sorvane::audio
