/*
 * Keeps a fixed ring of formatted lines under a mutex. push fills the ring and, once it is full,
 * overwrites the oldest line; snapshot copies the lines out oldest first. LogBufferLayer pushes
 * one line for each event.
 */
#include "log/log_buffer.h"

#include "log/message_visitor.h"

namespace sorvane::log {

// All 500 slots exist from the start, so push only assigns into them.
LogBuffer::LogBuffer() : lines_(capacity) {}

std::shared_ptr<LogBuffer> LogBuffer::create() {
    return std::shared_ptr<LogBuffer>(new LogBuffer());
}

void LogBuffer::push(std::string line) {
    std::lock_guard lock(mutex_);
    // When full, the new line takes the oldest slot and oldest_ moves on: with oldest_ at 499 it
    // wraps to 0.
    if (count_ == capacity) {
        lines_[oldest_] = std::move(line);
        oldest_ = (oldest_ + 1) % capacity;
    } else {
        lines_[(oldest_ + count_) % capacity] = std::move(line);
        ++count_;
    }
}

std::vector<std::string> LogBuffer::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> copy;
    copy.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) copy.push_back(lines_[(oldest_ + i) % capacity]);
    return copy;
}

std::vector<std::string> snapshot_log_lines(const LogBuffer& buffer) {
    return buffer.snapshot();
}

std::string buffer_line(const Event& event) {
    std::string line = "[";
    line += level_name(event.level);
    line += "] ";
    line += event.target;
    line += ": ";
    line += message_text(event);
    return line;
}

void LogBufferLayer::on_event(const Event& event) {
    buffer_->push(buffer_line(event));
}

}  // namespace sorvane::log
