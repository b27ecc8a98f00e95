// One command call from the interface, as the shell hands it to the dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane::app {

// The arguments: a JSON value (an object of argument keys), or a raw byte payload.
using CallPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Settles the interface's call exactly once: later settlements are ignored. It may be moved
// to another thread and settled there; the shell decides on which thread the reply travels.
class Responder {
public:
    // ok: json is the result; not ok: json is the error value (a JSON string).
    using Settle = std::function<void(bool ok, std::string json)>;

    explicit Responder(Settle settle) : state_(std::make_shared<State>(std::move(settle))) {}

    void resolve(std::string json) const { settle(true, std::move(json)); }
    // The error text reaches the interface as a plain text.
    void reject(std::string_view error_text) const;

private:
    struct State {
        explicit State(Settle s) : settle(std::move(s)) {}
        Settle settle;
        std::atomic<bool> settled{false};
    };
    void settle(bool ok, std::string json) const;

    std::shared_ptr<State> state_;
};

struct Call {
    std::string name;
    CallPayload payload;
    Responder responder;
};

}  // namespace sorvane::app
