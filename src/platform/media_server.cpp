#include "platform/media_server.h"

#include "log/log.h"
#include "platform/gobject_ptr.h"
#include "platform/media_address.h"
#include "platform/media_response.h"
#include "platform/origin.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <future>
#include <string_view>
#include <thread>
#include <utility>

namespace sorvane::platform {

namespace {

constexpr std::string_view log_target = "sorvane_lib::platform::media_server";
constexpr std::string_view start_failed = "Cannot start the player stream: {}";

// 128 bits each: the token is what keeps other programs on the machine out.
constexpr std::size_t token_bytes = 16;
constexpr std::size_t boundary_bytes = 16;

constexpr std::string_view answers_prefix = "answers/";

}  // namespace

struct RunningMediaServer {
    std::string token;
    std::string boundary;
    MediaServer::IsRegistered is_registered;
    std::shared_ptr<HeldAnswers> answers = std::make_shared<HeldAnswers>();
    std::uint16_t port = 0;
    GMainContextPtr context{g_main_context_new()};
    GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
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

// The page fetches a long answer from its own origin, sorvane://app; it may read the response,
// a refusal included, only when the response names that origin.
void serve_answer(SoupServerMessage* message, std::shared_ptr<const std::string> answer) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    const std::string origin = fmt::format("{}://{}", app_scheme, app_host);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
    if (!answer) return refuse(message, SOUP_STATUS_NOT_FOUND);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // The body is the held text itself, freed when libsoup is done with it.
    auto* held = new std::shared_ptr<const std::string>(std::move(answer));
    GBytes* body = g_bytes_new_with_free_func((*held)->data(), (*held)->size(),
                                              [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
                                              held);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_type(headers, "application/json", nullptr);
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
    g_bytes_unref(body);
}

// Requests are "/{token}/{percent-encoded absolute path}", or "/{token}/answers/{name}" for a
// held answer: an encoded absolute path begins "%2F", so the two never meet.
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

    const std::string_view rest = path.substr(slash + 1);
    if (rest.starts_with(answers_prefix)) {
        // Taken by GET alone: a HEAD would use up the answer without giving it.
        if (method != "GET") return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
        return serve_answer(message, server.answers->take(rest.substr(answers_prefix.size())));
    }
    const auto file = requested_file(rest);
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
        const GObjectPtr<SoupServer> server(
            SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr)));
        soup_server_add_handler(server.get(), nullptr, handle_request, &running, nullptr);
        GError* raw_error = nullptr;
        if (soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
            ready.set_value(listening_port(server.get()));
            g_main_loop_run(running.loop.get());
            soup_server_disconnect(server.get());
        } else {
            const GErrorPtr error(raw_error);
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

std::shared_ptr<HeldAnswers> MediaServer::answers() const { return running_->answers; }

std::string MediaServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}/{}/", running_->port, running_->token);
}

std::string MediaServer::url_for(const std::filesystem::path& file) const {
    return base_url() + percent_encode(file.native());
}

}  // namespace sorvane::platform
