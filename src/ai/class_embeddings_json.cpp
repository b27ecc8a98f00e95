#include "ai/class_embeddings_json.h"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_depth.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace sorvane::ai {

namespace {

// The file nests three levels deep (the list, an entry, its vector); other members of an
// entry may add a few more.
constexpr std::size_t max_nesting = 32;
constexpr std::size_t max_error_length = 240;

// A JSON tree whose reals are 32-bit: the reader converts each number's text straight to a
// float, where going through a double first could round a value to the wrong neighbour.
using Json32 = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

std::expected<Embedding, std::string> read_vector(const Json32& numbers) {
    if (!numbers.is_array()) return std::unexpected("an embedding is not a list");
    Embedding vector;
    vector.reserve(numbers.size());
    for (const auto& number : numbers) {
        if (!number.is_number()) return std::unexpected("an embedding holds something other than a number");
        vector.push_back(number.get<float>());
    }
    return vector;
}

std::expected<ClassEmbeddingEntry, std::string> read_entry(const Json32& element) {
    const Json32* name = nullptr;
    const Json32* numbers = nullptr;
    if (element.is_object() && element.contains("name") && element.contains("embedding")) {
        name = &element.at("name");
        numbers = &element.at("embedding");
    } else if (element.is_array() && element.size() == 2) {
        name = &element.at(0);
        numbers = &element.at(1);
    } else {
        return std::unexpected("an entry is neither {name, embedding} nor [name, embedding]");
    }
    if (!name->is_string()) return std::unexpected("a class name is not text");
    auto vector = read_vector(*numbers);
    if (!vector) return std::unexpected(vector.error());
    return ClassEmbeddingEntry{name->get<std::string>(), *std::move(vector)};
}

}  // namespace

std::string class_embeddings_json(const ClassEmbeddings& entries) {
    util::JsonWriter json;
    json.begin_array();
    for (const auto& entry : entries) {
        json.begin_object().key("name").value(entry.name).key("embedding").begin_array();
        for (float value : entry.embedding) json.value(value);
        json.end_array().end_object();
    }
    json.end_array();
    return std::move(json).take();
}

std::expected<ClassEmbeddings, std::string> parse_class_embeddings(std::string_view json_text) {
    if (util::json_nests_deeper_than(json_text, max_nesting))
        return std::unexpected(fmt::format("the cache nests deeper than {} levels", max_nesting));
    Json32 document;
    try {
        document = Json32::parse(json_text);
    } catch (const Json32::exception& error) {
        // The reader quotes the text it stopped at, which may be any length.
        std::string text = error.what();
        if (text.size() > max_error_length) text = util::to_valid_utf8(text.substr(0, max_error_length)) + "\u2026";
        return std::unexpected(std::move(text));
    }
    if (!document.is_array()) return std::unexpected("the cache is not a list");
    ClassEmbeddings entries;
    entries.reserve(document.size());
    for (const auto& element : document) {
        auto entry = read_entry(element);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(*std::move(entry));
    }
    return entries;
}

}  // namespace sorvane::ai
