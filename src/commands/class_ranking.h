// The sound-class step of free-text search: which sound classes' names are closest in
// meaning to the query, by the cosine similarity of their sentence embeddings.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ai/embeddings.h"

namespace sorvane::commands {

// A sound class as the query is compared with it: its display name and its unit-length
// sentence embedding.
using ai::ClassEmbeddingEntry;

struct ClassScore {
    std::size_t index;  // into the class embeddings
    float score;
};

struct MatchedClass {
    std::string name;
    float score;
};

inline constexpr std::size_t max_matched_classes = 5;
inline constexpr float class_match_threshold = 0.5f;

// Every class's score (the dot product over the shorter of the two vectors, summed in 32-bit
// floats in index order: the cosine, as both have unit length), highest first. Equal scores
// keep class order; a score that is not a number ranks below every number.
std::vector<ClassScore> rank_classes(std::span<const float> query, std::span<const ClassEmbeddingEntry> classes);

// Of the first five ranked classes, those scoring at least 0.5, in rank order. A class ranked
// sixth is never matched, however high it scores.
std::vector<MatchedClass> select_matched_classes(std::span<const ClassScore> ranked,
                                                 std::span<const ClassEmbeddingEntry> classes);

}  // namespace sorvane::commands
