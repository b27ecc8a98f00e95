/*
 * Sets up the captured log once per process and hands the same LogBuffer to every caller, so tests
 * can read back the lines the code logged.
 */
#include "audio_test_support.h"

namespace sorvane::audio::test {

std::shared_ptr<log::LogBuffer> captured_log() {
    // A static local is set up only on the first call, and C++ makes that thread-safe, so
    // log::install runs once however many tests ask for the buffer.
    static const auto buffer = [] {
        auto created = log::LogBuffer::create();
        std::vector<std::unique_ptr<log::Output>> outputs;
        outputs.push_back(std::make_unique<log::LogBufferLayer>(created));
        log::install(std::move(outputs));
        return created;
    }();
    return buffer;
}

}  // namespace sorvane::audio::test
