// How the process keeps the memory it frees. A search over a whole library builds tens of
// megabytes of records and of JSON and frees them once answered; by default the C library hands
// blocks that large back to the kernel, so the next search faults every page in afresh, which
// on a virtual machine costs more than the search's own SQL.
#pragma once

namespace sorvane::platform {

// Serves blocks of up to 32 MiB (the C library's upper bound) from the heap, and gives freed heap
// back only beyond 128 MiB, in the main heap and in each thread's alike: the largest searches
// hold some 60 MiB at once. Call once at start, before any other thread.
// false when the C library refused a setting; the process runs on with its defaults then.
bool keep_freed_memory_for_reuse();

}  // namespace sorvane::platform
