/*
 * Answers one request for a registered file: it opens and checks the file, picks status and
 * headers from any Range header, and lays the body out as pieces of framing text and file spans
 * whose total is the Content-Length. Streaming then follows libsoup's wrote-chunk signal, each
 * firing appending the next text piece or the next read of at most chunk_size bytes. A BodyStream
 * holds the descriptor and the cursor into the pieces for as long as the handler stays connected.
 */
#include "platform/media_response.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "log/log.h"
#include "platform/byte_ranges.h"
#include "platform/gobject_ptr.h"

namespace sorvane::platform {

namespace {

constexpr std::string_view log_target = "sorvane_lib::platform::media_server";

// One read of the file per write to the socket: a long recording never sits in memory whole.
constexpr std::size_t chunk_size = 64 * 1024;

// Owns one descriptor and closes it on destruction; a moved-from holder carries -1, so only the
// new owner closes. Assignment is deleted, so a holder can be moved into place but never replaced.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Matches the extension after lower-casing it, so "Take.MP3" gets audio/mpeg; an unknown or
// missing extension falls back to a generic byte stream.
std::string_view content_type_for(const std::filesystem::path& file) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},        {".flac", "audio/flac"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},         {".opus", "audio/ogg"},
        {".m4a", "audio/mp4"},   {".mp4", "audio/mp4"},         {".aac", "audio/aac"},
        {".webm", "audio/webm"}, {".mka", "audio/x-matroska"},  {".aif", "audio/aiff"},
        {".aiff", "audio/aiff"}, {".caf", "audio/x-caf"},        {".wma", "audio/x-ms-wma"},
        {".amr", "audio/amr"},
    };
    std::string extension = file.extension().string();
    for (char& c : extension) c = g_ascii_tolower(c);
    for (const auto& [known, type] : types)
        if (extension == known) return type;
    return "application/octet-stream";
}

struct FileSpan {
    std::uint64_t offset;
    std::uint64_t length;
};

// A response body in order: literal text (the multipart framing) and spans of the file.
using Piece = std::variant<std::string, FileSpan>;

// The length promised in Content-Length: text sizes plus span lengths, the exact bytes
// append_next_chunk will send.
std::uint64_t body_length(const std::vector<Piece>& pieces) {
    std::uint64_t length = 0;
    for (const Piece& piece : pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) length += text->size();
        else length += std::get<FileSpan>(piece).length;
    }
    return length;
}

// What is still to be written of one response; it lives as long as the message does.
struct BodyStream {
    UniqueFd file;
    std::filesystem::path path;
    std::vector<Piece> pieces;
    // Index of the piece being written; equals pieces.size() once everything is appended or the
    // response was aborted.
    std::size_t next_piece = 0;
    // Bytes of the current file span already appended; reset to zero when the span is finished.
    std::uint64_t written_of_piece = 0;
};

using Chunk = GBytesPtr;

// Reads exactly length bytes at offset, retrying on EINTR and continuing after short reads;
// reaching end of file first is an error, since the promised length can no longer be met.
std::expected<Chunk, std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
    GCharPtr buffer(static_cast<gchar*>(g_malloc(length)));
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t got = ::pread(fd, buffer.get() + filled, length - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(std::string(g_strerror(errno)));
        if (got == 0) return std::unexpected(std::string("the file has become shorter"));
        filled += static_cast<std::size_t>(got);
    }
    return Chunk(g_bytes_new_take(buffer.release(), length));
}

// The length is already promised in the headers, so a file that can no longer be read leaves
// only one honest answer: cut the connection, and the player sees a failed load.
void abort_response(SoupServerMessage* message, BodyStream& body, const std::string& cause) {
    log::warn(log_target, "cannot read audio file", {{"path", body.path.string()}, {"error", cause}});
    // Marking every piece done makes on_wrote_chunk stop appending.
    body.next_piece = body.pieces.size();
    if (GSocket* socket = soup_server_message_get_socket(message))
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    soup_message_body_complete(soup_server_message_get_response_body(message));
}

// Appends one step: a whole text piece, or the next read of a file span of at most chunk_size
// bytes. Example: a 150000-byte span goes out as 65536, 65536 and 18928 bytes, and next_piece
// advances only after the last. Appending the final piece marks the body complete.
void append_next_chunk(SoupServerMessage* message, BodyStream& body) {
    SoupMessageBody* out = soup_server_message_get_response_body(message);
    Piece& piece = body.pieces[body.next_piece];
    if (const auto* text = std::get_if<std::string>(&piece)) {
        soup_message_body_append(out, SOUP_MEMORY_COPY, text->data(), text->size());
        ++body.next_piece;
    } else {
        const FileSpan& span = std::get<FileSpan>(piece);
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, span.length - body.written_of_piece));
        auto chunk = read_at(body.file.get(), span.offset + body.written_of_piece, length);
        if (!chunk) return abort_response(message, body, chunk.error());
        soup_message_body_append_bytes(out, chunk->get());
        body.written_of_piece += length;
        if (body.written_of_piece == span.length) {
            ++body.next_piece;
            body.written_of_piece = 0;
        }
    }
    if (body.next_piece == body.pieces.size()) soup_message_body_complete(out);
}

// Called by libsoup after each chunk reaches the socket; once every piece is appended it does
// nothing.
void on_wrote_chunk(SoupServerMessage* message, gpointer body) {
    auto& stream = *static_cast<BodyStream*>(body);
    if (stream.next_piece < stream.pieces.size()) append_next_chunk(message, stream);
}

// The next chunk is read only once the previous one has gone out to the socket.
void stream_body(SoupServerMessage* message, std::unique_ptr<BodyStream> body) {
    SoupMessageBody* out = soup_server_message_get_response_body(message);
    // Without accumulation the written chunks are not kept together, so the whole body is never
    // held at once.
    soup_message_body_set_accumulate(out, FALSE);
    // A zero-length file has no pieces: the body is completed at once with nothing to write.
    if (body->pieces.empty()) return soup_message_body_complete(out);
    BodyStream& stream = *body;
    // The handler owns the stream through the closure data; the destroy notifier deletes it when
    // the handler is disconnected, at the latest when the message is finalized.
    g_signal_connect_data(
        message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), body.release(),
        [](gpointer data, GClosure*) { delete static_cast<BodyStream*>(data); }, GConnectFlags{});
    // The first chunk goes out here; each later one waits for the previous wrote-chunk.
    append_next_chunk(message, stream);
}

}  // namespace

// Only the status is set; headers already placed, such as Allow or Content-Range, go out with it.
void refuse(SoupServerMessage* message, guint status) {
    soup_server_message_set_status(message, status, nullptr);
}

void serve_file(const std::string& boundary, SoupServerMessage* message, const std::filesystem::path& path) {
    // Non-blocking, so a fifo put in the place of a registered file cannot stall the server.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    // A failed open, a failed stat and anything but a regular file all answer 404 alike.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(message, SOUP_STATUS_NOT_FOUND);
    const auto size = static_cast<std::uint64_t>(info.st_size);

    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    const std::string content_type(content_type_for(path));

    const char* range_header =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range");
    // No Range header, or a nullopt from requested_ranges, serves the whole file with 200; an
    // empty list means no range could be satisfied.
    const auto ranges = range_header ? requested_ranges(range_header, size) : std::nullopt;

    std::vector<Piece> pieces;
    guint status = SOUP_STATUS_PARTIAL_CONTENT;
    if (!ranges) {
        status = SOUP_STATUS_OK;
        soup_message_headers_replace(response, "Content-Type", content_type.c_str());
        // A zero-length file answers 200 with no pieces and Content-Length 0.
        if (size > 0) pieces.emplace_back(FileSpan{0, size});
    } else if (ranges->empty()) {
        soup_message_headers_replace(response, "Content-Range", fmt::format("bytes */{}", size).c_str());
        return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    } else if (ranges->size() == 1) {
        const ByteRange& range = ranges->front();
        soup_message_headers_replace(response, "Content-Type", content_type.c_str());
        soup_message_headers_set_content_range(response, static_cast<goffset>(range.first),
                                               static_cast<goffset>(range.last), static_cast<goffset>(size));
        // Range bounds are inclusive: bytes 100-199 make a 100-byte span.
        pieces.emplace_back(FileSpan{range.first, range.last - range.first + 1});
    } else {
        soup_message_headers_replace(response, "Content-Type",
                                     fmt::format("multipart/byteranges; boundary={}", boundary).c_str());
        // Each part is a boundary line with its own Content-Type and Content-Range, then the span;
        // parts after the first are preceded by the CRLF that ends the previous part's data.
        for (std::size_t i = 0; i < ranges->size(); ++i) {
            const ByteRange& range = (*ranges)[i];
            pieces.emplace_back(fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                                            i == 0 ? "" : "\r\n", boundary, content_type, range.first,
                                            range.last, size));
            pieces.emplace_back(FileSpan{range.first, range.last - range.first + 1});
        }
        pieces.emplace_back(fmt::format("\r\n--{}--\r\n", boundary));
    }

    // Set before the HEAD check, so a HEAD reports the same length a GET would send.
    soup_message_headers_set_content_length(response, static_cast<goffset>(body_length(pieces)));
    soup_server_message_set_status(message, status, nullptr);
    // HEAD stops here: no body is streamed and the descriptor closes when file goes out of scope.
    if (std::string_view(soup_server_message_get_method(message)) == "HEAD") return;
    stream_body(message, std::make_unique<BodyStream>(BodyStream{std::move(file), path, std::move(pieces)}));
}

}  // namespace sorvane::platform
