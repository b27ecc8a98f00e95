// A sound class's name with its sentence embedding: what the cache file holds and what the
// free-text search compares a query with.
#pragma once

#include <string>
#include <vector>

namespace sorvane::ai {

using Embedding = std::vector<float>;

struct ClassEmbeddingEntry {
    std::string name;
    Embedding embedding;

    bool operator==(const ClassEmbeddingEntry&) const = default;
};
using ClassEmbeddings = std::vector<ClassEmbeddingEntry>;

}  // namespace sorvane::ai
