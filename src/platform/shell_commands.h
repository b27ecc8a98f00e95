// The shell's own commands, the names beginning with "plugin:". Only the five the interface
// uses are granted; every other one is refused before anything runs.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/call.h"

typedef struct _GtkWindow GtkWindow;

namespace sorvane::platform {

class ListenerRegistry;

inline constexpr std::string_view shell_command_prefix = "plugin:";

// "command {} not allowed"
std::string command_not_allowed(std::string_view name);

// Main thread only: the registry and the window must outlive the calls.
class ShellCommands {
public:
    ShellCommands(ListenerRegistry& listeners, GtkWindow* window, std::string version)
        : listeners_(listeners), window_(window), version_(std::move(version)) {}

    void handle(const std::string& name, const nlohmann::json& args, const app::Responder& responder);

private:
    ListenerRegistry& listeners_;
    GtkWindow* window_;
    std::string version_;
};

}  // namespace sorvane::platform
