#include "platform/pending_reply.h"

#include <webkit2/webkit2.h>

#include <algorithm>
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

// A result longer than this reaches the page as a list of texts of about this size, each made
// into a script string in a turn of the main loop of its own: making one string of a long text
// holds the main thread for milliseconds per megabyte (its characters are converted), and the
// window's other work goes on between the pieces.
constexpr std::size_t piece_bytes = 256 * 1024;

// Where the piece that starts at `from` ends: at most piece_bytes on, never inside a character.
std::size_t piece_end(const std::string& text, std::size_t from) {
    std::size_t end = std::min(text.size(), from + piece_bytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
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

    void reject(const std::string& text) {
        if (answered_) return;
        answered_ = true;
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }

    // The page gets a result as its JSON text and parses it itself: turning a large answer into
    // a script value here would cost the main thread a parse and WebKit a second serialization,
    // seconds for a large search. A long text goes in pieces (see piece_bytes).
    static void resolve(const std::shared_ptr<OwedReply>& self, std::shared_ptr<const std::string> text) {
        if (self->answered_) return;
        self->answered_ = true;
        if (text->size() <= piece_bytes) {
            GObjectPtr<JSCValue> value(jsc_value_new_string(self->context_, text->c_str()));
            webkit_script_message_reply_return_value(self->reply_, value.get());
            return;
        }
        self->pieces_.reset(jsc_value_new_array(self->context_, G_TYPE_NONE));
        add_piece(self, std::move(text), 0, 0);
    }

private:
    static void add_piece(std::shared_ptr<OwedReply> self, std::shared_ptr<const std::string> text, std::size_t from,
                          unsigned index) {
        const std::size_t end = piece_end(*text, from);
        GBytesPtr bytes(g_bytes_new_static(text->data() + from, end - from));
        GObjectPtr<JSCValue> piece(jsc_value_new_string_from_bytes(self->context_, bytes.get()));
        jsc_value_object_set_property_at_index(self->pieces_.get(), index, piece.get());
        if (end == text->size()) {
            webkit_script_message_reply_return_value(self->reply_, self->pieces_.get());
            return;
        }
        post_to_main_thread([self = std::move(self), text = std::move(text), end, index] {
            add_piece(self, text, end, index + 1);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    GObjectPtr<JSCValue> pieces_;
    bool answered_ = false;
};

}  // namespace

app::Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::shared_ptr<OwedReply> owed(new OwedReply(reply, context),
                                    [](OwedReply* last) { post_to_main_thread([last] { delete last; }); });
    // Whatever the answer needs is done here, on the thread that settles it, so the main thread
    // only hands it over.
    return app::Responder([owed](bool ok, std::string json) {
        if (!ok) {
            post_to_main_thread([owed, text = error_text(json)] { owed->reject(text); });
            return;
        }
        post_to_main_thread([owed, text = std::make_shared<const std::string>(std::move(json))] {
            OwedReply::resolve(owed, text);
        });
    });
}

}  // namespace sorvane::platform
