// What the test build generates (models, references, recordings) lies under the folder that
// ctest names in SORVANE_TEST_DATA.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane::test {

inline std::filesystem::path test_data(const std::filesystem::path& relative) {
    const char* root = std::getenv("SORVANE_TEST_DATA");
    if (root == nullptr) throw std::runtime_error("SORVANE_TEST_DATA is not set: run the tests through ctest");
    return std::filesystem::path(root) / relative;
}

// A file's bytes as they are.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file of little-endian values of type T, as the fixture scripts write them.
template <typename T>
std::vector<T> read_values(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

}  // namespace sorvane::test
