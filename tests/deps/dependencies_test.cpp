// Fails at once when a pinned dependency is broken or not the version we pinned.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include <ggml.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include "ai/onnx_env.h"

namespace {

// Checks that the loaded runtime serves the API table this build was compiled for and reports the
// pinned version. It then runs a small model from the test data directory.
TEST(Dependencies, OnnxRuntimeServesOurApiVersionAndRunsAModel) {
    ASSERT_NE(OrtGetApiBase()->GetApi(ORT_API_VERSION), nullptr);
    EXPECT_EQ(std::string(OrtGetApiBase()->GetVersionString()), "1.26.0");

    // The model path is built from SORVANE_TEST_DATA, which the test run must set.
    std::string model = std::string(std::getenv("SORVANE_TEST_DATA")) + "/tiny_add.onnx";
    Ort::SessionOptions options;
    Ort::Session session(sorvane::ai::onnx_env(), model.c_str(), options);

    // The expected outputs are each input plus one: 0.5, -1 and 41 become 1.5, 0 and 42. All of
    // these are exact in float, so exact equality holds.
    std::array<float, 3> input{0.5f, -1.0f, 41.0f};
    std::array<int64_t, 1> shape{3};
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value x = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* input_names[] = {"x"};
    const char* output_names[] = {"y"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &x, 1, output_names, 1);
    const float* y = outputs[0].GetTensorData<float>();
    EXPECT_EQ(y[0], 1.5f);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[2], 42.0f);
}

TEST(Dependencies, WhisperIsThePinnedRelease) {
    // whisper and the ggml it links each report their own version string, and both are compared
    // with the pinned releases.
    EXPECT_EQ(std::string(whisper_version()), "1.9.1");
    EXPECT_EQ(std::string(ggml_version()), "0.15.1");
}

}  // namespace
