/*
 * Sets glibc's mmap and trim thresholds with mallopt, which returns 1 on success; the trim setting
 * is skipped when the first call fails.
 */
#include "platform/freed_memory.h"

#include <malloc.h>

namespace sorvane::platform {

bool keep_freed_memory_for_reuse() {
    constexpr int largest_heap_block = 32 << 20;
    constexpr int kept_free = 128 << 20;
    return mallopt(M_MMAP_THRESHOLD, largest_heap_block) == 1 && mallopt(M_TRIM_THRESHOLD, kept_free) == 1;
}

}  // namespace sorvane::platform
