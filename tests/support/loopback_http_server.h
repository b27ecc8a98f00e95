// An HTTP/1.1 server on 127.0.0.1 for tests of network code: it records every request and
// answers each with what the test's handler returns. One connection is served at a time, each
// closed after its answer; request bodies must come with Content-Length (no chunked bodies).
// A reply can also misbehave the ways real servers do: arrive slowly, announce no length,
// break off mid-body or stall.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::test {

struct RecordedRequest {
    std::string method;
    std::string path;  // the request target as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // The first header of that name, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// How the end of the body is told to the client.
enum class BodyFraming {
    ContentLength,   // a Content-Length header is added
    CloseDelimited,  // no length: the body ends when the connection closes
    Chunked,         // Transfer-Encoding: chunked, one chunk per piece
};

// What happens once `send_only` bytes of the body are out.
enum class AfterPartialBody {
    Cut,    // the connection is closed
    Stall,  // the connection is held open, silent, until the server stops
};

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};  // framing headers are added
    std::string body{};
    BodyFraming framing = BodyFraming::ContentLength;
    // The body goes out in pieces of this many bytes with `pause` before each one after the
    // first; 0 sends it in one piece.
    std::size_t piece_size = 0;
    std::chrono::milliseconds pause{0};
    // Only the first bytes of the body are sent (the head still announces all of it).
    std::optional<std::size_t> send_only{};
    AfterPartialBody after_partial_body = AfterPartialBody::Cut;
};

class LoopbackHttpServer {
public:
    // No reply: the connection is held open, silent, until the server stops.
    using Handler = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;

    // Throws std::system_error when the socket cannot be set up.
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:{port}", without a trailing slash.
    std::string base_url() const;
    std::uint16_t port() const { return port_; }

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;

private:
    class UniqueFd {
    public:
        explicit UniqueFd(int fd = -1) : fd_(fd) {}
        UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        UniqueFd& operator=(UniqueFd&& other) noexcept;
        UniqueFd(const UniqueFd&) = delete;
        UniqueFd& operator=(const UniqueFd&) = delete;
        ~UniqueFd();
        int get() const { return fd_; }

    private:
        int fd_;
    };

    void serve();
    void serve_connection(UniqueFd connection);
    // Reads at least one more byte into buffer; false when the peer closed, reading failed or
    // the server is stopping.
    bool read_more(int connection, std::string& buffer) const;
    // Sends the reply; false when the connection is to be held open instead of closed.
    bool send_reply(int connection, const ScriptedReply& reply) const;
    // Waits, returning early with false when the server is stopping.
    bool pause(std::chrono::milliseconds duration) const;

    Handler handler_;
    UniqueFd listener_;
    UniqueFd stop_read_;  // becomes readable when the server stops
    UniqueFd stop_write_;
    std::uint16_t port_ = 0;
    std::vector<UniqueFd> silent_connections_;  // touched by the server thread only
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace sorvane::test
