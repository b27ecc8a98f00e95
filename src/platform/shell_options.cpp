/*
 * Turns the arguments into shell options, accepting only --automation, which may repeat; the first
 * other argument ends the reading with an error that names it.
 */
#include "platform/shell_options.h"

#include <string_view>

namespace sorvane::platform {

std::expected<ShellOptions, std::string> read_shell_options(std::span<const char* const> arguments) {
    ShellOptions options;
    for (std::string_view argument : arguments) {
        if (argument == "--automation") options.automation = true;
        else return std::unexpected("unknown argument: " + std::string(argument));
    }
    return options;
}

}  // namespace sorvane::platform
