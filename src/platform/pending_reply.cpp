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

    void answer(bool ok, const std::string& json) {
        if (answered_) return;
        answered_ = true;
        if (!ok) {
            webkit_script_message_reply_return_error_message(reply_, error_text(json).c_str());
            return;
        }
        GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_, json.c_str()));
        if (!value) {
            webkit_script_message_reply_return_error_message(reply_, "the command's result is not JSON");
            return;
        }
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    // The page receives the error as a plain text, not as the JSON string the responder carries.
    static std::string error_text(const std::string& json) {
        auto parsed = nlohmann::json::parse(json, nullptr, false);
        if (parsed.is_string()) return parsed.get<std::string>();
        return json;
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

}  // namespace

app::Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::shared_ptr<OwedReply> owed(new OwedReply(reply, context),
                                    [](OwedReply* last) { post_to_main_thread([last] { delete last; }); });
    return app::Responder([owed](bool ok, std::string json) {
        post_to_main_thread([owed, ok, json = std::move(json)] { owed->answer(ok, json); });
    });
}

}  // namespace sorvane::platform
