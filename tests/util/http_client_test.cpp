/*
 * Tests HttpClient::post against a LoopbackHttpServer that records each request and answers with a
 * scripted reply. It checks what reaches the server: method, path with query, headers and body. A
 * redirect status is returned as it is rather than followed. Failures come back as error text
 * instead of a response.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "util/http_client.h"

namespace sorvane::util {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedReply;

TEST(HttpClient, PostsBodyAndHeadersAndReturnsStatusAndBody) {
    LoopbackHttpServer server([](const test::RecordedRequest&) { return ScriptedReply{201, {}, "created"}; });
    // Ten-second timeout; create returns an expected whose error text is printed if setup fails.
    auto client = HttpClient::create(std::chrono::seconds(10));
    ASSERT_TRUE(client) << client.error();

    // Twice on one client: the second request must not inherit anything from the first.
    for (const std::string& body : {std::string("first"), std::string(200'000, 'x')}) {
        const auto response = client->post(server.base_url() + "/upload?x=1", {{"X-Token", "abc"}}, body);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 201);
        EXPECT_EQ(response->body, "created");
    }

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/upload?x=1");
    // The header is sent as X-Token and looked up as x-token.
    EXPECT_EQ(requests[0].header("x-token"), "abc");
    EXPECT_EQ(requests[0].body, "first");
    // The second body is 200000 bytes and must arrive whole, with nothing of the first request
    // mixed in.
    EXPECT_EQ(requests[1].body, std::string(200'000, 'x'));
}

TEST(HttpClient, DoesNotFollowRedirects) {
    LoopbackHttpServer server([](const test::RecordedRequest&) {
        return ScriptedReply{307, {{"Location", "/elsewhere"}}, "moved"};
    });
    auto client = HttpClient::create(std::chrono::seconds(10));
    ASSERT_TRUE(client) << client.error();

    const auto response = client->post(server.base_url() + "/emails", {}, "{}");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 307);
    // Exactly one recorded request shows that no follow-up to /elsewhere was made.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/emails");
}

TEST(HttpClient, FailsWithCurlsOwnText) {
    auto client = HttpClient::create(std::chrono::seconds(10));
    ASSERT_TRUE(client) << client.error();

    std::string closed_port_url;
    {
        LoopbackHttpServer server([](const test::RecordedRequest&) { return ScriptedReply{}; });
        // The server is destroyed at the end of this block, so nothing is listening on its port
        // when the post is made.
        closed_port_url = server.base_url();
    }
    const auto refused = client->post(closed_port_url, {}, "");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::HasSubstr("Failed to connect"));

    // A configured address must not be able to read local files.
    const auto file = client->post("file:///etc/passwd", {}, "");
    ASSERT_FALSE(file);
    // The post must fail, with error text that quotes the scheme name.
    EXPECT_THAT(file.error(), testing::HasSubstr("\"file\""));
}

}  // namespace
}  // namespace sorvane::util
