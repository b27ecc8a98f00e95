#include "ai/unigram_model.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "util/utf8.h"

namespace sorvane::ai {

namespace {
// What an unknown character costs below the least likely piece.
constexpr double unknown_penalty = 10.0;
}  // namespace

std::expected<UnigramModel, std::string> UnigramModel::create(std::vector<std::pair<std::string, double>> vocabulary,
                                                              std::size_t unknown_id) {
    if (vocabulary.empty()) return std::unexpected("Unigram vocabulary is empty");
    if (unknown_id >= vocabulary.size()) return std::unexpected("Unigram unk_id is outside the vocabulary");
    UnigramModel model;
    model.pieces_ = std::move(vocabulary);
    model.ids_.reserve(model.pieces_.size());
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t id = 0; id < model.pieces_.size(); ++id) {
        const auto& [piece, score] = model.pieces_[id];
        model.ids_.insert_or_assign(std::string_view(piece), static_cast<std::int64_t>(id));
        model.longest_piece_ = std::max(model.longest_piece_, piece.size());
        lowest = std::min(lowest, score);
    }
    model.unknown_id_ = static_cast<std::int64_t>(unknown_id);
    model.unknown_score_ = lowest - unknown_penalty;
    return model;
}

std::vector<std::int64_t> UnigramModel::tokenize(std::string_view word) const {
    struct Node {
        std::optional<std::size_t> starts_at;  // where the best path's last piece begins
        std::int64_t id = 0;
        double score = 0;
    };
    std::vector<Node> best(word.size() + 1);

    auto offer = [&](std::size_t from, std::size_t to, std::int64_t id, double score) {
        Node& node = best[to];
        const double candidate = best[from].score + score;
        if (!node.starts_at || candidate > node.score) node = Node{from, id, candidate};
    };

    for (std::size_t start = 0; start < word.size();) {
        const std::size_t character = util::utf8_sequence_length(word[start]);
        bool piece_for_character = false;
        // Shortest prefix first, as a trie yields them.
        const std::size_t longest = std::min(longest_piece_, word.size() - start);
        for (std::size_t length = 1; length <= longest; ++length) {
            auto found = ids_.find(word.substr(start, length));
            if (found == ids_.end()) continue;
            offer(start, start + length, found->second, pieces_[found->second].second);
            if (length == character) piece_for_character = true;
        }
        if (!piece_for_character) offer(start, start + character, unknown_id_, unknown_score_);
        start += character;
    }

    std::vector<std::int64_t> ids;
    bool in_unknown_run = false;
    for (std::size_t end = word.size(); end > 0;) {
        const Node& node = best[end];
        const bool unknown = node.id == unknown_id_;
        if (!(unknown && in_unknown_run)) ids.push_back(node.id);
        in_unknown_run = unknown;
        end = *node.starts_at;
    }
    std::ranges::reverse(ids);
    return ids;
}

}  // namespace sorvane::ai
