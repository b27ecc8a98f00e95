/*
 * Installs two outputs in order: the stdout console, with its filter and colour read from the
 * environment, then the buffer output.
 */
#include "log/setup.h"

#include <cstdio>

#include "log/console.h"

namespace sorvane::log {

bool install_logging(std::shared_ptr<LogBuffer> buffer) {
    std::vector<std::unique_ptr<Output>> outputs;
    outputs.push_back(std::make_unique<ConsoleOutput>(Filter::from_environment(), colour_from_environment(), stdout));
    outputs.push_back(std::make_unique<LogBufferLayer>(std::move(buffer)));
    return install(std::move(outputs));
}

}  // namespace sorvane::log
