// A small HTTP client over libcurl. Errors are curl's own texts, which never quote the
// request's headers, so a bearer token cannot leak through them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::util {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::string content_type;  // as announced, empty when none
};

// A GET fails when fewer than `min_bytes_per_second` arrive for `period` on end, so that a
// server that stops sending cannot hold a worker for ever. Tests shorten the period.
struct StallLimit {
    long min_bytes_per_second = 1;
    std::chrono::seconds period{60};
};

// The final response of a GET, after any redirects.
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // none when the server announced none
    std::string content_type;                     // as announced, empty when none
};

inline constexpr std::string_view transfer_stopped_error = "transfer stopped";
inline constexpr std::string_view redirect_not_https_error = "the server redirected to an address that is not https";

bool is_success(long status);

// The standard reason phrase of a status, such as "Not Found" for 404; none for a code
// that has no registered phrase.
std::optional<std::string_view> reason_phrase(long status);

// Told how a download to a file goes, on the thread that runs it.
struct DownloadObserver {
    // Once, when the final response's head is in, before any of its body is written.
    std::function<void(const ResponseHead&)> on_response;
    // After each piece of the body has been written: the bytes received so far.
    std::function<void(std::uint64_t)> on_progress;
    // Once the whole body is in, before it takes the destination's name, with its length: an
    // error text refuses the body, which is then removed and leaves the destination as it was.
    std::function<std::optional<std::string>(std::uint64_t)> on_complete;
};

// One transfer at a time: a client must not be used by two threads at once.
class HttpClient {
public:
    // total_timeout runs from the start of connecting to the end of the response.
    static std::expected<HttpClient, std::string> create(std::chrono::milliseconds total_timeout);
    // No total time-out: a large download may take as long as it needs, as long as it moves.
    static std::expected<HttpClient, std::string> create();

    // Redirects are not followed: the response to this request is the answer.
    std::expected<HttpResponse, std::string> post(std::string_view url,
                                                  const std::vector<HttpHeader>& headers,
                                                  std::string_view body);

    // GETs of public files. The address may be http or https; redirects are followed, but
    // only to https, so a redirect cannot downgrade a download to plain text. A stop request
    // ends the transfer within about a second with transfer_stopped_error, whatever the server
    // does meanwhile.

    // The whole body in memory, whatever the status. A body longer than max_body_bytes (0: no
    // bound) ends the transfer with "the answer is more than {max_body_bytes} bytes long".
    std::expected<HttpResponse, std::string> get(std::string_view url, StallLimit stall = {},
                                                 std::stop_token stop = {}, std::uint64_t max_body_bytes = 0);

    // Streams a 2xx body into a file beside the destination that takes the destination's
    // name only once the whole body has arrived: a failed or cut transfer leaves the
    // destination as it was. Any other status is returned with nothing written. The
    // observer's exceptions are caught and end the transfer as its error.
    std::expected<ResponseHead, std::string> get_to_file(std::string_view url,
                                                         const std::filesystem::path& destination,
                                                         const DownloadObserver& observer,
                                                         StallLimit stall = {}, std::stop_token stop = {});

private:
    struct CurlDeleter {
        void operator()(void* handle) const;
    };

    HttpClient(void* handle, std::chrono::milliseconds total_timeout);

    std::unique_ptr<void, CurlDeleter> handle_;
    std::chrono::milliseconds total_timeout_;
};

}  // namespace sorvane::util
