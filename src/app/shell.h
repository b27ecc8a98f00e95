// The web view application shell: the one window, its event loop, the command bridge. The
// platform layer provides it; run() drives it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/call.h"
#include "app/context.h"
#include "app/dispatcher.h"
#include "util/event_sink.h"

namespace sorvane::app {

class Shell {
public:
    using SetupStep = std::function<std::expected<void, std::string>()>;
    using Invoke = std::function<Dispatch(Call)>;

    virtual ~Shell() = default;

    // The handle through which workers emit events, valid for the life of the shell.
    virtual std::shared_ptr<util::EventSink> handle() = 0;

    // Opens the window and runs the event loop on the calling thread until the window closes.
    // Calls `setup` once before any command call reaches `invoke`; an error from it ends the
    // loop and is returned. A call `invoke` does not handle is rejected with command_not_found.
    virtual std::expected<void, std::string> run(const AppContext& context, SetupStep setup, Invoke invoke) = 0;
};

}  // namespace sorvane::app
