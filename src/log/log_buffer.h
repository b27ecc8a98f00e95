// The last 500 log lines, kept in memory for the debug-log e-mail.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace sorvane::log {

class LogBuffer {
public:
    static constexpr std::size_t capacity = 500;

    // Shared: one reference goes to the logging, one to the application state.
    static std::shared_ptr<LogBuffer> create();

    // Drops the oldest line when full, then appends.
    void push(std::string line);

    // Every line held, oldest first; the buffer is not changed. It cannot fail: the lock is
    // released when a holder unwinds, and nothing done under it leaves the ring half-changed.
    std::vector<std::string> snapshot() const;

private:
    LogBuffer();

    // Storage is reserved once as a ring so that appending never reallocates or copies lines.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t oldest_ = 0;
    std::size_t count_ = 0;
};

std::vector<std::string> snapshot_log_lines(const LogBuffer& buffer);

// One buffered line: "[LEVEL] target: message fields", nothing before or after.
std::string buffer_line(const Event& event);

// The output that feeds every event, unfiltered, into the buffer.
class LogBufferLayer : public Output {
public:
    explicit LogBufferLayer(std::shared_ptr<LogBuffer> buffer) : buffer_(std::move(buffer)) {}
    void on_event(const Event& event) override;

private:
    std::shared_ptr<LogBuffer> buffer_;
};

}  // namespace sorvane::log
