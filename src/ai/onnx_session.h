// One loaded ONNX model, run with named inputs and outputs. ONNX Runtime reports failures by
// throwing; nothing is thrown past this interface, every failure comes back as the runtime's
// own text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <onnxruntime_cxx_api.h>

namespace sorvane::ai {

// One input of a run. The data is borrowed for the run only and never written.
struct InputTensor {
    std::string_view name;
    std::vector<std::int64_t> shape;
    std::variant<std::span<const float>, std::span<const std::int64_t>> data;
};

// One output of a run, copied out of the runtime's memory.
struct OutputTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

class OnnxSession {
public:
    // Loads the model with the runtime's automatic choice of execution provider, preferring the
    // most power-efficient device. intra_op_threads is how many threads one run may spread over
    // on the CPU: they spin while a run lasts and sleep between runs; 0 leaves both to the
    // runtime. A missing, damaged or half-written file fails with the runtime's text, which
    // names the file.
    static std::expected<OnnxSession, std::string> load(const std::filesystem::path& model_path,
                                                        int intra_op_threads = 0);

    OnnxSession(OnnxSession&&) noexcept = default;
    OnnxSession& operator=(OnnxSession&&) noexcept = default;
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;
    ~OnnxSession() = default;

    // The model's declared inputs and outputs, in the model's order.
    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }

    // Runs the model and returns the named outputs in the order asked for. An unknown name, a
    // shape the model refuses or an output that is not 32-bit float fails the whole run.
    // One thread at a time: callers that share a session serialise their runs.
    std::expected<std::vector<OutputTensor>, std::string> run(std::span<const InputTensor> inputs,
                                                              std::span<const std::string> outputs);

private:
    OnnxSession(Ort::Session session, std::vector<std::string> input_names, std::vector<std::string> output_names)
        : session_(std::move(session)), input_names_(std::move(input_names)), output_names_(std::move(output_names)) {}

    Ort::Session session_;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
};

}  // namespace sorvane::ai
