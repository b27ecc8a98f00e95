// Installs the process-wide logging: the filtered console output and the unfiltered buffer.
#pragma once

#include <memory>

#include "log/log_buffer.h"

namespace sorvane::log {

// Returns false when logging was already installed.
bool install_logging(std::shared_ptr<LogBuffer> buffer);

}  // namespace sorvane::log
