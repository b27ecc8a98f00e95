#include "ai/onnx_session.h"

#include <exception>

#include <fmt/format.h>

#include "ai/onnx_env.h"

namespace sorvane::ai {

namespace {

std::vector<std::string> input_names_of(Ort::Session& session) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i)
        names.emplace_back(session.GetInputNameAllocated(i, allocator).get());
    return names;
}

std::vector<std::string> output_names_of(Ort::Session& session) {
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
        names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    return names;
}

Ort::Value make_tensor(const Ort::MemoryInfo& memory, const InputTensor& input) {
    // The runtime takes a mutable pointer for inputs as well; it only reads them.
    if (const auto* floats = std::get_if<std::span<const float>>(&input.data)) {
        return Ort::Value::CreateTensor<float>(memory, const_cast<float*>(floats->data()), floats->size(),
                                               input.shape.data(), input.shape.size());
    }
    const auto& integers = std::get<std::span<const std::int64_t>>(input.data);
    return Ort::Value::CreateTensor<std::int64_t>(memory, const_cast<std::int64_t*>(integers.data()),
                                                  integers.size(), input.shape.data(), input.shape.size());
}

std::expected<OutputTensor, std::string> copy_float_output(const Ort::Value& value, const std::string& name) {
    if (!value.IsTensor()) return std::unexpected(fmt::format("Output {} is not a tensor", name));
    auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        return std::unexpected(fmt::format("Output {} is not a 32-bit float tensor", name));
    const float* data = value.GetTensorData<float>();
    return OutputTensor{info.GetShape(), std::vector<float>(data, data + info.GetElementCount())};
}

}  // namespace

std::expected<OnnxSession, std::string> OnnxSession::load(const std::filesystem::path& model_path, int intra_op_threads) {
    try {
        Ort::SessionOptions options;
        if (intra_op_threads > 0) {
            options.SetIntraOpNumThreads(intra_op_threads);
            // Inside a run the threads spin between their pieces of work: waking sleeping
            // threads made every run a third slower. Between runs they sleep, since the cores
            // then go to decoding, the front end and other programs; threads left spinning there
            // made indexing slower than sleeping ones, and on a busy machine a run on every core
            // took three times as long as on half of them.
            options.AddConfigEntry("session.force_spinning_stop", "1");
        }
        // The runtime picks the device; on a machine with a capable GPU or NPU that is the one
        // that does the work for the least power, otherwise the CPU.
        options.SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY);
        Ort::Session session(onnx_env(), model_path.c_str(), options);
        auto inputs = input_names_of(session);
        auto outputs = output_names_of(session);
        return OnnxSession(std::move(session), std::move(inputs), std::move(outputs));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<std::vector<OutputTensor>, std::string> OnnxSession::run(std::span<const InputTensor> inputs,
                                                                       std::span<const std::string> outputs) {
    try {
        auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::vector<Ort::Value> input_values;
        std::vector<const char*> input_name_pointers;
        // Names are handed to the runtime as C strings, so each is copied to end in a NUL.
        std::vector<std::string> input_name_copies;
        input_name_copies.reserve(inputs.size());
        for (const auto& input : inputs) {
            input_values.push_back(make_tensor(memory, input));
            input_name_pointers.push_back(input_name_copies.emplace_back(input.name).c_str());
        }
        std::vector<const char*> output_name_pointers;
        for (const auto& name : outputs) output_name_pointers.push_back(name.c_str());

        auto values = session_.Run(Ort::RunOptions{nullptr}, input_name_pointers.data(), input_values.data(),
                                   input_values.size(), output_name_pointers.data(), output_name_pointers.size());

        std::vector<OutputTensor> results;
        results.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto copied = copy_float_output(values[i], outputs[i]);
            if (!copied) return std::unexpected(copied.error());
            results.push_back(std::move(*copied));
        }
        return results;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace sorvane::ai
