/*
 * Keeps a Unigram vocabulary in an open-addressing hash table of ids and splits a word into the
 * piece ids with the highest total score, by dynamic programming over byte positions. create
 * checks the vocabulary and builds the table once; find probes it. tokenize calls find for every
 * prefix at each character start, then walks back along the best path. A character that no piece
 * covers gets the unknown id, scored below every piece, and a run of such characters comes out as
 * one unknown id.
 */
#include "ai/unigram_model.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <string>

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
    // Ids are stored as int32 and the table holds twice the vocabulary rounded up to a power of
    // two; this limit keeps both within range.
    if (vocabulary.size() > std::size_t(std::numeric_limits<std::int32_t>::max()) / 4)
        return std::unexpected("Unigram vocabulary is too large");
    for (std::size_t id = 0; id < vocabulary.size(); ++id)
        if (vocabulary[id].first.size() > max_unigram_piece_bytes)
            return std::unexpected("Unigram piece " + std::to_string(id) + " is " +
                                   std::to_string(vocabulary[id].first.size()) + " bytes long, more than " +
                                   std::to_string(max_unigram_piece_bytes));
    UnigramModel model;
    model.pieces_ = std::move(vocabulary);
    // Having at least twice as many slots as pieces keeps the table at most half full, so every
    // probe meets an empty slot and find's loop ends. The power of two lets & mask stand for the
    // modulo: 3 pieces give 8 slots and mask 7.
    model.slots_.assign(std::bit_ceil(model.pieces_.size() * 2), -1);
    const std::size_t mask = model.slots_.size() - 1;
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t id = 0; id < model.pieces_.size(); ++id) {
        const auto& [piece, score] = model.pieces_[id];
        // A piece listed again takes over its slot, as a later map insertion would.
        for (std::size_t slot = std::hash<std::string_view>{}(piece) & mask;; slot = (slot + 1) & mask) {
            auto& entry = model.slots_[slot];
            if (entry < 0 || model.pieces_[static_cast<std::size_t>(entry)].first == piece) {
                entry = static_cast<std::int32_t>(id);
                break;
            }
        }
        model.longest_piece_ = std::max(model.longest_piece_, piece.size());
        lowest = std::min(lowest, score);
    }
    model.unknown_id_ = static_cast<std::int64_t>(unknown_id);
    // A lowest score of -12.5 gives an unknown score of -22.5.
    model.unknown_score_ = lowest - unknown_penalty;
    return model;
}

// Linear probing from the hash slot; reaching an empty slot (-1) means the piece is absent.
std::int64_t UnigramModel::find(std::string_view piece) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(piece) & mask;; slot = (slot + 1) & mask) {
        const std::int32_t entry = slots_[slot];
        if (entry < 0) return -1;
        if (pieces_[static_cast<std::size_t>(entry)].first == piece) return entry;
    }
}

std::vector<std::int64_t> UnigramModel::tokenize(std::string_view word) const {
    struct Node {
        std::optional<std::size_t> starts_at;  // where the best path's last piece begins
        std::int64_t id = 0;
        double score = 0;
    };
    // best[i] is the best path over the first i bytes. best[0] has no starts_at and a score of 0,
    // and serves as the start of every path.
    std::vector<Node> best(word.size() + 1);

    auto offer = [&](std::size_t from, std::size_t to, std::int64_t id, double score) {
        Node& node = best[to];
        const double candidate = best[from].score + score;
        // A node takes its first offer; a later offer replaces it only with a strictly higher
        // score, so ties keep the earlier offer.
        if (!node.starts_at || candidate > node.score) node = Node{from, id, candidate};
    };

    for (std::size_t start = 0; start < word.size();) {
        // A word cut inside a character ends early: its last sequence is shorter than its
        // lead byte announces, and no node may lie beyond the word.
        const std::size_t character = std::min(util::utf8_sequence_length(word[start]), word.size() - start);
        bool piece_for_character = false;
        // Shortest prefix first, as a trie yields them.
        const std::size_t longest = std::min(longest_piece_, word.size() - start);
        for (std::size_t length = 1; length <= longest; ++length) {
            const std::int64_t id = find(word.substr(start, length));
            if (id < 0) continue;
            offer(start, start + length, id, pieces_[static_cast<std::size_t>(id)].second);
            if (length == character) piece_for_character = true;
        }
        // Every character start offers at least one edge to the next character boundary, and
        // starts_at always holds such a boundary, so the walk back meets only filled nodes. An
        // empty word gives no ids.
        if (!piece_for_character) offer(start, start + character, unknown_id_, unknown_score_);
        start += character;
    }

    std::vector<std::int64_t> ids;
    bool in_unknown_run = false;
    for (std::size_t end = word.size(); end > 0;) {
        const Node& node = best[end];
        const bool unknown = node.id == unknown_id_;
        // Walking backwards, only the first unknown met in a run is kept, so two unknown
        // characters followed by a piece give [unknown, piece]. A real piece whose id equals
        // unknown_id_ counts as unknown here too.
        if (!(unknown && in_unknown_run)) ids.push_back(node.id);
        in_unknown_run = unknown;
        end = *node.starts_at;
    }
    std::ranges::reverse(ids);
    return ids;
}

}  // namespace sorvane::ai
