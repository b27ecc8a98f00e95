// A file's 16 kHz mono audio in the indexing's 10-second chunks, decoded on the blocking pool
// while the chunks before are analysed. A bounded channel between the two keeps a few chunks
// ready and holds the decoder back when the model is slower, so memory does not follow the
// recording's length.
#pragma once

#include <cstddef>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "util/blocking_pool.h"
#include "util/channel.h"

namespace sorvane::core {

inline constexpr std::size_t chunk_samples = 160'000;  // 10 s at 16 kHz
inline constexpr double chunk_duration_sec = 10.0;

struct AudioChunk {
    std::vector<float> samples;  // 160,000 but for the file's last chunk
    // The chunk count that the file's announced duration stands for, as known when the chunk
    // was cut; 0 when the file announces none.
    std::size_t announced_chunks = 0;
};

class ChunkFeed {
public:
    // Starts decoding at once. Throws only when the blocking pool cannot start a thread.
    ChunkFeed(util::BlockingPool& blocking, std::string path);
    // Stops the decoding at its next chunk when it is still going, and waits for it: no
    // decoding outlives its feed.
    ~ChunkFeed();

    ChunkFeed(const ChunkFeed&) = delete;
    ChunkFeed& operator=(const ChunkFeed&) = delete;

    // The next chunk, in order; none once the decoding has ended, well or not.
    std::optional<AudioChunk> next();

    // Waits for the end of the decoding: the number of samples decoded, or the decoder's error
    // (the text of an abnormal end included).
    std::expected<std::size_t, std::string> finish();

private:
    std::optional<util::Receiver<AudioChunk>> chunks_;
    std::future<std::expected<std::size_t, std::string>> decoding_;
};

// ⌈samples ÷ 160,000⌉: the chunk count of a file, its short last chunk included.
std::size_t chunk_count_of(std::size_t samples);

}  // namespace sorvane::core
