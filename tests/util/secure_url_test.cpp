#include <gtest/gtest.h>

#include "util/secure_url.h"

namespace sorvane::util {
namespace {

TEST(SecureUrl, AcceptsHttpsAnywhereAndPlainHttpOnlyToThisMachine) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.resend.com", true},
        {"https://mirror.example:8443/models", true},
        {"HTTPS://mirror.example/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost/", true},
        {"http://LOCALHOST:9", true},
        {"http://[::1]:8080/x", true},
        {"http://127.1/", true},  // libcurl reads it as 127.0.0.1, as it connects
        // Plain http elsewhere, other schemes, no scheme at all.
        {"http://mirror.example", false},
        {"http://127.0.0.2.example/", false},
        {"http://localhost.evil.example/", false},
        {"ftp://mirror.example", false},
        {"127.0.0.1:8080", false},
        {"localhost:8080", false},
        {"mirror.example/models", false},
        {"", false},
        // User information: the host before the "@" is not the host connected to.
        {"http://127.0.0.1:80@evil.example", false},
        {"http://localhost:x@evil.example/", false},
        {"http://localhost\\@evil.example/", false},
        {"http://127.0.0.1@mirror.example", false},
        {"http://@localhost/", false},
        {"https://user:secret@mirror.example/", false},
        // Malformed addresses.
        {"http://local host/", false},
        {"https://", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_https_or_loopback_url(c.url), c.accepted) << c.url;
    }
}

}  // namespace
}  // namespace sorvane::util
