/*
 * Checks has_audio_signature against a table of leading bytes written to temporary files, where
 * only the content decides and a name's extension never does. It also checks that unreadable paths
 * come back as errors carrying the system's text.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio/signature.h"
#include "support/temp_dir.h"

namespace sorvane::audio {
namespace {

using namespace std::string_literals;

TEST(AudioSignature, TableOfSignatures) {
    struct Case {
        const char* name;
        std::string bytes;
        bool audio;
    };
    // Most signatures come with a row that is too short or differs in one byte, which pins down
    // how many bytes each check needs and which bytes it compares.
    const Case cases[] = {
        {"empty.wav", ""s, false},
        {"riff.wav", "RIFF\x24\0\0\0WAVEfmt "s, true},
        {"riff_exactly_12.wav", "RIFF\0\0\0\0WAVE"s, true},
        {"riff_short.wav", "RIFF\0\0\0\0"s, false},  // needs 12 bytes
        {"riff_avi.wav", "RIFF\0\0\0\0AVI LIST"s, false},
        {"riff_lower.wav", "riff\0\0\0\0wave"s, false},  // case matters
        {"id3_only.mp3", "ID3"s, false},                 // fewer than 4 bytes
        {"id3.mp3", "ID3\x04"s, true},
        {"mpeg_fb.mp3", "\xFF\xFB\x90\x00"s, true},
        {"mpeg_e0.mp3", "\xFF\xE0\x00\x00"s, true},
        {"mpeg_1b.mp3", "\xFF\x1B\x90\x00"s, false},
        {"mpeg_df.mp3", "\xFF\xDF\x90\x00"s, false},  // one sync bit short
        {"mpeg_short.mp3", "\xFF\xFB\x90"s, false},
        {"ogg.ogg", "OggS\0\x02"s, true},
        {"ogg_lower.ogg", "oggs\0\x02"s, false},
        {"flac.flac", "fLaC\0\0\0\x22"s, true},
        {"flac_short.flac", "fLa"s, false},
        {"aiff.aiff", "FORM\0\0\0\0AIFF"s, true},
        {"aifc.aifc", "FORM\0\0\0\0AIFCCOMM"s, true},
        {"form_other.aiff", "FORM\0\0\0\0ILBM"s, false},
        {"form_ftyp.aiff", "FORMftypILBM"s, true},  // the ISO row, by bytes 4-7
        {"form_short.aiff", "FORM\0\0\0\0AIF"s, false},
        {"iso.m4a", "\0\0\0\x20" "ftypM4A "s, true},
        {"iso_exactly_8.mp4", "\0\0\0\x18" "ftyp"s, true},
        {"iso_short.mp4", "\0\0\0\x18" "fty"s, false},
        {"asf.wma", "\x30\x26\xB2\x75\x8E\x66\xCF\x11"s, true},
        {"asf_wrong.wma", "\x30\x26\xB2\x74\x8E\x66\xCF\x11"s, false},
        {"amr.amr", "#!AMR\n"s, true},
        {"amr_exactly_5.amr", "#!AMR"s, true},
        {"amr_short.amr", "#!AM"s, false},
        {"html.mp3", "<!DOCTYPE html><html>"s, false},  // an audio extension decides nothing
        {"zeros.wav", std::string(64, '\0'), false},
        {"notes.txt", "OggS\0\x02 ..."s, true},  // nor does another extension
    };
    test::TempDir folder;
    for (const auto& c : cases) {
        // All cases share one folder, and each name is distinct, so no write replaces an earlier
        // case's file.
        folder.write(c.name, c.bytes);
        auto audio = has_audio_signature(folder.path() / c.name);
        // A file that is empty or too short is no error: it reads as false, so a failure here
        // means the file could not be read at all.
        ASSERT_TRUE(audio) << c.name << ": " << audio.error();
        EXPECT_EQ(*audio, c.audio) << c.name;
    }
}

TEST(AudioSignature, UnreadableFilesAreErrors) {
    test::TempDir folder;
    auto missing = has_audio_signature(folder.path() / "missing.mp3");
    ASSERT_FALSE(missing);
    // The error carries the system's message followed by its error number.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A directory must come back as an error, not as a plain false.
    auto folder_itself = has_audio_signature(folder.path());
    ASSERT_FALSE(folder_itself);
    EXPECT_EQ(folder_itself.error(), "Is a directory (os error 21)");

    // A NUL ends the name for the system: "song.wav\0.txt" must not open song.wav.
    folder.write("song.wav", "RIFF\x24\0\0\0WAVEfmt "s);
    // Appending with the s literal keeps the NUL inside the std::string, where a C string literal
    // would have cut the name off there.
    auto with_nul = has_audio_signature((folder.path() / "song.wav").string() + "\0.txt"s);
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error(), "file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace sorvane::audio
