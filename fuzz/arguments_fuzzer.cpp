// The bridge's argument reader on arbitrary messages, read as the bridge reads them: the JSON
// text, then its "args" read by every kind under every key the arguments hold (and one they do
// not). A wrong argument must come back as an ArgumentError, never as another exception.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/arguments.h"

namespace {

void read_every_kind(const sorvane::app::Arguments& arguments, const std::string& key) {
    try { (void)arguments.integer(key); } catch (const sorvane::app::ArgumentError&) {}
    try { (void)arguments.number(key); } catch (const sorvane::app::ArgumentError&) {}
    try { (void)arguments.text(key); } catch (const sorvane::app::ArgumentError&) {}
    try { (void)arguments.integers(key); } catch (const sorvane::app::ArgumentError&) {}
    try { (void)arguments.event_queries(key); } catch (const sorvane::app::ArgumentError&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = nlohmann::json::parse(data, data + size, nullptr, false);
    if (message.is_discarded()) return 0;
    nlohmann::json args = message;
    if (message.is_object())
        if (auto found = message.find("args"); found != message.end() && !found->is_null()) args = *found;

    std::vector<std::string> keys{"id"};
    if (args.is_object())
        for (const auto& [key, value] : args.items()) keys.push_back(key);

    const sorvane::app::CallPayload payload = std::move(args);
    const sorvane::app::Arguments arguments("fuzz", payload);
    for (const auto& key : keys) read_every_kind(arguments, key);

    const sorvane::app::CallPayload bytes = std::vector<std::uint8_t>(data, data + size);
    read_every_kind(sorvane::app::Arguments("fuzz", bytes), "id");
    return 0;
}
