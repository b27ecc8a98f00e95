// Where the test build writes the stand-in models (scripts/fixtures/*_yamnet_model.py and
// scripts/fixtures/whisper_stand_in_model.py).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sorvane::test {

inline std::filesystem::path test_data_dir() {
    const char* data = std::getenv("SORVANE_TEST_DATA");
    if (data == nullptr) throw std::runtime_error("SORVANE_TEST_DATA is not set");
    return data;
}

inline std::filesystem::path stand_in_model(const char* file_name) { return test_data_dir() / "yamnet" / file_name; }

// "says_shalom.bin": every 30-second window decodes to " שלום עולם" from 0.00 to 30.00, and
// language detection finds "en". "cut_letter.bin": the same, with the text "\x91ב \xD7", a letter
// cut at each end.
inline std::filesystem::path whisper_stand_in(const char* file_name) { return test_data_dir() / "whisper" / file_name; }

// A models folder holding the stand-in under the name the transcriber loads.
inline std::filesystem::path models_dir_with_whisper(const std::filesystem::path& folder,
                                                     const char* file_name = "says_shalom.bin") {
    auto models = folder / "models";
    std::filesystem::create_directories(models);
    std::filesystem::create_symlink(whisper_stand_in(file_name), models / "ggml-large-v3-turbo-q5_0.bin");
    return models;
}

}  // namespace sorvane::test
