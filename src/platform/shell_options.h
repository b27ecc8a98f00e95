// What the command line may change about the shell.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace sorvane::platform {

struct ShellOptions {
    // --automation: WebKitWebDriver may drive the window (end-to-end tests only).
    bool automation = false;
};

// The arguments after the program name. An unknown one is an error ("unknown argument: {}"),
// so that a mistyped flag is not silently ignored.
std::expected<ShellOptions, std::string> read_shell_options(std::span<const char* const> arguments);

}  // namespace sorvane::platform
