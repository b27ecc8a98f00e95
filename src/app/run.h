// Turns the process into the running application.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "app/shell.h"
#include "log/log_buffer.h"

namespace sorvane::app {

// How long the background work may take to stop once the window has closed. A thread stuck
// in the file system (a hung network mount) never stops: past this the process ends without it.
inline constexpr std::chrono::seconds teardown_bound{5};

// Builds the application context, then runs the shell with the setup step and the command
// dispatcher until the window closes, then stops the background work. Returns the error that
// ended start-up or the shell; when the work does not stop within teardown_bound, the process
// ends there (exit status 0 after a normal close).
std::expected<void, std::string> run(std::shared_ptr<log::LogBuffer> log_buffer, Shell& shell);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace sorvane::app
