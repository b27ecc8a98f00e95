#include "ai/class_embeddings.h"

#include <map>

#include <fmt/format.h>
#include <fmt/std.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "util/json_writer.h"
#include "util/whole_file.h"

namespace sorvane::ai {

namespace {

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

bool matches_class_map(const ClassEmbeddings& cached, const ClassNames& class_names) {
    if (cached.size() != class_names.size()) return false;
    for (std::size_t i = 0; i < cached.size(); ++i)
        if (cached[i].name != class_names[i]) return false;
    return true;
}

// A vector of another width would leave the search's scores meaningless: the query's vector is
// always embedding_width wide, and only that many values of each would be compared.
std::expected<void, std::string> check_widths(const ClassEmbeddings& cached) {
    for (const auto& entry : cached)
        if (entry.embedding.size() != embedding_width)
            return std::unexpected(fmt::format("the embedding of {:?} holds {} values, not {}", entry.name,
                                               entry.embedding.size(), embedding_width));
    return {};
}

// The cache when it can be used; none (after a warning) when it must be computed again.
std::optional<ClassEmbeddings> read_cache(const std::filesystem::path& path, const ClassNames& class_names) {
    log::info(embeddings_log_target, "Loading class embeddings from cache…");
    auto text = util::read_whole_file(path);
    auto cached = text ? parse_class_embeddings(*text) : std::unexpected(text.error());
    if (!cached) {
        log::warn(embeddings_log_target, fmt::format("Class embeddings cache unreadable ({}) — recomputing", cached.error()));
        return std::nullopt;
    }
    if (!matches_class_map(*cached, class_names)) {
        log::warn(embeddings_log_target, "Class embeddings cache mismatch — recomputing");
        return std::nullopt;
    }
    if (auto widths = check_widths(*cached); !widths) {
        log::warn(embeddings_log_target, fmt::format("Class embeddings cache unreadable ({}) — recomputing", widths.error()));
        return std::nullopt;
    }
    return *std::move(cached);
}

std::expected<ClassEmbeddings, std::string> compute(LockedSession& session, const Tokenizer& tokenizer,
                                                    const ClassNames& class_names) {
    log::info(embeddings_log_target,
              fmt::format("Pre-computing embeddings for {} YAMNet classes…", class_names.size()));
    ClassEmbeddings computed;
    computed.reserve(class_names.size());
    std::lock_guard lock(session.mutex);
    for (const auto& name : class_names) {
        auto embedding = embed_text(session.session, tokenizer, name);
        if (!embedding) return std::unexpected(embedding.error());
        computed.push_back({name, *std::move(embedding)});
        if (computed.size() % 100 == 0)
            log::info(embeddings_log_target,
                      fmt::format("  {}/{} class embeddings computed", computed.size(), class_names.size()));
    }
    return computed;
}

}  // namespace

std::expected<ClassEmbeddings, std::string> load_class_embeddings(const std::filesystem::path& data_dir,
                                                                  LockedSession& session, const Tokenizer& tokenizer,
                                                                  const ClassNames& class_names) {
    const auto path = data_dir / "models" / class_embeddings_file_name;
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) {
        if (auto cached = read_cache(path, class_names)) return *std::move(cached);
    }
    auto computed = compute(session, tokenizer, class_names);
    if (!computed) return computed;
    if (auto written = util::write_whole_file(path, class_embeddings_json(*computed)); !written) return std::unexpected(written.error());
    log::info(embeddings_log_target, fmt::format("Class embeddings saved to {:?}", path.string()));
    return computed;
}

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
    Json32 document;
    try {
        document = Json32::parse(json_text);
    } catch (const Json32::exception& error) {
        return std::unexpected(std::string(error.what()));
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
