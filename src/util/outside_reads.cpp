/*
 * Runs each outside read on a thread of its own and watches it from the caller's thread. start()
 * makes the shared Reader, launches the thread and records it in threads_. watch() then polls that
 * thread's kernel read count until the read ends or the count stays still for the stall limit. The
 * thread records its id first and marks itself ended last, waking the watcher. join_ended() reaps
 * ended threads on each start and in the destructor, while given-up threads still running are
 * counted by stuck() and detached when this object is destroyed.
 */
#include "util/outside_reads.h"

#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

namespace sorvane::util {

struct OutsideReads::Reader {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t thread_id = 0;
    bool ended = false;
    bool given_up = false;
};

namespace {

// The bytes a thread of this process has read so far, by the kernel's count; none when it
// cannot be read (the thread has just ended).
std::optional<std::uint64_t> bytes_read_by(pid_t thread_id) {
    std::ifstream io(fmt::format("/proc/self/task/{}/io", thread_id));
    std::string key;
    std::uint64_t value = 0;
    // Each entry of the io file is a key and a number, so the loop reads pairs until it meets
    // "rchar:" or the stream fails.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return std::nullopt;
}

}  // namespace

std::chrono::milliseconds OutsideReads::configured_stall_limit() {
    if (const char* configured = std::getenv(stall_limit_variable)) {
        int seconds = 0;
        const std::string_view text = configured;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // Only a whole positive number counts: "30" gives 30 seconds, while "30s" stops from_chars
        // short of the end and "0" fails the last test, so both fall back to the default.
        if (error == std::errc() && end == text.data() + text.size() && seconds > 0) return std::chrono::seconds(seconds);
    }
    return default_stall_limit;
}

OutsideReads::OutsideReads(std::chrono::milliseconds stall_limit) : stall_limit_(stall_limit) {}

OutsideReads::~OutsideReads() {
    std::lock_guard lock(mutex_);
    join_ended();
    // Threads left after the join above are still reading, and detaching them keeps each
    // std::thread's destructor from ending the program.
    for (Thread& stuck : threads_) stuck.thread.detach();
}

std::size_t OutsideReads::stuck() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(threads_, [](const Thread& t) {
        std::lock_guard reader_lock(t.reader->mutex);
        return t.reader->given_up && !t.reader->ended;
    }));
}

std::string OutsideReads::stalled_error() const {
    return fmt::format(
        "The file gave no data for {:g} seconds: the drive or network share it is on may have stopped answering",
        std::chrono::duration<double>(stall_limit_).count());
}

void OutsideReads::join_ended() {
    std::erase_if(threads_, [](Thread& t) {
        {
            std::lock_guard reader_lock(t.reader->mutex);
            // The reader's lock covers only the check; the thread has already set ended by then
            // and needs only to return, so the join is short.
            if (!t.reader->ended) return false;
        }
        t.thread.join();
        return true;
    });
}

std::expected<std::shared_ptr<OutsideReads::Reader>, std::string> OutsideReads::start(
    std::move_only_function<void()> read) {
    auto reader = std::make_shared<Reader>();
    std::lock_guard lock(mutex_);
    join_ended();
    try {
        // The thread holds the reader, never its own handle: it may outlive this object.
        std::thread thread([reader, read = std::move(read)]() mutable {
            {
                std::lock_guard reader_lock(reader->mutex);
                reader->thread_id = gettid();
            }
            read();
            read = nullptr;  // what the read owned goes before the caller hears it has ended
            std::lock_guard reader_lock(reader->mutex);
            reader->ended = true;
            reader->changed.notify_all();
        });
        threads_.push_back(Thread{reader, std::move(thread)});
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("no thread to read the file: {}", error.what()));
    }
    return reader;
}

bool OutsideReads::watch(Reader& reader) {
    // Polls at a tenth of the limit, kept between 10 ms and 1 s: the default 20 s gives 2 s, which
    // is cut to 1 s, and a 50 ms limit gives 5 ms, which is raised to 10 ms.
    const auto poll = std::clamp<std::chrono::milliseconds>(stall_limit_ / 10, std::chrono::milliseconds(10),
                                                            std::chrono::milliseconds(1000));
    std::optional<std::uint64_t> read_so_far;
    auto last_progress = std::chrono::steady_clock::now();
    std::unique_lock lock(reader.mutex);
    for (;;) {
        if (reader.changed.wait_for(lock, poll, [&] { return reader.ended; })) return true;
        const pid_t thread_id = reader.thread_id;
        // The lock is let go while the proc file is read, so the thread can still set ended in the
        // meantime.
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        // A count that cannot be had tells nothing, and a read is never given up on nothing.
        const auto read = thread_id != 0 ? bytes_read_by(thread_id) : std::nullopt;
        if (!read || read != read_so_far) {
            read_so_far = read;
            last_progress = now;
        }
        lock.lock();
        // The read may have ended while the lock was free; that outcome wins over a stall found in
        // the same pass.
        if (reader.ended) return true;
        if (now - last_progress >= stall_limit_) {
            reader.given_up = true;
            return false;
        }
    }
}

}  // namespace sorvane::util
