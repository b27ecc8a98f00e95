#include "platform/pending_reply.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

namespace sorvane::platform {

namespace {

constexpr const char* dropped_unanswered = "the command ended without an answer";

// The page receives an error as a plain text, not as the JSON string the responder carries.
std::string error_text(const std::string& json) {
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_string()) return parsed.get<std::string>();
    return json;
}

// Lives and dies on the main thread; see responder_for.
class OwedReply {
public:
    OwedReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    OwedReply(const OwedReply&) = delete;
    OwedReply& operator=(const OwedReply&) = delete;

    ~OwedReply() {
        if (!answered_) webkit_script_message_reply_return_error_message(reply_, dropped_unanswered);
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    // The page gets a result as its JSON text and parses it itself: turning a large answer into
    // a script value here would cost the main thread a parse and WebKit a second serialization,
    // seconds for a large search. A string crosses as one copy.
    void answer(bool ok, const std::string& text) {
        if (answered_) return;
        answered_ = true;
        if (!ok) {
            webkit_script_message_reply_return_error_message(reply_, text.c_str());
            return;
        }
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

}  // namespace

app::Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::shared_ptr<OwedReply> owed(new OwedReply(reply, context),
                                    [](OwedReply* last) { post_to_main_thread([last] { delete last; }); });
    // Whatever the answer needs is done here, on the thread that settles it, so the main thread
    // only hands it over.
    return app::Responder([owed](bool ok, std::string json) {
        std::string text = ok ? std::move(json) : error_text(json);
        post_to_main_thread([owed, ok, text = std::move(text)] { owed->answer(ok, text); });
    });
}

}  // namespace sorvane::platform
