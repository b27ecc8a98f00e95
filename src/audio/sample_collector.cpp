#include "audio/sample_collector.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sorvane::audio {

namespace {

// 32 MiB, some 8.7 minutes at 16 kHz: most recordings fit in one block and are never copied; a
// longer one peaks at its result plus one block while the blocks are joined. A block is at
// least the largest size from which glibc serves allocations by their own mapping.
constexpr std::size_t block_samples = std::size_t{8} << 20;

// Filling fresh memory costs one page fault per 4 KiB, which on a virtual machine can cost as
// much as the decoding; with huge pages it is one per 2 MiB. Only a hint: where it is not
// honoured, nothing changes but the time.
void advise_huge_pages(std::vector<float>& buffer) {
#if defined(__linux__)
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto first = (begin + page - 1) & ~(page - 1);
    const auto last = (begin + buffer.capacity() * sizeof(float)) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
#endif
}

std::vector<float> reserved_block(std::size_t samples) {
    std::vector<float> block;
    block.reserve(samples);
    advise_huge_pages(block);
    return block;
}

}  // namespace

std::expected<void, std::string> SampleCollector::write(std::span<const float> samples) {
    while (!samples.empty()) {
        if (blocks_.empty() || blocks_.back().size() == block_samples) {
            blocks_.push_back(reserved_block(block_samples));
        }
        auto& block = blocks_.back();
        const std::size_t taken = std::min(samples.size(), block_samples - block.size());
        block.insert(block.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
        samples = samples.subspan(taken);
    }
    return {};
}

std::size_t SampleCollector::size() const {
    std::size_t total = 0;
    for (const auto& block : blocks_) total += block.size();
    return total;
}

std::vector<float> SampleCollector::take() {
    std::vector<float> joined;
    if (blocks_.size() == 1) {
        joined = std::move(blocks_.front());
    } else if (!blocks_.empty()) {
        joined = reserved_block(size());
        for (auto& block : blocks_) {
            joined.insert(joined.end(), block.begin(), block.end());
            std::vector<float>().swap(block);
        }
    }
    blocks_.clear();
    return joined;
}

}  // namespace sorvane::audio
