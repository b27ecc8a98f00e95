#include "platform/pending_reply.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/gobject_ptr.h"
#include "platform/held_answers.h"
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

// A result longer than this is fetched by the page from the player stream (see held_answers.h);
// a shorter one comes as the reply itself, which costs the main thread less than a request.
constexpr std::size_t fetched_above = 256 * 1024;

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

    void reject(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }

    // The page gets a result as its JSON text and parses it itself: turning a large answer into
    // a script value here would cost the main thread a parse and WebKit a second serialization.
    void resolve(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

    // A long result: the page is given {answer: name} and fetches the text by that name.
    void resolve_held(const std::string& name) {
        if (answered_) return;
        answered_ = true;
        GObjectPtr<JSCValue> object(jsc_value_new_object(context_, nullptr, nullptr));
        GObjectPtr<JSCValue> held(jsc_value_new_string(context_, name.c_str()));
        jsc_value_object_set_property(object.get(), "answer", held.get());
        webkit_script_message_reply_return_value(reply_, object.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

}  // namespace

app::Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context,
                             std::shared_ptr<HeldAnswers> answers) {
    std::shared_ptr<OwedReply> owed(new OwedReply(reply, context),
                                    [](OwedReply* last) { post_to_main_thread([last] { delete last; }); });
    // Whatever the answer needs is done here, on the thread that settles it, so the main thread
    // only hands it over.
    return app::Responder([owed, answers = std::move(answers)](bool ok, std::string json) {
        if (!ok) {
            post_to_main_thread([owed, text = error_text(json)] { owed->reject(text); });
            return;
        }
        if (json.size() > fetched_above) {
            post_to_main_thread([owed, name = answers->hold(std::move(json))] { owed->resolve_held(name); });
            return;
        }
        post_to_main_thread([owed, text = std::move(json)] { owed->resolve(text); });
    });
}

}  // namespace sorvane::platform
