#include "commands/class_ranking.h"

#include <algorithm>
#include <cmath>

namespace sorvane::commands {

namespace {

float dot(std::span<const float> a, std::span<const float> b) {
    const std::size_t length = std::min(a.size(), b.size());
    float sum = 0.0f;
    for (std::size_t j = 0; j < length; ++j) sum += a[j] * b[j];
    return sum;
}

// Higher first, and a NaN after every number: comparing NaN as equal to everything would
// break the strict weak order the sort relies on.
bool ranks_before(const ClassScore& a, const ClassScore& b) {
    if (std::isnan(a.score)) return false;
    return std::isnan(b.score) || a.score > b.score;
}

}  // namespace

std::vector<ClassScore> rank_classes(std::span<const float> query, std::span<const ClassEmbeddingEntry> classes) {
    std::vector<ClassScore> ranked;
    ranked.reserve(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) ranked.push_back({i, dot(query, classes[i].embedding)});
    std::ranges::stable_sort(ranked, ranks_before);
    return ranked;
}

std::vector<MatchedClass> select_matched_classes(std::span<const ClassScore> ranked,
                                                 std::span<const ClassEmbeddingEntry> classes) {
    std::vector<MatchedClass> matched;
    for (const auto& candidate : ranked.first(std::min(ranked.size(), max_matched_classes)))
        if (candidate.score >= class_match_threshold) matched.push_back({classes[candidate.index].name, candidate.score});
    return matched;
}

}  // namespace sorvane::commands
