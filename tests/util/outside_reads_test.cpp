#include "util/outside_reads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "eventually.h"

namespace sorvane::util {
namespace {

using namespace std::chrono_literals;
using Bytes = std::expected<int, std::string>;

TEST(OutsideReads, AReadThatEndsGivesItsResultOrItsFailure) {
    OutsideReads reads;
    EXPECT_EQ(reads.run([] { return Bytes(7); }), Bytes(7));
    EXPECT_EQ(reads.run([] { return Bytes(std::unexpect, "gone"); }), Bytes(std::unexpect, "gone"));
    EXPECT_EQ(reads.run([]() -> Bytes { throw std::runtime_error("torn"); }), Bytes(std::unexpect, "torn"));
    EXPECT_EQ(reads.stuck(), 0u);
}

// A read that never returns, as on a share that stopped answering: the caller hears so, and
// another read goes on meanwhile. The stuck thread ends once its read does.
TEST(OutsideReads, AReadThatReadsNothingIsGivenUpAndHoldsNoOtherRead) {
    OutsideReads reads(200ms);
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    EXPECT_EQ(reads.run([answered] {
        answered.wait();
        return Bytes(1);
    }),
              Bytes(std::unexpect, reads.stalled_error()));
    EXPECT_EQ(reads.stalled_error(),
              "The file gave no data for 0.2 seconds: the drive or network share it is on may have stopped answering");
    EXPECT_EQ(reads.stuck(), 1u);
    EXPECT_EQ(reads.run([] { return Bytes(2); }), Bytes(2));

    answer.set_value();
    EXPECT_TRUE(testing::eventually([&] { return reads.stuck() == 0; }));
}

// A slow share that keeps answering is read to the end, however long that takes: here a pipe
// that gets a byte at a time, for three times the stall limit.
TEST(OutsideReads, AReadThatKeepsReadingIsNeverGivenUp) {
    OutsideReads reads(1500ms);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int read_end = pipe_ends[0];
    const int write_end = pipe_ends[1];
    constexpr int byte_count = 45;
    std::jthread writer([write_end] {
        for (int i = 0; i < byte_count; ++i) {
            std::this_thread::sleep_for(100ms);
            (void)::write(write_end, "x", 1);
        }
        ::close(write_end);
    });
    EXPECT_EQ(reads.run([read_end] {
        int got = 0;
        char byte = 0;
        while (::read(read_end, &byte, 1) == 1) ++got;
        return Bytes(got);
    }),
              Bytes(byte_count));
    ::close(read_end);
}

}  // namespace
}  // namespace sorvane::util
