// The Unigram model of a tokenizer.json: the most probable split of one word into vocabulary
// pieces (Viterbi over the pieces' log-probabilities), as the reference tokenizer library
// computes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::ai {

// The best split tries every piece length up to the longest at every position of a word, so
// one long piece makes every query slow. The published tokenizer's longest piece is a few
// dozen bytes (its pieces are at most 16 characters); a longer one is refused.
inline constexpr std::size_t max_unigram_piece_bytes = 128;

class UnigramModel {
public:
    // Pieces in id order with their scores. A piece listed twice keeps its last id and score.
    // A piece longer than max_unigram_piece_bytes is refused.
    static std::expected<UnigramModel, std::string> create(std::vector<std::pair<std::string, double>> vocabulary,
                                                           std::size_t unknown_id);

    // The ids of the best split of `word` (UTF-8). Paths are scored in double precision and a
    // later candidate replaces an earlier one only when strictly better. A character no piece
    // starts with scores the lowest vocabulary score minus 10, and a run of such characters
    // becomes one unknown id. No byte fall-back.
    std::vector<std::int64_t> tokenize(std::string_view word) const;

    std::size_t size() const { return pieces_.size(); }

private:
    UnigramModel() = default;

    // The id of a piece; -1 when the vocabulary has no such piece.
    std::int64_t find(std::string_view piece) const;

    std::vector<std::pair<std::string, double>> pieces_;
    // Open addressing over the pieces' ids (-1: empty), twice as many slots as pieces: a
    // quarter-million node allocations of a standard map would double the loading time.
    std::vector<std::int32_t> slots_;
    std::size_t longest_piece_ = 0;
    std::int64_t unknown_id_ = 0;
    double unknown_score_ = 0;
};

}  // namespace sorvane::ai
