// The one entry through which the interface's command calls reach the back end.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.h"
#include "app/state.h"

namespace sorvane::app {

enum class Dispatch { Handled, NotHandled };

// Recognises the command by its exact name, takes its arguments and state, and runs it at once
// (inline commands, on the calling thread), as a task on the state's run time, or on the thread
// of the library's writes. The call is settled through its responder; an unknown name is
// left to the shell ("Command {} not found").
Dispatch invoke_handler(Call call, const std::shared_ptr<AppState>& state);

std::string command_not_found(std::string_view name);

// The names the dispatcher knows, for the shell's own checks and for tests.
std::vector<std::string_view> command_names();

}  // namespace sorvane::app
