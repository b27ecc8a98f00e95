// A small HTTP client over libcurl. Errors are curl's own texts, which never quote the
// request's headers, so a bearer token cannot leak through them.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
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
};

// One transfer at a time: a client must not be used by two threads at once.
class HttpClient {
public:
    // total_timeout runs from the start of connecting to the end of the response.
    static std::expected<HttpClient, std::string> create(std::chrono::milliseconds total_timeout);

    // Redirects are not followed: the response to this request is the answer.
    std::expected<HttpResponse, std::string> post(std::string_view url,
                                                  const std::vector<HttpHeader>& headers,
                                                  std::string_view body);

private:
    struct CurlDeleter {
        void operator()(void* handle) const;
    };

    HttpClient(void* handle, std::chrono::milliseconds total_timeout);

    std::unique_ptr<void, CurlDeleter> handle_;
    std::chrono::milliseconds total_timeout_;
};

}  // namespace sorvane::util
