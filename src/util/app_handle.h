// The application as the back end's workers see it: the way to tell the interface something.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::util {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends the event with its JSON payload to the interface. Never waits for the event loop,
    // so a worker may emit from any thread while the main thread is busy; failures are dropped.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace sorvane::util
