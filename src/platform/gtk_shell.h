// The application shell on Linux: one GTK window with a WebKitGTK web view showing the
// interface from the application's own origin.
#pragma once

#include <memory>

#include "app/shell.h"
#include "platform/page_events.h"
#include "platform/shell_options.h"

namespace sorvane::platform {

class GtkShell : public app::Shell {
public:
    explicit GtkShell(ShellOptions options) : options_(options), events_(std::make_shared<PageEvents>()) {}

    std::shared_ptr<util::EventSink> handle() override { return events_; }

    // Opens the display, runs `setup`, starts the player stream, opens the window and runs
    // the GTK main loop until the window is closed.
    std::expected<void, std::string> run(const app::AppContext& context, SetupStep setup, Invoke invoke) override;

private:
    ShellOptions options_;
    std::shared_ptr<PageEvents> events_;
};

}  // namespace sorvane::platform
