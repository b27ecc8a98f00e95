/*
 * Keeps the process-wide outputs behind one atomic pointer that install sets once. write builds an
 * event whose first field is the message, and dispatch hands it to each output in order. Before
 * install, both return without doing anything.
 */
#include "log/log.h"

#include <atomic>

namespace sorvane::log {

namespace {

struct Subscriber {
    std::vector<std::unique_ptr<Output>> outputs;
};

// Never freed: threads of libraries may still log while static objects are destroyed.
std::atomic<Subscriber*> installed{nullptr};

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    // Reached only for a value outside the enumerators, which a cast could produce.
    return "ERROR";
}

bool install(std::vector<std::unique_ptr<Output>> outputs) {
    auto subscriber = std::make_unique<Subscriber>(std::move(outputs));
    Subscriber* expected = nullptr;
    // Only the first call swaps null for the new subscriber. A later one finds the pointer set and
    // returns false, and its outputs are freed with the unique_ptr.
    if (!installed.compare_exchange_strong(expected, subscriber.get(), std::memory_order_acq_rel)) return false;
    subscriber.release();
    return true;
}

void dispatch(const Event& event) {
    Subscriber* subscriber = installed.load(std::memory_order_acquire);
    if (subscriber == nullptr) return;
    for (auto& output : subscriber->outputs) output->on_event(event);
}

void write(Level level, std::string_view target, std::optional<std::string_view> message,
           std::initializer_list<Field> fields) {
    if (installed.load(std::memory_order_acquire) == nullptr) return;
    std::vector<Field> all;
    all.reserve(fields.size() + 1);
    if (message) all.emplace_back("message", *message);
    all.insert(all.end(), fields.begin(), fields.end());
    dispatch(Event{level, target, all});
}

}  // namespace sorvane::log
