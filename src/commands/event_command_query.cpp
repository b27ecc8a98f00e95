/*
 * Reads the command library's query list with nlohmann::json. Each element can be an object keyed
 * by field name or an array in field order, and errors are worded like those the header lists. A
 * DuplicateKeys callback watches the parse and records the first known key given twice in each
 * top-level element. list_from_json passes that record to from_json_object, which refuses the
 * element before reading any field.
 */
#include "commands/event_command_query.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "util/json_mismatch.h"

namespace sorvane::commands {

namespace {

using nlohmann::json;

// The order here fixes the order of elements in a positional query, and read_field's case numbers
// depend on it. Reordering this array without changing read_field would read values into the wrong
// fields.
constexpr std::array<std::string_view, 4> field_names = {"command_id", "command_name", "yamnet_classes",
                                                         "confidence_threshold"};

// The field a key names, or nothing for a key the query does not have.
std::optional<std::size_t> field_index(std::string_view key) {
    for (std::size_t i = 0; i < field_names.size(); ++i)
        if (field_names[i] == key) return i;
    return std::nullopt;
}

using Reading = std::expected<void, std::string>;

Reading read_text(const json& value, std::string& field) {
    if (!value.is_string()) return std::unexpected(util::invalid_json_type(value, "a string"));
    field = value.get<std::string>();
    return {};
}

Reading read_texts(const json& value, std::vector<std::string>& field) {
    if (!value.is_array()) return std::unexpected(util::invalid_json_type(value, "a sequence"));
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(util::invalid_json_type(element, "a string"));
        field.push_back(element.get<std::string>());
    }
    return {};
}

Reading read_number(const json& value, double& field) {
    // is_number accepts integers too, so a threshold of 1 reads as 1.0.
    if (!value.is_number()) return std::unexpected(util::invalid_json_type(value, "f64"));
    field = value.get<double>();
    return {};
}

Reading read_field(std::size_t index, const json& value, EventCommandQuery& query) {
    switch (index) {
        case 0: return read_text(value, query.command_id);
        case 1: return read_text(value, query.command_name);
        case 2: return read_texts(value, query.yamnet_classes);
        // Only index 3 reaches here: field_index returns nothing above 3, and from_json_array
        // stops below four elements.
        default: return read_number(value, query.confidence_threshold);
    }
}

// `duplicate` is the first field the text gives twice in this object, when there is one.
std::expected<EventCommandQuery, std::string> from_json_object(const json& object,
                                                               const std::optional<std::string>& duplicate) {
    // The duplicate is reported ahead of any type or missing-field error in the same element.
    if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
    EventCommandQuery query;
    std::array<bool, field_names.size()> present{};
    for (const auto& [key, value] : object.items()) {
        auto index = field_index(key);
        if (!index) continue;
        // A wrong type stops the read at the first bad known key in items() order; for
        // nlohmann::json objects that order is sorted by key.
        if (auto read = read_field(*index, value, query); !read) return std::unexpected(read.error());
        present[*index] = true;
    }
    // Missing fields are reported in field order. An object holding only command_id fails with
    // "missing field `command_name`".
    for (std::size_t i = 0; i < field_names.size(); ++i)
        if (!present[i]) return std::unexpected(fmt::format("missing field `{}`", field_names[i]));
    return query;
}

std::expected<EventCommandQuery, std::string> from_json_array(const json& array) {
    // Too many elements fail before any is read. A short array reads its elements first, so [1,
    // "x"] reports a type error on the 1 rather than its length.
    if (array.size() > field_names.size())
        return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
    EventCommandQuery query;
    for (std::size_t i = 0; i < array.size(); ++i)
        if (auto read = read_field(i, array[i], query); !read) return std::unexpected(read.error());
    if (array.size() < field_names.size())
        return std::unexpected(
            fmt::format("invalid length {}, expected struct EventCommandQuery with 4 elements", array.size()));
    return query;
}

// Watches the parse for a field given twice inside one element of the top-level array (the
// parser itself would keep the last and say nothing). Depth 1 is an element of that array,
// depth 2 a key of an element that is an object.
class DuplicateKeys {
public:
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        if (depth == 1 && (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start ||
                           event == json::parse_event_t::value)) {
            // element_ runs one past the current element's index, hence element_ - 1 below. The
            // second element sets it to 2 and files its duplicate under index 1, the index
            // list_from_json looks up.
            ++element_;
            keys_.clear();
        } else if (depth == 2 && event == json::parse_event_t::key) {
            auto key = parsed.get<std::string>();
            // Only the four field names are checked, so an ignored key may repeat freely.
            // try_emplace keeps the first repeated field of an element, not a later one.
            if (field_index(key) && !keys_.insert(key).second) first_.try_emplace(element_ - 1, std::move(key));
        }
        return true;
    }

    std::optional<std::string> in_element(std::size_t index) const {
        auto found = first_.find(index);
        if (found == first_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::size_t element_ = 0;
    std::set<std::string> keys_;
    std::map<std::size_t, std::string> first_;
};

}  // namespace

std::expected<std::vector<EventCommandQuery>, std::string> EventCommandQuery::list_from_json(std::string_view json_text) {
    DuplicateKeys duplicates;
    json list;
    try {
        // std::ref makes the parse call this object rather than a copy, so its records are there
        // for the loop below.
        list = json::parse(json_text, std::ref(duplicates));
    } catch (const json::parse_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (!list.is_array()) return std::unexpected(util::invalid_json_type(list, "a sequence"));
    std::vector<EventCommandQuery> queries;
    queries.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& element = list[i];
        std::expected<EventCommandQuery, std::string> query;
        if (element.is_object()) query = from_json_object(element, duplicates.in_element(i));
        else if (element.is_array()) query = from_json_array(element);
        else query = std::unexpected(util::invalid_json_type(element, "struct EventCommandQuery"));
        // The first bad element fails the whole list, and the message does not say which element
        // it was.
        if (!query) return std::unexpected(query.error());
        queries.push_back(std::move(*query));
    }
    return queries;
}

}  // namespace sorvane::commands
