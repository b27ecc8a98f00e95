// The progress a transcription run reports, in 32-bit arithmetic that every build computes
// alike: its file is compiled without floating-point contraction, because a fused multiply-add
// rounds (i / N) x 0.94 + 0.05 once instead of twice and changes about a fifth of the values.
#pragma once

#include <cstddef>

namespace sorvane::ai {

inline constexpr float transcription_start_progress = 0.05f;
inline constexpr float transcription_end_progress = 1.0f;

// After chunk `done` of `total` (1-based): (done / total) x 0.94 + 0.05; the last is 0.99.
float chunk_progress(std::size_t done, std::size_t total);

}  // namespace sorvane::ai
