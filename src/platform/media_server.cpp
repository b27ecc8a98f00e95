#include "platform/media_server.h"

#include "log/log.h"
#include "platform/byte_ranges.h"
#include "util/path_text.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::platform {

namespace {

constexpr std::string_view log_target = "sorvane_lib::platform::media_server";
constexpr std::string_view start_failed = "Cannot start the player stream: {}";

// One read of the file per write to the socket: a long recording never sits in memory whole.
constexpr std::size_t chunk_size = 64 * 1024;

// 128 bits each: the token is what keeps other programs on the machine out.
constexpr std::size_t token_bytes = 16;
constexpr std::size_t boundary_bytes = 16;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct MainContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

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

std::expected<std::string, std::string> random_hex(std::size_t byte_count) {
    std::vector<unsigned char> bytes(byte_count);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(fmt::format("no random source: {}", g_strerror(errno)));
        filled += static_cast<std::size_t>(got);
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

// Compares every byte whatever the first difference, so the time taken says nothing of the token.
bool same_token(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

std::string percent_encode(std::string_view text) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0xf];
        }
    }
    return encoded;
}

// The decoded path when it is absolute and has no "." or ".." component: such a path could name
// another file than the one whose registration is asked about. The decoded text is the path as
// the page knows it (a file URI for a name that is not UTF-8).
std::optional<std::filesystem::path> requested_file(std::string_view encoded) {
    // GLib refuses a bad escape and an escaped NUL.
    const std::unique_ptr<char, GFree> decoded(
        g_uri_unescape_segment(encoded.data(), encoded.data() + encoded.size(), nullptr));
    if (!decoded) return std::nullopt;
    const std::filesystem::path file = util::path_from_text(decoded.get());
    if (!file.is_absolute()) return std::nullopt;
    for (const auto& part : file)
        if (part == "." || part == "..") return std::nullopt;
    return file;
}

std::string_view content_type_for(const std::filesystem::path& file) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},        {".flac", "audio/flac"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},         {".opus", "audio/ogg"},
        {".m4a", "audio/mp4"},   {".mp4", "audio/mp4"},         {".aac", "audio/aac"},
        {".webm", "audio/webm"}, {".mka", "audio/x-matroska"},  {".aif", "audio/aiff"},
        {".aiff", "audio/aiff"}, {".caf", "audio/x-caf"},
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
    std::size_t next_piece = 0;
    std::uint64_t written_of_piece = 0;
};

using Chunk = std::unique_ptr<GBytes, BytesUnref>;

std::expected<Chunk, std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
    std::unique_ptr<char, GFree> buffer(static_cast<char*>(g_malloc(length)));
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
    body.next_piece = body.pieces.size();
    if (GSocket* socket = soup_server_message_get_socket(message))
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    soup_message_body_complete(soup_server_message_get_response_body(message));
}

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

void on_wrote_chunk(SoupServerMessage* message, gpointer body) {
    auto& stream = *static_cast<BodyStream*>(body);
    if (stream.next_piece < stream.pieces.size()) append_next_chunk(message, stream);
}

// The next chunk is read only once the previous one has gone out to the socket.
void stream_body(SoupServerMessage* message, std::unique_ptr<BodyStream> body) {
    SoupMessageBody* out = soup_server_message_get_response_body(message);
    soup_message_body_set_accumulate(out, FALSE);
    if (body->pieces.empty()) return soup_message_body_complete(out);
    BodyStream& stream = *body;
    g_signal_connect_data(
        message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), body.release(),
        [](gpointer data, GClosure*) { delete static_cast<BodyStream*>(data); }, GConnectFlags{});
    append_next_chunk(message, stream);
}

void refuse(SoupServerMessage* message, guint status) {
    soup_server_message_set_status(message, status, nullptr);
}

void serve_file(const std::string& boundary, SoupServerMessage* message, const std::filesystem::path& path) {
    // Non-blocking, so a fifo put in the place of a registered file cannot stall the server.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(message, SOUP_STATUS_NOT_FOUND);
    const auto size = static_cast<std::uint64_t>(info.st_size);

    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    const std::string content_type(content_type_for(path));

    const char* range_header =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range");
    const auto ranges = range_header ? requested_ranges(range_header, size) : std::nullopt;

    std::vector<Piece> pieces;
    guint status = SOUP_STATUS_PARTIAL_CONTENT;
    if (!ranges) {
        status = SOUP_STATUS_OK;
        soup_message_headers_replace(response, "Content-Type", content_type.c_str());
        if (size > 0) pieces.emplace_back(FileSpan{0, size});
    } else if (ranges->empty()) {
        soup_message_headers_replace(response, "Content-Range", fmt::format("bytes */{}", size).c_str());
        return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    } else if (ranges->size() == 1) {
        const ByteRange& range = ranges->front();
        soup_message_headers_replace(response, "Content-Type", content_type.c_str());
        soup_message_headers_set_content_range(response, static_cast<goffset>(range.first),
                                               static_cast<goffset>(range.last), static_cast<goffset>(size));
        pieces.emplace_back(FileSpan{range.first, range.last - range.first + 1});
    } else {
        soup_message_headers_replace(response, "Content-Type",
                                     fmt::format("multipart/byteranges; boundary={}", boundary).c_str());
        for (std::size_t i = 0; i < ranges->size(); ++i) {
            const ByteRange& range = (*ranges)[i];
            pieces.emplace_back(fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                                            i == 0 ? "" : "\r\n", boundary, content_type, range.first,
                                            range.last, size));
            pieces.emplace_back(FileSpan{range.first, range.last - range.first + 1});
        }
        pieces.emplace_back(fmt::format("\r\n--{}--\r\n", boundary));
    }

    soup_message_headers_set_content_length(response, static_cast<goffset>(body_length(pieces)));
    soup_server_message_set_status(message, status, nullptr);
    if (std::string_view(soup_server_message_get_method(message)) == "HEAD") return;
    stream_body(message, std::make_unique<BodyStream>(BodyStream{std::move(file), path, std::move(pieces)}));
}

}  // namespace

struct RunningMediaServer {
    std::string token;
    std::string boundary;
    MediaServer::IsRegistered is_registered;
    std::uint16_t port = 0;
    std::unique_ptr<GMainContext, MainContextUnref> context{g_main_context_new()};
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;

    ~RunningMediaServer() {
        if (!thread.joinable()) return;
        // The quit runs inside the loop: one sent before the loop starts running would be lost.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer running_loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(running_loop));
                return G_SOURCE_REMOVE;
            },
            loop.get(), nullptr);
        g_source_attach(quit, context.get());
        g_source_unref(quit);
        thread.join();
    }
};

namespace {

// Requests are "/{token}/{percent-encoded absolute path}".
void handle_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer user_data) {
    const auto& server = *static_cast<const RunningMediaServer*>(user_data);
    // One request per connection: libsoup 3.2 never notices a client closing a kept-alive idle
    // connection, so every seek of the player would leave a socket open for good.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
    std::string_view path = g_uri_get_path(soup_server_message_get_uri(message));
    if (!path.starts_with('/')) return refuse(message, SOUP_STATUS_NOT_FOUND);
    path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || !same_token(path.substr(0, slash), server.token))
        return refuse(message, SOUP_STATUS_NOT_FOUND);

    const std::string_view method = soup_server_message_get_method(message);
    if (method != "GET" && method != "HEAD") {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
        return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
    }

    const auto file = requested_file(path.substr(slash + 1));
    if (!file || !server.is_registered(*file)) return refuse(message, SOUP_STATUS_FORBIDDEN);
    serve_file(server.boundary, message, *file);
}

using Listening = std::expected<std::uint16_t, std::string>;

std::uint16_t listening_port(SoupServer* server) {
    GSList* uris = soup_server_get_uris(server);
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
    return static_cast<std::uint16_t>(port);
}

// The server thread: everything libsoup does for this server happens here, on its own context.
void serve(RunningMediaServer& running, std::promise<Listening>& ready) {
    GMainContext* context = running.context.get();
    g_main_context_push_thread_default(context);
    {
        // Raw paths: the path is decoded once, by us, after the token is split off.
        const std::unique_ptr<SoupServer, ObjectUnref> server(
            SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr)));
        soup_server_add_handler(server.get(), nullptr, handle_request, &running, nullptr);
        GError* raw_error = nullptr;
        if (soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
            ready.set_value(listening_port(server.get()));
            g_main_loop_run(running.loop.get());
            soup_server_disconnect(server.get());
        } else {
            const std::unique_ptr<GError, ErrorFree> error(raw_error);
            ready.set_value(std::unexpected(std::string(error->message)));
        }
    }
    // Closed connections leave their last clean-up queued on this context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
}

}  // namespace

std::expected<MediaServer, std::string> MediaServer::start(IsRegistered is_registered) {
    auto token = random_hex(token_bytes);
    auto boundary = random_hex(boundary_bytes);
    if (!token || !boundary)
        return std::unexpected(fmt::format(fmt::runtime(start_failed), token ? boundary.error() : token.error()));

    auto running = std::make_unique<RunningMediaServer>();
    running->token = std::move(*token);
    running->boundary = "sorvane-" + std::move(*boundary);
    running->is_registered = std::move(is_registered);

    // The thread owns the promise, so the shared state outlives the last touch of set_value.
    std::promise<Listening> ready;
    auto listening = ready.get_future();
    running->thread = std::thread(
        [state = running.get(), ready = std::move(ready)]() mutable { serve(*state, ready); });
    const Listening port = listening.get();
    if (!port) return std::unexpected(fmt::format(fmt::runtime(start_failed), port.error()));
    running->port = *port;
    log::info(log_target, "player stream listening", {{"port", running->port}});
    return MediaServer(std::move(running));
}

MediaServer::MediaServer(std::unique_ptr<RunningMediaServer> running) : running_(std::move(running)) {}
MediaServer::MediaServer(MediaServer&&) noexcept = default;
MediaServer& MediaServer::operator=(MediaServer&&) noexcept = default;
MediaServer::~MediaServer() = default;

std::uint16_t MediaServer::port() const { return running_->port; }

std::string MediaServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}/{}/", running_->port, running_->token);
}

std::string MediaServer::url_for(const std::filesystem::path& file) const {
    return base_url() + percent_encode(file.native());
}

}  // namespace sorvane::platform
