#include "platform/freed_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace sorvane::platform {
namespace {

// A block the size of a large search's answer comes from the heap, not a mapping of its own,
// and once freed stays with the process for the next one.
TEST(FreedMemory, ALargeAnswerIsServedFromTheHeapAndKept) {
    ASSERT_TRUE(keep_freed_memory_for_reuse());
    constexpr std::size_t answer = 20 << 20;
    const std::size_t mapped_before = mallinfo2().hblkhd;

    auto* block = static_cast<char*>(std::malloc(answer));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, answer);
    EXPECT_EQ(static_cast<volatile char*>(block)[answer - 1], 1);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
    std::free(block);

    EXPECT_GE(mallinfo2().fordblks, answer);
}

}  // namespace
}  // namespace sorvane::platform
