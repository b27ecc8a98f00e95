/*
 * Maps chunk i of N onto 0.05 to 0.99; chunk 1 of 4 gives 0.285.
 */
#include "ai/transcription_progress.h"

namespace sorvane::ai {

float chunk_progress(std::size_t done, std::size_t total) {
    const float fraction = static_cast<float>(done) / static_cast<float>(total);
    return fraction * 0.94f + transcription_start_progress;
}

}  // namespace sorvane::ai
