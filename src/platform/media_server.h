// The player stream: WebKitGTK's media stack plays only over HTTP, so the page's audio element
// reaches the user's recordings through a small HTTP server on the loopback interface.
//
// Every URL has the form http://127.0.0.1:{port}/{token}/{percent-encoded absolute path}. The
// token is random for each run, so nothing else on the machine can guess a working URL, and a
// path is served only when the owner's callback says it is a registered audio file. Under the
// same token, http://127.0.0.1:{port}/{token}/answers/{name} serves a long command answer once
// (see held_answers.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/held_answers.h"

namespace sorvane::platform {

// The listening socket, its thread and its main context; defined where the server is.
struct RunningMediaServer;

class MediaServer {
public:
    // Asked on the server's own thread, once per request, with the decoded absolute path and
    // before the file is opened; it must not throw.
    using IsRegistered = std::function<bool(const std::filesystem::path&)>;

    // Listens on 127.0.0.1 on a free port and serves from a thread of its own until destroyed,
    // so playback goes on while the window's main thread is busy.
    static std::expected<MediaServer, std::string> start(IsRegistered is_registered);

    MediaServer(MediaServer&&) noexcept;
    MediaServer& operator=(MediaServer&&) noexcept;
    ~MediaServer();

    std::uint16_t port() const;

    // The long answers it serves under "answers/"; holding one is safe on any thread.
    std::shared_ptr<HeldAnswers> answers() const;

    // "http://127.0.0.1:{port}/{token}/": the page appends encodeURIComponent(path) to it.
    std::string base_url() const;

    // The base URL followed by the whole path with every byte but the unreserved ones
    // percent-encoded ("/" included), so the page's own encoding and this one read the same.
    std::string url_for(const std::filesystem::path& file) const;

private:
    explicit MediaServer(std::unique_ptr<RunningMediaServer> running);

    std::unique_ptr<RunningMediaServer> running_;
};

}  // namespace sorvane::platform
