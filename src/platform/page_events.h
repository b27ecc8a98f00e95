// Events from the back end to the page: window.__sorvane_event(name, payload), evaluated on
// the main thread, only for events the page listens to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/listener_registry.h"
#include "util/event_sink.h"

typedef struct _WebKitWebView WebKitWebView;

namespace sorvane::platform {

class PageEvents : public util::EventSink, public std::enable_shared_from_this<PageEvents> {
public:
    // Any thread; queues the event and returns. Events before a page is attached, after it
    // is detached, or without a listener are dropped; so is a payload that is not JSON.
    void emit(std::string_view event, std::string payload_json) override;

    // The rest runs on the main thread only.
    void attach(WebKitWebView* view);
    void detach();
    void deliver(std::string_view event, std::string_view payload_json);
    ListenerRegistry& listeners() { return listeners_; }

private:
    WebKitWebView* view_ = nullptr;
    ListenerRegistry listeners_;
};

// The script that hands one event to the page.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace sorvane::platform
