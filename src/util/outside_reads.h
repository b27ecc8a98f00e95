// Reads of files that come from outside, each on a thread of its own.
//
// A file on a network share or a FUSE mount that stops answering passes every check on its
// name and kind, and its read then never returns; no signal ends it. On a thread of its own
// such a read holds only that thread, never one that searches and the library list need, and
// the caller can give up on it. Whether a read is moving is told by the bytes its thread has
// read (the kernel's count for that thread), so a large file on a slow but answering share is
// never given up.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace sorvane::util {

class OutsideReads {
public:
    static constexpr std::chrono::milliseconds default_stall_limit{20'000};
    static constexpr const char* stall_limit_variable = "SORVANE_READ_STALL_SECONDS";

    // The stall limit that SORVANE_READ_STALL_SECONDS sets (a positive whole number of
    // seconds), else the default.
    static std::chrono::milliseconds configured_stall_limit();

    explicit OutsideReads(std::chrono::milliseconds stall_limit = configured_stall_limit());
    // Joins every thread whose read has ended. One whose read is still stuck is left to end
    // whenever its read returns: nothing can make it return sooner.
    ~OutsideReads();

    OutsideReads(const OutsideReads&) = delete;
    OutsideReads& operator=(const OutsideReads&) = delete;

    // Runs `read` (which returns std::expected<T, std::string>) on a new thread and waits for
    // it. When its thread reads nothing for the stall limit, the caller gets stalled_error()
    // and the read is left behind; whatever it returns later is dropped. `read` must own
    // everything it uses, since it may outlive the caller (and this object). An exception it
    // throws comes back as its error.
    template <typename Read>
    std::invoke_result_t<std::decay_t<Read>&> run(Read&& read) {
        using Result = std::invoke_result_t<std::decay_t<Read>&>;
        auto result = std::make_shared<std::optional<Result>>();
        auto started = start([read = std::decay_t<Read>(std::forward<Read>(read)), result]() mutable {
            try {
                result->emplace(read());
            } catch (const std::exception& error) {
                result->emplace(std::unexpect, error.what());
            }
        });
        if (!started) return Result(std::unexpect, started.error());
        if (!watch(**started)) return Result(std::unexpect, stalled_error());
        return std::move(**result);
    }

    // Reads given up on whose threads are still stuck.
    std::size_t stuck() const;

    std::string stalled_error() const;

private:
    // What a read's thread shares with its caller.
    struct Reader;
    struct Thread {
        std::shared_ptr<Reader> reader;
        std::thread thread;
    };

    std::expected<std::shared_ptr<Reader>, std::string> start(std::move_only_function<void()> read);
    // Waits until the read has ended (true) or its thread has read nothing for the stall limit
    // (false, and the read is marked as given up).
    bool watch(Reader& reader);
    // Under mutex_.
    void join_ended();

    const std::chrono::milliseconds stall_limit_;
    mutable std::mutex mutex_;
    std::vector<Thread> threads_;
};

}  // namespace sorvane::util
