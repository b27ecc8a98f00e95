// The first test an added file meets: does it begin like one of the audio containers we know?
// Only the first 12 bytes are looked at; whether the rest decodes is the probe's business.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace sorvane::audio {

// True when the file starts with a known audio signature (RIFF/WAVE, ID3, an MPEG frame sync,
// Ogg, FLAC, AIFF/AIFF-C, ISO base media, ASF, AMR); false for anything else, including
// files shorter than 4 bytes. An error is the operating system's text for the failed open or
// read.
std::expected<bool, std::string> has_audio_signature(const std::filesystem::path& path);

}  // namespace sorvane::audio
