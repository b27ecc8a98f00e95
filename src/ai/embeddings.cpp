/*
 * Turns text into a 384-value unit vector with a sentence-embedding model and its tokenizer.
 * encode_for_model tokenizes the text and cuts it to max_embedding_tokens. embed_encoding runs the
 * session on ids, mask and zero type ids, and takes either the model's pooled output or a
 * mask-weighted mean of its token outputs. The result is then L2-normalised. check_minilm runs one
 * probe text through this path to vet a freshly loaded pair. embed_query_locked runs the same path
 * under the shared session's mutex.
 */
#include "ai/embeddings.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace sorvane::ai {

namespace {

// The outputs that pooling may read, in order of preference.
constexpr std::array<std::string_view, 2> token_outputs = {"token_embeddings", "last_hidden_state"};

bool has_output(const OnnxSession& session, std::string_view name) {
    return std::ranges::find(session.output_names(), name) != session.output_names().end();
}

// Reads the output as rows of embedding_width values, one row per token position. Only the value
// count is checked, not the last dimension. With mask {1,1,0}, the first two rows are summed and
// halved, and the third adds nothing.
std::expected<Embedding, std::string> mean_pool(const OutputTensor& output, const std::vector<std::int64_t>& mask) {
    if (output.shape.size() < 2) return std::unexpected("Token embeddings have fewer than two dimensions");
    float divisor = 0.0f;
    for (auto value : mask) divisor += static_cast<float>(value);
    // An all-zero or empty mask would divide by zero; with a floor of 1 it yields the zero vector
    // instead.
    divisor = std::max(divisor, 1.0f);

    // Pools only positions that both the mask and the output cover. A negative sequence dimension
    // counts as 0.
    const std::size_t positions =
        std::min(mask.size(), static_cast<std::size_t>(std::max<std::int64_t>(output.shape[1], 0)));
    if (output.values.size() < positions * embedding_width)
        return std::unexpected(fmt::format("Token embeddings hold {} values, fewer than {} positions of {}",
                                           output.values.size(), positions, embedding_width));
    Embedding sums = zero_embedding();
    for (std::size_t i = 0; i < positions; ++i) {
        const auto weight = static_cast<float>(mask[i]);
        for (std::size_t j = 0; j < embedding_width; ++j) sums[j] += output.values[i * embedding_width + j] * weight;
    }
    for (auto& sum : sums) sum /= divisor;
    return sums;
}

}  // namespace

std::expected<MiniLm, FileLoadError> load_minilm(const std::filesystem::path& model_path,
                                                 const std::filesystem::path& tokenizer_path) {
    // The session loads first, so a bad model is reported even when the tokenizer is also bad.
    auto session = OnnxSession::load(model_path);
    if (!session) return std::unexpected(FileLoadError{model_path, session.error()});
    auto tokenizer = Tokenizer::load(tokenizer_path);
    if (!tokenizer) return std::unexpected(FileLoadError{tokenizer_path, tokenizer.error()});
    return MiniLm{*std::move(session), *std::move(tokenizer)};
}

std::expected<void, FileLoadError> check_minilm(MiniLm& minilm, const std::filesystem::path& model_path,
                                                const std::filesystem::path& tokenizer_path) {
    // A class name as the searches will embed them; any text would do.
    constexpr std::string_view probe = "Dog barking";
    auto encoding = encode_for_model(minilm.tokenizer, probe);
    if (!encoding) return std::unexpected(FileLoadError{tokenizer_path, encoding.error()});
    const auto not_the_model = [&](std::string_view why) {
        return std::unexpected(FileLoadError{
            model_path, fmt::format("{} is not the sentence-embedding model: {}", model_path.filename().string(), why)});
    };
    auto embedding = embed_encoding(minilm.session, *encoding);
    if (!embedding) return not_the_model(embedding.error());
    // Mean pooling always yields embedding_width values, so this check mainly catches a
    // sentence_embedding output of another width.
    if (embedding->size() != embedding_width)
        return not_the_model(fmt::format("a text gives {} values, not {}", embedding->size(), embedding_width));
    return {};
}

std::expected<Embedding, std::string> embed_text(OnnxSession& session, const Tokenizer& tokenizer,
                                                 std::string_view text) {
    auto encoding = encode_for_model(tokenizer, text);
    if (!encoding) return std::unexpected(encoding.error());
    return embed_encoding(session, *encoding);
}

std::expected<Encoding, std::string> encode_for_model(const Tokenizer& tokenizer, std::string_view text) {
    auto encoding = tokenizer.encode(text);
    if (!encoding) return encoding;
    // ids and mask are cut to the same length. A 200-token text keeps its first 128 tokens,
    // whatever they are.
    const std::size_t n = std::min(encoding->ids.size(), max_embedding_tokens);
    encoding->ids.resize(n);
    encoding->attention_mask.resize(n);
    return encoding;
}

std::expected<Embedding, std::string> embed_encoding(OnnxSession& session, const Encoding& encoding) {
    const std::size_t n = encoding.ids.size();
    // A single segment, so every token type id is 0.
    const std::vector<std::int64_t> type_ids(n, 0);

    // A batch of one sequence, n tokens long.
    const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(n)};
    const std::array<InputTensor, 3> inputs = {
        InputTensor{"input_ids", shape, std::span<const std::int64_t>(encoding.ids)},
        InputTensor{"attention_mask", shape, std::span<const std::int64_t>(encoding.attention_mask)},
        InputTensor{"token_type_ids", shape, std::span<const std::int64_t>(type_ids)},
    };

    // A pooled output is preferred over pooling here. It is still normalised, since its length is
    // not assumed.
    if (has_output(session, "sentence_embedding")) {
        const std::array<std::string, 1> wanted = {"sentence_embedding"};
        auto outputs = session.run(inputs, wanted);
        if (!outputs) return std::unexpected(outputs.error());
        return l2_normalize((*outputs)[0].values);
    }
    // token_embeddings is tried before last_hidden_state. Only the first one present is run, and a
    // failure there is returned without trying the other.
    for (auto name : token_outputs) {
        if (!has_output(session, name)) continue;
        const std::array<std::string, 1> wanted = {std::string(name)};
        auto outputs = session.run(inputs, wanted);
        if (!outputs) return std::unexpected(outputs.error());
        auto pooled = mean_pool((*outputs)[0], encoding.attention_mask);
        if (!pooled) return std::unexpected(pooled.error());
        return l2_normalize(*pooled);
    }
    return std::unexpected("Model has no sentence_embedding, token_embeddings or last_hidden_state output");
}

std::expected<Embedding, std::string> embed_query_locked(std::string_view query, LockedSession& session,
                                                         const Tokenizer& tokenizer) {
    // The lock covers tokenizing as well as the run, for the whole call.
    std::lock_guard lock(session.mutex);
    return embed_text(session.session, tokenizer, query);
}

Embedding l2_normalize(const Embedding& values) {
    float sum = 0.0f;
    for (float value : values) sum += value * value;
    const float norm = std::sqrt(sum);
    // A near-zero vector, such as an all-masked mean, is returned as it is rather than divided
    // into NaN.
    if (norm < 1e-10f) return values;
    Embedding normalized(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) normalized[i] = values[i] / norm;
    return normalized;
}

Embedding zero_embedding() { return Embedding(embedding_width, 0.0f); }

}  // namespace sorvane::ai
