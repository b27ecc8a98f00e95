/*
 * Tests how a debug-log mail is built, written as a request body and posted. build_debug_log_mail
 * turns a version, a platform and log lines into a subject and text. debug_log_request_body writes
 * these as JSON with the sender and recipient from an EmailConfig. send_debug_logs reads
 * email.conf from a data folder, checks it, and posts to a loopback server that records each
 * request and gives a scripted reply. The tests check exact texts, the request's method, path and
 * headers, and which failures stop before any request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands/send_debug_logs.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace sorvane::commands {
namespace {

using ::testing::HasSubstr;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;

// A fixed configuration used only to build request bodies in the mail tests.
const EmailConfig config{"https://mail.example", "re_test_key", "Sorvane <no-reply@example.com>",
                         "support@example.com"};

TEST(DebugLogMail, EmptyLogEndsWithTheHeaderLineAndOneLineBreak) {
    // With no lines the header reads "last 0 lines" and the text ends with the one line break
    // after it.
    const DebugLogMail mail = build_debug_log_mail("1.2.3", "linux x86_64", {});
    EXPECT_EQ(mail.subject, "Sorvane Debug Log \u2014 1.2.3");
    EXPECT_EQ(mail.text, "Version: 1.2.3\nOS: linux x86_64\n\n--- Logs (last 0 lines) ---\n");
    // The body's keys come in alphabetical order, and "to" is a one-element array.
    EXPECT_EQ(debug_log_request_body(config, mail),
              "{\"from\":\"Sorvane <no-reply@example.com>\","
              "\"subject\":\"Sorvane Debug Log \u2014 1.2.3\","
              "\"text\":\"Version: 1.2.3\\nOS: linux x86_64\\n\\n--- Logs (last 0 lines) ---\\n\","
              "\"to\":[\"support@example.com\"]}");
}

TEST(DebugLogMail, FullLogSendsExactlyTheHeldLinesOldestFirst) {
    auto buffer = log::LogBuffer::create();
    for (int i = 0; i < 520; ++i) buffer->push("[INFO] sorvane_lib: line " + std::to_string(i));

    const DebugLogMail mail = build_debug_log_mail("0.1.0", "linux x86_64", log::snapshot_log_lines(*buffer));

    std::string expected = "Version: 0.1.0\nOS: linux x86_64\n\n--- Logs (last 500 lines) ---\n";
    for (int i = 20; i < 520; ++i) {
        expected += "[INFO] sorvane_lib: line " + std::to_string(i);
        if (i != 519) expected += '\n';
    }
    EXPECT_EQ(mail.text, expected);
}

#if defined(__linux__) && defined(__x86_64__)
TEST(DebugLogMail, NamesTheRunningSystemAndProcessor) {
    // Built only on Linux x86-64, where the platform text is known.
    EXPECT_EQ(running_platform(), "linux x86_64");
}
#endif

// A data folder whose email.conf points at a loopback server.
class SendDebugLogs : public ::testing::Test {
protected:
    // Rewrites email.conf with a comment line and four settings; the default key is the one
    // checked in the Authorization header.
    void configure(const std::string& api_url, const std::string& api_key = "re_test_key") {
        data_dir.write("email.conf", "# test\napi_url = " + api_url + "\napi_key = " + api_key +
                                         "\nfrom = Sorvane <no-reply@example.com>\nto = support@example.com\n");
    }

    test::TempDir data_dir;
    std::shared_ptr<log::LogBuffer> buffer = log::LogBuffer::create();
};

TEST_F(SendDebugLogs, AcceptedMailSucceedsAfterOneAuthorisedJsonPost) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{202, {}, "{\"id\":\"m1\"}"}; });
    // The trailing slash is given on purpose; the request path must still come out as "/emails".
    configure(server.base_url() + "/");
    buffer->push("[INFO] sorvane_lib: setup: start");
    buffer->push("[WARN] sorvane_lib::db: slow");

    const auto sent = send_debug_logs("0.1.0", *buffer, data_dir.path());
    ASSERT_TRUE(sent) << sent.error();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/emails");
    EXPECT_EQ(request.header("Authorization"), "Bearer re_test_key");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // ordered_json keeps the keys in the order they were sent, so the order check below is
    // meaningful.
    const auto body = nlohmann::ordered_json::parse(request.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"from", "subject", "text", "to"}));
    EXPECT_EQ(body["from"], "Sorvane <no-reply@example.com>");
    EXPECT_EQ(body["subject"], "Sorvane Debug Log \u2014 0.1.0");
    EXPECT_EQ(body["text"], "Version: 0.1.0\nOS: " + running_platform() +
                                "\n\n--- Logs (last 2 lines) ---\n"
                                "[INFO] sorvane_lib: setup: start\n[WARN] sorvane_lib::db: slow");
    EXPECT_EQ(body["to"], nlohmann::ordered_json::array({"support@example.com"}));

    // Sending leaves the log as it was.
    EXPECT_EQ(log::snapshot_log_lines(*buffer).size(), 2u);
}

TEST_F(SendDebugLogs, RefusedMailGivesTheStatusAndTheResponseBody) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // Each case gets a fresh server. The error is "Resend API error", the status, a colon and the
    // raw body, even when the body is empty.
    const Case cases[] = {
        {401, "B", "Resend API error 401: B"},
        {422, "{\"message\":\"bad from\"}", "Resend API error 422: {\"message\":\"bad from\"}"},
        {500, "", "Resend API error 500: "},
        // A redirect is an answer, not an instruction: the mail is not posted anywhere else.
        {307, "moved", "Resend API error 307: moved"},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return ScriptedReply{c.status, {{"Location", "/elsewhere"}}, c.body};
        });
        // configure overwrites email.conf on every pass, so each case posts to its own server.
        configure(server.base_url());

        const auto sent = send_debug_logs("0.1.0", *buffer, data_dir.path());
        ASSERT_FALSE(sent) << c.status;
        EXPECT_EQ(sent.error(), c.error);
        // Exactly one request: the 307 reply's Location header is not followed.
        EXPECT_EQ(server.requests().size(), 1u) << c.status;
    }
}

TEST_F(SendDebugLogs, MissingKeyFailsBeforeAnyRequest) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{202, {}, ""}; });
    // An empty key fails with a message naming the configuration file, and no request is made.
    configure(server.base_url(), "");

    const auto sent = send_debug_logs("0.1.0", *buffer, data_dir.path());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(),
              "Debug-log e-mail is not configured: set api_key in " + (data_dir.path() / "email.conf").string());
    EXPECT_TRUE(server.requests().empty());
}

// Without a scheme libcurl would guess plain http and hand the key to whoever is on the way.
TEST_F(SendDebugLogs, AddressWithoutEncryptionFailsBeforeTheKeyIsSent) {
    LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{202, {}, ""}; });
    const std::string without_scheme = server.base_url().substr(std::string_view("http://").size());
    for (const std::string& api_url : {without_scheme, "http://localhost:x@" + without_scheme}) {
        SCOPED_TRACE(api_url);
        configure(api_url);

        const auto sent = send_debug_logs("0.1.0", *buffer, data_dir.path());
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), (data_dir.path() / "email.conf").string() +
                                    ": api_url must be an https address (http only to this machine)");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SendDebugLogs, UnreachableServiceGivesTheClientsErrorWithoutTheKey) {
    std::string closed_port_url;
    {
        // The server is destroyed at the end of this block, so its port is closed by the time the
        // send runs.
        LoopbackHttpServer server([](const RecordedRequest&) { return ScriptedReply{}; });
        closed_port_url = server.base_url();
    }
    configure(closed_port_url);

    const auto sent = send_debug_logs("0.1.0", *buffer, data_dir.path());
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error(), HasSubstr("Failed to connect"));
    // The error carries the client's connection message but not the API key.
    EXPECT_THAT(sent.error(), ::testing::Not(HasSubstr("re_test_key")));
}

// Waits out the full 15-second time-out.
TEST_F(SendDebugLogs, SilentServiceGivesTheClientsTimeOutError) {
    // A handler returning nullopt makes the server send no reply, so the client reaches its
    // time-out.
    LoopbackHttpServer server([](const RecordedRequest&) { return std::nullopt; });
    configure(server.base_url());

    const auto sent = send_debug_logs("0.1.0", *buffer, data_dir.path());
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error(), HasSubstr("Operation timed out after"));
    // The request did reach the server, exactly once, before the time-out.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace sorvane::commands
