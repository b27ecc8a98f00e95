/*
 * Dispatches each shell command by its full name to the listener registry, the stored version, the
 * browser opener or the file dialog, and answers through the responder. Any other name is rejected
 * as not allowed. An argument error thrown while reading the arguments becomes a rejection
 * carrying its message.
 */
#include "platform/shell_commands.h"

#include <fmt/format.h>

#include "app/arguments.h"
#include "platform/file_dialog.h"
#include "platform/listener_registry.h"
#include "platform/opener.h"
#include "util/json_writer.h"

namespace sorvane::platform {

namespace {

std::string json_value(auto value) {
    util::JsonWriter json;
    json.value(value);
    return std::move(json).take();
}

}  // namespace

std::string command_not_allowed(std::string_view name) { return fmt::format("command {} not allowed", name); }

void ShellCommands::handle(const std::string& name, const nlohmann::json& args, const app::Responder& responder) {
    // Argument errors name the command as the plugin knows it: "listen", not the whole name.
    auto command = std::string_view(name).substr(name.find('|') + 1);
    app::CallPayload payload = args;
    app::Arguments arguments(command, payload);
    try {
        if (name == "plugin:event|listen") {
            responder.resolve(json_value(listeners_.listen(arguments.text("event"))));
        } else if (name == "plugin:event|unlisten") {
            auto event = arguments.text("event");
            listeners_.unlisten(event, arguments.integer("id"));
            responder.resolve("null");
        } else if (name == "plugin:app|version") {
            responder.resolve(json_value(version_));
        } else if (name == "plugin:opener|open_url") {
            auto opened = open_in_browser(arguments.text("url"));
            if (opened) responder.resolve("null");
            else responder.reject(opened.error());
        } else if (name == "plugin:dialog|open") {
            auto options = read_dialog_options(args);
            if (!options) return responder.reject(options.error());
            auto multiple = options->multiple;
            // The dialog answers later from its callback, so the callback holds its own copy of
            // the responder and of the multiple flag rather than any reference to the options.
            open_file_dialog(window_, *options, [responder, multiple](std::vector<std::string> paths) {
                responder.resolve(dialog_result_json(multiple, paths));
            });
        } else {
            responder.reject(command_not_allowed(name));
        }
    } catch (const app::ArgumentError& error) {
        responder.reject(error.message);
    }
}

}  // namespace sorvane::platform
