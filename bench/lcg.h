// Deterministic pseudo-random numbers for the benchmarks, so that every run works on the same
// input.
#pragma once

#include <cstdint>

namespace sorvane::bench {

class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

    // Uniform in [0, 1).
    double uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

}  // namespace sorvane::bench
