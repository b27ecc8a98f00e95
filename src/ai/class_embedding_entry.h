// A text's vector, and one sound class's name with its vector as the cache file holds it.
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
