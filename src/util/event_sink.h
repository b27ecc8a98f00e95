// The event sink: how the back end's workers tell the interface something, from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::util {

class EventSink {
public:
    virtual ~EventSink() = default;

    // Sends the event with its JSON payload to the interface. Never waits for the event loop,
    // so a worker may emit from any thread while the main thread is busy; failures are dropped.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace sorvane::util
