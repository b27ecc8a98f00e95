// Reads a command's JSON arguments by key and kind, with the error texts the interface sees.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.h"
#include "commands/event_command_query.h"

namespace sorvane::app {

// Thrown by the readers below and turned into the call's rejection by the dispatcher, so that a
// command lists its parameters in order and stops at the first it cannot take.
struct ArgumentError {
    std::string message;
};

class Arguments {
public:
    Arguments(std::string_view command, const CallPayload& payload) : command_(command), payload_(payload) {}

    // A number that fits a signed 64-bit integer: not 5.0, not 2^63.
    std::int64_t integer(std::string_view key) const;
    // Any number, integers included, as a 64-bit float.
    double number(std::string_view key) const;
    std::string text(std::string_view key) const;
    std::vector<std::int64_t> integers(std::string_view key) const;
    std::vector<commands::EventCommandQuery> event_queries(std::string_view key) const;

private:
    const nlohmann::json& value(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string_view cause) const;

    std::string_view command_;
    const CallPayload& payload_;
};

}  // namespace sorvane::app
