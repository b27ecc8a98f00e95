/*
 * Checks LogBuffer as a ring holding the newest 500 lines. The tests cover eviction order,
 * snapshots that leave the contents unchanged, and LogBufferLayer writing from many threads at
 * once. Lines go in through push or the layer's on_event and come out, oldest first, through
 * snapshot_log_lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log/log_buffer.h"

namespace sorvane::log {
namespace {

// Pushes "line from" through "line from+count-1".
void fill(LogBuffer& buffer, int from, int count) {
    for (int i = from; i < from + count; ++i) buffer.push("line " + std::to_string(i));
}

TEST(LogBuffer, KeepsTheNewest500Lines) {
    auto buffer = LogBuffer::create();
    fill(*buffer, 0, 499);
    fill(*buffer, 499, 1);
    auto lines = snapshot_log_lines(*buffer);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines.back(), "line 499");

    fill(*buffer, 500, 1);
    lines = snapshot_log_lines(*buffer);
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines.back(), "line 500");

    // Far past one turn of the ring the order still runs oldest to newest.
    fill(*buffer, 501, 1234);
    lines = snapshot_log_lines(*buffer);
    ASSERT_EQ(lines.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(1235 + i));
}

TEST(LogBuffer, SnapshotLeavesTheBufferAsItWas) {
    auto buffer = LogBuffer::create();
    EXPECT_TRUE(snapshot_log_lines(*buffer).empty());
    // A line containing a newline is stored and returned as is, not split in two.
    buffer->push("a\nb");
    buffer->push("c");
    auto first = snapshot_log_lines(*buffer);
    EXPECT_EQ(first, (std::vector<std::string>{"a\nb", "c"}));
    EXPECT_EQ(snapshot_log_lines(*buffer), first);
}

TEST(LogBuffer, ConcurrentLoggersLoseNoLineAndTearNone) {
    auto buffer = LogBuffer::create();
    LogBufferLayer layer(buffer);
    // 8 threads times 100 events is 800 lines, more than the 500 the ring holds, so the buffer
    // ends full.
    constexpr int threads = 8, per_thread = 100;
    {
        // The jthreads join when this block ends, so every write has finished before the snapshot
        // is taken.
        std::vector<std::jthread> loggers;
        for (int t = 0; t < threads; ++t)
            loggers.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) {
                    std::vector<Field> fields{{"message", "m"}, {"thread", t}, {"i", i}};
                    layer.on_event(Event{Level::Info, "t", fields});
                }
            });
    }
    auto lines = snapshot_log_lines(*buffer);
    ASSERT_EQ(lines.size(), 500u);
    // A line torn by two writers would fail this prefix check.
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("[INFO] t: m thread=")) << line;
}

}  // namespace
}  // namespace sorvane::log
