// The Whisper stand-ins the test build writes (scripts/fixtures/whisper_stand_in_model.py).
#pragma once

#include <filesystem>

#include "support/test_data.h"

namespace sorvane::test {

// "says_shalom.bin": every 30-second window decodes to " שלום עולם" from 0.00 to 30.00, and
// language detection finds "en". "cut_letter.bin": the same, with the text "\x91ב \xD7", a letter
// cut at each end. "slow_encoder.bin": the same as says_shalom.bin, with an encoder of mid-size
// widths that takes most of the chunk's time (about a second).
inline std::filesystem::path whisper_stand_in(const char* file_name) {
    return test_data(std::filesystem::path("whisper") / file_name);
}

// A models folder holding the stand-in under the name the transcriber loads.
inline std::filesystem::path models_dir_with_whisper(const std::filesystem::path& folder,
                                                     const char* file_name = "says_shalom.bin") {
    auto models = folder / "models";
    std::filesystem::create_directories(models);
    std::filesystem::create_symlink(whisper_stand_in(file_name), models / "ggml-large-v3-turbo-q5_0.bin");
    return models;
}

}  // namespace sorvane::test
