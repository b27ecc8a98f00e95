// The sound-event models of the test build: the stand-ins of scripts/fixtures/*_yamnet_model.py
// and the real model, yamnet.onnx, converted from the trained weights.
#pragma once

#include <filesystem>

#include "support/test_data.h"

namespace sorvane::test {

inline std::filesystem::path test_model(const char* file_name) {
    return test_data(std::filesystem::path("yamnet") / file_name);
}

}  // namespace sorvane::test
