// Helpers for tests across threads. No test asserts how long anything took: timing here only
// turns a hang into a failure, or makes the interleaving under test the likely one.
#pragma once

#include <chrono>
#include <thread>

namespace sorvane::util::testing {

template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Some faults only show when another thread is already waiting (a missed wake-up, a wait
// that does not wait). Nothing can tell from outside that a thread has reached its wait, so
// the test gives it a moment to; a correct implementation passes however long this takes.
inline void let_other_thread_reach_its_wait() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace sorvane::util::testing
