// Loops the compiler vectorises get an AVX2 copy on x86-64, chosen at load time where the
// processor has it. Both copies do the same operations in the same order (neither contracts nor
// reorders them), so a result does not depend on the processor.
#pragma once

#if defined(__x86_64__) && defined(__ELF__)
#define SORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SORVANE_VECTOR_CLONES
#endif
