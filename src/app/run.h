// Turns the process into the running application.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/shell.h"
#include "log/log_buffer.h"

namespace sorvane::app {

// Builds the application context, then runs the shell with the setup step and the command
// dispatcher until the window closes. Returns the error that ended start-up or the shell.
std::expected<void, std::string> run(std::shared_ptr<log::LogBuffer> log_buffer, Shell& shell);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace sorvane::app
