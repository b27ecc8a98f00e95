/*
 * Carries back-end events to the page: emit posts them to the main thread, and deliver evaluates a
 * script only when a view is attached, the event has a listener, the payload is valid JSON and the
 * page is the app's own origin.
 */
#include "platform/page_events.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/main_thread.h"
#include "platform/origin.h"
#include "util/json_writer.h"

namespace sorvane::platform {

void PageEvents::emit(std::string_view event, std::string payload_json) {
    // The posted work holds only a weak reference, so an event queued after this object is
    // destroyed is dropped.
    post_to_main_thread([weak = weak_from_this(), name = std::string(event), payload = std::move(payload_json)] {
        if (auto events = weak.lock()) events->deliver(name, payload);
    });
}

void PageEvents::attach(WebKitWebView* view) { view_ = view; }

void PageEvents::detach() {
    view_ = nullptr;
    listeners_.clear();
}

void PageEvents::deliver(std::string_view event, std::string_view payload_json) {
    if (view_ == nullptr || !listeners_.has_listeners(event)) return;
    // The payload becomes script text: anything but one well-formed JSON value stays out.
    if (!nlohmann::json::accept(payload_json)) return;
    const gchar* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_app_origin(uri)) return;
    auto script = event_script(event, payload_json);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    // Guarding with && lets a page without the handler ignore the call instead of throwing.
    std::string script = "window.__sorvane_event && window.__sorvane_event(";
    util::append_json_string(script, event);
    script += ", ";
    script += payload_json;
    script += ");";
    return script;
}

}  // namespace sorvane::platform
