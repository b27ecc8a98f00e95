/*
 * Runs an HTTP test server on its own thread, which the constructor starts once the listener and
 * the stop pipe are ready. The thread polls the listening socket together with the read end of the
 * stop pipe and serves each accepted connection to the end before accepting the next. Serving a
 * connection means reading up to the blank line, parsing the head, reading a Content-Length body,
 * recording the request under the mutex and writing the handler's reply in scripted pieces. The
 * destructor writes one byte into the pipe and nothing ever reads it back, so the pipe stays
 * readable and every poll in serve, read_more and pause returns at once from then on.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <system_error>

namespace sorvane::test {

namespace {

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// std::ranges::equal gives false for views of different length before comparing any character; the
// casts keep std::tolower from getting a negative char.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Strips only spaces and tabs at both ends, so "  5 \t" gives "5" and a value of only blanks gives
// an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// send may write fewer bytes than asked, hence the loop; MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE in the test process.
void send_all(int connection, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client has gone; nothing to tell it
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Parses the request line and headers (the text before the blank line); false when malformed.
bool parse_head(std::string_view head, RecordedRequest& request) {
    // With no CRLF, line_end is npos and the whole head is the request line, e.g. "GET /a?b
    // HTTP/1.1" gives method "GET" and path "/a?b"; the version after the second blank is never
    // checked.
    auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_blank = request_line.find(' ');
    const auto second_blank = request_line.find(' ', first_blank + 1);
    if (first_blank == std::string_view::npos || second_blank == std::string_view::npos) return false;
    request.method = request_line.substr(0, first_blank);
    request.path = request_line.substr(first_blank + 1, second_blank - first_blank - 1);

    // Each turn skips the CRLF that ended the previous line; the last header has no CRLF because
    // the head stops before the blank line, so line_end becomes npos and ends the loop. Values are
    // trimmed, names are not, and any line without a colon makes the whole head malformed.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return true;
}

}  // namespace

// Returns a copy of the first match, so a repeated header's later values are never seen here.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
        if (equal_ignoring_case(header_name, name)) return value;
    }
    return std::nullopt;
}

// The self-check keeps a self-move from closing the descriptor it is about to keep.
LoopbackHttpServer::UniqueFd& LoopbackHttpServer::UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackHttpServer::UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener_.get() < 0) throw_errno("socket");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the system picks a free port
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw_errno("bind");
    }
    // A backlog of 16 lets further clients connect and wait while the single server thread is busy
    // with one connection.
    if (::listen(listener_.get(), 16) != 0) throw_errno("listen");
    socklen_t length = sizeof address;
    // Reading the bound address back is the only way to learn the port the system picked.
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw_errno("getsockname");
    }
    port_ = ntohs(address.sin_port);

    int stop_pipe[2];
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
    stop_read_ = UniqueFd(stop_pipe[0]);
    stop_write_ = UniqueFd(stop_pipe[1]);

    // Started last, so the thread only ever sees a fully set-up listener and pipe; if any step
    // above throws, no thread exists.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    const char stop = 's';
    if (::write(stop_write_.get(), &stop, 1) != 1) std::terminate();  // the thread would never end
    thread_.join();
}

std::string LoopbackHttpServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy taken under the lock because the server thread may be appending at the same time.
std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The stop pipe is checked before the listener, so when both are ready the thread ends without
// accepting. A failed accept is ignored and the loop polls again.
void LoopbackHttpServer::serve() {
    for (;;) {
        pollfd watched[] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if (watched[0].revents & POLLIN) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() >= 0) serve_connection(std::move(connection));
        }
    }
}

// Each successful call appends what one recv returned, at most 64 KiB, so callers loop until the
// buffer holds what they need. A stop while waiting returns false and the caller drops the
// connection unanswered.
bool LoopbackHttpServer::read_more(int connection, std::string& buffer) const {
    for (;;) {
        pollfd watched[] = {{connection, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (watched[1].revents != 0) return false;
        char chunk[64 * 1024];
        const ssize_t received = ::recv(connection, chunk, sizeof chunk, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(received));
        return true;
    }
}

void LoopbackHttpServer::serve_connection(UniqueFd connection) {
    std::string buffer;
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(connection.get(), buffer)) return;
    }

    RecordedRequest request;
    if (!parse_head(std::string_view(buffer).substr(0, head_end), request)) return;

    std::size_t content_length = 0;
    if (const auto declared = request.header("Content-Length")) {
        const auto [end, error] =
            std::from_chars(declared->data(), declared->data() + declared->size(), content_length);
        // The whole value must be digits that fit in size_t: "12abc", an overflowing value or an
        // empty value drops the connection without a reply and without recording the request.
        if (error != std::errc() || end != declared->data() + declared->size()) return;
    }
    // The interim answer must go out before the body is awaited, since a client that asked for it
    // may hold the body back until it arrives.
    if (const auto expect = request.header("Expect"); expect && equal_ignoring_case(*expect, "100-continue")) {
        send_all(connection.get(), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // The 4 skips the blank line: with the CRLF pair at index 50 and Content-Length 5, the body is
    // bytes 54 to 58 and reading stops once the buffer holds 59 bytes; later bytes are ignored.
    const std::size_t body_start = head_end + 4;
    while (buffer.size() < body_start + content_length) {
        if (!read_more(connection.get(), buffer)) return;
    }
    request.body = buffer.substr(body_start, content_length);

    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test sees the request even when the reply stalls
        // or never comes.
        requests_.push_back(request);
    }

    const std::optional<ScriptedReply> reply = handler_(request);
    // Moving the descriptor into silent_connections_ keeps it open until the server object is
    // destroyed; otherwise it closes when this method returns, which is also what ends a
    // close-delimited body.
    if (!reply || !send_reply(connection.get(), *reply)) silent_connections_.push_back(std::move(connection));
}

// poll returns 0 only when the whole duration passes; a readable stop pipe (1) and an error (-1)
// both give false.
bool LoopbackHttpServer::pause(std::chrono::milliseconds duration) const {
    pollfd watched{stop_read_.get(), POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(duration.count())) == 0;
}

bool LoopbackHttpServer::send_reply(int connection, const ScriptedReply& reply) const {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    switch (reply.framing) {
        case BodyFraming::ContentLength:
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            break;
        case BodyFraming::CloseDelimited:
            break;
        case BodyFraming::Chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
    }
    head += "Connection: close\r\n\r\n";

    const std::string_view body =
        std::string_view(reply.body).substr(0, reply.send_only.value_or(reply.body.size()));
    // A step of the whole body, never zero, when no piece size is set.
    const std::size_t piece_size = reply.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : reply.piece_size;
    std::string out = std::move(head);
    // The head goes out with the first piece, and each later piece first flushes what is pending
    // and then pauses. With a 10-byte body and piece_size 4, pieces of 4, 4 and 2 bytes go out
    // with two pauses. A stop during a pause returns true, so the connection is closed.
    for (std::size_t offset = 0; offset < body.size(); offset += piece_size) {
        if (offset > 0) {
            send_all(connection, out);
            out.clear();
            if (!pause(reply.pause)) return true;
        }
        const std::string_view piece = body.substr(offset, piece_size);
        if (reply.framing == BodyFraming::Chunked) {
            char size_line[32];
            // The chunk size is written in hex, so a 26-byte piece gets the size line "1a".
            const auto end = std::to_chars(size_line, size_line + sizeof size_line, piece.size(), 16).ptr;
            out.append(size_line, end).append("\r\n").append(piece).append("\r\n");
        } else {
            out.append(piece);
        }
    }
    const bool complete = !reply.send_only || *reply.send_only >= reply.body.size();
    // A cut-short chunked body gets no terminating zero-size chunk, so the client cannot take it
    // as complete.
    if (complete && reply.framing == BodyFraming::Chunked) out += "0\r\n\r\n";
    send_all(connection, out);
    // False only for an incomplete body with Stall, which makes the caller hold the connection
    // open.
    return complete || reply.after_partial_body == AfterPartialBody::Cut;
}

}  // namespace sorvane::test
