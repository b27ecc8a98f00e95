/*
 * Checks the OnnxSession wrapper against the small test model "rule.onnx" and the real
 * "yamnet.onnx": loading a file, listing the names of its inputs and outputs, running it, and
 * reporting failures. Each test loads a session with OnnxSession::load and checks the result
 * through its boolean test and error(). Runs are given a single InputTensor, built from the
 * patches of constant_patches, along with the output names to return. A failed load or run comes
 * back as an error string, never as an exception.
 */
#include "ai/onnx_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_models.h"
#include "support/temp_dir.h"

namespace sorvane::ai {
namespace {

using test::test_model;

// Returns count * 96 * 64 floats, all equal to value, so the buffer fills exactly a tensor of
// shape {count, 96, 64}; for count 2 that is 12288 values.
std::vector<float> constant_patches(std::size_t count, float value) {
    return std::vector<float>(count * 96 * 64, value);
}

TEST(OnnxSession, ListsTheDeclaredInputsAndOutputsInTheModelsOrder) {
    auto session = OnnxSession::load(test_model("rule.onnx"));
    ASSERT_TRUE(session) << session.error();
    // The names must keep the ":0" suffix as the model declares it.
    EXPECT_EQ(session->input_names(), std::vector<std::string>{"melspectrogram:0"});
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"embeddings:0", "activations:0"}));
}

TEST(OnnxSession, ReturnsTheAskedOutputsByNameInTheAskedOrder) {
    auto session = OnnxSession::load(test_model("rule.onnx"));
    ASSERT_TRUE(session) << session.error();
    auto input = constant_patches(2, 0.5f);
    InputTensor tensor{"melspectrogram:0", {2, 96, 64}, std::span<const float>(input)};
    // The outputs are asked for in the reverse of the declared order, so the results must follow
    // this list rather than the model's order.
    std::vector<std::string> wanted{"activations:0", "embeddings:0"};

    auto outputs = session->run(std::span(&tensor, 1), wanted);
    ASSERT_TRUE(outputs) << outputs.error();
    ASSERT_EQ(outputs->size(), 2u);
    // Index 0 is "activations:0" because it was asked for first; its value count must equal the
    // product of its shape.
    EXPECT_EQ((*outputs)[0].shape, (std::vector<std::int64_t>{2, 521}));
    EXPECT_EQ((*outputs)[0].values.size(), 2u * 521u);
    EXPECT_EQ((*outputs)[1].shape, (std::vector<std::int64_t>{2, 64}));
    // With a constant input of 0.5, the model is expected to give 0.5 as its first embedding
    // value.
    EXPECT_EQ((*outputs)[1].values[0], 0.5f);
}

TEST(OnnxSession, AMissingFileFailsWithTheRuntimesTextNamingIt) {
    // The temporary folder starts empty, so the path below names a file that does not exist; the
    // error must quote that whole path.
    test::TempDir dir;
    auto missing = dir.path() / "yamnet.onnx";
    auto session = OnnxSession::load(missing);
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().find(missing.string()), std::string::npos) << session.error();
}

TEST(OnnxSession, AHalfWrittenModelFileFailsToLoadInsteadOfRunningGarbage) {
    std::ifstream whole(test_model("yamnet.onnx"), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(whole), std::istreambuf_iterator<char>()};
    // Guards against an empty read: if the model file failed to open, the string would be empty
    // and halving it would test nothing.
    ASSERT_GT(bytes.size(), 1000u);
    test::TempDir dir;
    dir.write("yamnet.onnx", std::string_view(bytes).substr(0, bytes.size() / 2));

    auto session = OnnxSession::load(dir.path() / "yamnet.onnx");
    ASSERT_FALSE(session);
    EXPECT_NE(session.error().find("yamnet.onnx"), std::string::npos) << session.error();
    // The expected text comes from the runtime's protobuf parser, so a cut file is caught at load
    // time rather than at run time.
    EXPECT_NE(session.error().find("Protobuf parsing failed"), std::string::npos) << session.error();
}

TEST(OnnxSession, RunFailuresComeBackAsErrorsNotExceptions) {
    auto session = OnnxSession::load(test_model("rule.onnx"));
    ASSERT_TRUE(session) << session.error();
    auto input = constant_patches(1, 0.0f);
    std::vector<std::string> scores{"activations:0"};

    // The declared name without its ":0" suffix, so lookup by exact name must fail and the error
    // must quote the name it was given.
    InputTensor wrong_name{"melspectrogram", {1, 96, 64}, std::span<const float>(input)};
    auto unknown_input = session->run(std::span(&wrong_name, 1), scores);
    ASSERT_FALSE(unknown_input);
    EXPECT_NE(unknown_input.error().find("melspectrogram"), std::string::npos) << unknown_input.error();

    // Dimensions swapped but the same 6144 values, so only the shape check can refuse it.
    InputTensor wrong_shape{"melspectrogram:0", {1, 64, 96}, std::span<const float>(input)};
    EXPECT_FALSE(session->run(std::span(&wrong_shape, 1), scores));

    InputTensor right{"melspectrogram:0", {1, 96, 64}, std::span<const float>(input)};
    // A valid input paired with an output name the model does not declare.
    std::vector<std::string> unknown_output{"scores"};
    EXPECT_FALSE(session->run(std::span(&right, 1), unknown_output));

    // The session stays usable after a failed run.
    EXPECT_TRUE(session->run(std::span(&right, 1), scores));
}

}  // namespace
}  // namespace sorvane::ai
