// The process's log lines, for tests that check what was logged. The first call installs a
// logging that feeds only this buffer, once for the whole test program.
#pragma once

#include <memory>
#include <vector>

#include "log/log.h"
#include "log/log_buffer.h"

namespace sorvane::test {

inline std::shared_ptr<log::LogBuffer> captured_log() {
    static const auto buffer = [] {
        auto created = log::LogBuffer::create();
        std::vector<std::unique_ptr<log::Output>> outputs;
        outputs.push_back(std::make_unique<log::LogBufferLayer>(created));
        log::install(std::move(outputs));
        return created;
    }();
    return buffer;
}

}  // namespace sorvane::test
