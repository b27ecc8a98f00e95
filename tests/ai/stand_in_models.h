// Where the test build writes the sound-event stand-ins (scripts/fixtures/*_yamnet_model.py).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sorvane::test {

inline std::filesystem::path stand_in_model(const char* file_name) {
    const char* data = std::getenv("SORVANE_TEST_DATA");
    if (data == nullptr) throw std::runtime_error("SORVANE_TEST_DATA is not set");
    return std::filesystem::path(data) / "yamnet" / file_name;
}

}  // namespace sorvane::test
