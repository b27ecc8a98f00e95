// The page's command channel: window.webkit.messageHandlers.sorvane.postMessage({cmd, args})
// resolves with the command's result as JSON text (a long one as {answer: name}, fetched by that
// name from the player stream), which the page parses, or rejects with its error text.
#pragma once

#include <memory>

#include "app/shell.h"
#include "platform/held_answers.h"
#include "platform/shell_commands.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace sorvane::platform {

inline constexpr const char* message_handler_name = "sorvane";
inline constexpr std::string_view foreign_origin_refused = "command refused: the page is not the application";
inline constexpr std::string_view lone_surrogate_refused =
    "command refused: a text of the message holds a lone surrogate, which is not Unicode";

// Registers the handler on the view's content manager and unregisters it when destroyed.
// Main thread only; the view and the shell commands must outlive the bridge.
class CommandBridge {
public:
    CommandBridge(WebKitWebView* view, app::Shell::Invoke invoke, ShellCommands& shell_commands,
                  std::shared_ptr<HeldAnswers> answers);
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;
    ~CommandBridge();

private:
    static int on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                          void* self);
    void receive(const std::string& uri, const std::string& message, const app::Responder& responder);

    WebKitWebView* view_;
    WebKitUserContentManager* manager_;
    unsigned long handler_id_ = 0;
    app::Shell::Invoke invoke_;
    ShellCommands& shell_commands_;
    std::shared_ptr<HeldAnswers> answers_;
};

}  // namespace sorvane::platform
