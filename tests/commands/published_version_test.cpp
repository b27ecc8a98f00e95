/*
 * Checks how a published version is read from an HTTP status and body, and how
 * fetch_published_version asks for it. read_published_version is tested as a plain function over a
 * table of status and body pairs. The fetch tests run against a loopback server that records each
 * request and answers with a scripted status, headers and body.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/published_version.h"
#include "support/loopback_http_server.h"

namespace sorvane::commands {
namespace {

using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;

TEST(ReadPublishedVersion, OnlyASuccessfulAnswerWithATextVersionCounts) {
    struct Case {
        long status;
        std::string body;
        std::string version;  // empty: a failure
    };
    // Statuses 200 and 203 with a JSON object whose "version" is text succeed. A 404 with a valid
    // body fails, as do an HTML sign-in page, a numeric version, another key, an array, a bare
    // string and an empty body.
    for (const auto& c : {
             Case{200, R"({"version":"0.2.0","notes":"x"})", "0.2.0"},
             Case{203, R"({"version":"0.0.9"})", "0.0.9"},
             Case{404, R"({"version":"0.2.0"})", ""},
             Case{500, "", ""},
             Case{302, "", ""},
             Case{200, "<!doctype html><title>Sign in to the network</title>", ""},
             Case{200, R"({"version":2})", ""},
             Case{200, R"({"release":"0.2.0"})", ""},
             Case{200, R"(["0.2.0"])", ""},
             Case{200, R"("0.2.0")", ""},
             Case{200, "", ""},
         }) {
        const auto version = read_published_version(c.status, c.body);
        if (c.version.empty()) EXPECT_FALSE(version) << c.status << " " << c.body;
        else EXPECT_EQ(version, c.version) << c.status << " " << c.body;
    }
}

TEST(FetchPublishedVersion, AsksForTheSitesVersionDocument) {
    LoopbackHttpServer server(
        [](const RecordedRequest&) { return ScriptedReply{200, {{"Content-Type", "application/json"}}, R"({"version":"1.4.0"})"}; });
    // The site's base address gets "/version.json" appended, and the single GET's JSON answer
    // yields the version.
    EXPECT_EQ(fetch_published_version(server.base_url()), "1.4.0");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/version.json");
}

TEST(FetchPublishedVersion, AFailedAnswerIsAFailure) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{503, {}, R"({"version":"9.9.9"})"}; });
    // A 503 fails with an error naming the status, even though the body holds a version.
    EXPECT_EQ(fetch_published_version(server.base_url()), std::unexpected(std::string("the site answered HTTP 503")));
}

TEST(FetchPublishedVersion, RefusesAPlainHttpSiteBeforeAnyRequest) {
    // A plain http address is refused before any connection; the error shows the full address with
    // "/version.json" appended.
    EXPECT_EQ(fetch_published_version("http://sorvane.example"),
              std::unexpected(std::string("not an https address: http://sorvane.example/version.json")));
}

}  // namespace
}  // namespace sorvane::commands
