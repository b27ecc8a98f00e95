// The long answers that wait for the page to fetch them from the player stream. An answer of
// megabytes handed to the page through the web view's reply is copied twice on the window's
// main thread (made a script string, then serialized), which under load holds the window for a
// tenth of a second and more; fetched over the loopback, it is read by WebKit's own processes
// and the window's thread only hands over its name.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane::platform {

// Thread-safe: answers are held on the thread that settles a command and taken on the player
// stream's thread.
class HeldAnswers {
public:
    // Answers not fetched are dropped oldest first beyond this many, or beyond this many bytes
    // (the newest is always kept): the page fetches each as soon as it has its name, so only a
    // page that went away, or a burst of calls faster than their fetches, leaves some behind.
    static constexpr std::size_t max_held = 32;
    static constexpr std::size_t max_held_bytes = 64 * 1024 * 1024;

    // Keeps `text` under a new name: a number never given before in this run.
    std::string hold(std::string text);

    // The answer of that name, once; nothing for a name not held or already taken.
    std::shared_ptr<const std::string> take(std::string_view name);

private:
    std::mutex mutex_;
    unsigned long long last_name_ = 0;
    std::size_t held_bytes_ = 0;
    std::deque<std::pair<std::string, std::shared_ptr<const std::string>>> held_;
};

}  // namespace sorvane::platform
