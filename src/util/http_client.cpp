#include "util/http_client.h"

#include <curl/curl.h>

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

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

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

    HttpResponse response;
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
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);

    const CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The handle outlives this call and must keep no pointer into this frame; the next
    // request starts from clean options, while the connection cache stays.
    curl_easy_reset(curl);

    if (result != CURLE_OK) {
        return std::unexpected(error_text[0] != '\0' ? std::string(error_text)
                                                     : std::string(curl_easy_strerror(result)));
    }
    return response;
}

}  // namespace sorvane::util
