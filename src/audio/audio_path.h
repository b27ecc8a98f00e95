// What the decoder and the probe read from a file's path: whether it names a WAV file, its
// format text, and the path as the log shows it.
#pragma once

#include <filesystem>
#include <string>

namespace sorvane::audio {

// True when the extension is "wav" in any mix of cases ("song.wave" and "wav" alone are not).
bool has_wav_extension(const std::filesystem::path& path);

// The extension in lower case (full Unicode lower-casing); "unknown" when there is none or it
// is not valid UTF-8.
std::string format_from_extension(const std::filesystem::path& path);

// The path in double quotes with backslashes, quotes and control characters escaped, and any
// byte that is not UTF-8 written as \xNN.
std::string debug_quoted(const std::filesystem::path& path);

}  // namespace sorvane::audio
