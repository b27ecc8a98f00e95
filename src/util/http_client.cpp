#include "util/http_client.h"

#include <curl/curl.h>

#include <array>
#include <exception>
#include <utility>

#include "util/partial_file.h"

namespace sorvane::util {

namespace {

// curl_global_init is not safe to race; a function-local static runs it exactly once.
CURLcode global_init_result() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A body kept in memory, ended once it passes its bound (0: none).
struct CollectedBody {
    std::string& body;
    std::uint64_t max_bytes = 0;
    bool too_long = false;
};

std::size_t append_to_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto& collected = *static_cast<CollectedBody*>(target);
    if (collected.max_bytes > 0 && collected.body.size() + size * count > collected.max_bytes) {
        collected.too_long = true;
        return 0;  // curl then ends the transfer
    }
    collected.body.append(data, size * count);
    return size * count;
}

// curl calls this at least once a second while a transfer waits, so a stop request is seen
// even when the server sends nothing at all.
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The options every GET shares. The text buffer, the URL and the stop token must outlive the
// transfer.
void set_get_options(CURL* curl, const std::string& url, char* error_text, std::chrono::milliseconds total_timeout,
                     const StallLimit& stall, const std::stop_token& stop) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The files fetched here carry no checksum: once a host sent us on, only an encrypted
    // connection keeps the file from being swapped on the way.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stall.min_bytes_per_second);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.period.count()));
    if (stop.stop_possible()) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
}

std::string curl_error(CURL* curl, CURLcode result, const char* error_text) {
    if (result == CURLE_ABORTED_BY_CALLBACK) return std::string(transfer_stopped_error);
    // The first address may be plain http (this machine); a protocol refused after a redirect
    // is the redirect's, and curl would only say that "http" is not supported.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status <= 399)
        return std::string(redirect_not_https_error);
    return error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
}

ResponseHead read_head(CURL* curl) {
    ResponseHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        head.content_length = static_cast<std::uint64_t>(length);
    }
    const char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) head.content_type = type;
    return head;
}

// One GET into a file. curl hands over the body only once the final response is known, so
// the first piece (or the end of an empty body) is where the head is read.
class FileDownload {
public:
    FileDownload(CURL* curl, const std::filesystem::path& destination, const DownloadObserver& observer)
        : curl_(curl), destination_(destination), observer_(observer) {}

    static std::size_t write_piece(char* data, std::size_t size, std::size_t count, void* self) {
        const std::size_t length = size * count;
        // An exception must not unwind through curl's C frames.
        try {
            return static_cast<FileDownload*>(self)->take_piece(std::string_view(data, length)) ? length : 0;
        } catch (const std::exception& error) {
            static_cast<FileDownload*>(self)->failure_ = error.what();
            return 0;
        }
    }

    // After the transfer: the head, with the file in place when the status was a success.
    std::expected<ResponseHead, std::string> finish(CURLcode result, const char* error_text) {
        if (failure_) return std::unexpected(std::move(*failure_));
        if (head_ && !is_success(head_->status)) return *head_;
        if (result != CURLE_OK) return std::unexpected(curl_error(curl_, result, error_text));
        if (!head_) {
            // An empty body never reached write_piece.
            bool begun = false;
            try {
                begun = begin();
            } catch (const std::exception& error) {
                failure_ = error.what();
            }
            if (failure_) return std::unexpected(std::move(*failure_));
            if (!begun) return *head_;
        }
        if (observer_.on_complete) {
            try {
                if (auto refused = observer_.on_complete(received_)) return std::unexpected(std::move(*refused));
            } catch (const std::exception& error) {
                return std::unexpected(std::string(error.what()));
            }
        }
        if (const auto committed = file_->commit(); !committed) return std::unexpected(committed.error());
        return *head_;
    }

private:
    // Reads the head and, for a success, opens the file; false ends the transfer.
    bool begin() {
        head_ = read_head(curl_);
        if (observer_.on_response) observer_.on_response(*head_);
        if (!is_success(head_->status)) return false;
        auto created = PartialFile::create(destination_);
        if (!created) {
            failure_ = std::move(created.error());
            return false;
        }
        file_.emplace(std::move(*created));
        return true;
    }

    bool take_piece(std::string_view piece) {
        if (!head_ && !begin()) return false;
        if (piece.empty()) return true;
        received_ += piece.size();
        if (auto written = file_->write(piece); !written) {
            failure_ = std::move(written.error());
            return false;
        }
        if (observer_.on_progress) observer_.on_progress(received_);
        return true;
    }

    CURL* curl_;
    const std::filesystem::path& destination_;
    const DownloadObserver& observer_;
    std::optional<ResponseHead> head_;
    std::optional<PartialFile> file_;
    std::uint64_t received_ = 0;
    std::optional<std::string> failure_;  // why the transfer was ended from this side
};

// Runs the request set up on the handle and keeps the whole body. The handle outlives the
// request and must keep no pointer into the caller's frame, so it is reset after: the next
// request starts from clean options, while the connection cache stays.
std::expected<HttpResponse, std::string> perform_collecting_body(CURL* curl, const char* error_text,
                                                                 std::uint64_t max_body_bytes = 0) {
    HttpResponse response;
    CollectedBody collected{response.body, max_body_bytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    const char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) response.content_type = type;
    std::optional<std::string> failure;
    if (collected.too_long)
        failure = "the answer is more than " + std::to_string(max_body_bytes) + " bytes long";
    else if (result != CURLE_OK)
        failure = curl_error(curl, result, error_text);
    curl_easy_reset(curl);
    if (failure) return std::unexpected(std::move(*failure));
    return response;
}

}  // namespace

bool is_success(long status) { return status >= 200 && status <= 299; }

std::optional<std::string_view> reason_phrase(long status) {
    struct Phrase {
        long status;
        std::string_view text;
    };
    static constexpr std::array phrases{
        Phrase{100, "Continue"}, Phrase{101, "Switching Protocols"}, Phrase{102, "Processing"},
        Phrase{103, "Early Hints"}, Phrase{200, "OK"}, Phrase{201, "Created"}, Phrase{202, "Accepted"},
        Phrase{203, "Non-Authoritative Information"}, Phrase{204, "No Content"}, Phrase{205, "Reset Content"},
        Phrase{206, "Partial Content"}, Phrase{207, "Multi-Status"}, Phrase{208, "Already Reported"},
        Phrase{226, "IM Used"}, Phrase{300, "Multiple Choices"}, Phrase{301, "Moved Permanently"},
        Phrase{302, "Found"}, Phrase{303, "See Other"}, Phrase{304, "Not Modified"}, Phrase{305, "Use Proxy"},
        Phrase{307, "Temporary Redirect"}, Phrase{308, "Permanent Redirect"}, Phrase{400, "Bad Request"},
        Phrase{401, "Unauthorized"}, Phrase{402, "Payment Required"}, Phrase{403, "Forbidden"},
        Phrase{404, "Not Found"}, Phrase{405, "Method Not Allowed"}, Phrase{406, "Not Acceptable"},
        Phrase{407, "Proxy Authentication Required"}, Phrase{408, "Request Timeout"}, Phrase{409, "Conflict"},
        Phrase{410, "Gone"}, Phrase{411, "Length Required"}, Phrase{412, "Precondition Failed"},
        Phrase{413, "Payload Too Large"}, Phrase{414, "URI Too Long"}, Phrase{415, "Unsupported Media Type"},
        Phrase{416, "Range Not Satisfiable"}, Phrase{417, "Expectation Failed"}, Phrase{418, "I'm a teapot"},
        Phrase{421, "Misdirected Request"}, Phrase{422, "Unprocessable Entity"}, Phrase{423, "Locked"},
        Phrase{424, "Failed Dependency"}, Phrase{425, "Too Early"}, Phrase{426, "Upgrade Required"},
        Phrase{428, "Precondition Required"}, Phrase{429, "Too Many Requests"},
        Phrase{431, "Request Header Fields Too Large"}, Phrase{451, "Unavailable For Legal Reasons"},
        Phrase{500, "Internal Server Error"}, Phrase{501, "Not Implemented"}, Phrase{502, "Bad Gateway"},
        Phrase{503, "Service Unavailable"}, Phrase{504, "Gateway Timeout"},
        Phrase{505, "HTTP Version Not Supported"}, Phrase{506, "Variant Also Negotiates"},
        Phrase{507, "Insufficient Storage"}, Phrase{508, "Loop Detected"}, Phrase{510, "Not Extended"},
        Phrase{511, "Network Authentication Required"},
    };
    for (const Phrase& phrase : phrases) {
        if (phrase.status == status) return phrase.text;
    }
    return std::nullopt;
}

void HttpClient::CurlDeleter::operator()(void* handle) const {
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpClient::HttpClient(void* handle, std::chrono::milliseconds total_timeout)
    : handle_(handle), total_timeout_(total_timeout) {}

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds total_timeout) {
    if (const CURLcode init = global_init_result(); init != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(init)));
    }
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    return HttpClient(handle, total_timeout);
}

std::expected<HttpClient, std::string> HttpClient::create() { return create(std::chrono::milliseconds::zero()); }

std::expected<HttpResponse, std::string> HttpClient::post(std::string_view url,
                                                          const std::vector<HttpHeader>& headers,
                                                          std::string_view body) {
    CURL* curl = static_cast<CURL*>(handle_.get());

    Slist header_list;
    for (const HttpHeader& header : headers) {
        const std::string line = header.name + ": " + header.value;
        curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
        if (extended == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        // The list's head stays the same once it exists; only the first append creates it.
        static_cast<void>(header_list.release());
        header_list.reset(extended);
    }

    char error_text[CURL_ERROR_SIZE] = "";
    const std::string url_text(url);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
    // Only the web; a configured address must not reach files or other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Also the default, but it must stay so: a redirect would carry the headers, a bearer
    // token among them, to wherever it points.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Time-outs by signal are unsafe with threads; curl then times out by itself.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    return perform_collecting_body(curl, error_text);
}

std::expected<HttpResponse, std::string> HttpClient::get(std::string_view url, StallLimit stall,
                                                         std::stop_token stop, std::uint64_t max_body_bytes) {
    CURL* curl = static_cast<CURL*>(handle_.get());
    char error_text[CURL_ERROR_SIZE] = "";
    const std::string url_text(url);

    set_get_options(curl, url_text, error_text, total_timeout_, stall, stop);
    return perform_collecting_body(curl, error_text, max_body_bytes);
}

std::expected<ResponseHead, std::string> HttpClient::get_to_file(std::string_view url,
                                                                 const std::filesystem::path& destination,
                                                                 const DownloadObserver& observer, StallLimit stall,
                                                                 std::stop_token stop) {
    CURL* curl = static_cast<CURL*>(handle_.get());
    FileDownload download(curl, destination, observer);
    char error_text[CURL_ERROR_SIZE] = "";
    const std::string url_text(url);

    set_get_options(curl, url_text, error_text, total_timeout_, stall, stop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, FileDownload::write_piece);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);

    const CURLcode result = curl_easy_perform(curl);
    auto outcome = download.finish(result, error_text);
    curl_easy_reset(curl);
    return outcome;
}

}  // namespace sorvane::util
