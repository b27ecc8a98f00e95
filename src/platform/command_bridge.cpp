#include "platform/command_bridge.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "platform/gobject_ptr.h"
#include "platform/origin.h"
#include "platform/pending_reply.h"

namespace sorvane::platform {

namespace {
constexpr std::string_view target = "sorvane_lib::platform";
constexpr std::string_view malformed_message = "command refused: a message is {cmd: text, args: object}";

// The UTF-16 unit of the escape \uXXXX that starts at `at`, or -1 when there is none.
int escaped_unit(std::string_view json, std::size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = json[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Whether the page's JSON holds half of a surrogate pair on its own. The web view writes such
// a half, which a script string may hold, as an escape that no JSON reader turns into UTF-8.
bool holds_lone_surrogate(std::string_view json) {
    for (std::size_t at = 0; at < json.size(); ++at) {
        if (json[at] != '\\') continue;
        const int unit = escaped_unit(json, at);
        if (unit < 0) {
            ++at;  // another escape: its second character is not the start of one
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = escaped_unit(json, at + 6);
            if (next < 0xDC00 || next > 0xDFFF) return true;
            at += 6;
        }
        at += 5;
    }
    return false;
}
}  // namespace

CommandBridge::CommandBridge(WebKitWebView* view, app::Shell::Invoke invoke, ShellCommands& shell_commands,
                             std::shared_ptr<HeldAnswers> answers)
    : view_(view),
      manager_(webkit_web_view_get_user_content_manager(view)),
      invoke_(std::move(invoke)),
      shell_commands_(shell_commands),
      answers_(std::move(answers)) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_, message_handler_name, nullptr);
    handler_id_ =
        g_signal_connect(manager_, "script-message-with-reply-received::sorvane", G_CALLBACK(on_message), this);
}

CommandBridge::~CommandBridge() {
    g_signal_handler_disconnect(manager_, handler_id_);
    webkit_user_content_manager_unregister_script_message_handler(manager_, message_handler_name);
}

int CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, void* self) {
    auto* bridge = static_cast<CommandBridge*>(self);
    auto responder = responder_for(reply, jsc_value_get_context(value), bridge->answers_);
    const gchar* uri = webkit_web_view_get_uri(bridge->view_);
    GCharPtr message(jsc_value_to_json(value, 0));
    bridge->receive(uri == nullptr ? "" : uri, message ? message.get() : "", responder);
    // The reply is answered later, on the main loop, always.
    return TRUE;
}

void CommandBridge::receive(const std::string& uri, const std::string& message, const app::Responder& responder) {
    // Only the application's own page may call: a page the view was somehow led to gets
    // nothing run on its behalf. Frames of other origins never load (policy and navigation).
    if (!is_app_origin(uri)) {
        log::warn(target, "command from a foreign page ignored", {{"uri", uri}});
        return responder.reject(foreign_origin_refused);
    }
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() && holds_lone_surrogate(message)) return responder.reject(lone_surrogate_refused);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
        return responder.reject(malformed_message);
    auto name = parsed["cmd"].get<std::string>();
    nlohmann::json args = nlohmann::json::object();
    if (auto found = parsed.find("args"); found != parsed.end() && !found->is_null()) args = std::move(*found);

    if (name.starts_with(shell_command_prefix)) return shell_commands_.handle(name, args, responder);
    if (invoke_(app::Call{name, std::move(args), responder}) == app::Dispatch::NotHandled)
        responder.reject(app::command_not_found(name));
}

}  // namespace sorvane::platform
